#include "ui/settings_pages/pickers.h"

#include "platform/shell.h"
#include "ui/pages.h"
#include "util/file.h"
#include "util/unicode.h"

namespace qv::ui::settings_pages {

namespace {
std::optional<std::string> as_text(const Result<std::optional<std::filesystem::path>>& picked, SharedJobState& log) {
    if (!picked) {
        append_log(log, "[Lỗi] " + picked.error().to_string());
        return std::nullopt;
    }
    if (!*picked) return std::nullopt;
    std::string text = path_text(**picked);
    // The settings file holds UTF-8 only; such a name would make the next start lose them all.
    if (!unicode::is_valid_utf8(text)) {
        append_log(log, "[Lỗi] " + std::string(kNotUtf8PathNotice) + unicode::sanitize_utf8(text));
        return std::nullopt;
    }
    return text;
}
}  // namespace

std::optional<std::string> pick_folder_text(SharedJobState& log) {
    return as_text(platform::pick_folder(), log);
}

std::optional<std::string> pick_font_file_text(SharedJobState& log) {
    return as_text(platform::pick_file("Font", {"ttf", "otf"}), log);
}

}  // namespace qv::ui::settings_pages
