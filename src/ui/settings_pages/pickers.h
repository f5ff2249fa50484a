// The native pickers as the settings tabs use them: the chosen path as text, or none when the
// player cancelled. Where the system has no picker the failure goes to the log and counts as a
// cancel, so that nothing on the page changes.
#pragma once

#include <optional>
#include <string>

#include "ui/app_window/app_state.h"

namespace qv::ui::settings_pages {

// The folder picker (no title, no filter, no start folder).
std::optional<std::string> pick_folder_text(SharedJobState& log);
// The file-open picker with the one filter "Font" for ttf and otf.
std::optional<std::string> pick_font_file_text(SharedJobState& log);

}  // namespace qv::ui::settings_pages
