// Writes the synthetic full-size translation workspace into the folder given as argument.
#include <cstdio>

#include "support/workspace_gen.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "Usage: qv_gen_workspace <folder>\n");
        return 2;
    }
    auto stats = qv::bench::generate_workspace(argv[1]);
    std::printf("workspace %s: tables=%llu strings=%llu textmap_bytes=%llu\n", argv[1],
                static_cast<unsigned long long>(stats.tables), static_cast<unsigned long long>(stats.strings),
                static_cast<unsigned long long>(stats.textmap_bytes));
    return 0;
}
