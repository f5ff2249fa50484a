/*
 * Answers where things are on this Windows machine: the running program, the temporary, current
 * and system folders, per-user data, programs, fonts and likely game folders. Most folder lookups
 * try sources in turn, with an environment variable ahead of the system's known folder and a fixed
 * path or the temporary folder last, so they always give some path. Lookups with no such fallback
 * return a Result or an empty optional instead. The helpers at the top deal with the Win32 habit
 * of counting the ending NUL in a needed size but not in a copied length.
 */
#include "platform/paths.h"

#include <windows.h>
#include <shlobj.h>

#include <system_error>

#include "platform/win32/win32_text.h"

namespace qv::platform {
namespace fs = std::filesystem;
namespace {

// Tells an unset variable (none) from one set to nothing (an empty string). The last error is
// cleared first because a return of 0 can mean either, and an old error code would blur the two.
std::optional<std::wstring> env_wide(const wchar_t* name) {
    SetLastError(ERROR_SUCCESS);
    DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
    if (n == 0) {
        if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
        return std::wstring();
    }
    for (;;) {
        std::wstring value(n, L'\0');
        const DWORD got = GetEnvironmentVariableW(name, value.data(), n);
        if (got == 0) {
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::wstring();
        }
        // On success `got` leaves out the NUL that `n` counts: for "ab", n is 3 and got is 2. A
        // `got` that is not smaller is the new size needed, so the loop tries again with it.
        if (got < n) {
            value.resize(got);
            return value;
        }
        n = got;  // it grew in between
    }
}

// An empty variable counts as unset here, so that the callers go on to their next source.
std::optional<fs::path> non_empty_env(const wchar_t* name) {
    auto v = env_wide(name);
    if (!v || v->empty()) return std::nullopt;
    return fs::path(*v);
}

std::optional<fs::path> known_folder(REFKNOWNFOLDERID id) {
    PWSTR raw = nullptr;
    std::optional<fs::path> out;
    if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &raw)) && raw != nullptr && *raw != L'\0')
        out = fs::path(raw);
    // The shell's buffer is to be freed whether or not the call succeeded, and CoTaskMemFree
    // accepts null.
    CoTaskMemFree(raw);
    return out;
}

// GetTempPath and friends end folders with a separator; paths compare without it.
fs::path without_trailing_separator(std::wstring text) {
    while (text.size() > 3 && (text.back() == L'\\' || text.back() == L'/')) text.pop_back();
    return fs::path(text);
}

}  // namespace

Result<fs::path> executable_path() {
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        // A path that does not fit is cut short and the buffer size returned, so only n < size
        // proves it whole. The buffer doubles from 260 up to 33280, and a path that fills even
        // that is an error.
        const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) return win32::last_error();
        if (n < buf.size()) {
            buf.resize(n);
            return fs::path(buf);
        }
        if (buf.size() >= 32768) return win32::win_error(ERROR_INSUFFICIENT_BUFFER);
        buf.resize(buf.size() * 2);
    }
}

fs::path temp_dir() {
    wchar_t buf[MAX_PATH + 2];
    const DWORD n = GetTempPathW(MAX_PATH + 2, buf);
    // A result above MAX_PATH + 1 is the size needed, not a length copied, so `buf` must not be
    // read then.
    if (n == 0 || n > MAX_PATH + 1) return fs::path(L"C:\\Windows\\Temp");
    return without_trailing_separator(std::wstring(buf, n));
}

// GetTempPath already names a folder of the user's own profile.
Result<fs::path> user_temp_dir() { return temp_dir(); }

// An empty result means the variable is unset; a variable set to nothing gives an empty string.
std::optional<std::string> get_env(const std::string& name) {
    auto v = env_wide(win32::widen(name).c_str());
    if (!v) return std::nullopt;
    return win32::narrow(*v);
}

Result<fs::path> current_dir() {
    const DWORD n = GetCurrentDirectoryW(0, nullptr);
    if (n == 0) return win32::last_error();
    std::wstring buf(n, L'\0');
    const DWORD got = GetCurrentDirectoryW(n, buf.data());
    if (got == 0 || got >= n) return win32::last_error();
    // Drops the place of the ending NUL, which `n` counted and `got` does not.
    buf.resize(got);
    return without_trailing_separator(std::move(buf));
}

fs::path local_app_data_dir() {
    if (auto v = non_empty_env(L"LOCALAPPDATA")) return *v;
    if (auto k = known_folder(FOLDERID_LocalAppData)) return *k;
    return temp_dir();
}

fs::path program_files_dir() {
    if (auto v = non_empty_env(L"ProgramFiles")) return *v;
    if (auto k = known_folder(FOLDERID_ProgramFiles)) return *k;
    return fs::path(L"C:\\Program Files");
}

fs::path fonts_dir() {
    // This variable comes before the system's own answer, so setting it redirects the lookup.
    if (auto v = non_empty_env(L"QVVI_FONTS_DIR")) return *v;
    if (auto k = known_folder(FOLDERID_Fonts)) return *k;
    if (auto w = non_empty_env(L"WINDIR")) return *w / L"Fonts";
    return fs::path(L"C:\\Windows\\Fonts");
}

std::vector<fs::path> game_dir_candidates() {
    return {
        // The makers' test build of the game, named for its build.
        fs::path(L"F:\\Quorvale CBT2 0.10.82.1"),
        program_files_dir() / L"Quorvale",
        fs::path(L"D:\\Games\\Quorvale"),
        fs::path(L"E:\\Games\\Quorvale"),
        fs::path(L"F:\\Games\\Quorvale"),
    };
}

// From the system itself, so no environment variable can change which program runs.
Result<fs::path> system_folder() {
    wchar_t buf[MAX_PATH + 1] = {};
    const UINT n = GetSystemDirectoryW(buf, MAX_PATH + 1);
    if (n == 0 || n > MAX_PATH) return win32::last_error().with_context("find the system folder");
    return fs::path(std::wstring(buf, n));
}

}  // namespace qv::platform
