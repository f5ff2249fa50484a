/*
 * Draws the widget kit on top of the toolkit's draw lists and layout. Most widgets measure their
 * text, reserve a rectangle at the layout cursor, which also yields hover and click, and then
 * paint into that rectangle. Cards, plates and pills go through one frame helper that runs the
 * contents first, because their size is not known earlier, and slips the background beneath them.
 * Plain buttons and input fields are the toolkit's own with colours pushed around them. The brand
 * logo is the one thing kept between frames: a texture per GUI context, released by a shutdown
 * hook.
 */
#include "ui/widgets/widgets.h"

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>

#include "ui/raster/raster.h"
#include "ui/theme/fonts.h"
#include "ui/widgets/brand_image.h"

namespace qv::ui::widgets {
namespace {

namespace pal = theme::palette;

constexpr float kPi = 3.14159265358979f;

// Painted colours take the toolkit's global alpha, so that a disabled scope fades them as it
// fades the toolkit's own widgets.
ImU32 col(Colour c) { return ImGui::GetColorU32(c.u32()); }
ImVec2 v2(float x, float y) { return ImVec2(x, y); }

// A font with the size it is to be drawn at. The two travel together because font_for may return a
// face baked at another size, and measuring and drawing must then scale it alike.
struct Face {
    ImFont* font;
    float size;
};

Face face(FontFamily family, float size) { return {theme::font_for(family, size), size}; }

ImVec2 text_size(const Face& f, std::string_view text) {
    // Empty text still takes a full line of height, so a row does not collapse when one of its
    // strings is empty.
    if (text.empty()) return ImVec2(0, f.size);
    return f.font->CalcTextSizeA(f.size, FLT_MAX, 0.0f, text.data(), text.data() + text.size());
}

void draw_text(ImDrawList* dl, const Face& f, ImVec2 pos, Colour c, std::string_view text) {
    if (text.empty()) return;
    dl->AddText(f.font, f.size, pos, col(c), text.data(), text.data() + text.size());
}

Rect rect_of(const ImRect& r) { return {r.Min.x, r.Min.y, r.Max.x, r.Max.y}; }

// Reserves exactly `size` at the layout cursor. A clickable reservation senses clicks; a
// hover-only one senses the pointer only. `id_text` tells clickable widgets apart.
Response reserve(ImVec2 size, bool clickable, std::string_view id_text = {}) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    // Read before ItemSize, which moves the cursor on to the next item.
    const ImVec2 p = window->DC.CursorPos;
    const ImRect bb(p, ImVec2(p.x + size.x, p.y + size.y));
    Response r;
    r.rect = rect_of(bb);
    ImGui::ItemSize(size);
    // An id of 0 makes an item that cannot be clicked or become active.
    ImGuiID id = 0;
    if (clickable) {
        // The text is the identity: two clickable widgets with the same text in one id scope would
        // share their state, which is why some callers append a suffix to it.
        std::string key = "##qv";
        key.append(id_text);
        id = window->GetID(key.c_str());
    }
    // An item that is clipped away keeps its rectangle for the caller's painting but reports no
    // hover, hold or click.
    if (!ImGui::ItemAdd(bb, id)) return r;
    if (clickable) {
        r.clicked = ImGui::ButtonBehavior(bb, id, &r.hovered, &r.held);
    } else {
        r.hovered = ImGui::IsItemHovered();
    }
    return r;
}

void hand_cursor_if(bool on) {
    if (on) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
}

void fill(ImDrawList* dl, Rect r, Colour c) { dl->AddRectFilled(v2(r.x0, r.y0), v2(r.x1, r.y1), col(c)); }

// A 1 px outline lying inside the rectangle.
void outline_inside(ImDrawList* dl, Rect r, Colour c, float inset = 0.0f) {
    // AddRect moves its path half a pixel inwards by itself, so the 1 px stroke covers the
    // outermost pixels inside the rectangle.
    dl->AddRect(v2(r.x0 + inset, r.y0 + inset), v2(r.x1 - inset, r.y1 - inset), col(c), 0.0f, 0, 1.0f);
}

// The points run clockwise from the top, the order the toolkit's filled polygons expect for smooth
// edges. Callers pass a half width of 0.62 times the half height, such as 4.34 for 7.
void diamond(ImDrawList* dl, ImVec2 c, float half_w, float half_h, Colour colour) {
    const ImVec2 pts[4] = {v2(c.x, c.y - half_h), v2(c.x + half_w, c.y), v2(c.x, c.y + half_h), v2(c.x - half_w, c.y)};
    dl->AddConvexPolyFilled(pts, 4, col(colour));
}

void polyline(ImDrawList* dl, std::initializer_list<ImVec2> pts, Colour c, float width) {
    dl->AddPolyline(pts.begin(), static_cast<int>(pts.size()), col(c), 0, width);
}

// Mind the order in braces: {14, 14, 12, 12} is 14 px at the left and right and 12 px above and
// below.
struct Margin {
    float left, right, top, bottom;
};

// Draws `contents` inside a margin; `under` paints beneath them, `over` on top, both with the
// frame's rectangle. Returns the response of the whole frame (hover only).
Response framed(Margin m, const std::function<void(ImDrawList*, Rect)>& under, const Contents& contents,
                const std::function<void(ImDrawList*, Rect)>& over) {
    // The background depends on the size of the contents, which is known only once they have run.
    // So the contents are drawn into channel 1 first, the background into channel 0 afterwards,
    // and the merge puts channel 0 beneath.
    ImDrawList* dl = ImGui::GetWindowDrawList();
    ImDrawListSplitter splitter;
    splitter.Split(dl, 2);
    splitter.SetCurrentChannel(dl, 1);
    // The layout state before the contents, so that the frame is then placed as one item of its
    // whole size on the line it started on.
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const ImGuiWindowTempData saved = window->DC;
    const ImVec2 p0 = ImGui::GetCursorScreenPos();
    ImGui::SetCursorScreenPos(v2(p0.x + m.left, p0.y + m.top));
    // The group makes the contents one item, so the rectangle read after EndGroup spans everything
    // they laid out.
    ImGui::BeginGroup();
    if (contents) contents();
    ImGui::EndGroup();
    ImVec2 inner_max = ImGui::GetItemRectMax();
    // Null or empty contents still leave a frame as large as its margins.
    inner_max.x = std::max(inner_max.x, p0.x + m.left);
    inner_max.y = std::max(inner_max.y, p0.y + m.top);
    // Contents of 100 x 40 in margins {14, 14, 12, 12} give a frame of 128 x 64.
    const Rect r{p0.x, p0.y, inner_max.x + m.right, inner_max.y + m.bottom};
    splitter.SetCurrentChannel(dl, 0);
    if (under) under(dl, r);
    // Has to come before `over`: after the merge, new drawing lands on top of both channels.
    splitter.Merge(dl);
    if (over) over(dl, r);
    // Puts the cursor and line state back to where the frame began, so that the reserve below
    // advances the layout by the frame once, margins included. Without this the frame would be
    // placed after its own contents.
    window->DC.CursorPos = saved.CursorPos;
    window->DC.CursorPosPrevLine = saved.CursorPosPrevLine;
    window->DC.CurrLineSize = saved.CurrLineSize;
    window->DC.PrevLineSize = saved.PrevLineSize;
    window->DC.CurrLineTextBaseOffset = saved.CurrLineTextBaseOffset;
    window->DC.PrevLineTextBaseOffset = saved.PrevLineTextBaseOffset;
    return reserve(v2(r.width(), r.height()), false);
}

float available_width() { return std::max(ImGui::GetContentRegionAvail().x, 0.0f); }

// A toolkit button with a given fill, border and label colour that looks the same in every state.
Response toolkit_button(std::string_view text, bool enabled, Colour fill_c, Colour border, Colour label_c, ImVec2 min) {
    // The font is pushed, not just measured with, because the toolkit's button draws its label in
    // the current font.
    const Face f = face(FontFamily::bold, 13.0f);
    const ImGuiStyle& style = ImGui::GetStyle();
    ImGui::PushFont(f.font);
    // The last argument leaves out any part after \"##\", which the button does not show either.
    const ImVec2 t = ImGui::CalcTextSize(text.data(), text.data() + text.size(), true);
    // The minimum wins for short labels: a 60 px label with 12 px padding needs 84 px and becomes
    // 110 px wide as a primary button.
    const ImVec2 size(std::max(t.x + style.FramePadding.x * 2, min.x), std::max(t.y + style.FramePadding.y * 2, min.y));
    // These three colours and the two after them make up the five popped at the end; change the
    // counts together.
    for (ImGuiCol c : {ImGuiCol_Button, ImGuiCol_ButtonHovered, ImGuiCol_ButtonActive})
        ImGui::PushStyleColor(c, col(fill_c));
    ImGui::PushStyleColor(ImGuiCol_Border, col(border));
    ImGui::PushStyleColor(ImGuiCol_Text, col(label_c));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 0.0f);
    ImGui::BeginDisabled(!enabled);
    std::string label(text);
    Response r;
    r.clicked = ImGui::Button(label.c_str(), size) && enabled;
    // These queries refer to the last submitted item, so nothing may be submitted between the
    // button and them. A disabled button reports no hover.
    r.hovered = ImGui::IsItemHovered();
    r.held = ImGui::IsItemActive();
    r.rect = {ImGui::GetItemRectMin().x, ImGui::GetItemRectMin().y, ImGui::GetItemRectMax().x, ImGui::GetItemRectMax().y};
    ImGui::EndDisabled();
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor(5);
    ImGui::PopFont();
    return r;
}

