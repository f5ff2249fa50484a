// Setup step 1: the game folder, from a drop, the folder picker, the auto-detect or typing, with
// three status cards beside it. Also the entry point of every dropped or picked path.
#include <imgui.h>

#include "config/settings_file.h"
#include "native/installer/game_folder.h"
#include "platform/shell.h"
#include "ui/pages.h"
#include "ui/setup_flow/layout.h"
#include "ui/setup_flow/setup_flow.h"
#include "util/file.h"
#include "util/unicode.h"

namespace qv::ui {
namespace {

namespace pal = theme::palette;
using setup_flow::format_thousands_dot;
using setup_flow::wrapped_text;
using theme::FontFamily;
using widgets::CheckState;

// app.notice holds one message, so a new notice replaces the previous one.
void store_notice(MainApp& app, std::string text, bool ok) { app.notice = Notice{std::move(text), ok}; }

// The two buttons save in different ways. The picker hands its path to accept_dropped_path, which
// stores and persists it itself; the auto-detect only alters `edit` and sets `changed`, leaving
// the saving to show_setup_step_game_folder.
void show_folder_pick_buttons(MainApp& app, config::AppConfig& edit, bool& changed) {
    if (widgets::secondary_button("Chọn thư mục...").clicked) {
        auto picked = platform::pick_folder();
        // There are three outcomes: an error is reported, an empty value leaves everything as it
        // was without a notice, and a path is taken over.
        if (!picked) {
            store_notice(app, "Không mở được hộp chọn thư mục: " + picked.error().to_string(), false);
        } else if (*picked) {
            accept_dropped_path(app, path_text(**picked));
            std::lock_guard lock(app.config->mutex);
            // accept_dropped_path wrote to the shared config, but `edit` was copied before that.
            // Without this line a save later in the same frame would put the old folder back.
            edit.game_dir = app.config->config.game_dir;
        }
    }
    ImGui::SameLine();
    if (widgets::secondary_button("Tự dò tìm").clicked) {
        const std::string candidate = config::guess_game_dir();
        // The guess is checked before it is used, so a failed search keeps the folder the user
        // already had.
        if (installer::validate_game_dir(path_from_utf8(candidate)).ok()) {
            edit.game_dir = candidate;
            changed = true;
            app.status_refresh = true;
            store_notice(app, "Tìm thấy game ở " + candidate, true);
        } else {
            store_notice(app, "Không thấy game ở các vị trí quen thuộc. Hãy kéo thả thư mục game vào phiếu.", false);
        }
    }
}

void show_game_drop_zone(MainApp& app, config::AppConfig& edit, bool& changed, float width) {
    widgets::label(widgets::serif_ink_text("Phiếu thả game", 21));
    wrapped_text("Kéo thả thư mục game hoặc tệp chạy game vào đây.", FontFamily::proportional, 13, pal::body_grey, width);
    wrapped_text("gray_finch.exe · QuorvaleClient-Win64-Shipping.exe", FontFamily::proportional, 12, pal::umber, width);
    widgets::add_space(14);
    widgets::label(widgets::RichText("Thư mục cài game").sized(12).coloured(pal::slate));
    ImGui::SetNextItemWidth(width);
    // Typing edits the snapshot in place and is kept as entered; validate_game_dir is not called
    // on this route, unlike the picker and the auto-detect.
    if (widgets::text_input("game-dir", edit.game_dir, "Ví dụ: D:\\Games\\Quorvale")) {
        changed = true;
        app.status_refresh = true;
    }
    widgets::add_space(8);
    show_folder_pick_buttons(app, edit, changed);
    if (app.notice) {
        widgets::add_space(8);
        wrapped_text(app.notice->text, FontFamily::proportional, 12.5f, app.notice->ok ? pal::green : pal::red, width);
    }
    // An item of zero height but full width keeps the content as wide as `width` even when the
    // texts above are shorter.
    ImGui::Dummy(ImVec2(width, 0));
}

void show_status_cards(const std::optional<installer::InstallStatus>& status, const config::AppConfig& edit) {
    const auto cards = setup_flow::game_folder_cards(status, edit.target_lang);
    for (std::size_t i = 0; i < cards.size(); ++i) {
        if (i > 0) widgets::add_space(8);
        widgets::show_status_card(cards[i].state, cards[i].title, cards[i].detail);
    }
}

}  // namespace

// Draws from a copy of the config and writes it back at the end if something changed. The config
// mutex is therefore not held while widgets run, which matters because the picker branch locks
// that same mutex.
void show_setup_step_game_folder(MainApp& app) {
    widgets::show_page_header("Chọn thư mục game", "Bước 1 / 3");
    config::AppConfig edit = config_snapshot(*app.config);
    bool changed = false;
    const bool hovering = app.files_hovering;
    std::optional<installer::InstallStatus> status;
    {
        // The status is copied out so that the lock lasts for the copy alone and not for the
        // drawing of the cards.
        std::lock_guard lock(app.job_state->mutex);
        status = app.job_state->state.install_status;
    }
    if (ImGui::BeginTable("game-folder-check", 2, ImGuiTableFlags_SizingStretchSame)) {
        ImGui::TableNextColumn();
        // The content is 44 narrower than its column but at least 40 wide, so a very narrow window
        // cannot produce a zero or negative width.
        const float inner = std::max(ImGui::GetContentRegionAvail().x - 44, 40.0f);
        widgets::show_drop_zone_frame(hovering, [&] { show_game_drop_zone(app, edit, changed, inner); });
        ImGui::TableNextColumn();
        show_status_cards(status, edit);
        ImGui::EndTable();
    }
    if (changed) {
        {
            std::lock_guard lock(app.config->mutex);
            // This replaces the whole config with the snapshot, not just the folder. Code that
            // writes to the shared config during the frame has to mirror its change in `edit`, as
            // the picker branch does for game_dir.
            app.config->config = edit;
        }
        persist_config(*app.config, *app.job_state);
    }
}

namespace setup_flow {

// Yields three cards in a fixed order: game found, text language, mod installed. A missing status
// is handled like a folder without the game, so the page can be drawn before the first status
// arrives.
std::vector<CardSpec> game_folder_cards(const std::optional<installer::InstallStatus>& status,
                                        const std::string& target_lang) {
    std::vector<CardSpec> cards;
    if (status && status->game_dir_ok)
        cards.push_back({CheckState::Done, "Tìm thấy game", "QuorvaleClient-Win64-Shipping.exe"});
    else
        cards.push_back({CheckState::Failed, "Tìm thấy game", "Chưa thấy tệp chạy game trong thư mục này"});
    // The card needs both the language name and its number. If either is unknown it shows the
    // instruction as Waiting, since nothing has been found wrong yet.
    if (!status || !status->game_lang || !status->game_lang_value) {
        cards.push_back({CheckState::Waiting, "Ngôn ngữ chữ trong game", "Trong game đặt Text Language = English"});
    } else {
        const std::string value = std::to_string(*status->game_lang_value);
        // The language is compared as text with target_lang; a mismatch is a Warning and not a
        // failure, because the player can change it in the game.
        if (*status->game_lang == target_lang)
            cards.push_back({CheckState::Done, "Ngôn ngữ chữ trong game",
                             "TextLanguage = " + value + " (" + *status->game_lang + ") · khớp"});
        else
            cards.push_back({CheckState::Warning, "Ngôn ngữ chữ trong game",
                             "Đang là " + value + " (" + *status->game_lang + "): đổi sang English trong game"});
    }
    if (status && status->receipt)
        cards.push_back({CheckState::Done, "Bản mod đã cài",
                         format_thousands_dot(status->receipt->total_strings) + " chuỗi · patch " +
                             status->receipt->patch_version});
    else
        cards.push_back({CheckState::Waiting, "Bản mod chưa cài", "Không bắt buộc nếu dùng Phụ đề nổi"});
    return cards;
}

}  // namespace setup_flow

// Tries three readings of a path in order: unusable name, font file, then something in or near a
// game folder. Each outcome leaves exactly one notice, and the config changes only in the font and
// game folder cases.
void accept_dropped_path(MainApp& app, const std::string& path_utf8) {
    // The settings file holds UTF-8 only; such a name would make the next start lose them all.
    if (!unicode::is_valid_utf8(path_utf8)) {
        store_notice(app, std::string(kNotUtf8PathNotice) + unicode::sanitize_utf8(path_utf8), false);
        return;
    }
    const std::filesystem::path path = path_from_utf8(path_utf8);
    // The font test comes first and looks at the name alone, so a .ttf lying inside the game
    // folder selects a font and does not set the game folder.
    if (setup_flow::is_font_extension(setup_flow::path_extension_lower(path))) {
        {
            std::lock_guard lock(app.config->mutex);
            // The preset has to change along with the path, so that the config names the custom
            // file as the chosen font.
            app.config->config.font.preset = config::FontPreset::custom_file;
            app.config->config.font.custom_ttf_path = path_text(path);
        }
        persist_config(*app.config, *app.job_state);
        app.fonts_dirty = true;
        store_notice(app, "Đã dùng font " + setup_flow::path_display_name(path), true);
        return;
    }
    // The search climbs from the given path, so a file deep inside the game leads to the same
    // folder as the folder itself.
    if (auto root = setup_flow::find_game_root(path)) {
        const std::string folder = path_text(*root);
        {
            std::lock_guard lock(app.config->mutex);
            app.config->config.game_dir = folder;
        }
        // The lock ends with the block above, before persist_config is handed the whole guarded
        // object.
        persist_config(*app.config, *app.job_state);
        app.status_refresh = true;
        store_notice(app, "Đã nhận thư mục game: " + folder, true);
        return;
    }
    store_notice(app,
                 setup_flow::path_display_name(path) +
                     " không phải thư mục game Quorvale. Hãy thả thư mục cài game, gray_finch.exe hoặc tệp font .ttf/.otf.",
                 false);
}

}  // namespace qv::ui
