// The subtitle-position editor: anchor buttons, free box numbers, width slider and the live
// preview of a 1920×1080 frame.
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "config/scan_region.h"
#include "ui/setup_flow/layout.h"
#include "ui/setup_flow/setup_flow.h"

namespace qv::ui::setup_flow {
namespace {

namespace pal = theme::palette;
using config::SubtitleAnchor;
using detail::measure;
using detail::paint_text;
using theme::FontFamily;

// A float made a 32-bit integer by dropping the fraction; NaN gives 0, out-of-range values the limit.
int truncate_i32(float v) {
    if (std::isnan(v)) return 0;
    // As a float, 2147483647 rounds up to 2147483648, so >= also stops the first value that int
    // cannot hold. The cast below is undefined for NaN and for out-of-range values, so these three
    // tests have to come first.
    if (v >= 2147483647.0f) return std::numeric_limits<int>::max();
    if (v <= -2147483648.0f) return std::numeric_limits<int>::min();
    return static_cast<int>(v);
}

struct AnchorRow {
    SubtitleAnchor anchor;
    std::string_view label;
    std::string_view description;
};

// The table order is the button order in show_anchor_preset_row, and the first row also serves as
// the fallback of anchor_row. A new anchor needs a row here to get a button, a label and a
// description.
constexpr AnchorRow kAnchors[] = {
    {SubtitleAnchor::above_dialogue, "Trên hộp thoại", "Nằm ngay trên khung hội thoại của game, không che chữ gốc."},
    {SubtitleAnchor::screen_bottom, "Sát đáy", "Sát mép dưới cửa sổ game, như phụ đề phim."},
    {SubtitleAnchor::screen_top, "Đỉnh màn hình", "Ở đỉnh cửa sổ game, tránh hoàn toàn vùng hội thoại."},
    {SubtitleAnchor::over_roi, "Đè chữ gốc", "Đè đúng lên vùng chữ gốc đang được quét."},
    {SubtitleAnchor::free, "Tự do", "Tự đặt vị trí và kích thước phụ đề trên màn hình (đơn vị điểm)."},
};

// Returns a reference into the static table, so the result stays valid for the whole run. A value
// with no row, such as an unknown number cast to the enum, gets the first row rather than an
// error.
const AnchorRow& anchor_row(SubtitleAnchor a) {
    for (const AnchorRow& r : kAnchors)
        if (r.anchor == a) return r;
    return kAnchors[0];
}

// The label beside a slider or number field, on the field's text line.
void small_label(std::string_view text) {
    widgets::field_label(widgets::RichText(std::string(text)).sized(12.5f).coloured(pal::slate));
}

// Edits the caller's arrays in place. EndTable belongs only to a BeginTable that returned true,
// while the style variable is popped on both paths.
void edit_free_subtitle_box(std::array<float, 2>& pos, std::array<float, 2>& size) {
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(4, 3));
    if (ImGui::BeginTable("free-box", 4, ImGuiTableFlags_SizingFixedFit)) {
        // Each call fills two columns, the label and then its field, so two calls make up one row
        // of the four-column table.
        auto cell = [](std::string_view label, const char* id, float& value, float lo, float hi) {
            ImGui::TableNextColumn();
            small_label(label);
            ImGui::TableNextColumn();
            ImGui::SetNextItemWidth(90);
            // AlwaysClamp also limits numbers typed into the field. A drag moves the value by 2
            // per pixel, and a stored value outside lo..hi stays as it is until the user edits it.
            ImGui::DragFloat(id, &value, 2.0f, lo, hi, "%.0f", ImGuiSliderFlags_AlwaysClamp);
        };
        ImGui::TableNextRow();
        cell("Ngang (X)", "##free-x", pos[0], 0, 7680);
        cell("Dọc (Y)", "##free-y", pos[1], 0, 4320);
        ImGui::TableNextRow();
        cell("Rộng", "##free-w", size[0], 240, 3840);
        cell("Cao", "##free-h", size[1], 80, 1200);
        ImGui::EndTable();
    }
    ImGui::PopStyleVar();
}

// The setting is a fraction while the slider works in whole percent, so 0.6 appears as 60.
void edit_subtitle_width(float& width_pct) {
    const float v = width_pct * 100.0f;
    // NaN is sorted out first because clamp would pass it on to the integer cast. A stored 0.25 is
    // shown as 40, the slider's lower end.
    int percent = std::isnan(v) ? 40 : static_cast<int>(std::clamp(std::round(v), 40.0f, 100.0f));
    small_label("Độ rộng");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(std::max(ImGui::GetContentRegionAvail().x - 8, 80.0f));
    // Writes back only when the slider moves, so merely showing the card leaves the stored number
    // alone: 0.666 appears as 67% and remains 0.666.
    if (ImGui::SliderInt("##subtitle-width", &percent, 40, 100, "%d%%", ImGuiSliderFlags_AlwaysClamp))
        width_pct = static_cast<float>(percent) / 100.0f;
}

}  // namespace