// The per-context brand logo textures.
struct Logos {
    // Guards the map of textures, which contexts may fill and clear from different threads.
    std::mutex mutex;
    std::map<ImGuiContext*, std::unique_ptr<raster::Texture>> by_context;
};

Logos& logos() {
    static Logos l;
    return l;
}

// Called while the context shuts down; erasing the entry destroys its texture, and the id handed
// out for it ends there too.
void forget_logo(ImGuiContext* ctx, ImGuiContextHook*) {
    std::lock_guard lock(logos().mutex);
    logos().by_context.erase(ctx);
}

}  // namespace

RichText bold_text(std::string text) { return RichText(std::move(text), FontFamily::bold); }

RichText serif_text(std::string text, float size, Colour colour) {
    return RichText(std::move(text), FontFamily::serif).sized(size).coloured(colour);
}

RichText serif_ink_text(std::string text, float size) { return serif_text(std::move(text), size, pal::ink); }

Response label(const RichText& text) {
    const float size = text.size.value_or(theme::text_styles().body.size);
    const Face f = face(text.family, size);
    // The position is taken before reserve moves the cursor; the text is then painted at the place
    // just reserved.
    const ImVec2 p = ImGui::GetCursorScreenPos();
    Response r = reserve(text_size(f, text.text), false);
    draw_text(ImGui::GetWindowDrawList(), f, p, text.colour.value_or(pal::ink), text.text);
    return r;
}

