// The desktop shell's helpers: the native folder and file pickers and the start of the Windows
// system programs the pages hand work to (the language settings, an elevated PowerShell). The
// Linux layer has none of them and answers each with "not available on this system".
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace qv::platform {

// The text of the error every helper gives where the system has no such facility.
inline constexpr const char* kShellNotAvailable = "not available on this system";

// The folder picker (folders only, no title, no start folder), modal: the chosen folder, or none
// when the player cancels.
Result<std::optional<std::filesystem::path>> pick_folder();

// The file picker for one filter (a label and extensions without dots), modal: the chosen file,
// or none when the player cancels.
Result<std::optional<std::filesystem::path>> pick_file(std::string_view filter_label,
                                                       const std::vector<std::string>& extensions);

// Starts one of the system's own programs by name ("cmd", "powershell") with these arguments,
// without a console window, closes its handles at once and never waits for it.
Status start_system_program(std::string_view program, const std::vector<std::string>& args);

}  // namespace qv::platform