std::string_view anchor_label(SubtitleAnchor anchor) { return anchor_row(anchor).label; }
std::string_view anchor_description(SubtitleAnchor anchor) { return anchor_row(anchor).description; }

// Scales the resolved region from fractions of the frame to 1920×1080 units, dropping what is left
// after the point: x = 0.25 gives 480. Both the painted region and the boxes that depend on it
// come from here.
PreviewBox preview_scan_region(const config::OverlayConfig& overlay) {
    const config::RoiRect roi = config::resolve_roi_rect(overlay.roi_preset, overlay.custom_roi);
    return {truncate_i32(roi.x * 1920), truncate_i32(roi.y * 1080), truncate_i32(roi.w * 1920), truncate_i32(roi.h * 1080)};
}

// Works in frame units, not screen pixels; paint_layout_preview does the scaling. The free box is
// returned as entered, so it may lie partly or wholly outside the frame.
PreviewBox preview_subtitle_box(const config::OverlayConfig& overlay) {
    const PreviewBox roi = preview_scan_region(overlay);
    switch (overlay.anchor) {
        case SubtitleAnchor::over_roi: return roi;
        case SubtitleAnchor::free:
            return {truncate_i32(overlay.overlay_pos[0]), truncate_i32(overlay.overlay_pos[1]),
                    truncate_i32(overlay.overlay_size[0]), truncate_i32(overlay.overlay_size[1])};
        default: break;
    }
    PreviewBox b;
    // The accepted range starts at 20%, lower than the slider's 40%. A fraction of 0.6 gives w =
    // 1152, and centring then gives x = (1920 - 1152) / 2 = 384.
    b.w = truncate_i32(std::round(std::clamp(overlay.subtitle_width_pct, 0.2f, 1.0f) * 1920.0f));
    // The floor of 96 units applies after rounding: 0.08 gives 86.4, then 86, and ends as 96.
    b.h = truncate_i32(std::max(std::round(std::clamp(overlay.subtitle_height_pct, 0.08f, 0.5f) * 1080.0f), 96.0f));
    b.x = (1920 - b.w) / 2;
    switch (overlay.anchor) {
        // Leaves a gap of 8 units above the scan region: with roi.y = 700 and a height of 96 the
        // box starts at 596. With roi.y = 50 the result would be negative, so the box takes the
        // top margin of 32 instead.
        case SubtitleAnchor::above_dialogue: b.y = roi.y - b.h - 8 < 0 ? 32 : roi.y - b.h - 8; break;
        // Puts the lower edge at 1048, which leaves the same 32 units below the box as screen_top
        // leaves above it.
        case SubtitleAnchor::screen_bottom: b.y = 1048 - b.h; break;
        default: b.y = 32; break;
    }
    return b;
}

// Keeps the box 2 px inside the preview on each side. On an axis from 0 to 100, a box from 120 to
// 150 keeps its size of 30 and moves to 68..98; one wider than the 96 px of room shrinks to fit.
widgets::Rect fit_free_preview_box(widgets::Rect preview, widgets::Rect box) {
    // Per axis: a box beyond an edge is moved back in whole (a corner clamp alone would turn it
    // inside out and nothing would show).
    auto fit = [](float lo, float hi, float a, float b) {
        const float room = std::max(hi - lo, 0.0f);
        const float size = std::clamp(b - a, 0.0f, room);
        const float start = std::clamp(a, lo, hi - size);
        return std::pair{start, start + size};
    };
    const auto [x0, x1] = fit(preview.x0 + 2, preview.x1 - 2, box.x0, box.x1);
    const auto [y0, y1] = fit(preview.y0 + 2, preview.y1 - 2, box.y0, box.y1);
    return {x0, y0, x1, y1};
}

