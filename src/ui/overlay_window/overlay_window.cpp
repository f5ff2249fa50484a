/*
 * Takes overlay frames from an input thread to pixels on the window thread. The reader loop parses
 * each line, swaps a changed frame in under the shared mutex, then asks for a redraw. On the
 * window side, `update_overlay_window` copies that frame and compares it with what was last
 * applied, so a window operation runs only for a difference; `draw_overlay` then paints the
 * returned copy. The update has to come before the toolkit's new frame, because it may reinstall
 * fonts, and the drawing after it. Text is measured and drawn through the same `TextBlock` layout,
 * which lets the history block work out how many entries fit before painting them.
 */
#include "ui/overlay_window/overlay_window.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/scan_region.h"
#include "ui/theme/fonts.h"
#include "ui/theme/theme.h"
#include "util/text.h"
#include "util/unicode.h"

namespace qv::overlay_window {

namespace theme = ui::theme;
using theme::Colour;
using theme::FontFamily;

// ---- shared objects and the reader ----

void RepaintHandle::publish(std::function<void()> wake) {
    // The same lock is held while `request` runs the callback. Once `publish(nullptr)` returns, no
    // wake is in progress and none can start, so the object the callback refers to may be
    // destroyed.
    std::lock_guard lock(mutex_);
    wake_ = std::move(wake);
}

bool RepaintHandle::request() {
    // The callback runs with the lock held, so it must be short and must not call back into this
    // handle: the mutex is not recursive.
    std::lock_guard lock(mutex_);
    if (!wake_) return false;
    wake_();
    return true;
}

// Reads byte by byte, so a line has no length limit. "ab\r\n" gives "ab", a bare "\n" gives an
// empty string, and end of input with nothing read gives none.
std::optional<std::string> read_stdin_line() {
    std::string line;
    bool any = false;
    for (;;) {
        const int c = std::fgetc(stdin);
        if (c == EOF) {
            // `any` tells an empty line from the end of input. A last line without a line feed is
            // still returned, but a read error discards what was collected.
            if (std::ferror(stdin) || !any) return std::nullopt;
            break;
        }
        any = true;
        if (c == '\n') break;
        line.push_back(static_cast<char>(c));
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

// Parsing happens before the lock is taken, so the window thread waits at most for one comparison
// and one move.
void read_overlay_lines(const LineSource& next_line, SharedFrame& shared, RepaintHandle& repaint) {
    while (auto line = next_line()) {
        // Bytes that are not UTF-8 end the loop for good, while a line that merely fails to parse
        // is skipped and reading goes on.
        if (!unicode::is_valid_utf8(*line)) return;
        auto frame = read_overlay_frame(*line);
        if (!frame.ok()) continue;
        {
            std::lock_guard lock(shared.mutex);
            // The engine repeats an unchanged frame every 800 ms; that needs no redraw.
            if (shared.frame == *frame) continue;
            shared.frame = std::move(*frame);
        }
        // Asked for after the frame's lock is released, so the woken thread can copy the frame at
        // once and the two mutexes are not held together.
        repaint.request();
    }
}

void read_overlay_frames(SharedFrame& shared, RepaintHandle& repaint) {
    read_overlay_lines(read_stdin_line, shared, repaint);
    // `_Exit` flushes no streams and runs no destructors, hence the flush by hand. Skipping the
    // destructors matters because the window thread may still be using the shared statics.
    std::fflush(stdout);
    std::_Exit(0);
}

void watch_lines(const LineSource& next_line, std::atomic<bool>& stop) {
    while (auto line = next_line())
        if (!unicode::is_valid_utf8(*line)) break;
    // Reached both at the end of input and at a line that is not UTF-8, so either one stops the
    // editor.
    stop.store(true);
}

void watch_parent_stdin(std::atomic<bool>& stop) {
    watch_lines(read_stdin_line, stop);
    std::fflush(stdout);
    std::_Exit(0);
}

// ---- window logic ----

OverlayApp::OverlayApp(SharedFrame& s, const OverlayFrame& start)
    : shared(&s),
      applied_font(start.font),
      applied_click_through(start.click_through),
      applied_opacity(start.font.overlay_opacity) {}

// For example, 40 becomes 90 and 228 stays 228.
std::uint8_t overlay_alpha(std::uint8_t opacity) { return std::max<std::uint8_t>(opacity, 90); }

// Without a pixel rectangle, position and size are already in points and `scale` is ignored. With
// {300, 150, 1200, 300} at scale 1.5 the result is 200, 100, 800, 200. The floor of 0.5 also keeps
// a zero scale from dividing; the window operations multiply by a scale with the same floor, which
// gives the pixels back.
OverlayGeometry overlay_geometry(const OverlayFrame& frame, float scale) {
    if (!frame.overlay_rect_px) return {frame.overlay_pos[0], frame.overlay_pos[1], frame.overlay_size[0], frame.overlay_size[1]};
    const float s = std::max(scale, 0.5f);
    const auto& r = *frame.overlay_rect_px;
    return {static_cast<float>(r[0]) / s, static_cast<float>(r[1]) / s, static_cast<float>(r[2]) / s,
            static_cast<float>(r[3]) / s};
}

// Overlay colours, text size and line height are left out because drawing reads them from the
// frame each time. Size is compared with the last installed font, so small steps add up: from
// 14.0, a change to 14.06 is ignored and a later 14.12 installs.
bool fonts_need_install(const config::FontConfig& applied, const config::FontConfig& next) {
    return applied.preset != next.preset || applied.custom_ttf_path != next.custom_ttf_path ||
           std::fabs(applied.ui_font_size - next.ui_font_size) > 0.1f;
}

OverlayFrame update_overlay_window(OverlayApp& app, OverlayWindowOps& ops, bool capturable) {
    OverlayFrame frame = app.shared->copy();

    // Styles come first because this step looks up the native window that the later operations act
    // on.
    if (!app.styles_applied || frame.font.overlay_opacity != app.applied_opacity ||
        frame.click_through != app.applied_click_through) {
        const bool found = ops.find_native_window();
        if (found) ops.apply_styles(frame.click_through, overlay_alpha(frame.font.overlay_opacity), !capturable);
        // While the window is not found this stays false, so the next call tries again even though
        // the opacity and click-through values below are already recorded.
        app.styles_applied = found;
        app.applied_opacity = frame.font.overlay_opacity;
        app.applied_click_through = frame.click_through;
    }

    // `applied_visible` starts as true, so a first frame that is visible makes no call.
    if (frame.visible != app.applied_visible) {
        ops.set_visible(frame.visible);
        app.applied_visible = frame.visible;
    }

    // The applied position and size are optionals that start empty, and an empty optional equals
    // no value.
    if (!app.rect_applied || frame.overlay_rect_px != app.applied_rect || app.applied_pos != frame.overlay_pos ||
        app.applied_size != frame.overlay_size) {
        // `value_or` evaluates its argument first, so the context's scale is queried even when the
        // native one is known.
        const float scale = ops.native_pixels_per_point().value_or(ops.context_pixels_per_point());
        const OverlayGeometry g = overlay_geometry(frame, scale);
        ops.move_outer(g.x, g.y);
        ops.set_inner_size(g.w, g.h);
        app.rect_applied = true;
        app.applied_rect = frame.overlay_rect_px;
        app.applied_pos = frame.overlay_pos;
        app.applied_size = frame.overlay_size;
    }

    // Changes the font atlas, which is why this function has to run between toolkit frames.
    if (fonts_need_install(app.applied_font, frame.font)) {
        ops.install_fonts(frame.font);
        app.applied_font = frame.font;
    }
    return frame;
}

// ---- drawing ----

namespace {

constexpr Colour kGold{184, 154, 90, 255};
constexpr Colour kMist{163, 166, 184, 255};
constexpr Colour kHistoryText{225, 223, 228, 255};
constexpr Colour kHistoryFill{17, 21, 36, 255};
constexpr Colour kHistoryStroke{43, 49, 80, 255};
constexpr float kHistoryListMax = 64.0f;
constexpr float kHistoryHeadingSize = 11.5f;
constexpr float kHistoryLineSize = 12.0f;
constexpr float kHintSize = 10.5f;

// Fully opaque: the overlay's see-through look comes from the window's constant alpha, not from
// its colours.
Colour from_rgb(config::Rgb c) { return {c.r, c.g, c.b, 255}; }

// Splits `text` into the lines it shows at `wrap_width` (explicit line breaks kept).
std::vector<std::string_view> wrap_lines(ImFont* font, float size, std::string_view text, float wrap_width) {
    // The lines are views into `text`, which must outlive them.
    std::vector<std::string_view> lines;
    const float scale = size / font->FontSize;
    const char* s = text.data();
    const char* end = text.data() + text.size();
    while (s < end) {
        // The toolkit's wrap position can lie beyond a line feed, so the line is cut at the first
        // one found before it.
        const char* eol = font->CalcWordWrapPositionA(scale, s, end, std::max(wrap_width, 1.0f));
        if (const void* nl = std::memchr(s, '\n', static_cast<std::size_t>(eol - s))) eol = static_cast<const char*>(nl);
        // No progress means that not even one character fits. Taking one whole code point keeps
        // the loop moving without splitting a UTF-8 sequence here.
        if (eol == s && *s != '\n') {
            std::size_t pos = 0;
            unicode::next_scalar(std::string_view(s, static_cast<std::size_t>(end - s)), pos);
            eol = s + pos;
        }
        lines.emplace_back(s, static_cast<std::size_t>(eol - s));
        s = eol;
        // A line feed uses up exactly one character, so "a\n\nb" gives "a", "" and "b", and spaces
        // after it are kept as indentation. A trailing line feed adds no extra line.
        if (s < end && *s == '\n') {
            ++s;
        } else {
            while (s < end && *s == ' ') ++s;  // the wrapped line's break
        }
    }
    // Empty text still counts as one line, so it takes up one line height.
    if (lines.empty()) lines.emplace_back();
    return lines;
}

// Holds views, not text: a block must be drawn before the string it was laid out from goes away.
struct TextBlock {
    ImFont* font;
    float size;
    std::vector<std::string_view> lines;
    float line_height;
    float width = 0;
    float height() const { return line_height * static_cast<float>(lines.size()); }
};

// Without `line_height` the face size is used. `FLT_MAX` as the wrap width leaves only the
// explicit line breaks.
TextBlock layout_text(FontFamily family, float size, std::string_view text, float wrap_width,
                      std::optional<float> line_height = std::nullopt) {
    TextBlock b{theme::font_for(family, size), size, {}, line_height.value_or(size)};
    b.lines = wrap_lines(b.font, size, text, wrap_width);
    // An empty line has no text pointer at all; the toolkit would take that for a C string.
    for (std::string_view l : b.lines)
        if (!l.empty())
            b.width = std::max(b.width, b.font->CalcTextSizeA(size, FLT_MAX, 0.0f, l.data(), l.data() + l.size()).x);
    return b;
}

// Paints at an absolute position and leaves the layout cursor alone. A 20-point face in a 28-point
// line starts 4 points down.
void draw_block(const TextBlock& b, Colour colour, ImVec2 at) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // Lines taller than the face are centred in their line height.
    float y = at.y + (b.line_height - b.size) * 0.5f;
    for (std::string_view l : b.lines) {
        if (!l.empty()) dl->AddText(b.font, b.size, ImVec2(at.x, y), colour.u32(), l.data(), l.data() + l.size());
        y += b.line_height;
    }
}

// A wrapping label at the layout cursor.
void label(FontFamily family, float size, Colour colour, std::string_view text,
           std::optional<float> line_height = std::nullopt) {
    const TextBlock b = layout_text(family, size, text, ImGui::GetContentRegionAvail().x, line_height);
    // Read before `ItemSize`, which moves the cursor below the block.
    const ImVec2 p = ImGui::GetCursorScreenPos();
    ImGui::ItemSize(ImVec2(b.width, b.height()));
    draw_block(b, colour, p);
}

// Moves the cursor without submitting an item, so no item spacing is added on top. The maximum is
// raised too, so that the gap counts towards the content size.
void add_space(float px) {
    ImGuiWindow* w = ImGui::GetCurrentWindow();
    w->DC.CursorPos.y += px;
    w->DC.CursorMaxPos.y = std::max(w->DC.CursorMaxPos.y, w->DC.CursorPos.y);
}

bool blank(std::string_view text) { return trim(text).empty(); }

// The bottom of the panel's contents, inside its margin (the window's own layout bottom follows the
// last frame's contents and may lie below).
float contents_bottom() {
    const ImGuiWindow* window = ImGui::GetCurrentWindow();
    return window->InnerRect.Max.y - window->WindowPadding.y;
}

}  // namespace

std::vector<std::string> history_lines(const OverlayFrame& frame) {
    std::vector<std::string> out;
    // Starting at 1 leaves out the newest entry and also covers an empty history. A speaker "A"
    // with text "b" gives "[A] b".
    for (std::size_t i = 1; i < frame.history.size(); ++i) {
        const HistoryEntry& e = frame.history[i];
        out.push_back(e.speaker ? "[" + *e.speaker + "] " + e.translated_vi : e.translated_vi);
    }
    return out;
}

HistoryFit fit_history_lines(const std::vector<std::string>& lines, float width, float room) {
    const float spacing = ImGui::GetStyle().ItemSpacing.y;
    const float limit = std::min(room, kHistoryListMax);
    HistoryFit fit;
    for (const std::string& line : lines) {
        const float h = layout_text(FontFamily::proportional, kHistoryLineSize, line, width).height();
        const float next = fit.shown == 0 ? h : fit.height + spacing + h;
        // Stops at the first line that does not fit, even if a shorter one follows, so the result
        // is a run from the start, as `draw_history_entries` expects. Negative room gives zero.
        if (next > limit) break;
        fit.height = next;
        ++fit.shown;
    }
    return fit;
}

void draw_history_entries(const OverlayFrame& frame, std::size_t shown) {
    // Kept in a local because each label draws from views into these strings.
    const std::vector<std::string> lines = history_lines(frame);
    for (std::size_t i = 0; i < std::min(shown, lines.size()); ++i)
        label(FontFamily::proportional, kHistoryLineSize, kHistoryText, lines[i]);
}

void draw_overlay_history(const OverlayFrame& frame, std::size_t shown) {
    label(FontFamily::bold, kHistoryHeadingSize, kGold, kHistoryHeading);
    draw_history_entries(frame, shown);
}

void draw_overlay_hint() {
    const TextBlock b = layout_text(FontFamily::proportional, kHintSize, kKeyHint, FLT_MAX);
    const ImRect work = ImGui::GetCurrentWindow()->WorkRect;
    // Right-aligned at the panel's bottom. In a narrow window the text starts at the cursor and
    // runs over on the right instead of the left. No item is submitted, so the layout does not
    // change.
    const ImVec2 p(std::max(work.Max.x - b.width, ImGui::GetCursorScreenPos().x), contents_bottom() - b.height());
    draw_block(b, kMist, p);
}

namespace {

// The history block under the lines above it: as many entries as fit whole between them and the
// panel's bottom (above the key hint when it shows), none of it cut off; with no entry that fits,
// no block.
void draw_history_block(const OverlayFrame& frame) {
    constexpr float kGap = 8.0f, kMarginX = 10.0f, kMarginY = 6.0f;
    const float spacing = ImGui::GetStyle().ItemSpacing.y;
    float bottom = contents_bottom();
    // Reserves the height that `draw_overlay_hint` will use, plus one spacing; both measure the
    // same text in the same way.
    if (!frame.click_through)
        bottom -= layout_text(FontFamily::proportional, kHintSize, kKeyHint, FLT_MAX).height() + spacing;
    const float width = ImGui::GetContentRegionAvail().x;
    const float heading = layout_text(FontFamily::bold, kHistoryHeadingSize, kHistoryHeading, width - 2 * kMarginX).height();
    // The frame lies on whole pixels, so that its 1-point edges are crisp: its top and bottom move
    // down to the next pixel row (one pixel of room is kept for the bottom's move).
    const float top = std::ceil(ImGui::GetCursorScreenPos().y + kGap);
    // With bottom 200.6, top 100, heading 11.5 and spacing 4 this is 200 - 1 - 100 - 12 - 11.5 - 4
    // = 71.5, which the fit then caps at 64. It may be negative in a small window.
    const float room = std::floor(bottom) - 1 - top - 2 * kMarginY - heading - spacing;
    const HistoryFit fit = fit_history_lines(history_lines(frame), width - 2 * kMarginX, room);
    if (fit.shown == 0) return;

    // The frame is painted beneath the block once its size is known.
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // The text goes to channel 1 and the fill to channel 0; merging puts channel 0 first, so the
    // fill lies under text that was submitted before it.
    ImDrawListSplitter splitter;
    splitter.Split(dl, 2);
    splitter.SetCurrentChannel(dl, 1);
    const ImVec2 p0(ImGui::GetCursorScreenPos().x, top);
    // Set before the group begins, since a group takes its left edge from the cursor and each
    // label then starts there.
    ImGui::SetCursorScreenPos(ImVec2(p0.x + kMarginX, p0.y + kMarginY));
    ImGui::BeginGroup();
    ImGui::PushItemWidth(width - 2 * kMarginX);
    ImGuiWindow* w = ImGui::GetCurrentWindow();
    const float saved_max = w->WorkRect.Max.x;
    w->WorkRect.Max.x = p0.x + width - kMarginX;
    draw_overlay_history(frame, fit.shown);
    w->WorkRect.Max.x = saved_max;
    ImGui::PopItemWidth();
    ImGui::EndGroup();
    // The group's rectangle covers the heading and entries as laid out, so the frame's height
    // follows the real contents while its width stays fixed.
    const ImVec2 inner_max = ImGui::GetItemRectMax();
    const ImVec2 p1(p0.x + width, std::ceil(inner_max.y + kMarginY));
    splitter.SetCurrentChannel(dl, 0);
    dl->AddRectFilled(p0, p1, kHistoryFill.u32());
    // The toolkit puts a 1-point outline half a pixel inside the rectangle: on its edge rows.
    dl->AddRect(p0, p1, kHistoryStroke.u32(), 0.0f, 0, 1.0f);
    splitter.Merge(dl);
    // Returns to the frame's corner and submits its full size as one item, so the layout counts
    // the margins as well as the text.
    ImGui::SetCursorScreenPos(p0);
    ImGui::Dummy(ImVec2(width, p1.y - p0.y));
}

}  // namespace

void draw_overlay_contents(const OverlayFrame& frame, std::uint32_t text_rgb) {
    // Unpacks 0xRRGGBB: 0xE1DFE4 gives 225, 223, 228. The casts drop the higher bits.
    const Colour text{static_cast<std::uint8_t>(text_rgb >> 16), static_cast<std::uint8_t>(text_rgb >> 8),
                      static_cast<std::uint8_t>(text_rgb), 255};
    if (frame.speaker && !blank(*frame.speaker)) {
        label(FontFamily::serif, 15.5f, kGold, *frame.speaker);
        add_space(2.0f);
    }
    const float size = std::clamp(frame.font.overlay_font_size, 14.0f, 34.0f);
    const float line = std::clamp(frame.font.overlay_line_height, 1.1f, 1.8f) * size;
    label(FontFamily::proportional, size, text, frame.translated_vi, line);
    if (frame.show_source_text && !blank(frame.source_en)) {
        add_space(6.0f);
        // The joined string is a temporary that lives until `label` returns, by which time its
        // text has been drawn.
        label(FontFamily::proportional, 12.5f, kMist, "EN: " + frame.source_en);
    }
    // Two entries are needed because the list leaves out the newest one.
    if (frame.show_history && frame.history.size() >= 2) draw_history_block(frame);
    if (!frame.click_through) draw_overlay_hint();
}

void draw_overlay(const OverlayFrame& frame) {
    const config::FontConfig defaults;
    // A colour that cannot be parsed falls back to the configuration's default, and the literal is
    // used if that fails too.
    const config::Rgb bg = config::parse_hex_color(frame.font.overlay_bg_hex,
                                                   config::parse_hex_color(defaults.overlay_bg_hex, {6, 9, 22}));
    const config::Rgb fg = config::parse_hex_color(frame.font.overlay_text_hex,
                                                   config::parse_hex_color(defaults.overlay_text_hex, {225, 223, 228}));
    const ImVec2 size = ImGui::GetIO().DisplaySize;
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(size);
    // The padding is the panel's margin, and `contents_bottom` reads it back from the window. The
    // three style variables and one colour pushed here must match the pops at the end.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(18, 12));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, from_rgb(bg).u32());
    ImGui::Begin("##overlay", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoScrollWithMouse);
    // The border lies in the window padding, outside the contents' clip rectangle.
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // `false` replaces the current clip rectangle instead of intersecting with it; otherwise the
    // edges in the padding would be cut away.
    dl->PushClipRect(ImVec2(0, 0), size, false);
    constexpr float b = 1.5f;
    dl->AddRectFilled(ImVec2(0, 0), ImVec2(size.x, b), kGold.u32());
    dl->AddRectFilled(ImVec2(0, size.y - b), ImVec2(size.x, size.y), kGold.u32());
    // The side strips run only between the top and bottom ones, so no corner is painted twice: at
    // a height of 100 they span 1.5 to 98.5.
    dl->AddRectFilled(ImVec2(0, b), ImVec2(b, size.y - b), kGold.u32());
    dl->AddRectFilled(ImVec2(size.x - b, b), ImVec2(size.x, size.y - b), kGold.u32());
    dl->PopClipRect();
    draw_overlay_contents(frame, (std::uint32_t{fg.r} << 16) | (std::uint32_t{fg.g} << 8) | fg.b);
    ImGui::End();
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(3);
}

}  // namespace qv::overlay_window
