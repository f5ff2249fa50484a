// The two banners, the install progress panel and the wrapping text helper of the setup flow.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "ui/pages.h"
#include "ui/setup_flow/setup_flow.h"
#include "ui/theme/fonts.h"

namespace qv::ui::setup_flow {
namespace {

namespace pal = theme::palette;
using theme::FontFamily;
using widgets::Rect;
using widgets::Response;

constexpr float kPi = 3.14159265358979f;

ImVec2 v2(float x, float y) { return ImVec2(x, y); }

// Size of the text on one line, without wrapping. Empty text has no width but keeps the height
// `size`, so a row laid out from it does not collapse. The end pointer is passed because a
// string_view need not end in a null character.
ImVec2 measure(FontFamily family, float size, std::string_view text) {
    if (text.empty()) return v2(0, size);
    return theme::font_for(family, size)->CalcTextSizeA(size, FLT_MAX, 0.0f, text.data(), text.data() + text.size());
}

// Paints straight into the draw list and takes no space in the layout; the caller reserves the
// area with a dummy first.
void paint_text(ImDrawList* dl, FontFamily family, float size, ImVec2 pos, theme::Colour c, std::string_view text) {
    if (text.empty() || c.a == 0) return;
    dl->AddText(theme::font_for(family, size), size, pos, c.u32(), text.data(), text.data() + text.size());
}

// Reads the toolkit's last item, so call it directly after the item it is meant for.
Rect item_rect() {
    const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    return {a.x, a.y, b.x, b.y};
}

// The part `t` (0..1) of the segment a → b.
ImVec2 along(ImVec2 a, ImVec2 b, float t) { return v2(a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t); }

}  // namespace

// Measures the text, reserves its block with a dummy, then paints with the same font, size and
// wrap width, so the lines break where they were measured. Given `wrap_width` 0, no pushed
// position and 300 px left, it wraps at 300. Of the response it sets the rectangle and the hover
// state.
Response wrapped_text(std::string_view text, FontFamily family, float size, theme::Colour colour, float wrap_width) {
    // Without a width of its own the text wraps where the toolkit would: at the pushed wrap
    // position, else at the end of the content region.
    const float pushed = ImGui::GetCurrentWindow()->DC.TextWrapPos;  // below 0: none pushed
    // A pushed position of 0 is valid and means the end of the content region, so the test is for
    // 0 or more.
    const float w = wrap_width > 0 ? wrap_width
                    : pushed >= 0  ? ImGui::CalcWrapWidthForPos(ImGui::GetCursorScreenPos(), pushed)
                                   : ImGui::GetContentRegionAvail().x;
    ImFont* font = theme::font_for(family, size);
    // The toolkit takes a wrap width of 0 as no wrapping; at least 1 px keeps the text wrapped
    // when no room is left.
    const float wrap = std::max(w, 1.0f);
    const ImVec2 sz = text.empty() ? v2(0, size)
                                   : font->CalcTextSizeA(size, FLT_MAX, wrap, text.data(), text.data() + text.size());
    // Read before the dummy, which moves the cursor on.
    const ImVec2 p = ImGui::GetCursorScreenPos();
    ImGui::Dummy(v2(std::ceil(sz.x), sz.y));
    Response r;
    r.rect = item_rect();
    r.hovered = ImGui::IsItemHovered();
    if (!text.empty() && colour.a != 0)
        ImGui::GetWindowDrawList()->AddText(font, size, p, colour.u32(), text.data(), text.data() + text.size(), wrap);
    return r;
}

// Draws one frame of the banner; the sweep's position comes from the toolkit's clock, so no state
// is kept between calls.
void show_progress_banner(const GuiContext& ctx, std::string_view label, float fraction, std::string_view note) {
    // The card's contents span the width inside its 14 px margins.
    const float width = std::max(ImGui::GetContentRegionAvail().x - 28, 1.0f);
    widgets::show_accent_card([&] {
        ImDrawList* dl = ImGui::GetWindowDrawList();
        // Label on the left, percentage on the right of one row.
        const std::string percent = std::to_string(banner_percent(fraction)) + "%";
        // Both sizes are needed before painting, to centre each text in the taller one's height.
        // With heights 18 and 14 the row is 18 high and the percentage starts 2 px down.
        const ImVec2 ls = measure(FontFamily::serif, 18, label), ps = measure(FontFamily::bold, 14, percent);
        const float row_h = std::max(ls.y, ps.y);
        const ImVec2 o = ImGui::GetCursorScreenPos();
        ImGui::Dummy(v2(width, row_h));
        paint_text(dl, FontFamily::serif, 18, v2(o.x, o.y + (row_h - ls.y) / 2), pal::ink, label);
        paint_text(dl, FontFamily::bold, 14, v2(o.x + width - ps.x, o.y + (row_h - ps.y) / 2), pal::navy, percent);
        widgets::add_space(6);

        // The bar with its moving highlight.
        const ImVec2 b = ImGui::GetCursorScreenPos();
        ImGui::Dummy(v2(width, 12));
        const Rect bar{b.x, b.y, b.x + width, b.y + 12};
        dl->AddRectFilled(v2(bar.x0, bar.y0), v2(bar.x1, bar.y1), pal::field_grey.u32());
        dl->AddRect(v2(bar.x0, bar.y0), v2(bar.x1, bar.y1), theme::scaled(pal::gold, 0.6f).u32(), 0.0f, 0, 1.0f);
        // NaN would pass through clamp unchanged, so it is turned into 0 first. The 4 px are the 2
        // px gaps at both ends: a bar 304 wide at fraction 0.5 gives a fill of 150.
        const float w = std::clamp(std::isnan(fraction) ? 0.0f : fraction, 0.0f, 1.0f) * (bar.width() - 4);
        if (w > 0.5f) {
            const Rect filled{bar.x0 + 2, bar.y0 + 2, bar.x0 + 2 + w, bar.y1 - 2};
            dl->AddRectFilled(v2(filled.x0, filled.y0), v2(filled.x1, filled.y1), pal::navy.u32());
            // One sweep takes 1 / 0.6, about 1.7 seconds. The phase stays a double until its whole
            // part is gone, since a float would move in coarser steps as the running time grows.
            const double phase = 0.6 * ImGui::GetTime();
            const float frac = static_cast<float>(phase - std::floor(phase));
            // The 30 px stripe starts just left of the fill and travels `w` + 60, past its right
            // end. With a fill of 150 and `frac` 0.5 it begins 75 px into the fill; at 0 it lies
            // wholly outside and nothing is drawn.
            const float x = (w + 60) * frac + filled.x0 - 30;
            // Cuts the stripe to the filled part, so it never shines over the empty bar.
            const float x0 = std::max(x, filled.x0), x1 = std::min(x + 30, filled.x1);
            if (x1 > x0) dl->AddRectFilled(v2(x0, filled.y0), v2(x1, filled.y1), theme::Colour{40, 40, 40, 40}.u32());
        }
        widgets::add_space(4);
        wrapped_text(note, FontFamily::proportional, 12.5f, pal::umber, width);
    });
    // Asks for another frame at each call, which keeps the stripe moving for as long as the banner
    // is shown.
    ctx.request_repaint();
    widgets::add_space(8);
}

// The whole animation follows from `elapsed` through the pose, so the same time gives the same
// picture and nothing is stored here.
void show_result_banner(const GuiContext& ctx, float elapsed, std::string_view title, std::string_view detail,
                        std::string_view extra) {
    const ResultBannerPose pose = result_banner_pose(elapsed);
    const float width = std::max(ImGui::GetContentRegionAvail().x - 28, 1.0f);
    widgets::show_accent_card([&] {
        ImDrawList* dl = ImGui::GetWindowDrawList();
        const ImVec2 o = ImGui::GetCursorScreenPos();
        // Reserves the square for the badge; its centre lies 65 px from the left and top.
        ImGui::Dummy(v2(130, 130));
        const float cx = o.x + 65, cy = o.y + 65;
        // Rays moving outwards and fading.
        if (pose.ray_progress < 1.0f) {
            // Each ray moves out and grows while it fades. At progress 0 it runs from 40 to 50 px
            // off the centre with alpha 220/255; at 0.5 from 49 to 63 px with half that alpha.
            const float r = pose.ray_progress;
            const float alpha = std::clamp((1 - r) * 220.0f, 0.0f, 255.0f) / 255.0f;
            const float d0 = 40 + 18 * r, d1 = d0 + 10 + 8 * r;
            for (int k = 0; k < 12; ++k) {
                // Twelve steps of 30 degrees close the circle. Screen y grows downwards, so k = 3
                // points down.
                const float a = static_cast<float>(k) * kPi / 6;
                const float c = std::cos(a), s = std::sin(a);
                dl->AddLine(v2(cx + c * d0, cy + s * d0), v2(cx + c * d1, cy + s * d1), theme::scaled(pal::gold, alpha).u32(),
                            2.0f);
            }
        }
        // The disc growing in with an overshoot.
        const float R = pose.disc_radius;
        if (R > 0) {
            dl->AddCircleFilled(v2(cx, cy), R, pal::badge_black.u32(), 64);
            dl->AddCircle(v2(cx, cy), R, pal::gold.u32(), 64, 2.5f);
            // The inner ring sits 6 px inside the edge, so it waits until the disc is large enough
            // to leave it a radius above 2.
            if (R > 8) dl->AddCircle(v2(cx, cy), R - 6, pal::gold_x05.u32(), 64, 1.0f);
        }
        // The check mark, stroke by stroke.
        const float s = pose.check_progress;
        // Start, corner and end of the mark, relative to the badge's centre.
        const ImVec2 a(cx - 13, cy), b(cx - 3.12f, cy + 10.4f), c(cx + 14.3f, cy - 11.7f);
        // The short stroke takes the first 0.4 of the progress and the long one the remaining 0.6.
        // At 0.2 half of the short stroke is drawn; at 0.7 the short one is complete, held there
        // by the min, and the long one is half drawn.
        if (s > 0) dl->AddLine(a, along(a, b, std::min(s / 0.4f, 1.0f)), pal::light_gold.u32(), 3.2f);
        if (s > 0.4f) dl->AddLine(b, along(b, c, (s - 0.4f) / 0.6f), pal::light_gold.u32(), 3.2f);

        // The text column, fading in.
        ImGui::SameLine();
        // The group keeps the three labels stacked beside the badge; without it the second would
        // return to the left edge.
        ImGui::BeginGroup();
        widgets::add_space(30);
        const float op = pose.text_opacity;
        // Opacity changes only the colours. The labels take their full space from the first frame,
        // so the layout holds still while they fade in.
        widgets::label(widgets::serif_text(std::string(title), 24, theme::scaled(pal::ink, op)));
        widgets::label(widgets::RichText(std::string(detail)).sized(13).coloured(theme::scaled(pal::umber, op)));
        widgets::label(widgets::RichText(std::string(extra)).sized(13).coloured(theme::scaled(pal::body_grey, op)));
        ImGui::EndGroup();
        // The card spans the full width.
        ImGui::SetCursorScreenPos(o);
        // Starts again from the saved corner, so it lies over the badge and text and widens the
        // card without adding another 130 px below them.
        ImGui::Dummy(v2(width, 130));
    });
    // Requests frames for the first two seconds only; afterwards the banner is redrawn when
    // something else causes a frame.
    if (elapsed < 2.0f) ctx.request_repaint();
    widgets::add_space(8);
}

// Picks the panel by the record's state: a moving bar, the result banner, or a card whose button
// starts the build again. The record is the caller's copy, so its fields agree with each other
// while this draws.
void show_install_progress(MainApp& app, const InstallProgress& record, std::string_view detail) {
    const Instant now = app.gui_context.now();
    switch (record.state) {
        case InstallState::running: {
            // Counts from the start of the current phase, not of the whole install;
            // install_fraction gets the phase along with it.
            const float e = std::chrono::duration<float>(now - record.phase_started).count();
            show_progress_banner(app.gui_context, install_phase_label(record.phase), install_fraction(record.phase, e),
                                 "Đừng mở game trong lúc cài.");
            break;
        }
        case InstallState::succeeded:
            // The finish time drives the banner's animation, so a success without one draws
            // nothing.
            if (record.finished_at) {
                const float t = std::chrono::duration<float>(now - *record.finished_at).count();
                show_result_banner(app.gui_context, t, "Đã cài xong bản mod tiếng Việt", detail,
                                   "Bấm \"Mở game\" để vào chơi.");
            }
            break;
        case InstallState::failed: {
            // Only the message's first line goes into the card.
            const std::string text = friendly_install_error(first_line(record.message));
            if (widgets::show_status_card_with_action(widgets::CheckState::Failed, "Cài chưa thành công", text, "Thử lại",
                                                      true))
                start_mod_build(app, true);
            break;
        }
    }
}

}  // namespace qv::ui::setup_flow

namespace qv::ui {

// The panel for the record held in the job state, with the receipt line as the success detail.
void show_install_progress(MainApp& app) {
    // Both are filled under the lock and drawn after its release, so a click on retry starts the
    // build without this function holding the mutex.
    std::optional<InstallProgress> record;
    std::string detail;
    {
        std::lock_guard lock(app.job_state->mutex);
        const JobState& js = app.job_state->state;
        record = js.install_progress;
        // Without an install status or receipt the detail stays empty, and the success banner
        // still appears.
        if (js.install_status && js.install_status->receipt)
            detail = setup_flow::format_thousands_dot(js.install_status->receipt->total_strings) + " chuỗi · patch " +
                     js.install_status->receipt->patch_version;
    }
    // No record means no install to report, and the panel takes no space.
    if (record) setup_flow::show_install_progress(app, *record, detail);
}

}  // namespace qv::ui
