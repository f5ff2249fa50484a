/*
 * Draws the advanced settings page: an optional notice, a wrapping row of tabs and the body of the
 * selected tab. Tabs that edit settings take a copy of the shared configuration, let the widgets
 * change that copy and raise its changed flag, and hand it back through a commit within the same
 * frame. After a commit that reports true, the glossary and pronoun tabs also rebuild the custom
 * overrides. Job results and log lines are copied out under the job mutex and drawn after its
 * release. Half-typed input, filters and dialog flags live in the application object, because the
 * functions here run anew for each frame.
 */
#include "ui/settings_pages/advanced_settings_page.h"

#include <imgui.h>

#include "ui/pages.h"
#include "ui/settings_pages/filter_test.h"
#include "ui/settings_pages/font_tab.h"
#include "ui/settings_pages/glossary_tab.h"
#include "ui/settings_pages/mod_tab.h"
#include "ui/settings_pages/ocr_tab.h"
#include "ui/settings_pages/page_kit.h"
#include "ui/settings_pages/pronoun_tab.h"
#include "ui/settings_pages/updates_tab.h"
#include "ui/theme/fonts.h"

namespace qv::ui {

namespace sp = settings_pages;
namespace pal = theme::palette;

void show_advanced_settings_page(MainApp& app) {
    if (app.notice) {
        widgets::label(widgets::RichText(app.notice->text).sized(12.5f).coloured(app.notice->ok ? pal::green : pal::red));
        widgets::add_space(6);
    }
    // The bar may change the selected tab, so it runs before the switch and a click shows the new
    // body in the same frame.
    sp::show_settings_tab_bar(app.settings_tab);
    widgets::add_space(16);
    switch (app.settings_tab) {
        case SettingsTab::Font: sp::show_font_tab_body(app); break;
        case SettingsTab::Glossary: sp::show_glossary_tab_body(app); break;
        case SettingsTab::PronounMatrix: sp::show_pronoun_tab_body(app); break;
        case SettingsTab::Ocr: sp::show_ocr_tab_body(app); break;
        case SettingsTab::Mod: sp::show_mod_tab_body(app); break;
        case SettingsTab::Update: sp::show_update_tab_body(app); break;
        case SettingsTab::Log: sp::show_log_tab_body(app); break;
    }
}

}  // namespace qv::ui

namespace qv::ui::settings_pages {

namespace pal = theme::palette;

namespace {

// This order is the order on screen. A new tab needs an entry here as well as a case in the label
// function and in the page's switch.
constexpr SettingsTab kTabs[] = {SettingsTab::Font, SettingsTab::Glossary, SettingsTab::PronounMatrix, SettingsTab::Ocr,
                                 SettingsTab::Mod,  SettingsTab::Update,   SettingsTab::Log};

// Packs the channels as 0xRRGGBB: 255, 200, 0 becomes 0xFFC800. Red and green are widened to 32
// bits before they are shifted.
Colour colour_of(config::Rgb c) { return theme::rgb((std::uint32_t(c.r) << 16) | (std::uint32_t(c.g) << 8) | c.b); }

}  // namespace

const char* settings_tab_label(SettingsTab tab) {
    switch (tab) {
        case SettingsTab::Font: return "Font chữ";
        case SettingsTab::Glossary: return "Thuật ngữ";
        case SettingsTab::PronounMatrix: return "Ma trận xưng hô";
        case SettingsTab::Ocr: return "OCR & phụ đề";
        case SettingsTab::Mod: return "Bản mod";
        case SettingsTab::Update: return "Cập nhật";
        case SettingsTab::Log: return "Nhật ký";
    }
    // A value outside the enum gives an empty text and not a null pointer, so the tab bar can
    // still measure it.
    return "";
}

void show_settings_tab_bar(SettingsTab& tab) {
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(4, 4));
    // The right edge is taken once, before the first button moves the cursor. It is in window
    // coordinates, like the cursor positions compared with it below.
    const float right = ImGui::GetCursorPosX() + available_width();
    bool first = true;
    for (SettingsTab t : kTabs) {
        const char* text = settings_tab_label(t);
        if (!first) {
            ImGui::SameLine();
            // The width is worked out before drawing, as text width plus 30 for the space around
            // it. With the cursor at 520 and the edge at 600, a 70-wide text needs 100, ends at
            // 620 and so wraps.
            const float w = theme::font_for(theme::FontFamily::bold, 14.0f)->CalcTextSizeA(14.0f, FLT_MAX, 0.0f, text).x + 30;
            // SameLine has already moved the cursor to where the button would start, which is the
            // position to test. NewLine takes that back when the button does not fit.
            if (ImGui::GetCursorPosX() + w > right) ImGui::NewLine();
        }
        first = false;
        // The clicked button was drawn as unselected before the value changed, so its highlight
        // follows in the next frame.
        if (widgets::tab_button(text, t == tab).clicked) tab = t;
        // The name is built from the enum value, as in "tab-0", so it stays the same when a label
        // is reworded or the tabs are reordered.
        note_item(std::string("tab-") + std::to_string(static_cast<int>(t)));
    }
    ImGui::PopStyleVar();
}

