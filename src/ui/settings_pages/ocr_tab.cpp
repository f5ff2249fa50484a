/*
 * Draws the OCR tab block by block and turns clicks into engine, calibration and settings changes.
 * The settings panels edit the caller's overlay settings in place and raise a shared changed flag,
 * leaving the saving to the caller. The overlay controls act at once instead: start and stop first
 * save the caller's copy, while the scan, visibility and click-through buttons only raise flags
 * held by the engine. The preview draws from a status copy, so it reads nothing from the running
 * engine.
 */
#include "ui/settings_pages/ocr_tab.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "overlay/fallback/fallback_translation.h"
#include "ui/settings_pages/page_kit.h"
#include "ui/theme/fonts.h"

namespace qv::ui::settings_pages {

namespace pal = theme::palette;
using config::CaptureBackend;
using config::RoiPreset;

namespace {

// The order here is the order in the popup, and a preset left out of this list can't be chosen on
// the page.
constexpr RoiPreset kRoiPresets[] = {RoiPreset::dialogue_bottom, RoiPreset::subtitle_compact, RoiPreset::full_window,
                                     RoiPreset::custom};
constexpr CaptureBackend kBackends[] = {CaptureBackend::auto_dxgi_then_gdi, CaptureBackend::dxgi_only,
                                        CaptureBackend::gdi_only};

void small_label(const char* text) { widgets::label(RichText(text).sized(12).coloured(pal::body_grey)); }

template <class E, std::size_t N>
void enum_combo(const char* id, E& value, const E (&values)[N], const char* (*text)(E), float width, bool& changed) {
    // The popup entries are built in the order of values, so the index that combo_box returns can
    // be used directly on that array. A value missing from the array leaves current at -1: no
    // entry is highlighted, but the closed box still shows its text.
    std::vector<std::string> entries;
    int current = -1;
    for (std::size_t i = 0; i < N; ++i) {
        entries.emplace_back(text(values[i]));
        if (values[i] == value) current = static_cast<int>(i);
    }
    const int chosen = combo_box(id, "", text(value), entries, current, width);
    // combo_box returns -1 without a click and also reports a click on the entry already selected,
    // so the comparison keeps such a click from raising changed and causing a save.
    if (chosen >= 0 && values[chosen] != value) {
        value = values[chosen];
        changed = true;
    }
}

bool roi_slider(const char* label, const char* id, float& value, float lo, float hi) {
    widgets::field_label(RichText(label));
    ImGui::SameLine();
    return slider_float(id, value, lo, hi, "%.3f", 110);
}

}  // namespace

// There is no default case, so a compiler that checks enum switches can point out a preset added
// without a text. A value outside the enumerators ends at the empty string.
const char* roi_preset_text(RoiPreset preset) {
    switch (preset) {
        case RoiPreset::dialogue_bottom: return "Hội thoại dưới màn hình (14%–86%, y: 68%–95%)";
        case RoiPreset::subtitle_compact: return "Phụ đề gọn đáy (20%–80%, y: 76%–96%)";
        case RoiPreset::full_window: return "Toàn khung cửa sổ game (0%–100%)";
        case RoiPreset::custom: return "Tùy chỉnh tọa độ chuẩn hóa (0.0–1.0)";
    }
    return "";
}

const char* capture_backend_text(CaptureBackend backend) {
    switch (backend) {
        case CaptureBackend::auto_dxgi_then_gdi: return "Tự động (DXGI Desktop Duplication -> GDI)";
        case CaptureBackend::dxgi_only: return "Chỉ DXGI Desktop Duplication";
        case CaptureBackend::gdi_only: return "Chỉ GDI BitBlt";
    }
    return "";
}

std::string ocr_language_text(const OcrLanguages& languages, const std::string& tag) {
    for (const auto& [t, name] : languages)
        if (t == tag) return t + " (" + name + ")";
    return tag;
}

std::uint64_t scan_interval_from_slider(float value) {
    // Written as a negated comparison so that NaN also gives 0; converting NaN or a negative
    // number to an unsigned integer would be undefined. A position of 249.7 is stored as 249.
    if (!(value > 0.0f)) return 0;
    return static_cast<std::uint64_t>(std::trunc(value));
}

std::string ocr_preview_counters(const OcrPreviewData& d) {
    return "Backend: " + d.backend + " · OCR: " + d.ocr_language + " · Lượt quét: " + std::to_string(d.runs) + " · ROI: [" +
           std::to_string(d.roi[0]) + ", " + std::to_string(d.roi[1]) + ", " + std::to_string(d.roi[2]) + ", " +
           std::to_string(d.roi[3]) + "]";
}

// Works with or without an open session. The session is taken out of the app first, its settings
// are restored and its pending line logged, then the editors end before the calibrating flag
// drops. The flag is cleared even when no session was held, but the settings are saved only if one
// was, since otherwise nothing was restored.
void cancel_calibration(MainApp& app) {
    std::optional<CalibrationSession> session = std::move(app.calibration);
    // Moving from an optional leaves it engaged with a moved-from value, so it needs an explicit
    // reset before the app counts as not calibrating.
    app.calibration.reset();
    // Kept in a separate variable because session is emptied before the decision to save.
    const bool session_held = session.has_value();
    if (session) {
        restore_calibration_for_page(*session, *app.config);
        if (session->status) append_log(*app.job_state, *session->status);
        session.reset();  // ends both frame editors
    }
    app.engine.flags.calibrating->store(false);
    if (session_held) persist_config(*app.config, *app.job_state);
}

void show_overlay_controls(bool running, config::AppConfig& copy, MainApp& app) {
    const float right = ImGui::GetCursorPosX() + available_width();
    // Puts the next button on the same row if its estimated width fits, otherwise on a new one.
    // With right at 600 and the cursor at 480, a width of 130 would reach 610, so the row breaks.
    // The widths passed in are estimates and don't size the buttons, so a longer caption needs a
    // larger number.
    auto next = [&](float width) {
        ImGui::SameLine();
        if (ImGui::GetCursorPosX() + width > right) ImGui::NewLine();
    };
    // An item of zero height but full width makes an enclosing group span the whole row even when
    // the buttons don't fill it.
    ImGui::Dummy(ImVec2(available_width(), 0));
    if (widgets::primary_button(running ? "Dừng phụ đề nổi" : "Bật phụ đề nổi").clicked) {
        // Both starting and stopping select the overlay mode and save the caller's copy. This
        // comes before the engine call because the engine is started from the shared settings,
        // which must already hold the page's edits.
        copy.active_mode = config::ActiveMode::overlay_ocr;
        write_back_and_save(*app.config, *app.job_state, copy);
        if (running)
            stop_engine_for_page(app);
        else
            start_engine_for_page(app);
    }
    if (!app.calibration) {
        next(200);
        if (widgets::secondary_button("Chỉnh khung trên màn hình").clicked) open_calibration_for_page(app);
    } else {
        next(110);
        if (widgets::primary_button("Lưu khung").clicked) finish_calibration_for_page(app);
        next(140);
        if (widgets::secondary_button("Hủy chỉnh khung").clicked) cancel_calibration(app);
    }
    next(130);
    if (widgets::primary_button("Quét ngay (F9)").clicked) app.engine.flags.scan_now->store(true);
    next(130);
    if (widgets::secondary_button("Ẩn / Hiện (F8)").clicked) app.engine.flags.toggle_visible->store(true);
    next(170);
    if (widgets::secondary_button("Đổi xuyên chuột (F10)").clicked) app.engine.flags.toggle_click_through->store(true);
}

void show_ocr_settings_columns(config::OverlayConfig& overlay, bool& changed, const OcrLanguages& ocr_languages) {
    // EndTable may only be called when BeginTable returned true, so it stays inside the branch.
    if (ImGui::BeginTable("ocr-settings-columns", 2, ImGuiTableFlags_SizingStretchSame)) {
        ImGui::TableNextColumn();
        section_card([&] { show_ocr_scan_panel(overlay, changed, ocr_languages); });
        ImGui::TableNextColumn();
        section_card([&] { show_display_fallback_panel(overlay, changed); });
        ImGui::EndTable();
    }
}

void show_ocr_scan_panel(config::OverlayConfig& overlay, bool& changed, const OcrLanguages& ocr_languages) {
    widgets::label(widgets::bold_text("Vùng quét (ROI) & Tần suất OCR").sized(14));
    widgets::add_space(4);
    const float w = std::max(available_width() - 8, 180.0f);

    small_label("Mẫu vùng quét:");
    enum_combo("ocr-roi-preset", overlay.roi_preset, kRoiPresets, roi_preset_text, w, changed);
    // enum_combo has already written the new preset, so the sliders appear in the same frame as
    // the choice. Other presets leave custom_roi untouched, and its values are there again when
    // custom is chosen later. The four elements are x, y, width and height as fractions.
    if (overlay.roi_preset == RoiPreset::custom) {
        widgets::add_space(4);
        if (roi_slider("X:", "roi-x", overlay.custom_roi[0], 0.0f, 0.95f)) changed = true;
        ImGui::SameLine();
        if (roi_slider("Y:", "roi-y", overlay.custom_roi[1], 0.0f, 0.95f)) changed = true;
        if (roi_slider("Rộng:", "roi-w", overlay.custom_roi[2], 0.10f, 1.0f)) changed = true;
        ImGui::SameLine();
        if (roi_slider("Cao:", "roi-h", overlay.custom_roi[3], 0.08f, 1.0f)) changed = true;
    }

    widgets::add_space(6);
    small_label("Bộ chụp màn hình:");
    enum_combo("ocr-capture-backend", overlay.capture_backend, kBackends, capture_backend_text, w, changed);

    widgets::add_space(6);
    small_label("Ngôn ngữ Windows OCR:");
    std::vector<std::string> entries;
    int current = -1;
    for (std::size_t i = 0; i < ocr_languages.size(); ++i) {
        entries.push_back(ocr_languages[i].first + " (" + ocr_languages[i].second + ")");
        // The first entry with the tag wins, as in ocr_language_text, so the highlighted row and
        // the closed text agree when a tag occurs twice. An unlisted tag highlights nothing and
        // stays stored until another entry is picked.
        if (current < 0 && ocr_languages[i].first == overlay.ocr_lang) current = static_cast<int>(i);
    }
    const int chosen = combo_box("ocr-language", "", ocr_language_text(ocr_languages, overlay.ocr_lang), entries, current, w);
    if (chosen >= 0 && ocr_languages[static_cast<std::size_t>(chosen)].first != overlay.ocr_lang) {
        overlay.ocr_lang = ocr_languages[static_cast<std::size_t>(chosen)].first;
        changed = true;
    }

    widgets::add_space(6);
    widgets::field_label(RichText("Chu kỳ quét (ms):"));
    ImGui::SameLine();
    // The slider works on a float copy, and the stored integer is replaced only when an edit is
    // reported. Merely drawing the page therefore doesn't alter an interval outside 180 to 2000.
    float interval = static_cast<float>(overlay.scan_interval_ms);
    if (slider_float("scan-interval", interval, 180, 2000, "%.0f")) {
        overlay.scan_interval_ms = scan_interval_from_slider(interval);
        changed = true;
    }
    widgets::field_label(RichText("Ngưỡng khớp mờ (Fuzzy):"));
    ImGui::SameLine();
    if (slider_float("fuzzy-threshold", overlay.fuzzy_threshold, 0.40f, 0.95f, "%.2f")) changed = true;
}

void show_display_fallback_panel(config::OverlayConfig& overlay, bool& changed) {
    widgets::label(widgets::bold_text("Hiển thị & dịch bổ sung").sized(14));
    widgets::add_space(4);
    if (ImGui::Checkbox("Xuyên chuột (Click-through)", &overlay.click_through)) changed = true;
    if (ImGui::Checkbox("Hiện câu gốc tiếng Anh", &overlay.show_source_text)) changed = true;
    if (ImGui::Checkbox("Hiện lịch sử 4 câu gần nhất", &overlay.show_history)) changed = true;
    widgets::add_space(6);
    if (ImGui::Checkbox("Bật dịch API dự phòng cho câu mới chưa có trong bản dịch", &overlay.fallback_enabled)) changed = true;
    // Turning the fallback off only hides the fields below; the stored address, model and key keep
    // their values.
    if (!overlay.fallback_enabled) return;
    // The floor of 1 matters because text_field takes a width of 0 or less to mean the full
    // available width.
    const float wide = std::max(available_width() - 8, 1.0f);
    if (text_field("fallback-api-url", overlay.fallback_api_url, wide, "Endpoint chat/completions")) changed = true;
    // Checked on each frame the panel is drawn with the fallback on, after the field's edit, so
    // the message follows the typing. It only informs: the address is kept and changed is still
    // raised.
    if (auto problem = fallback::fallback_address_problem(overlay.fallback_api_url)) {
        wrapped_label(RichText(*problem).sized(12).coloured(pal::red));
        // Records the rectangle of the last drawn item, so it must directly follow the message.
        note_item("fallback-address-problem");
    }
    if (text_field("fallback-model", overlay.fallback_model, 220, "Model (vd: gpt-4o-mini)")) changed = true;
    if (text_field("fallback-api-key", overlay.fallback_api_key, wide, "API Key (lưu cục bộ)", true)) changed = true;
}

void show_ocr_preview(const OcrPreviewData& d) {
    ImGui::Dummy(ImVec2(available_width(), 0));
    const std::string counters = ocr_preview_counters(d);
    // Taken before the title is drawn, while the cursor is still at the start of the row; after
    // SameLine the available width would no longer be that of the whole row.
    const float row_right = ImGui::GetCursorPosX() + available_width();
    widgets::label(widgets::bold_text("Xem trước OCR & Khớp Corpus trực tiếp").coloured(pal::gold));
    ImGui::SameLine();
    ImFont* small = theme::font_for(theme::FontFamily::proportional, 11.5f);
    const float counters_w = small->CalcTextSizeA(11.5f, FLT_MAX, 0.0f, counters.c_str()).x;
    // Right-aligns the counters: with the row ending at 700 and a text 260 wide, they start at
    // 440. If the title already reaches past that point, the cursor stays where it is, so the two
    // don't overlap.
    ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), row_right - counters_w));
    widgets::label(RichText(counters).sized(11.5f).coloured(pal::mist));
    widgets::add_space(4);
    wrapped_label(RichText("Cửa sổ đích: " + d.target).sized(12).coloured(pal::mist));
    if (!d.raw_text.empty()) wrapped_label(RichText("OCR thô: " + d.raw_text).sized(12).coloured(theme::rgb(0x9AA8F0)));
    // Drawn even without a match, when it shows empty brackets, whereas the raw text and error
    // lines appear only when they have content.
    wrapped_label(RichText("[" + d.match_label + "] " + d.translated_vi).sized(15).coloured(pal::silver));
    if (d.error) wrapped_label(RichText("Lỗi OCR: " + *d.error).coloured(pal::red));
}

}  // namespace qv::ui::settings_pages
