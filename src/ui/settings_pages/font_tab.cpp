/*
 * Edits the font settings in place and draws a sample subtitle line with the resulting look. Each
 * control writes straight into the config it is given and reports through two flags: one for any
 * edit, the other for edits that affect the interface fonts as well. The preview takes plain
 * values instead of the config, so the caller first resolves the colours with the two colour
 * helpers. The sample is laid out by hand, line by line, because the line spacing is itself one of
 * the settings.
 */
#include "ui/settings_pages/font_tab.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "ui/settings_pages/page_kit.h"
#include "ui/settings_pages/pickers.h"
#include "ui/theme/fonts.h"

namespace qv::ui::settings_pages {

namespace pal = theme::palette;
using config::FontPreset;

namespace {

constexpr FontPreset kPresets[] = {FontPreset::segoe_ui, FontPreset::georgia, FontPreset::times_new_roman,
                                   FontPreset::tahoma,   FontPreset::arial,   FontPreset::consolas,
                                   FontPreset::custom_file};

constexpr const char* kSampleLine =
    "Nữ hoàng Maravelle: \"Thám tử, nguồn Vaelium trên phi thuyền Halcyra vừa biến động dữ dội — ă â đ ê ô ơ ư ệ ợ ử!\"";

// A slider over whole numbers: the value is rounded whenever the slider reports a change.
bool whole_slider(const char* id, float& value, float lo, float hi) {
    // With no change reported the value is left alone, so a fractional size from the config file
    // is not rounded, or saved, merely by being shown.
    if (!slider_float(id, value, lo, hi, "%.0f")) return false;
    value = std::round(value);
    return true;
}

// Wrapped text in one face with its own line height (the toolkit's labels have none).
void spaced_text(theme::FontFamily family, float size, float line_height_px, Colour colour, const char* text) {
    ImFont* font = theme::font_for(family, size);
    // The width is kept to at least one text size, so a very narrow column still leaves the
    // wrapping something positive to work with.
    const float width = std::max(available_width(), size);
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const char* s = text;
    const char* end = text + std::char_traits<char>::length(text);
    float y = 0;
    float widest = 0;
    while (s < end) {
        // The wrap function wants a scale, not a size: text of size 30 in a face baked at 20 is
        // measured at 1.5.
        const char* brk = font->CalcWordWrapPositionA(size / font->FontSize, s, end, width);
        // When not even one character fits, the break equals the start; stepping on by one byte
        // keeps the loop from running forever.
        if (brk == s) brk = s + 1;
        const ImVec2 t = font->CalcTextSizeA(size, FLT_MAX, 0.0f, s, brk);
        widest = std::max(widest, t.x);
        dl->AddText(font, size, ImVec2(origin.x, origin.y + y), colour.u32(), s, brk);
        y += line_height_px;
        // The break leaves the separating spaces at the front of the rest, so they are skipped to
        // start the next line flush left.
        s = brk;
        while (s < end && *s == ' ') ++s;
    }
    // Text drawn through the draw list takes no layout space, so this reserves it. The extra
    // spacing below the last line is taken off: two lines of size 20 at a height of 28 give 56 -
    // (28 - 20) = 48. The max covers an empty text, which reserves one line.
    ImGui::Dummy(ImVec2(widest, std::max(y, line_height_px) - (line_height_px - size)));
}

}  // namespace

const char* font_preset_text(FontPreset preset) {
    switch (preset) {
        case FontPreset::segoe_ui: return "Segoe UI (Mặc định Windows)";
        case FontPreset::georgia: return "Georgia (Serif cổ điển)";
        case FontPreset::times_new_roman: return "Times New Roman (Serif)";
        case FontPreset::tahoma: return "Tahoma (Gọn rõ)";
        case FontPreset::arial: return "Arial (Sans)";
        case FontPreset::consolas: return "Consolas (Mono)";
        case FontPreset::custom_file: return "Tệp font tùy chỉnh (.ttf/.otf)";
    }
    // Reached only by a value outside the enum, such as one cast from a number; the cases above
    // cover the listed presets.
    return "";
}

void pick_font_preset(FontPreset& preset, bool& changed, bool& fonts_dirty) {
    for (FontPreset p : kPresets) {
        // Choosing the preset that is already active sets neither flag, so it causes no save and
        // no font reinstall.
        if (ImGui::Selectable(font_preset_text(p), p == preset) && p != preset) {
            preset = p;
            changed = true;
            fonts_dirty = true;
        }
    }
}

void show_font_tab(config::FontConfig& font, bool& changed, bool& fonts_dirty, SharedJobState& log) {
    widgets::label(widgets::bold_text("Font chữ tiếng Việt (Giao diện Tool & OCR Overlay)").sized(14.5f));
    widgets::add_space(6);

    combo_width_beside_label("Bộ font hệ thống / tùy chỉnh##font-preset");
    if (ImGui::BeginCombo("Bộ font hệ thống / tùy chỉnh##font-preset", font_preset_text(font.preset))) {
        pick_font_preset(font.preset, changed, fonts_dirty);
        ImGui::EndCombo();
    } else {
        note_item("font-preset");
    }

    // The path row is drawn only for the custom preset, but the path itself stays in the config
    // when another preset is chosen, so switching back finds it again.
    if (font.preset == FontPreset::custom_file) {
        widgets::field_label(RichText("Đường dẫn tệp .ttf / .otf:"));
        ImGui::SameLine();
        if (text_field("custom-ttf-path", font.custom_ttf_path, 420)) {
            changed = true;
            fonts_dirty = true;
        }
        ImGui::SameLine();
        if (widgets::secondary_button("Chọn font...").clicked) {
            // An empty result leaves the old path and both flags as they were.
            if (auto picked = pick_font_file_text(log)) {
                font.custom_ttf_path = *picked;
                changed = true;
                fonts_dirty = true;
            }
        }
    }
    widgets::add_space(6);

    widgets::field_label(RichText("Cỡ chữ App:"));
    ImGui::SameLine();
    // The interface size sets both flags, since the interface faces depend on it; the overlay
    // settings further down set only `changed`.
    if (whole_slider("ui-font-size", font.ui_font_size, 12, 18)) {
        changed = true;
        fonts_dirty = true;
    }
    ImGui::SameLine(0, 16);
    widgets::field_label(RichText("Cỡ chữ Overlay:"));
    ImGui::SameLine();
    if (whole_slider("overlay-font-size", font.overlay_font_size, 14, 32)) changed = true;

    widgets::field_label(RichText("Giãn dòng Overlay:"));
    ImGui::SameLine();
    if (slider_float("overlay-line-height", font.overlay_line_height, 1.1f, 1.8f, "%.2f")) {
        // Rounds to the two decimals on display, so the stored value matches what is shown: 1.4567
        // becomes 145.67, then 146, then 1.46.
        font.overlay_line_height = std::round(font.overlay_line_height * 100.0f) / 100.0f;
        changed = true;
    }
    ImGui::SameLine(0, 16);
    widgets::field_label(RichText("Độ đục nền Overlay:"));
    ImGui::SameLine();
    // The setting is a byte and the slider works on floats, so it edits a local copy. The clamp
    // keeps the value within a byte before the cast, which drops any fraction.
    float opacity = font.overlay_opacity;
    if (slider_float("overlay-opacity", opacity, 110, 255, "%.0f")) {
        font.overlay_opacity = static_cast<std::uint8_t>(std::clamp(opacity, 0.0f, 255.0f));
        changed = true;
    }

    widgets::field_label(RichText("Màu chữ Overlay (Hex):"));
    ImGui::SameLine();
    if (text_field("overlay-text-hex", font.overlay_text_hex, 90)) changed = true;
    note_item("overlay-text-hex");
    ImGui::SameLine(0, 16);
    widgets::field_label(RichText("Màu nền Overlay (Hex):"));
    ImGui::SameLine();
    if (text_field("overlay-bg-hex", font.overlay_bg_hex, 90)) changed = true;
    note_item("overlay-bg-hex");
}

void show_font_preview(float overlay_font_size, float overlay_line_height, config::Rgb text_colour) {
    widgets::label(widgets::bold_text("Xem trước chữ có dấu trên phụ đề").sized(13).coloured(pal::gold));
    widgets::add_space(6);
    const float size = std::clamp(overlay_font_size, 1.0f, 200.0f);
    const float line_h = size * std::clamp(overlay_line_height, 0.5f, 4.0f);
    // Packs the three bytes into one number with red highest: E1, DF, E4 becomes 0xE1DFE4.
    spaced_text(theme::FontFamily::proportional, size, line_h, theme::rgb((std::uint32_t(text_colour.r) << 16) |
                                                                           (std::uint32_t(text_colour.g) << 8) | text_colour.b),
                kSampleLine);
}

config::Rgb preview_background(const config::FontConfig& font) {
    return config::parse_hex_color(font.overlay_bg_hex, config::Rgb{0x06, 0x09, 0x16});
}

config::Rgb preview_text_colour(const config::FontConfig& font) {
    return config::parse_hex_color(font.overlay_text_hex, config::Rgb{0xE1, 0xDF, 0xE4});
}

}  // namespace qv::ui::settings_pages
