/*
 * Draws boxes that grow with their contents, and measures and paints the text that goes into them.
 * A box runs its contents first and adds its background afterwards in a lower draw layer, once the
 * height is known. Text and outlines go straight to a draw list and leave the layout cursor alone,
 * so callers measure, paint and then reserve the space themselves.
 */
#include "ui/setup_flow/layout.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "ui/theme/fonts.h"

namespace qv::ui::setup_flow::detail {

widgets::Rect framed_block(float width, Margin m, const BlockLook& look, const std::function<void()>& contents) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // Contents go to channel 1 and the look to channel 0, and the merge puts 0 first, hence
    // beneath. Each call has its own splitter, so blocks can be nested.
    ImDrawListSplitter splitter;
    splitter.Split(dl, 2);
    splitter.SetCurrentChannel(dl, 1);
    const ImVec2 o = ImGui::GetCursorScreenPos();
    ImGui::SetCursorScreenPos(ImVec2(o.x + m.left, o.y + m.top));
    ImGui::BeginGroup();
    if (contents) contents();
    ImGui::EndGroup();
    // The lower bound covers empty contents: the block is then just top plus bottom margin high.
    const float inner_bottom = std::max(ImGui::GetItemRectMax().y, o.y + m.top);
    const widgets::Rect r{o.x, o.y, o.x + width, inner_bottom + m.bottom};
    splitter.SetCurrentChannel(dl, 0);
    if (look.fill) dl->AddRectFilled(ImVec2(r.x0, r.y0), ImVec2(r.x1, r.y1), look.fill->u32());
    if (look.border) outline(dl, r, *look.border, look.border_width);
    splitter.Merge(dl);
    // Rewinds so that one Dummy covers the whole block and the cursor ends up below it.
    ImGui::SetCursorScreenPos(o);
    ImGui::Dummy(ImVec2(r.width(), r.height()));
    return r;
}

ImVec2 measure(theme::FontFamily family, float size, std::string_view text, float wrap_width) {
    // Empty text still gets the height of one line.
    if (text.empty()) return ImVec2(0, size);
    return theme::font_for(family, size)->CalcTextSizeA(size, FLT_MAX, wrap_width, text.data(), text.data() + text.size());
}

void paint_text(ImDrawList* dl, theme::FontFamily family, float size, ImVec2 pos, theme::Colour c, std::string_view text,
                float wrap_width) {
    if (text.empty() || c.a == 0) return;
    dl->AddText(theme::font_for(family, size), size, pos, c.u32(), text.data(), text.data() + text.size(), wrap_width);
}

widgets::Rect last_item_rect() {
    const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    return {a.x, a.y, b.x, b.y};
}

float kit_button_width(std::string_view text, float min_width) {
    ImFont* f = theme::font_for(theme::FontFamily::bold, 13.0f);
    const float w = f->CalcTextSizeA(f->FontSize, FLT_MAX, 0.0f, text.data(), text.data() + text.size()).x;
    return std::max(w + ImGui::GetStyle().FramePadding.x * 2, min_width);
}

void outline(ImDrawList* dl, widgets::Rect r, theme::Colour c, float width) {
    // AddRect centres its stroke on the path, so the path moves in by half the width: 0.75 px for
    // a 1.5 px line.
    const float h = width / 2;
    dl->AddRect(ImVec2(r.x0 + h, r.y0 + h), ImVec2(r.x1 - h, r.y1 - h), c.u32(), 0.0f, 0, width);
}

}  // namespace qv::ui::setup_flow::detail