Response field_label(const RichText& text) {
    const float size = text.size.value_or(theme::text_styles().body.size);
    const Face f = face(text.family, size);
    const ImVec2 t = text_size(f, text.text);
    // Centred on a field's height: for text of the fields' size that is their inner padding.
    const float inset = std::max((ImGui::GetFrameHeight() - t.y) * 0.5f, 0.0f);
    const ImVec2 p = ImGui::GetCursorScreenPos();
    Response r = reserve(v2(t.x, t.y + 2 * inset), false);
    draw_text(ImGui::GetWindowDrawList(), f, v2(p.x, p.y + inset), text.colour.value_or(pal::ink), text.text);
    return r;
}

bool text_input(std::string_view id, std::string& text, std::string_view hint, bool password) {
    // The \"##\" keeps the id from being drawn as a label beside the field; it must be unique
    // within the current id scope.
    const std::string key = "##" + std::string(id);
    const ImGuiInputTextFlags flags = password ? ImGuiInputTextFlags_Password : 0;
    ImGui::PushStyleColor(ImGuiCol_FrameBg, col(pal::field_grey));
    // The string overloads grow the caller's string while the user types. The hint is copied
    // because the toolkit needs a terminated string, and the copy lives until the call returns.
    const bool changed = hint.empty() ? ImGui::InputText(key.c_str(), &text, flags)
                                      : ImGui::InputTextWithHint(key.c_str(), std::string(hint).c_str(), &text, flags);
    ImGui::PopStyleColor();
    return changed;
}

bool number_input(std::string_view id, float& value, const char* format) {
    const std::string key = "##" + std::string(id);
    ImGui::PushStyleColor(ImGuiCol_FrameBg, col(pal::field_grey));
    // Steps of zero leave out the toolkit's plus and minus buttons.
    const bool changed = ImGui::InputFloat(key.c_str(), &value, 0.0f, 0.0f, format);
    ImGui::PopStyleColor();
    return changed;
}

void show_section_label(std::string_view text) {
    label(bold_text(std::string(text)).sized(12.0f).coloured(pal::umber));
    add_space(2.0f);
}

void add_space(float px) {
    ImGuiWindow* w = ImGui::GetCurrentWindow();
    // Moves the cursor without submitting an item, so no item spacing is added and the last item
    // stays the last item. The maximum is raised too, so that space at the end counts towards the
    // content size.
    w->DC.CursorPos.y += px;
    w->DC.CursorMaxPos.y = std::max(w->DC.CursorMaxPos.y, w->DC.CursorPos.y);
}

Response primary_button(std::string_view text, bool enabled) {
    return toolkit_button(text, enabled, pal::navy, pal::navy, pal::cream, v2(110, 32));
}

Response secondary_button(std::string_view text, bool enabled) {
    return toolkit_button(text, enabled, pal::window_grey, pal::mid_grey, pal::navy, v2(96, 32));
}

Response tab_button(std::string_view text, bool selected) {
    const Face f = face(FontFamily::bold, 14.0f);
    const ImVec2 t = text_size(f, text);
    Response r = reserve(v2(text.empty() ? 30.0f : t.x + 30, 40), true, text);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // Selection takes precedence over hover, so a selected tab looks the same under the pointer.
    fill(dl, r.rect, selected ? pal::navy : (r.hovered ? pal::light_gold : pal::window_grey));
    outline_inside(dl, r.rect, selected ? pal::navy : pal::line_grey);
    if (!text.empty())
        draw_text(dl, f, v2(r.rect.cx() - t.x / 2, r.rect.cy() - t.y / 2), selected ? pal::cream : pal::ink, text);
    hand_cursor_if(r.hovered);
    return r;
}

Response nav_button(std::string_view text, bool selected, bool enabled) {
    const Face f = face(FontFamily::serif, 17.0f);
    const ImVec2 t = text_size(f, text);
    // A disabled button is reserved as not clickable and so gets no id. It can still report hover,
    // which is why the bar and the cursor below test `enabled` again.
    Response r = reserve(v2(t.x + 8, 46), enabled, text);
    if (!enabled) r.clicked = r.held = false;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    draw_text(dl, f, v2(r.rect.x0 + 4, r.rect.cy() - t.y / 2), enabled ? pal::pale_gold : pal::pale_gold_x045, text);
    // A 3 px bar along the bottom edge; the selected colour wins over the hover colour and is
    // shown for a disabled button too.
    const Rect bar{r.rect.x0, r.rect.y1 - 3, r.rect.x1, r.rect.y1};
    if (selected) fill(dl, bar, pal::pale_gold);
    else if (enabled && r.hovered) fill(dl, bar, pal::header_hover_bar);
    hand_cursor_if(enabled && r.hovered);
    return r;
}

