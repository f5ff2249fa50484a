/*
 * Draws one editor frame in immediate mode and turns the pointer's position and press into a
 * request to drag, save or cancel. The per-frame update first settles an ended drag and the native
 * window, then prints a changed rectangle, then draws, and last acts on what the drawing reported.
 * What must survive from one frame to the next lives in the app record, while handles, buttons and
 * move areas are computed afresh from the current window size. Window calls go through the
 * operations interface and output goes through the record's print function.
 */
#include "ui/frame_editor/frame_editor_window.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <string>

#include "ui/theme/fonts.h"
#include "ui/theme/theme.h"

namespace qv::frame_editor {

namespace theme = ui::theme;
using theme::Colour;
using theme::FontFamily;

namespace {

constexpr Colour kDark = theme::rgb(0x060916);
constexpr Colour kGold = theme::rgb(0xB89A5A);
constexpr Colour kLight = theme::rgb(0xE1DFE4);
constexpr Colour kGrey = theme::rgb(0xA3A6B8);
constexpr Colour kKey = theme::rgb(0xFF00FF);
constexpr Colour kWhite = theme::rgb(0xFFFFFF);

// Left and top edges belong to the box, right and bottom edges do not, so of two boxes that touch
// only one contains a point on the shared edge.
struct Box {
    float x0, y0, x1, y1;
    bool contains(ImVec2 p) const { return p.x >= x0 && p.x < x1 && p.y >= y0 && p.y < y1; }
};

ImVec2 text_size(FontFamily family, float size, std::string_view text) {
    ImFont* f = theme::font_for(family, size);
    return f->CalcTextSizeA(size, FLT_MAX, 0.0f, text.data(), text.data() + text.size());
}

void text(ImDrawList* dl, FontFamily family, float size, ImVec2 at, Colour c, std::string_view t, float wrap = 0.0f) {
    dl->AddText(theme::font_for(family, size), size, at, c.u32(), t.data(), t.data() + t.size(), wrap);
}

float wrapped_height(FontFamily family, float size, std::string_view t, float wrap) {
    ImFont* f = theme::font_for(family, size);
    return f->CalcTextSizeA(size, FLT_MAX, wrap, t.data(), t.data() + t.size()).y;
}

// inset is the distance from the box edge to the middle of the line. With inset 2 and width 4 the
// band covers 0 to 4, flush with the edge and wholly inside. The side bands stop short of the top
// and bottom ones, so no corner is painted twice.
void stroke(ImDrawList* dl, Box b, float inset, float width, Colour c) {
    // Filled bands, so that the outline's pixels are exact.
    const float x0 = b.x0 + inset - width / 2, y0 = b.y0 + inset - width / 2;
    const float x1 = b.x1 - inset + width / 2, y1 = b.y1 - inset + width / 2;
    dl->AddRectFilled(ImVec2(x0, y0), ImVec2(x1, y0 + width), c.u32());
    dl->AddRectFilled(ImVec2(x0, y1 - width), ImVec2(x1, y1), c.u32());
    dl->AddRectFilled(ImVec2(x0, y0 + width), ImVec2(x0 + width, y1 - width), c.u32());
    dl->AddRectFilled(ImVec2(x1 - width, y0 + width), ImVec2(x1, y1 - width), c.u32());
}

ImGuiMouseCursor cursor_for(DragCode code) {
    switch (code) {
        case DragCode::caption: return ImGuiMouseCursor_ResizeAll;
        case DragCode::top_left:
        case DragCode::bottom_right: return ImGuiMouseCursor_ResizeNWSE;
        case DragCode::top_right:
        case DragCode::bottom_left: return ImGuiMouseCursor_ResizeNESW;
        case DragCode::top:
        case DragCode::bottom: return ImGuiMouseCursor_ResizeNS;
        case DragCode::left:
        case DragCode::right: return ImGuiMouseCursor_ResizeEW;
    }
    return ImGuiMouseCursor_Arrow;
}

}  // namespace

// The edge squares sit at the middle of their sides: at width 1200 the top one runs from 592 to
// 608. At 80 × 48 points the left column is filled exactly by squares at 0, 16 and 32, so a lower
// height would make the handles overlap.
std::vector<Handle> frame_handles(FrameKind kind, float w, float h) {
    const float s = kHandleSize;
    const float mx = (w - s) / 2, my = (h - s) / 2;
    std::vector<Handle> out;
    if (kind != FrameKind::roi) out.push_back({DragCode::top_left, 0, 0, s, s});
    out.push_back({DragCode::top_right, w - s, 0, w, s});
    out.push_back({DragCode::bottom_left, 0, h - s, s, h});
    out.push_back({DragCode::bottom_right, w - s, h - s, w, h});
    out.push_back({DragCode::top, mx, 0, mx + s, s});
    out.push_back({DragCode::bottom, mx, h - s, mx + s, h});
    out.push_back({DragCode::left, 0, my, s, my + s});
    out.push_back({DragCode::right, w - s, my, w, my + s});
    return out;
}

EditorInput draw_frame_editor(FrameKind kind, const std::optional<ScreenRect>& shown) {
    const ImVec2 size = ImGui::GetIO().DisplaySize;
    const Box win{0, 0, size.x, size.y};
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(size);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, IM_COL32(0, 0, 0, 0));
    ImGui::Begin("##frame", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBringToFrontOnFocus);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // Passing false replaces the current clip rectangle instead of intersecting with it, so the
    // outline can reach the very edge of the window.
    dl->PushClipRect(ImVec2(0, 0), size, false);
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    const bool pressed = ImGui::IsMouseClicked(ImGuiMouseButton_Left);
    EditorInput input;
    std::optional<DragCode> hover;

