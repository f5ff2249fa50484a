/*
 * Draws the mod tab's two sections and the content of its uninstall confirmation, and starts the
 * actions behind the buttons. The paths section edits the caller's working values and raises
 * flags, while the build section acts on the app directly. Background work and this page meet in
 * the shared job state, so status, outcome and manifest are copied out under its mutex and drawn
 * after it is released. Uninstalling takes two steps: the button only opens the confirmation if no
 * job is busy, and the confirmation returns the player's choice.
 */
#include "ui/setup_flow/setup_text.h"
#include "ui/settings_pages/mod_tab.h"

#include <imgui.h>

#include <algorithm>

#include "ui/settings_pages/page_kit.h"
#include "ui/settings_pages/pickers.h"
#include "ui/theme/fonts.h"
#include "util/file.h"

namespace qv::ui::settings_pages {

namespace pal = theme::palette;
using widgets::CheckState;

namespace {

constexpr const char* kGameDirHint = "C:\\Program Files (x86)\\Steam\\steamapps\\common\\Quorvale";
// The order here is the order of the buttons, and the codes are stored in the config as they stand
// and compared with the language found in the game.
constexpr const char* kTargetLangs[] = {"en", "zh", "ko", "ja"};

void show_pill(const Pill& pill) {
    switch (pill.tone) {
        case PillTone::ok: widgets::show_status_pill(pill.text, pal::green, pal::green_tint); break;
        case PillTone::error: widgets::show_status_pill(pill.text, pal::red, pal::red_tint); break;
        case PillTone::warning: widgets::show_status_pill(pill.text, pal::brown, pal::brown_tint); break;
        case PillTone::info: widgets::show_status_pill(pill.text, pal::navy, pal::info_tint); break;
    }
}

bool lang_toggle(const char* code, bool selected) {
    const Colour fill = selected ? pal::navy : pal::window_grey;
    const Colour text = selected ? pal::cream : pal::ink;
    const Colour border = selected ? pal::navy : pal::mid_grey;
    ImGui::PushFont(theme::style_font(theme::TextStyle{theme::FontFamily::bold, theme::text_styles().button.size}));
    // All three button states get the same fill, so the toggle shows selection only and does not
    // change colour under the mouse.
    for (ImGuiCol c : {ImGuiCol_Button, ImGuiCol_ButtonHovered, ImGuiCol_ButtonActive}) ImGui::PushStyleColor(c, fill.u32());
    ImGui::PushStyleColor(ImGuiCol_Text, text.u32());
    ImGui::PushStyleColor(ImGuiCol_Border, border.u32());
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
    const bool clicked = ImGui::Button((std::string(code) + "##target-lang").c_str());
    ImGui::PopStyleVar();
    // Five colours to pop: three button states, the text and the border. This number must follow
    // any change to the pushes above, or the style stack goes out of balance.
    ImGui::PopStyleColor(5);
    ImGui::PopFont();
    return clicked;
}

// Lays the next item on this line, or on a new one when it would pass `right`.
void wrap_next(float right, float width) {
    // The item is first placed on the same line to learn where it would start. At x = 700 with a
    // width of 150 and an edge at 800 it would end at 850, so it moves to a new line.
    ImGui::SameLine();
    if (ImGui::GetCursorPosX() + width > right) ImGui::NewLine();
}

}  // namespace

// Whole division rounds down: 2047 bytes show as 1 KB and anything below 1024 as 0 KB.
std::string size_in_kb(std::uint64_t size_bytes) { return std::to_string(size_bytes / 1024) + " KB"; }

std::string build_result_line(const builder::ModManifest& m) {
    // Only the first 16 characters of the hash are shown; a shorter string would be shown whole,
    // since the start position 0 is valid for any length.
    return "Kết quả Build: " + std::to_string(m.total_strings) + " chuỗi · Pak " + std::to_string(m.pak_size_bytes) +
           " bytes · SHA-256: " + m.pak_sha256.substr(0, 16) + "...";
}

// Builds the pills as plain data without drawing. The first tells whether the game was found, the
// second compares its text language with the target, and a third appears only when there is an
// install receipt.
std::vector<Pill> install_status_pills(const installer::InstallStatus& status, const std::string& target_lang) {
    std::vector<Pill> pills;
    if (status.game_dir_ok)
        pills.push_back({"Tìm thấy QuorvaleClient-Win64-Shipping.exe", PillTone::ok});
    else
        pills.push_back({"Không tìm thấy tệp thực thi game trong thư mục này", PillTone::error});
    // There are four language cases: no value read gives a neutral hint, a value without a known
    // code warns with a question mark, a code equal to the target is fine, and another code warns
    // with both names.
    if (!status.game_lang_value) {
        pills.push_back({"Đặt Text Language trong game = English", PillTone::info});
    } else {
        const std::string value = std::to_string(*status.game_lang_value);
        if (!status.game_lang) {
            pills.push_back({"TextLanguage = " + value + " (?) — hãy đổi sang " + target_lang + " trong game", PillTone::warning});
        } else if (*status.game_lang == target_lang) {
            pills.push_back({"TextLanguage = " + value + " (" + *status.game_lang + ") Khớp", PillTone::ok});
        } else {
            pills.push_back({"TextLanguage = " + value + " (" + *status.game_lang + ") — hãy đổi sang " + target_lang +
                                 " trong game",
                             PillTone::warning});
        }
    }
    if (status.receipt) pills.push_back({"Đã cài: " + setup_flow::format_thousands_dot(status.receipt->total_strings) + " chuỗi", PillTone::ok});
    return pills;
}

void show_mod_paths_section(std::string& game_dir, std::string& target_lang, std::string& patch_version,
                            std::string& custom_ufont_dir, bool& changed, SharedJobState& job_state,
                            bool& status_refresh) {
    // Measured before anything is drawn in the section, so that the pills further down wrap at the
    // section's full width.
    const float right = ImGui::GetCursorPosX() + available_width();
    widgets::label(widgets::bold_text("1. Đường dẫn thư mục cài game Quorvale").sized(14));
    if (text_field("game-dir", game_dir, 540, kGameDirHint)) {
        changed = true;
        // A new folder makes the shown install status outdated, so it asks for a refresh besides
        // the save. The recheck button below asks for the refresh alone, as no setting changed.
        status_refresh = true;
    }
    ImGui::SameLine();
    if (widgets::secondary_button("Chọn thư mục...").clicked) {
        if (auto picked = pick_folder_text(job_state)) {
            game_dir = *picked;
            changed = true;
            status_refresh = true;
        }
    }
    ImGui::SameLine();
    if (widgets::secondary_button("Kiểm tra lại").clicked) status_refresh = true;
    widgets::add_space(6);

    // The status is copied under the lock and drawn from the copy, so a job is not held up by
    // drawing and cannot change the values halfway. Until a status has been read, no pills appear.
    std::optional<installer::InstallStatus> status;
    {
        std::lock_guard lock(job_state.mutex);
        status = job_state.state.install_status;
    }
    if (status) {
        const std::vector<Pill> pills = install_status_pills(*status, target_lang);
        for (std::size_t i = 0; i < pills.size(); ++i) {
            // The first pill starts the line itself. For the others the expected width is the text
            // plus 16 px, an allowance for the pill's own margins.
            if (i > 0) wrap_next(right, ImGui::CalcTextSize(pills[i].text.c_str()).x + 16);
            show_pill(pills[i]);
        }
    }

    widgets::add_space(10);
    widgets::label(widgets::bold_text("2. Tùy chọn đóng gói nâng cao").sized(14));
    widgets::field_label(RichText("Ngôn ngữ đích trong game:"));
    for (const char* code : kTargetLangs) {
        ImGui::SameLine();
        ImGui::PushID(code);
        if (lang_toggle(code, target_lang == code)) {
            target_lang = code;
            changed = true;
        }
        note_item(std::string("target-lang-") + code);
        ImGui::PopID();
    }
    ImGui::SameLine(0, 16);
    widgets::field_label(RichText("Phiên bản patch:"));
    ImGui::SameLine();
    if (text_field("patch-version", patch_version, 110)) changed = true;

    widgets::add_space(6);
    widgets::field_label(RichText("Thư mục font UE5 (.ufont) tùy chọn:"));
    ImGui::SameLine();
    if (text_field("custom-ufont-dir", custom_ufont_dir, 420, "Để trống nếu dùng font mặc định của game")) changed = true;
    ImGui::SameLine();
    if (widgets::secondary_button("Chọn...").clicked) {
        if (auto picked = pick_folder_text(job_state)) {
            custom_ufont_dir = *picked;
            changed = true;
        }
    }
}

void verify_mod_logged(MainApp& app) {
    std::string game_dir;
    {
        std::lock_guard lock(app.config->mutex);
        game_dir = app.config->config.game_dir;
    }
    // The folder was copied out so that the config lock is released before the file work starts.
    const std::filesystem::path dir = path_from_utf8(game_dir);
    auto verified = installer::verify_installed_mod(dir);
    if (verified)
        append_log(*app.job_state, "[Xác minh] Toàn vẹn 100% (" + std::to_string(verified->size()) + " tệp khớp SHA-256).");
    else
        append_log(*app.job_state, "[Xác minh Lỗi] " + verified.error().to_string());
    // The status is read again whether or not the check passed, so the pills match the disk
    // afterwards. The job lock is taken only to store the finished result, not during the reading.
    installer::InstallStatus status = installer::read_install_status(dir);
    std::lock_guard lock(app.job_state->mutex);
    app.job_state->state.install_status = std::move(status);
}

void ask_uninstall(MainApp& app) {
    // The busy check, the reading of the status text and the opening of the dialog happen under
    // one lock, so a job cannot change state between them.
    std::lock_guard lock(app.job_state->mutex);
    if (app.job_state->state.busy) {
        app.mod_notice = "App đang bận (" + app.job_state->state.status + "). Đợi xong rồi bấm lại.";
    } else {
        // A notice left from an earlier refused click is dropped before the dialog opens.
        app.mod_notice.reset();
        app.uninstall_confirm_open = true;
    }
}

void show_mod_actions(MainApp& app, const std::string& game_dir) {
    const float right = ImGui::GetCursorPosX() + available_width();
    if (widgets::primary_button("Đóng gói và cài vào game").clicked) {
        {
            std::lock_guard lock(app.config->mutex);
            // The mode is set in a scope of its own, so the config lock is free again before the
            // config is passed on for saving. The save comes before the build starts, and the page
            // changes last.
            app.config->config.active_mode = config::ActiveMode::native;
        }
        persist_config(*app.config, *app.job_state);
        start_mod_build(app, true);
        app.page = AppPage::SetupReady;
    }
    note_item("mod-build-install");
    wrap_next(right, 220);
    if (widgets::secondary_button("Chỉ đóng gói ra thư mục tạm").clicked) start_mod_build(app, false);
    note_item("mod-build-only");
    wrap_next(right, 150);
    if (widgets::secondary_button("Xác minh SHA-256").clicked) verify_mod_logged(app);
    bool installed = false;
    {
        std::lock_guard lock(app.job_state->mutex);
        const auto& status = app.job_state->state.install_status;
        // A status that has not been read yet counts as not installed, so the uninstall button
        // stays off until an install is confirmed.
        installed = status && status->installed;
    }
    wrap_next(right, 110);
    // The flag is tested again with the click, so the dialog cannot open without an installed mod,
    // however the button reports clicks while switched off.
    if (widgets::secondary_button("Gỡ bản mod", installed).clicked && installed) ask_uninstall(app);
    note_item("mod-uninstall");
    // ImGui reports a disabled item as not hovered by default; the flag lifts that, and without it
    // the explanation would not appear on the very button it is for.
    if (!installed && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("%s", "Chưa cài bản mod nên không có gì để gỡ.");
    wrap_next(right, 100);
    if (widgets::secondary_button("Mở game").clicked) {
        // The folder comes from the caller's copy of the config, whereas the check above reads the
        // shared config itself.
        auto launched = installer::launch_game(path_from_utf8(game_dir));
        if (launched)
            append_log(*app.job_state, "[Game] Đã khởi chạy " + *launched);
        else
            append_log(*app.job_state, "[Game Lỗi] " + launched.error().to_string());
    }
}

void show_mod_build_section(MainApp& app, const config::AppConfig& copy) {
    widgets::label(widgets::bold_text("3. Đóng gói và cài đặt").sized(14));
    widgets::add_space(6);
    show_mod_actions(app, copy.game_dir);

    // Both values are taken under one lock, so they belong to the same moment: a job cannot end
    // between the two reads and show neither its progress nor its outcome.
    std::optional<std::string> busy_status;
    std::optional<UninstallOutcome> uninstall;
    {
        std::lock_guard lock(app.job_state->mutex);
        if (app.job_state->state.busy) busy_status = app.job_state->state.status;
        uninstall = app.job_state->state.uninstall_outcome;
    }
    if (busy_status) {
        widgets::add_space(8);
        widgets::show_status_card(CheckState::Running, *busy_status, "Vui lòng đợi…");
        // Asks for another frame while a job runs, so the progress and its end appear without the
        // player moving the mouse.
        app.gui_context.request_repaint();
        if (app.mod_notice) {
            widgets::add_space(6);
            widgets::show_status_card(CheckState::Warning, "Chưa thực hiện", *app.mod_notice);
        }
    } else {
        // The refusal notice only makes sense while a job is running, so it goes away in the first
        // frame that finds the app idle. The last uninstall outcome is likewise hidden during a
        // job and shown again after it.
        app.mod_notice.reset();
        if (uninstall) {
            widgets::add_space(8);
            // The result holds either a summary or an error text. A summary with a note is a
            // removal with a reservation and must be tested first, since the plain success branch
            // accepts any summary. The last branch reads the error text, as no summary was found.
            if (const auto* summary = std::get_if<installer::UninstallSummary>(&uninstall->result);
                summary && !summary->note.empty()) {
                widgets::show_status_card(CheckState::Warning, "Đã gỡ bản mod (biên nhận cài đặt bị hỏng)", summary->note);
            } else if (summary) {
                widgets::show_status_card(CheckState::Done, "Đã gỡ sạch bản mod",
                                          "Xóa " + std::to_string(summary->removed_files) + " file mod · khôi phục " +
                                              std::to_string(summary->restored_backups) + " file gốc. Game trở về bản gốc.");
            } else {
                widgets::show_status_card(CheckState::Failed, "Gỡ mod thất bại",
                                          std::get<std::string>(uninstall->result) + " — hãy đóng game rồi thử lại.");
            }
        }
    }

    // The whole manifest is copied, because the grid below walks its table map after the lock is
    // released. It is shown during a running job too, so the last result stays visible.
    std::optional<builder::ModManifest> manifest;
    {
        std::lock_guard lock(app.job_state->mutex);
        manifest = app.job_state->state.last_build;
    }
    if (manifest) {
        widgets::add_space(10);
        data_frame([&] {
            widgets::label(widgets::bold_text(build_result_line(*manifest)));
            show_built_tables_grid(manifest->tables);
        });
    }
}

void show_built_tables_grid(const std::map<std::string, builder::TableBuildMeta>& tables) {
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(9, 2));
    if (ImGui::BeginTable("native-tables-grid", 4, ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingFixedFit)) {
        for (const char* h : {"Bảng dữ liệu", "Số chuỗi", "Client gộp", "Kích thước"}) {
            ImGui::TableNextColumn();
            widgets::label(widgets::bold_text(h));
        }
        // The map is sorted by key, so the rows come in name order and keep their places from
        // frame to frame.
        for (const auto& [name, meta] : tables) {
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            widgets::label(RichText(name));
            ImGui::TableNextColumn();
            widgets::label(RichText(std::to_string(meta.count)));
            ImGui::TableNextColumn();
            widgets::label(RichText(std::to_string(meta.client_merged_count)));
            ImGui::TableNextColumn();
            widgets::label(RichText(size_in_kb(meta.size_bytes)));
        }
        ImGui::EndTable();
    }
    ImGui::PopStyleVar();
}

UninstallChoice show_uninstall_confirm() {
    // The function carries out nothing itself. It returns the click of this frame, with neither
    // flag set by a button while the player is still deciding, and the caller acts on it.
    UninstallChoice choice;
    // An empty item as wide as the wrapped text below, so the dialog does not shrink to its
    // shorter lines.
    ImGui::Dummy(ImVec2(380, 0));
    widgets::label(widgets::serif_text("Gỡ bản mod tiếng Việt?", 20, pal::ink));
    widgets::add_space(6);
    ImGui::PushTextWrapPos(ImGui::GetCursorPos().x + 380);
    wrapped_label(RichText("App sẽ xóa các file mod đã thêm vào thư mục game và trả lại file gốc nếu có sao lưu. Hãy "
                           "đóng game trước khi gỡ.")
                      .coloured(pal::body_grey));
    ImGui::PopTextWrapPos();
    widgets::add_space(14);
    if (widgets::medallion_button("Gỡ bản mod", pal::red).clicked) choice.confirm = true;
    note_item("uninstall-confirm");
    ImGui::SameLine(0, 8);
    if (widgets::secondary_button("Hủy").clicked) choice.cancel = true;
    note_item("uninstall-cancel");
    return choice;
}

}  // namespace qv::ui::settings_pages
