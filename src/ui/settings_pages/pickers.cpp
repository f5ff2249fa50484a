#include "ui/settings_pages/pickers.h"

#include "platform/file_dialogs.h"
#include "util/file.h"

namespace qv::ui::settings_pages {

namespace {
std::optional<std::string> as_text(const Result<std::optional<std::filesystem::path>>& picked, SharedJobState& log) {
    if (!picked) {
        append_log(log, "[Lỗi] " + picked.error().to_string());
        return std::nullopt;
    }
    if (!*picked) return std::nullopt;
    return path_text(**picked);
}
}  // namespace

std::optional<std::string> pick_folder_text(SharedJobState& log) {
    return as_text(platform::dialogs::choose_folder(), log);
}

std::optional<std::string> pick_font_file_text(SharedJobState& log) {
    return as_text(platform::dialogs::choose_file("Font", {"ttf", "otf"}), log);
}

}  // namespace qv::ui::settings_pages