Response header_chip(unsigned number, std::string_view text, ChipKind kind) {
    const Face f = face(FontFamily::serif, 17.0f);
    const ImVec2 t = text_size(f, text);
    // The width is 34 px up to the text plus 8 px after it. The suffix keeps the id apart from
    // another clickable widget with the same text.
    Response r = reserve(v2(t.x + 42, 46), true, std::string(text) + "#chip");
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // The badge has a radius of 12, so it spans 3 to 27 px from the left edge and leaves 7 px
    // before the text.
    const ImVec2 b(r.rect.x0 + 15, r.rect.cy() - 1);
    const std::string digits = std::to_string(number);
    switch (kind) {
        case ChipKind::Completed:
            dl->AddCircleFilled(b, 12, col(pal::light_gold), 32);
            dl->AddCircle(b, 12, col(pal::gold), 32, 1.5f);
            // The same tick as in paint_check_glyph at a scale of 11: 0.5 * 11 = 5.5, 0.12 * 11 =
            // 1.32, 0.55 * 11 = 6.05. A completed step shows it in place of its number.
            polyline(dl, {v2(b.x - 5.5f, b.y), v2(b.x - 1.32f, b.y + 4.4f), v2(b.x + 6.05f, b.y - 4.95f)}, pal::ink, 2.2f);
            break;
        case ChipKind::Current:
            dl->AddCircleFilled(b, 12, col(pal::pale_gold), 32);
            paint_centered_text(dl, b, digits, {FontFamily::bold, 13.0f}, pal::ink);
            break;
        case ChipKind::Upcoming:
            dl->AddCircle(b, 12, col(pal::pale_gold_x06), 32, 1.5f);
            paint_centered_text(dl, b, digits, {FontFamily::bold, 13.0f}, pal::pale_gold_x07);
            break;
    }
    draw_text(dl, f, v2(r.rect.x0 + 34, r.rect.cy() - 1 - t.y / 2), kind == ChipKind::Upcoming ? pal::pale_gold_x06 : pal::pale_gold, text);
    const Rect bar{r.rect.x0, r.rect.y1 - 3, r.rect.x1, r.rect.y1};
    if (kind == ChipKind::Current) fill(dl, bar, pal::pale_gold);
    else if (r.hovered) fill(dl, bar, pal::header_hover_bar);
    hand_cursor_if(r.hovered);
    return r;
}

Response medallion_button(std::string_view text, Colour dot) {
    const Face f = face(FontFamily::serif, 16.0f);
    const ImVec2 t = text_size(f, text);
    // 40 px before the text hold the edge disc and the diamond, and 36 px follow it.
    Response r = reserve(v2(t.x + 76, 44), true, std::string(text) + "#medallion");
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const Rect& R = r.rect;
    fill(dl, R, r.held ? pal::light_gold : (r.hovered ? pal::honey : pal::pale_gold));
    outline_inside(dl, R, pal::medallion_rim);
    // The discs are centred on the left and right edges; clipping to the button leaves only their
    // inner halves.
    dl->PushClipRect(v2(R.x0, R.y0), v2(R.x1, R.y1), true);
    for (float x : {R.x0, R.x1}) {
        dl->AddCircleFilled(v2(x, R.cy()), 9, col(dot), 32);
        // A 1 px stroke at radius 8.5 covers 8 to 9, so the rim lies within the disc of radius 9.
        dl->AddCircle(v2(x, R.cy()), 8.5f, col(pal::medallion_rim), 32, 1.0f);
    }
    dl->PopClipRect();
    outline_inside(dl, R, pal::medallion_rim_x055, 4.0f);
    diamond(dl, v2(R.x0 + 24, R.cy()), 4.34f, 7.0f, pal::gold);
    draw_text(dl, f, v2(R.x0 + 40, R.cy() - t.y / 2), pal::ink, text);
    hand_cursor_if(r.hovered);
    return r;
}

Response show_accent_card(const Contents& contents) {
    return framed(
        {14, 14, 12, 12},
        [](ImDrawList* dl, Rect r) {
            fill(dl, r, pal::card_white);
            outline_inside(dl, r, pal::card_rim);
        },
        contents, [](ImDrawList* dl, Rect r) { fill(dl, {r.x0, r.y0, r.x1, r.y0 + 2}, pal::gold); });
}

