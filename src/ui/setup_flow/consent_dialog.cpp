// The account-risk consent dialog's contents: header, warning, advice, the tick row and the two
// buttons. The modal around it and what its outcome does belong to the per-frame update.
#include <imgui.h>

#include <algorithm>

#include "ui/pages.h"
#include "ui/setup_flow/layout.h"
#include "ui/setup_flow/setup_flow.h"

namespace qv::ui {
namespace {

namespace pal = theme::palette;
using setup_flow::detail::framed_block;
using setup_flow::detail::measure;
using setup_flow::detail::paint_text;
using theme::FontFamily;
using widgets::Rect;

constexpr float kWidth = 500.0f;
// This is what the 20 px side margins of the dialog's three blocks leave: 500 - 20 - 20 = 460.
// framed_block does not tell its contents how wide they may be, so a change to kWidth or to a side
// margin has to be made here as well.
constexpr float kInner = 460.0f;

// Diamond and text go straight to the draw list, which does not move the layout cursor; the
// closing Dummy reserves the row. A text that wraps to several lines therefore pushes the next
// bullet down by its measured height, and a short one still takes 18 px.
void bullet(std::string_view text) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 o = ImGui::GetCursorScreenPos();
    const float cx = o.x + 4, cy = o.y + 9;
    // The corners run clockwise from the top (y grows downward), the order ImGui's anti-aliased
    // fill expects.
    const ImVec2 pts[4] = {ImVec2(cx, cy - 3.5f), ImVec2(cx + 3.5f, cy), ImVec2(cx, cy + 3.5f), ImVec2(cx - 3.5f, cy)};
    dl->AddConvexPolyFilled(pts, 4, pal::gold.u32());
    const float text_x = o.x + 8 + 8;
    const float wrap = kInner - 16;
    // Measured with the same font, size and wrap width as the painting below; if they differed,
    // the reserved height would no longer match the text.
    const ImVec2 ts = measure(FontFamily::proportional, 13, text, wrap);
    paint_text(dl, FontFamily::proportional, 13, ImVec2(text_x, o.y), pal::body_grey, text, wrap);
    ImGui::Dummy(ImVec2(kInner, std::max(18.0f, ts.y)));
}

// The tick row: a click anywhere in its frame flips the tick before anything is painted.
void tick_row(bool& tick, std::map<std::string, Rect>& widget_rects) {
    static constexpr std::string_view kStatement =
        "Tôi đã đọc, hiểu rằng tài khoản có thể bị khóa và tự chịu trách nhiệm khi cài bản mod.";
    // What is left beside the box: 460 less 12 px of padding on each side, the 18 px box and a 10
    // px gap gives 408. The text starts 40 px in and so ends at 448, 12 px short of the frame.
    const float text_wrap = kInner - 24 - 18 - 10;
    const ImVec2 ts = measure(FontFamily::bold, 13, kStatement, text_wrap);
    const float inner_h = std::max(18.0f, ts.y);
    const ImVec2 o = ImGui::GetCursorScreenPos();
    const Rect r{o.x, o.y, o.x + kInner, o.y + 10 + inner_h + 10};
    // The button needs its size up front, which is why the statement is measured first. Flipping
    // here lets the colours below, and the agree button drawn later in the same frame, already
    // follow the new value.
    if (ImGui::InvisibleButton("consent_row", ImVec2(r.width(), r.height()))) tick = !tick;
    if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    widget_rects["consent_row"] = r;

    ImDrawList* dl = ImGui::GetWindowDrawList();
    if (tick) {
        dl->AddRectFilled(ImVec2(r.x0, r.y0), ImVec2(r.x1, r.y1), pal::info_tint.u32());
        setup_flow::detail::outline(dl, r, pal::navy, 1.5f);
    } else {
        dl->AddRectFilled(ImVec2(r.x0, r.y0), ImVec2(r.x1, r.y1), pal::window_grey.u32());
        setup_flow::detail::outline(dl, r, pal::mid_grey, 1.0f);
    }
    // An 18 px square tied to the top of the row, not its middle, so it stays beside the first
    // line when the statement wraps.
    const Rect box{r.x0 + 12, r.y0 + 10, r.x0 + 30, r.y0 + 28};
    if (tick) {
        dl->AddRectFilled(ImVec2(box.x0, box.y0), ImVec2(box.x1, box.y1), pal::navy.u32());
        const float cx = box.cx(), cy = box.cy();
        // Left end, low corner and right end of the check mark, as offsets from the box centre;
        // the flags value 0 leaves the line open.
        const ImVec2 pts[3] = {ImVec2(cx - 3.5f, cy), ImVec2(cx - 0.84f, cy + 2.8f), ImVec2(cx + 3.85f, cy - 3.15f)};
        dl->AddPolyline(pts, 3, pal::cream.u32(), 0, 2.2f);
    } else {
        dl->AddRectFilled(ImVec2(box.x0, box.y0), ImVec2(box.x1, box.y1), theme::rgb(0xFFFFFF).u32());
        setup_flow::detail::outline(dl, box, pal::mid_grey, 1.5f);
    }
    paint_text(dl, FontFamily::bold, 13, ImVec2(box.x1 + 10, r.y0 + 10), pal::ink, kStatement, text_wrap);
}

}  // namespace