    // These stay empty and false for the scan region, which therefore can never report a save or a
    // cancel.
    Box save{}, cancel{};
    bool over_save = false, over_cancel = false;
    std::vector<Box> move_areas;
    std::optional<Box> button_row;

    if (kind == FrameKind::roi) {
        dl->AddRectFilled(ImVec2(win.x0, win.y0), ImVec2(win.x1, win.y1), kKey.u32());
        stroke(dl, win, 2.0f, 4.0f, kGold);
        // Until a first rectangle has been printed the tab reads 0×0.
        const std::string tab_text = "VÙNG QUÉT CHỮ  ·  " + std::to_string(shown ? shown->width : 0) + "×" +
                                     std::to_string(shown ? shown->height : 0) + "  ·  kéo để di chuyển";
        const ImVec2 t = text_size(FontFamily::proportional, 13.0f, tab_text);
        // Starts at 4, just inside the 4-point outline. The tab is the scan region's only move
        // area, since the key-coloured interior is cut out of the window.
        const Box tab{4, 4, 4 + t.x + 20, 4 + t.y + 10};
        dl->AddRectFilled(ImVec2(tab.x0, tab.y0), ImVec2(tab.x1, tab.y1), kGold.u32());
        text(dl, FontFamily::proportional, 13.0f, ImVec2(tab.x0 + 10, tab.y0 + 5), kDark, tab_text);
        move_areas.push_back(tab);
    } else {
        dl->AddRectFilled(ImVec2(win.x0, win.y0), ImVec2(win.x1, win.y1), kDark.u32());
        stroke(dl, win, 1.0f, 2.0f, kGold);
        // Leaves 18 points free on each side. The floor of 1 matters because the GUI library takes
        // a wrap width of 0 or less as no wrapping at all.
        const float wrap = std::max(size.x - 36.0f, 1.0f);
        float y = 14.0f;
        const std::pair<FontFamily, float> styles[] = {{FontFamily::serif, 15.5f}, {FontFamily::proportional, 19.0f},
                                                       {FontFamily::proportional, 11.5f}};
        const std::pair<const char*, Colour> lines[] = {
            {"Marisol | Ứng viên", kGold},
            {"Tôi là Marisol, tôi đã thấy tin ngài tuyển trợ lý. Mong ngài có thể cho tôi một cơ hội.", kLight},
            {"KHUNG PHỤ ĐỀ  ·  kéo để di chuyển, kéo ô vuông ở góc/cạnh để đổi cỡ", kGrey}};
        // Each line starts 4 points below the wrapped height of the one before, so a narrow window
        // pushes later lines down instead of letting them overlap.
        for (int i = 0; i < 3; ++i) {
            text(dl, styles[i].first, styles[i].second, ImVec2(18.0f, y), lines[i].second, lines[i].first, wrap);
            y += wrapped_height(styles[i].first, styles[i].second, lines[i].first, wrap) + 4.0f;
        }
        // Button row from (w − 230, h − 44) to (w − 22, h − 10), right to left, centred vertically.
        const Box row{size.x - 230, size.y - 44, size.x - 22, size.y - 10};
        button_row = row;
        const float cy = (row.y0 + row.y1) / 2;
        const ImVec2 st = text_size(FontFamily::proportional, 13.0f, "Lưu khung");
        const ImVec2 ct = text_size(FontFamily::proportional, 13.0f, "Hủy");
        const float sw = std::max(96.0f, st.x + 24), cw = std::max(64.0f, ct.x + 24), bh = 30.0f;
        save = {row.x1 - sw, cy - bh / 2, row.x1, cy + bh / 2};
        const float gap = ImGui::GetStyle().ItemSpacing.x;
        cancel = {save.x0 - gap - cw, cy - bh / 2, save.x0 - gap, cy + bh / 2};
        over_save = save.contains(mouse);
        over_cancel = cancel.contains(mouse);
        dl->AddRectFilled(ImVec2(save.x0, save.y0), ImVec2(save.x1, save.y1),
                          (over_save ? theme::rgb(0xC7AF79) : kGold).u32(), 3.0f);
        text(dl, FontFamily::proportional, 13.0f, ImVec2((save.x0 + save.x1 - st.x) / 2, cy - st.y / 2), kDark,
             "Lưu khung");
        if (over_cancel)
            dl->AddRectFilled(ImVec2(cancel.x0, cancel.y0), ImVec2(cancel.x1, cancel.y1), IM_COL32(255, 255, 255, 20), 3.0f);
        dl->AddRect(ImVec2(cancel.x0, cancel.y0), ImVec2(cancel.x1, cancel.y1), kGrey.u32(), 3.0f, 0, 1.0f);
        text(dl, FontFamily::proportional, 13.0f, ImVec2((cancel.x0 + cancel.x1 - ct.x) / 2, cy - ct.y / 2), kLight, "Hủy");
        // This area also covers the buttons and the gap between them; the button row test further
        // down keeps a press there from moving the window.
        move_areas.push_back({16, 16, size.x - 16, size.y - 16});
    }

