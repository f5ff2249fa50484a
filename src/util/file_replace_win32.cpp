#include <windows.h>

#include <vector>

#include "platform/win32/win32_text.h"
#include "util/file.h"

namespace qv {

Status replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    // Write-through: the call returns only once the move is on the disk, so a crash right after
    // a save still finds the new file.
    if (!MoveFileExW(from.wstring().c_str(), to.wstring().c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return platform::win32::last_error();
    return {};
}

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