namespace {

// The row of a status card: badge, title over detail, and optionally a button at the right end.
bool status_card(CheckState state, std::string_view title, std::string_view detail, const std::string_view* button,
                 bool enabled) {
    // Set from inside the contents callback, which runs before show_accent_card returns, so
    // capturing locals by reference holds.
    bool clicked = false;
    // 28 is the accent card's left and right margin of 14 each, so the card fills the width: 400
    // px available give an inner row of 372. Change it together with that margin.
    const float inner_w = std::max(available_width() - 28.0f, 0.0f);
    show_accent_card([&] {
        const ImVec2 o = ImGui::GetCursorScreenPos();
        const Face tf = face(FontFamily::serif, 17.0f);
        const Face df = face(FontFamily::proportional, 12.5f);
        const ImVec2 ts = text_size(tf, title), ds = text_size(df, detail);
        const float column_h = ts.y + 2 + ds.y;
        float button_w = 0, button_h = 0;
        if (button) {
            const Face bf = face(FontFamily::bold, 13.0f);
            const ImVec2 bs = text_size(bf, *button);
            // Repeats the size sum of secondary_button, with the same font, padding and 96 x 32
            // minimum, because the button's width is needed to align it at the right before it is
            // submitted. The two have to agree.
            button_w = std::max(bs.x + ImGui::GetStyle().FramePadding.x * 2, 96.0f);
            button_h = std::max(bs.y + ImGui::GetStyle().FramePadding.y * 2, 32.0f);
        }
        // The tallest of badge, text column and button sets the row height; each of them is then
        // centred in it.
        const float row_h = std::max({40.0f, column_h, button_h});
        ImGui::SetCursorScreenPos(v2(o.x, o.y + (row_h - 40) / 2));
        paint_check_badge(state, 40);
        const float cx = o.x + 40 + 6, cy = o.y + (row_h - column_h) / 2;
        ImDrawList* dl = ImGui::GetWindowDrawList();
        draw_text(dl, tf, v2(cx, cy), pal::ink, title);
        draw_text(dl, df, v2(cx, cy + ts.y + 2), state == CheckState::Failed ? pal::red : pal::umber, detail);
        if (button) {
            // Ends the button exactly at the right end of the inner row.
            ImGui::SetCursorScreenPos(v2(o.x + inner_w - button_w, o.y + (row_h - button_h) / 2));
            clicked = secondary_button(*button, enabled).clicked && enabled;
        }
        // Back at the row's origin, one dummy item claims the full row, so the surrounding group
        // measures the inner width and row height and not just the pieces placed by hand.
        ImGui::SetCursorScreenPos(o);
        ImGui::Dummy(v2(std::max(inner_w, 1.0f), row_h));
    });
    return clicked;
}

}  // namespace

void show_status_card(CheckState state, std::string_view title, std::string_view detail) {
    // The null button leaves out the action, and with it the only source of a click, so the result
    // is not needed.
    status_card(state, title, detail, nullptr, false);
}

bool show_status_card_with_action(CheckState state, std::string_view title, std::string_view detail,
                                  std::string_view button_text, bool enabled) {
    return status_card(state, title, detail, &button_text, enabled);
}

// The caller supplies `hovered` because the plate is painted before its own response exists. The
// response covers hover only; clicks have to be sensed by the caller.
Response show_choice_plate(bool selected, bool hovered, const Contents& contents) {
    return framed(
        {22, 22, 20, 20},
        [&](ImDrawList* dl, Rect r) {
            // A rectangle with its corners cut by 16 px, clockwise from the top left. The margins
            // of 22 and 20 px exceed the cut, so the contents stay clear of it.
            const ImVec2 pts[8] = {v2(r.x0 + 16, r.y0), v2(r.x1 - 16, r.y0), v2(r.x1, r.y0 + 16), v2(r.x1, r.y1 - 16),
                                   v2(r.x1 - 16, r.y1), v2(r.x0 + 16, r.y1), v2(r.x0, r.y1 - 16), v2(r.x0, r.y0 + 16)};
            // Selection wins over hover in the fill, while the border is gold for both and only
            // thicker when selected.
            dl->AddConvexPolyFilled(pts, 8, col(selected ? pal::plate_selected : hovered ? pal::plate_hovered : pal::card_white));
            dl->AddPolyline(pts, 8, col(selected || hovered ? pal::gold : pal::mid_grey), ImDrawFlags_Closed,
                            selected ? 2.5f : 2.0f);
        },
        contents, nullptr);
}