// Stacks header, body and button band in one group and returns what was clicked in this frame. The
// tick lives with the caller and is changed in place by the body, so the button band, which runs
// after it, reads the updated value.
ConsentOutcome show_mod_risk_consent(bool& tick, std::map<std::string, Rect>& widget_rects) {
    ConsentOutcome out;
    // Zero vertical spacing makes the three blocks touch; any other value would open gaps between
    // the coloured bands.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 0));
    ImGui::BeginGroup();

    // Header: warning badge, title and subtitle on the night band, gold rule under it.
    const Rect header = framed_block(kWidth, {20, 20, 16, 16}, {pal::badge_black, pal::night_rim, 1.0f}, [] {
        const ImVec2 ts = measure(FontFamily::serif, 20, "Tài khoản có thể bị khóa");
        const ImVec2 ss = measure(FontFamily::proportional, 12.5f, "Đọc kỹ trước khi cài bản mod tiếng Việt");
        const float column_h = ts.y + 3 + ss.y;
        // Badge and text column are each centred in the taller of the two. With single lines of 20
        // and 12.5 px the column is 20 + 3 + 12.5 = 35.5, so the row is 40, the badge sits at its
        // top and the text starts 2.25 px lower.
        const float row_h = std::max(40.0f, column_h);
        const ImVec2 o = ImGui::GetCursorScreenPos();
        ImGui::SetCursorScreenPos(ImVec2(o.x, o.y + (row_h - 40) / 2));
        widgets::paint_check_badge(widgets::CheckState::Warning, 40);
        ImDrawList* dl = ImGui::GetWindowDrawList();
        const float x = o.x + 40 + 10, y = o.y + (row_h - column_h) / 2;
        paint_text(dl, FontFamily::serif, 20, ImVec2(x, y), pal::silver, "Tài khoản có thể bị khóa");
        paint_text(dl, FontFamily::proportional, 12.5f, ImVec2(x, y + ts.y + 3), pal::mist,
                   "Đọc kỹ trước khi cài bản mod tiếng Việt");
        // Back to the row's start, wherever the badge left the cursor, so that the Dummy spans the
        // full row and the frame gets the right height.
        ImGui::SetCursorScreenPos(o);
        ImGui::Dummy(ImVec2(kInner, row_h));
    });
    // Painted after framed_block has merged its layers, so the rule covers the header's lowest 2
    // px, border included.
    ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(header.x0, header.y1 - 2), ImVec2(header.x1, header.y1),
                                              pal::gold.u32());

    // Body: the warning box, what is known from other games, how to lower the risk, the tick.
    const Rect body = framed_block(kWidth, {20, 20, 18, 18}, {}, [&] {
        // Spacing for the body only. It has to be popped before the lambda returns, because
        // framed_block then reserves the block and the gap to the button band must be 0 again.
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 4));
        // The margins are left 14 and right 12, hence the wrap width of kInner - 26 for the text
        // inside.
        const Rect warn = framed_block(kInner, {14, 12, 10, 10}, {pal::red_tint, std::nullopt, 1.0f}, [] {
            setup_flow::wrapped_text("Bản mod Việt hóa là bản không chính thức và sửa file của game. Việc này có thể vi "
                                     "phạm điều khoản sử dụng, nên tài khoản của bạn có thể bị khóa.",
                                     FontFamily::proportional, 13.5f, pal::red, kInner - 26);
        });
        ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(warn.x0, warn.y0), ImVec2(warn.x0 + 3, warn.y1), pal::red.u32());
        widgets::add_space(14);
        widgets::show_section_label("Ở CÁC GAME KHÁC");
        bullet("Cách làm tương tự (chỉ thay chữ hiển thị, không can thiệp máy chủ hay lối chơi) thường không bị khóa.");
        bullet("Người bị khóa thường là người để lộ UID trong ảnh, video hoặc livestream rồi bị báo cáo.");
        bullet("Không có gì bảo đảm Quorvale cũng như vậy.");
        widgets::add_space(12);
        widgets::show_section_label("ĐỂ GIẢM RỦI RO");
        bullet("Đừng đăng ảnh, video hay livestream có UID khi đang dùng bản mod.");
        bullet("Muốn không rủi ro, hãy dùng chế độ phụ đề OCR: chế độ này không sửa file game.");
        widgets::add_space(16);
        tick_row(tick, widget_rects);
        ImGui::PopStyleVar();
    });
    ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(body.x0, body.y1 - 1), ImVec2(body.x1, body.y1), pal::card_rim.u32());

    // Buttons, on the grey band at the bottom.
    framed_block(kWidth, {20, 20, 12, 12}, {pal::window_grey, std::nullopt, 1.0f},
                 [&] { setup_flow::show_consent_buttons(tick, widget_rects, out.agree, out.cancel); });

    ImGui::EndGroup();
    ImGui::PopStyleVar();
    return out;
}

}  // namespace qv::ui

