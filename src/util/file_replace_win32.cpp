#include <windows.h>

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

}  // namespace qv