    // Drawn after everything else so that the squares stay visible on top of the outline and the
    // text. Where squares overlap, the first in the list takes the pointer.
    for (const Handle& h : frame_handles(kind, size.x, size.y)) {
        const Box b{h.x0, h.y0, h.x1, h.y1};
        const bool over = b.contains(mouse);
        dl->AddRectFilled(ImVec2(b.x0, b.y0), ImVec2(b.x1, b.y1), (over ? kWhite : kGold).u32());
        stroke(dl, b, 0.5f, 1.0f, kDark);
        if (over && !hover) hover = h.code;
    }
    // Moving is the last choice, taken only where no handle, button or part of the button row lies
    // under the pointer.
    if (!hover && !over_save && !over_cancel && !(button_row && button_row->contains(mouse)))
        for (const Box& m : move_areas)
            if (m.contains(mouse)) hover = DragCode::caption;

    if (hover) ImGui::SetMouseCursor(cursor_for(*hover));
    // One press yields at most one request. The buttons are tested before the handles, so in a
    // small window where the bottom square reaches into a button, the button wins.
    if (pressed) {
        if (over_save) {
            input.save = true;
        } else if (over_cancel) {
            input.cancel = true;
        } else if (hover) {
            input.drag = hover;
        }
    }
    dl->PopClipRect();
    ImGui::End();
    // The pops must match the pushes above, one colour and two style variables, or the GUI's style
    // stacks become unbalanced.
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(2);
    return input;
}

void update_frame_editor(FrameEditorApp& app, FrameEditorOps& ops) {
    // Runs before anything else so that a drag which ended since the last frame is closed before
    // this frame's press can start another.
    if (app.dragging && !ops.left_button_down()) {
        ops.reset_pointer();
        app.dragging = false;
    }
    // The search is repeated each frame until the window turns up, and styling then happens once.
    // Drawing goes on meanwhile.
    if (!app.window_found && ops.find_native_window()) {
        app.window_found = true;
        ops.style_window(app.kind == FrameKind::roi, !app.capturable);
    }
    if (app.window_found) {
        // Placed only once, because repeating it would pull the window back to its start after
        // each move by the user.
        if (!app.placed) {
            ops.place(app.start);
            app.placed = true;
        }
        // An empty last_printed differs from any rectangle, so the first one read is printed even
        // if the window has not moved.
        if (auto rect = ops.client_rect(); rect && rect != app.last_printed) {
            app.print(rect_line(*rect));
            app.last_printed = rect;
        }
    }
    const EditorInput input = draw_frame_editor(app.kind, app.last_printed);
    // The rectangle line was written earlier in this same frame, so the reader gets the newest
    // size known here before the save. Neither button closes the window at this point.
    if (input.save) app.print(kSaveLine);
    if (input.cancel) app.print(kCancelLine);
    // A press that comes before the native window is found is dropped, as there is nothing yet to
    // drag.
    if (input.drag && app.window_found) {
        ops.begin_system_drag(*input.drag);
        app.dragging = true;
    }
}

}  // namespace qv::frame_editor