void paint_layout_preview(ImDrawList* dl, widgets::Rect rect, const config::AppConfig& config) {
    // One scale serves both axes, so the rectangle has to be 16:9 for the frame's bottom to meet
    // its lower edge. A preview 480 px wide has a scale of 0.25.
    const float s = rect.width() / 1920.0f;
    auto at = [&](float x, float y) { return ImVec2(rect.x0 + x * s, rect.y0 + y * s); };
    dl->AddRectFilled(ImVec2(rect.x0, rect.y0), ImVec2(rect.x1, rect.y1), theme::rgb(0x000102).u32());
    widgets::paint_corner_ornaments(dl, rect);

    const PreviewBox roi = preview_scan_region(config.overlay);
    const ImVec2 r0 = at(float(roi.x), float(roi.y)), r1 = at(float(roi.x + roi.w), float(roi.y + roi.h));
    dl->AddRectFilled(r0, r1, theme::rgb(0x1A1F33).u32());
    detail::outline(dl, {r0.x, r0.y, r1.x, r1.y}, theme::rgb(0x3A405C), 1.0f);
    const float W = r1.x - r0.x;
    const ImU32 stroke = theme::rgb(0x555A70).u32();
    dl->AddLine(ImVec2(r0.x + 12, r0.y + 14), ImVec2(r0.x + 0.82f * W, r0.y + 14), stroke, 3.0f);
    dl->AddLine(ImVec2(r0.x + 12, r0.y + 24), ImVec2(r0.x + 0.82f * W, r0.y + 24), stroke, 3.0f);
    dl->AddLine(ImVec2(r0.x + 12, r0.y + 34), ImVec2(r0.x + 0.45f * W, r0.y + 34), stroke, 3.0f);

    const PreviewBox b = preview_subtitle_box(config.overlay);
    ImVec2 b0 = at(float(b.x), float(b.y));
    // Position and size are converted before they are added, since two large free values could
    // overflow as an int sum.
    ImVec2 b1 = at(float(b.x) + float(b.w), float(b.y) + float(b.h));
    // The free fields accept positions up to 7680 by 4320 on a frame of 1920 by 1080, so this box
    // has to be pulled back into view.
    if (config.overlay.anchor == SubtitleAnchor::free) {
        const widgets::Rect fitted = fit_free_preview_box(rect, {b0.x, b0.y, b1.x, b1.y});
        b0 = ImVec2(fitted.x0, fitted.y0);
        b1 = ImVec2(fitted.x1, fitted.y1);
    }
    dl->AddRectFilled(b0, b1, theme::scaled(theme::rgb(0x060916), 235.0f / 255.0f).u32());
    detail::outline(dl, {b0.x, b0.y, b1.x, b1.y}, pal::gold, 1.5f);

    // Intersects with the clip already in force and cuts text that a small box cannot hold, just
    // inside the gold outline. It needs the matching PopClipRect, or later drawing in this list
    // would be cut too.
    dl->PushClipRect(ImVec2(b0.x + 2, b0.y + 2), ImVec2(b1.x - 2, b1.y - 2), true);
    paint_text(dl, FontFamily::serif, 11, ImVec2(b0.x + 8, b0.y + 6), pal::gold, "Nữ hoàng Maravelle");
    static constexpr std::string_view kLine = "Thám tử, đêm nay hãy bảo vệ lõi Vaelium.";
    const float wrap = std::max(b1.x - b0.x - 16, 40.0f);
    paint_text(dl, FontFamily::proportional, 11.5f, ImVec2(b0.x + 8, b0.y + 22), pal::silver, kLine, wrap);
    dl->PopClipRect();
}