namespace qv::ui::setup_flow {

// Expects the cursor at the left edge of a row kInner wide. `agree` and `cancel` are only ever set
// to true here, never cleared, so the caller has to pass them in as false.
void show_consent_buttons(bool tick, std::map<std::string, widgets::Rect>& widget_rects, bool& agree, bool& cancel) {
    const ImVec2 o = ImGui::GetCursorScreenPos();
    // Right alignment needs the widths before the buttons are drawn. If both take their minimum,
    // agree starts at 460 - 110 = 350 and cancel at 350 - 8 - 96 = 246.
    const float agree_w = detail::kit_button_width("Đồng ý và cài mod", 110);
    const float cancel_w = detail::kit_button_width("Không cài", 96);
    const float right = o.x + kInner;

    ImGui::SetCursorScreenPos(ImVec2(right - agree_w, o.y));
    const widgets::Response a = widgets::primary_button("Đồng ý và cài mod", tick);
    // IsItemHovered speaks of the last item, so this must directly follow the button; without the
    // flag it reports false for a disabled item and the hint would not appear.
    if (!tick && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("Hãy tick ô đồng ý ở trên trước.");
    widget_rects["consent_agree"] = a.rect;
    // The tick is tested again beside the click, so agreement cannot be reported without it,
    // whatever the button returns.
    if (tick && a.clicked) agree = true;

    ImGui::SetCursorScreenPos(ImVec2(right - agree_w - 8 - cancel_w, o.y));
    const widgets::Response c = widgets::secondary_button("Không cài");
    widget_rects["consent_cancel"] = c.rect;
    if (c.clicked) cancel = true;

    // The cursor now stands after the cancel button; going back and reserving the whole row gives
    // the surrounding block its full width and height.
    ImGui::SetCursorScreenPos(o);
    ImGui::Dummy(ImVec2(kInner, std::max(a.rect.height(), c.rect.height())));
}

}  // namespace qv::ui::setup_flow
