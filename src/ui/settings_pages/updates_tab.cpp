/*
 * Draws the last update check's outcome as a program column and a translation column, and starts
 * the downloads and the restore from their buttons. Both sections walk the outcome in the same
 * order: no check yet, a failed check's text, then a finished check whose manifest may lack their
 * channel. Each of these early cases returns, so the code below it can rely on the channel being
 * there. Downloads are handed to start functions, while the restore is called directly and reloads
 * the translation data after success.
 */
#include "ui/settings_pages/updates_tab.h"

#include <imgui.h>

#include "ui/settings_pages/page_kit.h"
#include "update/translation_update.h"

namespace qv::ui::settings_pages {

namespace pal = theme::palette;

namespace {

void error_lines(const std::string& text) {
    widgets::show_status_pill("Lỗi kiểm tra", pal::red, pal::red_tint);
    wrapped_label(RichText(text).sized(12).coloured(pal::red));
}

// The restore swaps translation files that an update is replacing and a mod build or an
// uninstall is reading: not while any job holds the busy flag.
bool job_running(MainApp& app) {
    // The lock ends with this function, so callers draw and log without holding it.
    std::lock_guard lock(app.job_state->mutex);
    return app.job_state->state.busy;
}

// Empty notes draw nothing, not even a blank line.
void notes_line(const std::string& notes) {
    if (!notes.empty()) wrapped_label(RichText(notes).sized(12.5f).coloured(pal::body_grey));
}

}  // namespace

// The box only raises `changed` and leaves the saving to the caller. The button saves at once,
// whether or not anything changed.
void show_update_options(MainApp& app, config::AppConfig& copy, bool& changed) {
    if (widgets::secondary_button("Kiểm tra cập nhật").clicked) {
        // Comes before the start, so that app.config already holds the page's edits when the check
        // begins.
        write_back_and_save(*app.config, *app.job_state, copy);
        start_update_check(app);
    }
    note_item("update-check");
    if (ImGui::Checkbox("Tự động kiểm tra cập nhật mỗi khi mở phần mềm", &copy.update.auto_check_on_start)) changed = true;
    note_item("update-auto-check");
}

// Two stretched columns of equal weight share the width, and each card fills its own. If the table
// does not begin, neither section is drawn and EndTable must not be called.
void show_update_columns(const CheckOutcome& outcome, MainApp& app, const std::string& translation_version) {
    if (ImGui::BeginTable("update-columns", 2, ImGuiTableFlags_SizingStretchSame)) {
        ImGui::TableNextColumn();
        section_card([&] { show_app_update_section(outcome, app); });
        ImGui::TableNextColumn();
        section_card([&] { show_translation_update_section(translation_version, outcome, app); });
        ImGui::EndTable();
    }
}

void show_app_update_section(const CheckOutcome& outcome, MainApp& app) {
    widgets::label(widgets::serif_ink_text("1. Cập nhật phần mềm", 17.5f));
    widgets::label(RichText(std::string("Phiên bản hiện tại: v") + kAppVersion));
    widgets::add_space(6);
    // Stands ahead of the outcome's early returns, so the warning shows whatever the last check
    // said, even before any check.
    if (app.unfinished_update) {
        widgets::show_status_pill("Cập nhật chưa hoàn tất", pal::red, pal::red_tint);
        note_item("update-unfinished");
        wrapped_label(RichText(*app.unfinished_update).sized(12).coloured(pal::red));
        widgets::add_space(6);
    }
    if (std::holds_alternative<std::monostate>(outcome)) {
        wrapped_label(RichText("Nhấn 'Kiểm tra cập nhật' để xem có bản mới không.").coloured(pal::slate));
        return;
    }
    if (const auto* err = std::get_if<std::string>(&outcome)) {
        error_lines(*err);
        return;
    }
    // The two other alternatives have returned above, so this get cannot throw.
    const update::UpdateCheck& check = std::get<update::UpdateCheck>(outcome);
    if (!check.manifest.app) {
        widgets::label(RichText("Chưa có bản phần mềm mới."));
        return;
    }
    widgets::label(RichText("Phiên bản máy chủ: v" + check.manifest.app->version));
    notes_line(check.manifest.app->notes);
    widgets::add_space(6);
    // The check's own flag decides, not a comparison of the version texts here. Without it the
    // server version and notes still appear, but no download button.
    if (check.app_update_available) {
        widgets::show_status_pill("Có bản phần mềm mới", pal::brown, pal::brown_tint);
        widgets::add_space(8);
        if (widgets::primary_button("Tải & Cập nhật Phần mềm").clicked) start_app_update(app.gui_context, app.job_state);
    } else {
        widgets::show_status_pill("Phần mềm đang là mới nhất", pal::green, pal::green_tint);
    }
}

void show_translation_update_section(const std::string& translation_version, const CheckOutcome& outcome, MainApp& app) {
    widgets::label(widgets::serif_ink_text("2. Cập nhật Bản dịch & Thuật ngữ", 17.5f));
    widgets::label(RichText("Phiên bản bản dịch đang dùng: " + translation_version));
    widgets::add_space(6);
    if (std::holds_alternative<std::monostate>(outcome)) {
        widgets::label(RichText("Chưa kiểm tra.").coloured(pal::slate));
        ImGui::SameLine();
        // The second argument enables the button; it is asked anew in each frame, so the button
        // comes back once the job has ended.
        if (widgets::secondary_button("Hoàn nguyên bản cũ", !job_running(app)).clicked) restore_previous_translation(app);
        note_item("update-restore");
        return;
    }
    if (const auto* err = std::get_if<std::string>(&outcome)) {
        error_lines(*err);
        return;
    }
    const update::UpdateCheck& check = std::get<update::UpdateCheck>(outcome);
    if (!check.manifest.translation) {
        widgets::label(RichText("Chưa có bản dịch mới."));
        return;
    }
    // Refers into `outcome` without a copy; the test above guarantees that the optional holds a
    // channel.
    const update::TranslationUpdateChannel& channel = *check.manifest.translation;
    // Version 1.2 for game 3.0 with 500 strings reads "Phiên bản máy chủ: 1.2 (Game 3.0, 500
    // chuỗi)".
    wrapped_label(RichText("Phiên bản máy chủ: " + channel.version + " (Game " + channel.game_version + ", " +
                           std::to_string(channel.string_count) + " chuỗi)"));
    notes_line(channel.notes);
    widgets::add_space(6);
    // The flag picks the pill alone. The download button below is drawn in both cases, so the
    // current translation can be fetched again.
    if (check.translation_update_available)
        widgets::show_status_pill("Có gói bản dịch mới", pal::brown, pal::brown_tint);
    else
        widgets::show_status_pill("Bản dịch đang là mới nhất", pal::green, pal::green_tint);
    widgets::add_space(8);
    if (widgets::primary_button("Tải & Nạp Bản dịch").clicked) start_translation_update(app);
    note_item("update-translation-download");
    ImGui::SameLine();
    if (widgets::secondary_button("Hoàn nguyên bản cũ", !job_running(app)).clicked) restore_previous_translation(app);
    // The same name is noted in the branch for no check yet; that branch returns, so one frame
    // notes it once.
    note_item("update-restore");
}

void restore_previous_translation(MainApp& app) {
    if (job_running(app)) return;  // the button is disabled meanwhile; a refused start is silent
    // The call returns before the reload below, so the reload comes after the files were put back.
    // On failure the error is logged and the function leaves early, without a reload of the
    // translation data.
    Result<std::size_t> restored = update::restore_translation_backup();
    if (!restored) {
        append_log(*app.job_state, "[Hoàn nguyên Lỗi] " + restored.error().to_string());
        return;
    }
    // The number is the count returned by the restore.
    append_log(*app.job_state, "[Hoàn nguyên] Đã khôi phục " + std::to_string(*restored) + " tệp bản dịch.");
    reload_translation_data(app);
}

}  // namespace qv::ui::settings_pages
