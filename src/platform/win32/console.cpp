#include "platform/console.h"

#include <windows.h>
#include <io.h>

#include <cstdio>
#include <iostream>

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

// The console behind a C stream, or none when it leads to a file, a pipe or nowhere.
HANDLE console_of(std::FILE* stream) {
    const intptr_t os = _get_osfhandle(_fileno(stream));
    if (os == -1 || os == -2) return nullptr;
    HANDLE h = reinterpret_cast<HANDLE>(os);
    DWORD mode = 0;
    if (GetFileType(h) != FILE_TYPE_CHAR || !GetConsoleMode(h, &mode)) return nullptr;
    return h;
}

// A console is written in UTF-16: in its default code page the UTF-8 bytes of Vietnamese letters
// would show as other characters. The buffer lives as long as the process (the streams are
// flushed at exit, after every static is gone).
void write_console_text(std::FILE* stream, std::ostream& out) {
    HANDLE console = console_of(stream);
    if (!console) return;
    std::fflush(stream);
    out.flush();
    auto* buf = new Utf16TextBuf([console](std::u16string_view text) {
        while (!text.empty()) {
            DWORD written = 0;
            const DWORD n = static_cast<DWORD>(std::min<std::size_t>(text.size(), 8192));
            if (!WriteConsoleW(console, text.data(), n, &written, nullptr) || written == 0) return;
            text.remove_prefix(written);
        }
    });
    out.rdbuf(buf);
}

}  // namespace

void attach_parent_console() {
    if (GetConsoleWindow() == nullptr) {  // a console program has its own already
        const bool out_redirected = redirected(STD_OUTPUT_HANDLE);
        const bool err_redirected = redirected(STD_ERROR_HANDLE);
        if (out_redirected && err_redirected) return;
        if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
        // The C runtime's streams were set up before there was a console: open them again on it.
        FILE* ignored = nullptr;
        if (!out_redirected && freopen_s(&ignored, "CONOUT$", "w", stdout) == 0) setvbuf(stdout, nullptr, _IONBF, 0);
        if (!err_redirected && freopen_s(&ignored, "CONOUT$", "w", stderr) == 0) setvbuf(stderr, nullptr, _IONBF, 0);
    }
    write_console_text(stdout, std::cout);
    write_console_text(stderr, std::cerr);
}

}  // namespace qv::platform
