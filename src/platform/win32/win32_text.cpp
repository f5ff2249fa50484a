/*
 * Asks the system for the converted length, then fills a string of exactly that size; last_error
 * hands its code to win_error, whose wording comes from system_message and so passes through
 * narrow.
 */
#include "platform/win32/win32_text.h"

#include <windows.h>

namespace qv::platform::win32 {

std::wstring widen(std::string_view utf8) {
    if (utf8.empty()) return {};
    // The explicit byte count means the view needs no terminator and n counts none: "é" is 2 bytes
    // in, 1 unit out.
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    if (n <= 0) return {};
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

std::string narrow(std::wstring_view wide) {
    if (wide.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr,
                                      nullptr);
    if (n <= 0) return {};
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::string system_message(unsigned long code) {
    wchar_t* buf = nullptr;
    // The system stores its own buffer's address in buf, hence the cast and LocalFree; with no
    // arguments passed, inserts such as %1 must stay as text.
    const DWORD len = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
        MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    std::string text;
    if (len > 0 && buf != nullptr) text = narrow(std::wstring_view(buf, len));
    if (buf != nullptr) LocalFree(buf);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
        text.pop_back();
    if (text.empty()) text = "system error";
    return text;
}

// An HRESULT prints as unsigned decimal: 0x80070005 ends in "(os error 2147942405)".
Error win_error(unsigned long code) { return Error(system_message(code) + " (os error " + std::to_string(code) + ")"); }

// Call this straight after the failure, before another system call replaces the code.
Error last_error() { return win_error(GetLastError()); }

}  // namespace qv::platform::win32
