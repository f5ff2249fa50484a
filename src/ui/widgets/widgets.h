// The widget kit the pages draw with: text helpers in the "bold" and "serif" families, six kinds
// of buttons, frames that hold the caller's contents, status cards, badges and check glyphs, the
// step track, the dark header's chips and arrows, gold ornaments, the page header and the brand
// logo. Every call works on the current GUI context and window: it reserves exactly its size in
// the layout, reads the interaction of the last input, paints and returns.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/theme/theme.h"

struct ImDrawList;
struct ImVec2;

namespace qv::ui::widgets {

using theme::Colour;
using theme::FontFamily;
using theme::TextStyle;

// The state of one check (readiness row, status card, step).
enum class CheckState : std::uint8_t { Done = 0, Warning = 1, Failed = 2, Waiting = 3, Running = 4 };

struct TrackStep {
    std::string title;
    std::string detail;
    CheckState state = CheckState::Waiting;
};

enum class ChipKind : std::uint8_t { Completed = 0, Current = 1, Upcoming = 2 };

struct Rect {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    float width() const { return x1 - x0; }
    float height() const { return y1 - y0; }
    float cx() const { return (x0 + x1) * 0.5f; }
    float cy() const { return (y0 + y1) * 0.5f; }
};

// The interaction of one widget in this frame.
struct Response {
    Rect rect;
    bool hovered = false;
    bool held = false;     // the pointer is held down on it
    bool clicked = false;  // released on it in this frame
};

// A label's text with an optional size and colour of its own (the body size and ink otherwise).
struct RichText {
    RichText(std::string t = {}, FontFamily f = FontFamily::proportional) : text(std::move(t)), family(f) {}

    std::string text;
    FontFamily family = FontFamily::proportional;
    std::optional<float> size;
    std::optional<Colour> colour;

    RichText& sized(float s) { size = s; return *this; }
    RichText& coloured(Colour c) { colour = c; return *this; }
};

// Text helpers.
RichText bold_text(std::string text);                               // "bold", no size or colour
RichText serif_text(std::string text, float size, Colour colour);  // "serif" at that size and colour
RichText serif_ink_text(std::string text, float size);             // serif_text in ink
Response label(const RichText& text);                              // a label, one line per "\n"
// A label on a row of toolkit fields (text fields, sliders, combo boxes): its text stands on their
// text line, a frame's inner padding below the row's top.
Response field_label(const RichText& text);
void show_section_label(std::string_view text);                    // "bold" 12 umber, then 2 px

// Moves the layout down by `px` beyond the usual item spacing.
void add_space(float px);

// Toolkit text fields in the text-field fill (field grey), `id` hidden: a single-line text with a
// hint shown while it is empty (characters masked for a password), and a number field. True when
// an edit changed the value in this frame.
bool text_input(std::string_view id, std::string& text, std::string_view hint = {}, bool password = false);
bool number_input(std::string_view id, float& value, const char* format);

// Buttons.
Response primary_button(std::string_view text, bool enabled = true);    // navy, cream label, ≥ 110 × 32
Response secondary_button(std::string_view text, bool enabled = true);  // window grey, navy label, ≥ 96 × 32
Response tab_button(std::string_view text, bool selected);              // (text + 30) × 40
Response nav_button(std::string_view text, bool selected, bool enabled);  // (text + 8) × 46
Response header_chip(unsigned number, std::string_view text, ChipKind kind);  // (text + 42) × 46
Response medallion_button(std::string_view text, Colour dot);           // (text + 76) × 44

// Frames around the caller's contents; each returns the whole frame's response.
using Contents = std::function<void()>;
Response show_accent_card(const Contents& contents);
void show_status_card(CheckState state, std::string_view title, std::string_view detail);
// True when its (enabled) button was clicked in this frame.
bool show_status_card_with_action(CheckState state, std::string_view title, std::string_view detail,
                                  std::string_view button_text, bool enabled);
Response show_choice_plate(bool selected, bool hovered, const Contents& contents);
Response show_drop_zone_frame(bool active, const Contents& contents);
Response show_bracket_card(const Contents& contents);
Response show_status_pill(std::string_view text, Colour tone, Colour tint);

// Status and ornament painters.
void paint_check_glyph(ImDrawList* painter, ImVec2 centre, float s, CheckState state);
Response paint_check_badge(CheckState state, float size);
Response show_step_track(const std::vector<TrackStep>& steps);
void paint_corner_brackets(ImDrawList* painter, Rect r, Colour colour, float length);
void paint_corner_ornaments(ImDrawList* painter, Rect r);
Response paint_arrow(bool active);
void paint_centered_text(ImDrawList* painter, ImVec2 point, std::string_view text, TextStyle font, Colour colour);

// Title in "serif" 30, optional subtitle at the row's right end, a navy rule, 14 px of space.
void show_page_header(std::string_view title, std::optional<std::string_view> subtitle = std::nullopt);

// The brand picture as the texture "qv-brand-logo" of the current context (128 × 128), or none
// when it does not decode. The texture lives as long as the context.
std::optional<void*> load_brand_logo();

}  // namespace qv::ui::widgets