Response show_drop_zone_frame(bool active, const Contents& contents) {
    const Colour zone = active ? pal::honey : pal::card_white;
    return framed(
        {22, 22, 22, 22}, [&](ImDrawList* dl, Rect r) { fill(dl, r, zone); }, contents,
        [&](ImDrawList* dl, Rect r) {
            const Colour c = active ? pal::gold : pal::mid_grey;
            const float x0 = r.x0 + 1, y0 = r.y0 + 1, x1 = r.x1 - 1, y1 = r.y1 - 1;
            // Each side separately, dashes 7 px and gaps 5 px from the side's first corner; a
            // 2 px stroke centred on the inset outline.
            auto dashes = [&](float from, float to, auto&& paint) {
                // The bottom and left sides run backwards so that the pattern goes clockwise round
                // the frame; `dir` turns the distance along a side into a coordinate.
                const float dir = to >= from ? 1.0f : -1.0f;
                const float len = std::fabs(to - from);
                for (float s = 0; s < len; s += 12) {
                    // The last dash is cut at the corner: a side of 30 px gets 0 to 7, 12 to 19
                    // and 24 to 30.
                    const float e = std::min(s + 7, len);
                    paint(from + dir * s, from + dir * e);
                }
            };
            // On a backward side the first end is the larger one, so min and max put the two in
            // order for the fill.
            dashes(x0, x1, [&](float a, float b) { fill(dl, {std::min(a, b), y0 - 1, std::max(a, b), y0 + 1}, c); });
            dashes(y0, y1, [&](float a, float b) { fill(dl, {x1 - 1, std::min(a, b), x1 + 1, std::max(a, b)}, c); });
            dashes(x1, x0, [&](float a, float b) { fill(dl, {std::min(a, b), y1 - 1, std::max(a, b), y1 + 1}, c); });
            dashes(y1, y0, [&](float a, float b) { fill(dl, {x0 - 1, std::min(a, b), x0 + 1, std::max(a, b)}, c); });
            // The scissors mark cutting the top border near the left.
            fill(dl, {r.x0 + 7, r.y0 - 6, r.x0 + 31, r.y0 + 8}, zone);
            // The patch painted just before hides the dashes behind the mark. It reaches 6 px
            // above the frame, outside the rectangle the layout reserves, so the mark overlaps
            // whatever lies directly above.
            dl->AddCircle(v2(r.x0 + 12, r.y0 - 2.5f), 3, col(pal::slate), 16, 1.4f);
            dl->AddCircle(v2(r.x0 + 12, r.y0 + 4.5f), 3, col(pal::slate), 16, 1.4f);
            dl->AddLine(v2(r.x0 + 14.5f, r.y0 - 1), v2(r.x0 + 28, r.y0 + 4.5f), col(pal::slate), 1.4f);
            dl->AddLine(v2(r.x0 + 14.5f, r.y0 + 3), v2(r.x0 + 28, r.y0 - 2.5f), col(pal::slate), 1.4f);
        });
}

Response show_bracket_card(const Contents& contents) {
    return framed(
        {20, 20, 20, 20}, [](ImDrawList* dl, Rect r) { fill(dl, r, pal::card_white); }, contents,
        [](ImDrawList* dl, Rect r) {
            // Painted over the contents: the brackets take the outer 2 px, and the faint outline
            // lies 6 px further in than the frame's edge.
            paint_corner_brackets(dl, r, pal::gold, 16);
            outline_inside(dl, r, pal::gold_x045, 6.0f);
        });
}

Response show_status_pill(std::string_view text, Colour tone, Colour tint) {
    // The label reserves its own text size, so the pill comes out 16 px wider and 6 px higher than
    // the text.
    return framed(
        {8, 8, 3, 3},
        [&](ImDrawList* dl, Rect r) {
            fill(dl, r, tint);
            outline_inside(dl, r, tone);
        },
        [&] { label(bold_text(std::string(text)).sized(11.5f).coloured(tone)); }, nullptr);
}

// Coordinates are fractions of `s` around the centre `c`, with y pointing down, so the shape
// scales with `s` while the stroke widths stay fixed.
void paint_check_glyph(ImDrawList* dl, ImVec2 c, float s, CheckState state) {
    switch (state) {
        case CheckState::Done:
            polyline(dl, {v2(c.x - 0.5f * s, c.y), v2(c.x - 0.12f * s, c.y + 0.4f * s), v2(c.x + 0.55f * s, c.y - 0.45f * s)},
                     pal::light_gold, 2.2f);
            break;
        case CheckState::Warning:
        case CheckState::Failed: {
            // Warning and Failed share the exclamation mark and differ in its colour alone.
            const Colour g = state == CheckState::Warning ? pal::light_gold : pal::light_red;
            dl->AddLine(v2(c.x, c.y - 0.55f * s), v2(c.x, c.y + 0.15f * s), col(g), 2.6f);
            dl->AddCircleFilled(v2(c.x, c.y + 0.5f * s), 1.8f, col(g), 12);
            break;
        }
        case CheckState::Waiting:
            diamond(dl, c, 0.62f * 0.45f * s, 0.45f * s, pal::light_gold_x055);
            break;
        case CheckState::Running: {
            // The arc covers 1.4 pi, or 252 degrees, and turns 5 radians a second, a full turn in
            // about 1.26 s. It follows the toolkit's clock and asks for no frame itself, so it
            // moves only while frames are being drawn.
            const float start = static_cast<float>(ImGui::GetTime() * 5.0);
            dl->PathArcTo(c, 0.75f * s, start, start + 1.4f * kPi, 24);
            dl->PathStroke(col(pal::light_gold), 0, 2.5f);
            break;
        }
    }
}

Response paint_check_badge(CheckState state, float size) {
    Response r = reserve(v2(size, size), false);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    fill(dl, r.rect, pal::badge_black);
    // With the half pixel AddRect adds, the 2 px stroke is centred 1 px inside and covers the
    // outer two pixels of the badge.
    dl->AddRect(v2(r.rect.x0 + 0.5f, r.rect.y0 + 0.5f), v2(r.rect.x1 - 0.5f, r.rect.y1 - 0.5f), col(pal::gold), 0.0f, 0, 2.0f);
    // A 40 px badge draws its glyph at a scale of 16.8.
    paint_check_glyph(dl, v2(r.rect.cx(), r.rect.cy()), 0.42f * size, state);
    return r;
}

