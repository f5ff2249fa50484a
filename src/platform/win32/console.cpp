#include "platform/console.h"

#include <windows.h>

#include <cstdio>

namespace qv::platform {
namespace {

// True when the standard handle already leads somewhere (a file or pipe given by the starter):
// that redirection is kept.
bool redirected(DWORD which) {
    HANDLE h = GetStdHandle(which);
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return false;
    const DWORD type = GetFileType(h);
    return type == FILE_TYPE_DISK || type == FILE_TYPE_PIPE;
}

}  // namespace

void attach_parent_console() {
    if (GetConsoleWindow() != nullptr) return;  // a console program has its own already
    const bool out_redirected = redirected(STD_OUTPUT_HANDLE);
    const bool err_redirected = redirected(STD_ERROR_HANDLE);
    if (out_redirected && err_redirected) return;
    if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
    // The C runtime's streams were set up before there was a console: open them again on it.
    FILE* ignored = nullptr;
    if (!out_redirected && freopen_s(&ignored, "CONOUT$", "w", stdout) == 0) setvbuf(stdout, nullptr, _IONBF, 0);
    if (!err_redirected && freopen_s(&ignored, "CONOUT$", "w", stderr) == 0) setvbuf(stderr, nullptr, _IONBF, 0);
}

}  // namespace qv::platform
