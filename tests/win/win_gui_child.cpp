// Test helper of the Windows console tests: a GUI-subsystem program, as the product is, that
// attaches to its starter's console the way the console modes do, then prints its arguments
// (read as UTF-8) on standard output and "to-err" on standard error.
#include <cstdio>
#include <string>

#include "platform/args.h"
#include "platform/console.h"

int main(int argc, char** argv) {
    qv::platform::attach_parent_console();
    const auto args = qv::platform::utf8_arguments(argc, argv);
    for (std::size_t i = 1; i < args.size(); ++i) std::printf("%s\n", args[i].c_str());
    std::fprintf(stderr, "to-err\n");
    std::fflush(stdout);
    return 0;
}