Response show_step_track(const std::vector<TrackStep>& steps) {
    Response r = reserve(v2(available_width(), 132), false);
    // Without steps the track still takes its 132 px of height, and the division by their number
    // below is avoided.
    if (steps.empty()) return r;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const float n = static_cast<float>(steps.size());
    // Each step gets an equal column and stands in its middle. For 600 px and three steps d is 200
    // and the centres lie at 100, 300 and 500.
    const float d = r.rect.width() / n;
    const float y = r.rect.y0 + 36;
    // Starts at 1 because a connector belongs to the step it leads to, and dims while that step is
    // waiting.
    for (std::size_t i = 1; i < steps.size(); ++i) {
        const float fi = static_cast<float>(i);
        const Colour c = steps[i].state == CheckState::Waiting ? pal::gold_x035 : pal::gold;
        // The 28 px are the circles' radius, so a connector runs from rim to rim: from 128 to 272
        // between the first two steps of that example.
        dl->AddLine(v2((fi - 0.5f) * d + r.rect.x0 + 28, y), v2((fi + 0.5f) * d + r.rect.x0 - 28, y), col(c), 2.0f);
    }
    const Face tf = face(FontFamily::serif, 16.0f);
    const Face df = face(FontFamily::proportional, 12.5f);
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const TrackStep& s = steps[i];
        const float cx = (static_cast<float>(i) + 0.5f) * d + r.rect.x0;
        dl->AddCircleFilled(v2(cx, y), 28, col(pal::badge_black), 48);
        dl->AddCircle(v2(cx, y), 28, col(pal::gold), 48, 2.0f);
        dl->AddCircle(v2(cx, y), 23, col(pal::gold_x05), 48, 1.0f);
        paint_check_glyph(dl, v2(cx, y), 16, s.state);
        const ImVec2 ts = text_size(tf, s.title);
        // The circle ends 28 px below y, which leaves 10 px above the title; the detail starts 22
        // px under the title's top.
        draw_text(dl, tf, v2(cx - ts.x / 2, y + 38), pal::ink, s.title);
        const ImVec2 ds = text_size(df, s.detail);
        const Colour dc = s.state == CheckState::Warning ? pal::brown : s.state == CheckState::Failed ? pal::red : pal::umber;
        draw_text(dl, df, v2(cx - ds.x / 2, y + 60), dc, s.detail);
    }
    return r;
}

void paint_corner_brackets(ImDrawList* dl, Rect R, Colour c, float L) {
    // Moving in by 1 px keeps the segments inside R: with R.y0 at 0 the outline is at 1 and the
    // top segments cover 0 to 2.
    const Rect r{R.x0 + 1, R.y0 + 1, R.x1 - 1, R.y1 - 1};
    // 2 px segments centred on the inset outline, each `L` long from its corner.
    fill(dl, {r.x0, r.y0 - 1, r.x0 + L, r.y0 + 1}, c);
    fill(dl, {r.x0 - 1, r.y0, r.x0 + 1, r.y0 + L}, c);
    fill(dl, {r.x1 - L, r.y0 - 1, r.x1, r.y0 + 1}, c);
    fill(dl, {r.x1 - 1, r.y0, r.x1 + 1, r.y0 + L}, c);
    fill(dl, {r.x0, r.y1 - 1, r.x0 + L, r.y1 + 1}, c);
    fill(dl, {r.x0 - 1, r.y1 - L, r.x0 + 1, r.y1}, c);
    fill(dl, {r.x1 - L, r.y1 - 1, r.x1, r.y1 + 1}, c);
    fill(dl, {r.x1 - 1, r.y1 - L, r.x1 + 1, r.y1}, c);
}

void paint_corner_ornaments(ImDrawList* dl, Rect R) {
    // A corner point with the signs that lead from it into the rectangle, so one set of offsets
    // serves the four corners. For the top right, dx is -1 and dy is 1, which puts q 8 px to the
    // left and 8 px below.
    struct Corner { float px, py, dx, dy; };
    const Corner corners[] = {{R.x0, R.y0, 1, 1}, {R.x1, R.y0, -1, 1}, {R.x0, R.y1, 1, -1}, {R.x1, R.y1, -1, -1}};
    for (const Corner& k : corners) {
        const ImVec2 q(k.px + 8 * k.dx, k.py + 8 * k.dy);
        dl->AddLine(q, v2(q.x + 34 * k.dx, q.y), col(pal::gold), 1.5f);
        dl->AddLine(q, v2(q.x, q.y + 34 * k.dy), col(pal::gold), 1.5f);
        // Three diamonds along each 34 px arm, set 5 px in from it; the larger one after the loop
        // marks the bend.
        for (float step : {8.0f, 16.0f, 24.0f}) {
            diamond(dl, v2(q.x + step * k.dx, q.y + 5 * k.dy), 1.612f, 2.6f, pal::gold);
            diamond(dl, v2(q.x + 5 * k.dx, q.y + step * k.dy), 1.612f, 2.6f, pal::gold);
        }
        diamond(dl, v2(q.x + 4 * k.dx, q.y + 4 * k.dy), 2.17f, 3.5f, pal::gold);
    }
}