void show_font_tab_body(MainApp& app) {
    SettingsEdit edit = begin_settings_edit(*app.config);
    section_card([&] { show_font_tab(edit.copy.font, edit.changed, app.fonts_dirty, *app.job_state); });
    widgets::add_space(10);
    // The preview reads the edited copy and not the shared settings, so a change made in the card
    // above shows in the same frame, before the commit.
    const Colour fill = colour_of(preview_background(edit.copy.font));
    framed_box(fill, pal::gold, 1.5f, 16, true, [&] {
        show_font_preview(edit.copy.font.overlay_font_size, edit.copy.font.overlay_line_height,
                          preview_text_colour(edit.copy.font));
    });
    note_item("font-preview");
    commit_settings_edit(*app.config, *app.job_state, edit);
}

void show_glossary_tab_body(MainApp& app) {
    SettingsEdit edit = begin_settings_edit(*app.config);
    // A reference into the edited copy: what both cards change through it is what the commit below
    // receives.
    config::CustomOverrides& custom = edit.copy.custom;
    section_card([&] {
        show_glossary_rules_section(app.new_term_source, app.new_term_target, app.new_term_case_sensitive,
                                    custom.custom_terms, edit.changed);
    });
    widgets::add_space(10);
    section_card([&] {
        // The base terms come from the application, while the user's changes to them are kept
        // apart in the settings, as disabled terms and replaced translations.
        show_glossary_table_card(app.glossary.terms, app.glossary_filter, custom.disabled_glossary_terms,
                                 custom.glossary_vi_overrides, edit.changed);
    });
    // The overrides are rebuilt before the test card is drawn, so the card works with the rules
    // just entered. Without a commit the rebuild is skipped, which spares that work in frames
    // where nothing changed.
    if (commit_settings_edit(*app.config, *app.job_state, edit)) rebuild_custom_overrides(app);
    show_filter_test_card(app);
}

void show_pronoun_tab_body(MainApp& app) {
    SettingsEdit edit = begin_settings_edit(*app.config);
    config::CustomOverrides& custom = edit.copy.custom;
    section_card([&] {
        // The three fields of a new rule live in the application because a half-typed rule has to
        // outlast the frame. The rules and the preset are edited in the settings copy.
        show_pronoun_tab(custom.twin_preset, custom.pronoun_rules, edit.changed, app.new_pronoun_speaker,
                         app.new_pronoun_find, app.new_pronoun_replace);
    });
    widgets::add_space(10);
    // The matrix is the application's loaded data, not a setting, so no changed flag goes with it.
    section_card([&] { show_pronoun_matrix_card(app.character_matrix.pronoun_matrix); });
    if (commit_settings_edit(*app.config, *app.job_state, edit)) rebuild_custom_overrides(app);
    show_filter_test_card(app);
}

