#include <string>
#include <vector>

#include "app/entry.h"
#include "platform/args.h"

int main(int argc, char** argv) {
    // The arguments again as UTF-8 (Windows hands main the ANSI code page).
    std::vector<std::string> args = qv::platform::utf8_arguments(argc, argv);
    std::vector<char*> ptrs;
    for (auto& a : args) ptrs.push_back(a.data());
    ptrs.push_back(nullptr);
    return qv::app::run_main(static_cast<int>(args.size()), ptrs.data());
}