Response paint_arrow(bool active) {
    Response r = reserve(v2(46, 46), false);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // The two head strokes start 6 px back and 5 px off this axis and meet on it, 1 px beyond the
    // end of the shaft.
    const float yc = r.rect.cy() - 1;
    const Colour c = active ? pal::light_gold : pal::pale_gold_x045;
    dl->AddLine(v2(r.rect.x0 + 4, yc), v2(r.rect.x1 - 8, yc), col(c), 1.5f);
    dl->AddLine(v2(r.rect.x1 - 13, yc - 5), v2(r.rect.x1 - 7, yc), col(c), 1.5f);
    dl->AddLine(v2(r.rect.x1 - 13, yc + 5), v2(r.rect.x1 - 7, yc), col(c), 1.5f);
    return r;
}

// Centres the visible ink and not the layout box, whose side bearings and line height would push a
// digit off the middle of its circle. The text is measured as a single line.
void paint_centered_text(ImDrawList* dl, ImVec2 point, std::string_view text, TextStyle font, Colour colour) {
    const Face f = face(font.family, font.size);
    // Glyph metrics are stored at the size the font was baked at: a face baked at 26 and drawn at
    // 13 gives 0.5.
    const float scale = f.size / f.font->FontSize;
    // The visible bounds of the laid-out line; the layout rectangle when nothing is visible.
    float x = 0, bx0 = FLT_MAX, by0 = FLT_MAX, bx1 = -FLT_MAX, by1 = -FLT_MAX;
    const char* s = text.data();
    const char* end = text.data() + text.size();
    while (s < end) {
        unsigned int c = 0;
        int n = ImTextCharFromUtf8(&c, s, end);
        // Advances by at least one byte, so the loop ends on malformed input as well.
        s += n > 0 ? n : 1;
        if (c == 0) break;
        const ImFontGlyph* g = f.font->FindGlyph(static_cast<ImWchar>(c));
        // The lookup falls back to a substitute glyph and gives null only when the font has none;
        // such a character then adds no width.
        if (!g) continue;
        if (g->Visible) {
            bx0 = std::min(bx0, x + g->X0 * scale);
            bx1 = std::max(bx1, x + g->X1 * scale);
            by0 = std::min(by0, g->Y0 * scale);
            by1 = std::max(by1, g->Y1 * scale);
        }
        // Invisible glyphs such as spaces do not widen the bounds but still move the pen for those
        // that follow.
        x += g->AdvanceX * scale;
    }
    // The bounds are still inverted when no glyph was visible, for empty text or spaces alone.
    if (bx0 > bx1) bx0 = 0, bx1 = x, by0 = 0, by1 = f.size;
    // Bounds of 1 to 7 have their middle at 4, so the line starts 4 px to the left of the point.
    draw_text(dl, f, v2(point.x - (bx0 + bx1) / 2, point.y - (by0 + by1) / 2), colour, text);
}

void show_page_header(std::string_view title, std::optional<std::string_view> subtitle) {
    const Face tf = face(FontFamily::serif, 30.0f);
    const Face sf = face(FontFamily::proportional, 13.0f);
    const ImVec2 ts = text_size(tf, title);
    const ImVec2 o = ImGui::GetCursorScreenPos();
    const float width = available_width();
    // The taller of the two texts sets the row; both are centred in it, the title at the left and
    // the subtitle at the right end.
    const float row_h = std::max(ts.y, subtitle ? text_size(sf, *subtitle).y : 0.0f);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    draw_text(dl, tf, v2(o.x, o.y + (row_h - ts.y) / 2), pal::ink, title);
    if (subtitle) {
        const ImVec2 ss = text_size(sf, *subtitle);
        draw_text(dl, sf, v2(o.x + width - ss.x, o.y + (row_h - ss.y) / 2), pal::slate, *subtitle);
    }
    // A title wider than the region reserves its full width, so the content size takes it in. The
    // texts are painted at the origin read earlier, before this call moves the cursor.
    reserve(v2(std::max(width, ts.x), row_h), false);
    Response rule = reserve(v2(width, 3), false);
    fill(dl, rule.rect, pal::navy);
    add_space(14.0f);
}

// Decodes the picture and makes a new texture on every call, so callers should keep the id and not
// ask once a frame. The id points to the Texture object held in the map and ends when the context
// shuts down or when a later call for the same context replaces it.
std::optional<void*> load_brand_logo() {
    ImGuiContext* ctx = ImGui::GetCurrentContext();
    if (!ctx) return std::nullopt;
    auto img = decode_brand_image();
    if (!img) return std::nullopt;
    auto tex = std::make_unique<raster::Texture>(raster::make_texture(img->width, img->height, img->rgba.data()));
    void* id = tex.get();
    std::lock_guard lock(logos().mutex);
    auto& slot = logos().by_context[ctx];
    // Only a context without a texture gets the hook, so loading again does not add a second one.
    if (!slot) {
        ImGuiContextHook hook;
        hook.Type = ImGuiContextHookType_Shutdown;
        hook.Callback = forget_logo;
        ImGui::AddContextHook(ctx, &hook);
    }
    // Destroys any texture loaded earlier for this context, which makes its id unusable.
    slot = std::move(tex);
    return id;
}

}  // namespace qv::ui::widgets
