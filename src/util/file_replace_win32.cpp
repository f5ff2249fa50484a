#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/win32/win32_text.h"
#include "util/file.h"

namespace qv {

Result<std::string> read_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
    // Full sharing: a reader never keeps a save from renaming a fresh copy over the file, and
    // the open handle goes on reading the whole file it opened.
    HANDLE h = CreateFileW(path.wstring().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return os_error(ENOENT);
        if (is_directory_at(path)) return os_error(EISDIR);
        return platform::win32::win_error(code);
    }
    struct Closer {
        HANDLE h;
        ~Closer() { CloseHandle(h); }
    } closer{h};
    LARGE_INTEGER size;
    if (!GetFileSizeEx(h, &size) || size.QuadPart < 0) return Error("cannot determine the size of the file");
    if (static_cast<std::uint64_t>(size.QuadPart) > max_bytes)
        return Error("file is larger than " + std::to_string(max_bytes) + " bytes");
    std::string data(static_cast<std::size_t>(size.QuadPart), '\0');
    std::size_t done = 0;
    while (done < data.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size() - done, 1u << 30));
        DWORD got = 0;
        if (!ReadFile(h, data.data() + done, chunk, &got, nullptr)) return platform::win32::last_error();
        if (got == 0) return Error("short read");
        done += got;
    }
    return data;
}

Status replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    // A reader that has the target open (ours share it fully; an editor or a virus scanner may
    // not) holds the replace off while it reads: it is tried again, often, for up to five seconds
    // before it fails, so that it lands between two reads.
    // Write-through: the call returns only once the move is on the disk, so a crash right after
    // a save still finds the new file.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        if (MoveFileExW(from.wstring().c_str(), to.wstring().c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return {};
        const DWORD code = GetLastError();
        const bool busy = code == ERROR_SHARING_VIOLATION || code == ERROR_ACCESS_DENIED || code == ERROR_LOCK_VIOLATION;
        if (!busy || std::chrono::steady_clock::now() >= give_up) return platform::win32::win_error(code);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

Status flush_file(const std::filesystem::path& path) {
    // FlushFileBuffers needs a handle with write access.
    HANDLE h = CreateFileW(path.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return platform::win32::last_error();
    const bool flushed = FlushFileBuffers(h) != 0;
    Error failure = flushed ? Error() : platform::win32::last_error();
    CloseHandle(h);
    if (!flushed) return failure;
    return {};
}

// Renames are written through (replace_file); a removal is journalled by NTFS itself.
Status flush_folder(const std::filesystem::path&) { return {}; }

bool is_link_at(const std::filesystem::path& path) {
    // Symbolic links and junctions are reparse points, which std::filesystem does not see here.
    // Other kinds (cloud placeholders, deduplicated files) hold the file's own bytes: no link.
    DWORD attributes = GetFileAttributesW(path.wstring().c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return false;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(path.wstring().c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return true;  // a reparse point that cannot be looked at
    FindClose(search);
    return found.dwReserved0 == IO_REPARSE_TAG_SYMLINK || found.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT;
}

Result<std::filesystem::path> resolved_path(const std::filesystem::path& path) {
    // Opening follows every link and junction; the handle then knows where it really is.
    HANDLE handle = CreateFileW(path.wstring().c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return platform::win32::last_error();
    std::vector<wchar_t> buffer(MAX_PATH + 1);
    DWORD length = GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()),
                                             FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length >= buffer.size()) {
        buffer.resize(length + 1);
        length = GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()),
                                           FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    }
    Error failure = platform::win32::last_error();
    CloseHandle(handle);
    if (length == 0 || length >= buffer.size()) return failure;
    // The answer comes as "\\?\C:\..." or "\\?\UNC\server\...", which std::filesystem does not
    // take apart into a root and parts; the plain forms compare as every other path does.
    std::wstring text(buffer.data(), length);
    if (text.rfind(L"\\\\?\\UNC\\", 0) == 0) text = L"\\\\" + text.substr(8);
    else if (text.rfind(L"\\\\?\\", 0) == 0) text = text.substr(4);
    return std::filesystem::path(text);
}

}  // namespace qv
