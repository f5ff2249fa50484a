/*
 * Makes single attempts at reading a whole file, writing one through to disk and moving one over
 * another. Each returns at once with its result or error; nothing here waits or repeats. Sharing
 * and lock conflicts met on opening, reading or replacing are flagged beside the error, which
 * tells them apart from failures such as a missing file.
 */
#include "platform/file_share.h"

#include <windows.h>

#include <algorithm>
#include <cerrno>

#include "platform/win32/win32_text.h"
#include "util/file.h"

namespace qv::platform {
namespace {

bool is_conflict(DWORD code) { return code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION; }

// Closes the file on every return path; CreateFileW reports failure as INVALID_HANDLE_VALUE, not
// null.
struct Handle {
    HANDLE h;
    ~Handle() {
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
};

}  // namespace

FileReadTry read_file_once(const std::filesystem::path& path, std::uint64_t max_bytes) {
    // Sharing all three kinds of access lets other programs write, rename or delete the file while
    // it is read here.
    Handle file{CreateFileW(path.wstring().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
    if (file.h == INVALID_HANDLE_VALUE) {
        // Saved first, because the directory check below may overwrite the thread's last error.
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return {os_error(ENOENT), false};
        if (is_directory_at(path)) return {os_error(EISDIR), false};
        return {win32::win_error(code), is_conflict(code)};
    }
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file.h, &size) || size.QuadPart < 0) return {Error("cannot determine the size of the file"), false};
    // Checked before the buffer is allocated; a file of exactly max_bytes still passes.
    if (static_cast<std::uint64_t>(size.QuadPart) > max_bytes)
        return {Error("file is larger than " + std::to_string(max_bytes) + " bytes"), false};
    std::string data(static_cast<std::size_t>(size.QuadPart), '\0');
    std::size_t done = 0;
    while (done < data.size()) {
        // ReadFile counts in 32 bits, so 2.5 GiB is read as 1, 1 and 0.5 GiB.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size() - done, 1u << 30));
        DWORD got = 0;
        if (!ReadFile(file.h, data.data() + done, chunk, &got, nullptr)) {
            const DWORD code = GetLastError();  // a range another program has locked
            return {win32::win_error(code), is_conflict(code)};
        }
        // The file shrank after its size was taken; without this the loop would never end.
        if (got == 0) return {Error("short read"), false};
        done += got;
    }
    return {std::move(data), false};
}

FileTry write_file_flushed(const std::filesystem::path& path, std::string_view bytes) {
    // Share mode 0 keeps others from opening the file until it is closed. CREATE_ALWAYS empties an
    // existing file, so a later failure leaves it incomplete.
    Handle file{CreateFileW(path.wstring().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                            nullptr)};
    if (file.h == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        return {win32::win_error(code), is_conflict(code)};
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
        DWORD put = 0;
        if (!WriteFile(file.h, bytes.data() + done, chunk, &put, nullptr) || put == 0) return {win32::last_error()};
        done += put;
    }
    if (!FlushFileBuffers(file.h)) return {win32::last_error()};
    return {};
}

FileTry replace_file_once(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (MoveFileExW(from.wstring().c_str(), to.wstring().c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return {};
    const DWORD code = GetLastError();
    // A target open without delete sharing refuses the replace with "access denied"; so does
    // a read-only one, which does not pass by itself.
    bool held = is_conflict(code);
    if (code == ERROR_ACCESS_DENIED) {
        const DWORD attributes = GetFileAttributesW(to.wstring().c_str());
        // Access denied counts as held only if the target exists and is neither read-only nor a
        // directory.
        held = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) == 0 &&
               (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    }
    return {win32::win_error(code), held};
}

}  // namespace qv::platform