void show_ocr_tab_body(MainApp& app) {
    // Runs before the settings are copied, so whatever it stores is already in the copy and the
    // commit below does not put an older value back.
    show_subtitle_position_editor_for_page(app);
    widgets::add_space(16);
    widgets::show_page_header("Nhận dạng chữ & vùng quét");
    intro_label("Chụp vùng hộp thoại trên màn hình bằng DXGI/GDI, nhận diện chữ bằng Windows WinRT OCR, tra khớp 37.720 "
                "câu gốc và hiển thị bản dịch nổi trên cửa sổ game.");
    widgets::add_space(10);
    const bool running = engine_running(app);
    SettingsEdit edit = begin_settings_edit(*app.config);
    section_card([&] { show_overlay_controls(running, edit.copy, app); });
    if (app.calibration) {
        widgets::add_space(6);
        wrapped_label(RichText("Đang chỉnh khung: kéo khung viền vàng trùm lên đúng chỗ game hiện lời thoại, kéo khung "
                               "phụ đề tới chỗ bạn muốn đọc bản dịch. Ô \"Xem trước OCR\" bên dưới cập nhật theo khung "
                               "mới ngay.")
                          .coloured(pal::gold));
        // The calibration writes its rectangles into the shared settings live; an older copy
        // would put them back.
        edit = begin_settings_edit(*app.config);
    }
    widgets::add_space(10);
    show_ocr_settings_columns(edit.copy.overlay, edit.changed, app.ocr_languages);
    commit_settings_edit(*app.config, *app.job_state, edit);
    widgets::add_space(10);
    // Taken once, after the commit, so the whole preview box is drawn from one snapshot of the
    // engine.
    const OcrPreviewData preview = engine_preview_snapshot(app);
    framed_box(pal::night, pal::night_rim, 1.0f, 14, true, [&] { show_ocr_preview(preview); });
}

void show_mod_tab_body(MainApp& app) {
    widgets::show_page_header("Bản mod tiếng Việt");
    intro_label("Biên dịch trực tiếp bản dịch (kèm tùy chỉnh thuật ngữ & xưng hô của bạn) thành bản mod (.pak và .data) "
                "cài thẳng vào game.");
    widgets::add_space(10);
    SettingsEdit edit = begin_settings_edit(*app.config);
    section_card([&] {
        show_mod_paths_section(edit.copy.game_dir, edit.copy.target_lang, edit.copy.patch_version,
                               edit.copy.custom_ufont_dir, edit.changed, *app.job_state, app.status_refresh);
    });
    // Committed before the build section is drawn, so a build started there finds the paths and
    // language entered in this frame already handed over.
    commit_settings_edit(*app.config, *app.job_state, edit);
    if (app.uninstall_confirm_open) show_uninstall_dialog(app);
    widgets::add_space(10);
    section_card([&] { show_mod_build_section(app, edit.copy); });
}

void show_update_tab_body(MainApp& app) {
    widgets::show_page_header("Cập nhật phần mềm & bản dịch");
    intro_label("Phần mềm và bản dịch được cập nhật riêng: có bản dịch mới thì không cần tải lại phần mềm.");
    widgets::add_space(10);
    SettingsEdit edit = begin_settings_edit(*app.config);
    section_card([&] { show_update_options(app, edit.copy, edit.changed); });
    commit_settings_edit(*app.config, *app.job_state, edit);
    widgets::add_space(10);
    CheckOutcome outcome;
    {
        std::lock_guard lock(app.job_state->mutex);
        // The outcome is copied out in a short block. Holding the mutex while the columns are
        // drawn would keep jobs waiting for the interface.
        outcome = check_outcome_of(app.job_state->state.update_outcome);
    }
    // The version comes from the edited copy, so it reflects a change made in the options card in
    // this frame.
    show_update_columns(outcome, app, edit.copy.update.translation_version);
}

