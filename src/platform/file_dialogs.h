// The native file and folder pickers of the settings page. Both are modal and block the calling
// (UI) thread until the player closes them. The Linux layer has no picker and answers each call
// with "not available on this system".
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace qv::platform::dialogs {

// The folder picker (folders only, no title, no start folder): the chosen folder, none on cancel.
Result<std::optional<std::filesystem::path>> choose_folder();

// The file-open picker with one filter (a label and extensions without dots): the chosen file,
// none on cancel.
Result<std::optional<std::filesystem::path>> choose_file(std::string_view filter_label,
                                                         const std::vector<std::string>& extensions);

}  // namespace qv::platform::dialogs
