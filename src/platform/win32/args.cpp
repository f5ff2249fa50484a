#include "platform/args.h"

#include <windows.h>
#include <shellapi.h>

#include "platform/win32/win32_text.h"

namespace qv::platform {

std::vector<std::string> utf8_arguments(int argc, char** argv) {
    int n = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &n);
    std::vector<std::string> out;
    if (wide != nullptr) {
        for (int i = 0; i < n; ++i) out.push_back(win32::narrow(wide[i]));
        LocalFree(wide);
        return out;
    }
    // Without the wide command line, the narrow arguments are better than none.
    for (int i = 0; i < argc; ++i) out.emplace_back(argv[i] != nullptr ? argv[i] : "");
    return out;
}

}  // namespace qv::platform