// Counts the loaded glossary and pronoun data. The user's own terms and rules are kept in the
// settings and are not included.
std::string log_data_line(const MainApp& app) {
    return "Thuật ngữ gốc: " + std::to_string(app.glossary.terms.size()) + " mục · Hồ sơ xưng hô: " +
           std::to_string(app.character_matrix.pronoun_matrix.size()) + " cặp";
}

void show_log_tab_body(MainApp& app) {
    widgets::show_page_header("Nhật ký hoạt động");
    std::vector<std::string> lines;
    {
        std::lock_guard lock(app.job_state->mutex);
        // The whole log is copied under the lock, so a job can append lines while the list is
        // being drawn without disturbing the loop.
        lines = app.job_state->state.log;
    }
    widgets::label(RichText(log_data_line(app)).sized(12.5f).coloured(pal::slate));
    widgets::add_space(6);
    framed_box(pal::field_grey, pal::line_grey, 1.0f, 10, true, [&] {
        capped_scroll_area("log-box", 420, true, [&] {
            for (const std::string& line : lines) wrapped_label(RichText(line).sized(12).coloured(pal::body_grey));
        });
    });
}

// Meant to run in each frame while uninstall_confirm_open is set. That flag and ImGui's own popup
// state have to end together: a flag left set would open the dialog again in the next frame.
void show_uninstall_dialog(MainApp& app) {
    constexpr const char* kId = "confirm-uninstall-mod";
    // Opened just once, when ImGui does not have it open yet. Repeating the call in each frame
    // would restart the popup.
    if (!ImGui::IsPopupOpen(kId)) ImGui::OpenPopup(kId);
    ImGui::PushStyleColor(ImGuiCol_ModalWindowDimBg, IM_COL32(0, 0, 0, 100));
    const ImVec2 centre = ImGui::GetMainViewport()->GetCenter();
    // The pivot of 0.5 places the dialog's own centre on the viewport's centre: at 1080 wide, a
    // 400-wide dialog starts at x = 340. Setting it in each frame keeps it centred when its
    // content changes size.
    ImGui::SetNextWindowPos(centre, ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    bool open = true;
    if (ImGui::BeginPopupModal(kId, &open, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar |
                                              ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings)) {
        const UninstallChoice choice = show_uninstall_confirm();
        const ImVec2 pos = ImGui::GetWindowPos(), size = ImGui::GetWindowSize();
        // A press outside the dialog's rectangle cancels. The false turns off clipping to the
        // current clip rectangle, so the whole window counts as inside, padding included.
        const bool backdrop_click = ImGui::IsMouseClicked(ImGuiMouseButton_Left) &&
                                    !ImGui::IsMouseHoveringRect(pos, ImVec2(pos.x + size.x, pos.y + size.y), false);
        // Key repeat is off, so holding Escape counts as one press.
        const bool escape = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false);
        if (choice.confirm) {
            // This branch returns early, so it has to close and end the popup and pop the style
            // colour itself. ImGui's stacks are balanced again before the uninstall starts.
            app.uninstall_confirm_open = false;
            ImGui::CloseCurrentPopup();
            ImGui::EndPopup();
            ImGui::PopStyleColor();
            // Refused with its log line while another job holds the job slot.
            start_uninstall(app);
            return;
        }
        if (choice.cancel || backdrop_click || escape) {
            app.uninstall_confirm_open = false;
            ImGui::CloseCurrentPopup();
        }
        // EndPopup belongs to this branch alone, because ImGui expects it just when
        // BeginPopupModal returned true.
        ImGui::EndPopup();
    } else {
        // ImGui did not show the popup although it was requested, so the request is dropped and
        // not repeated in the next frame.
        app.uninstall_confirm_open = false;
    }
    // ImGui clears this variable when it closes the dialog itself, and the application's flag has
    // to follow.
    if (!open) app.uninstall_confirm_open = false;
    ImGui::PopStyleColor();
}

}  // namespace qv::ui::settings_pages
