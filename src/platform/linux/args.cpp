/*
 * Copies argv in order, with a null entry turned into an empty string.
 */
#include "platform/args.h"

namespace qv::platform {

std::vector<std::string> utf8_arguments(int argc, char** argv) {
    std::vector<std::string> out;
    for (int i = 0; i < argc; ++i) out.emplace_back(argv[i] != nullptr ? argv[i] : "");
    return out;
}

}  // namespace qv::platform