// Wraps the buttons by hand, because ImGui places each item on a new line unless SameLine is
// called before it.
void show_anchor_preset_row(SubtitleAnchor& anchor) {
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(4, 4));
    const float avail = ImGui::GetContentRegionAvail().x;
    float used = 0;
    for (const AnchorRow& row : kAnchors) {
        const float w = measure(FontFamily::bold, 14, row.label).x + 30;
        // With 300 px available and buttons of 120, 100 and 90, the second fits (120 + 4 + 100 =
        // 224) but the third would reach 318, so it starts a new row. The 4 has to equal the item
        // spacing pushed above.
        if (used > 0 && used + 4 + w <= avail) ImGui::SameLine();
        else used = 0;
        used += (used > 0 ? 4 : 0) + w;
        if (widgets::tab_button(row.label, anchor == row.anchor).clicked) anchor = row.anchor;
    }
    ImGui::PopStyleVar();
}

namespace {

// Edits the given config directly. The left column holds the controls and the right one the
// preview, which is painted afterwards and so shows a change in the same frame.
void subtitle_position_card(config::AppConfig& config, float width) {
    config::OverlayConfig& o = config.overlay;
    if (!ImGui::BeginTable("subtitle-position", 2, ImGuiTableFlags_SizingStretchSame, ImVec2(width, 0))) return;
    ImGui::TableNextColumn();
    widgets::label(widgets::serif_ink_text("Phụ đề hiện ở đâu?", 22));
    wrapped_text("Mặc định theo cửa sổ game: ngay trên hộp thoại ở đáy màn hình.", FontFamily::proportional, 12.5f,
                 pal::body_grey);
    widgets::add_space(10);
    show_anchor_preset_row(o.anchor);
    widgets::add_space(8);
    wrapped_text(anchor_description(o.anchor), FontFamily::proportional, 12.5f, pal::umber);
    // Anchors differ in what can be set: free has its four numbers, over_roi takes its box from
    // the scan region and has no field, and the others share the width slider.
    if (o.anchor == SubtitleAnchor::free) {
        widgets::add_space(8);
        edit_free_subtitle_box(o.overlay_pos, o.overlay_size);
    } else if (o.anchor != SubtitleAnchor::over_roi) {
        widgets::add_space(8);
        edit_subtitle_width(o.subtitle_width_pct);
    }
    ImGui::TableNextColumn();
    const float w = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
    const ImVec2 p = ImGui::GetCursorScreenPos();
    // Drawing through the draw list takes up no layout space, so the Dummy reserves the 16:9 area.
    // The cursor position must be read before it, as the Dummy moves the cursor on.
    ImGui::Dummy(ImVec2(w, w * 9 / 16));
    paint_layout_preview(ImGui::GetWindowDrawList(), {p.x, p.y, p.x + w, p.y + w * 9 / 16}, config);
    ImGui::EndTable();
}

}  // namespace

// Edits the caller's config without locking or saving; show_subtitle_position_editor is the
// variant that does both.
void show_subtitle_position_card(config::AppConfig& config) {
    subtitle_position_card(config, std::max(ImGui::GetContentRegionAvail().x, 2.0f));
}

// Draws the card on a copy, so the settings mutex is not held while widgets run, and stores and
// persists the result only if something changed.
void show_subtitle_position_editor(SharedConfig& settings, SharedJobState& job_state) {
    config::AppConfig clone = config_snapshot(settings);
    const config::OverlayConfig before = clone.overlay;
    // The contents span the width inside the card's 20 px margins.
    const float inner = std::max(ImGui::GetContentRegionAvail().x - 40, 2.0f);
    widgets::show_bracket_card([&] { subtitle_position_card(clone, inner); });
    const config::OverlayConfig& now = clone.overlay;
    // Compares the values the card can edit. A new control in the card must be added here, or its
    // edits would be lost with the copy.
    const bool changed = now.anchor != before.anchor || now.subtitle_width_pct != before.subtitle_width_pct ||
                         now.overlay_pos[0] != before.overlay_pos[0] || now.overlay_pos[1] != before.overlay_pos[1] ||
                         now.overlay_size[0] != before.overlay_size[0] || now.overlay_size[1] != before.overlay_size[1];
    if (!changed) return;
    {
        // The enclosing block ends the lock before persist_config is called with the same
        // settings.
        std::lock_guard lock(settings.mutex);
        settings.config = clone;
    }
    persist_config(settings, job_state);
}

}  // namespace qv::ui::setup_flow
