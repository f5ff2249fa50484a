// The look every window shares: the palette, the light visuals with their widget states, spacing
// and interaction settings, and the text styles sized from the font settings.
#pragma once

#include <chrono>
#include <optional>

#include <cstdint>

#include "config/app_config.h"

namespace qv::ui::theme {

// A premultiplied 8-bit sRGB colour.
struct Colour {
    std::uint8_t r = 0, g = 0, b = 0, a = 255;

    constexpr bool operator==(const Colour&) const = default;
    // The same colour in the toolkit's straight-alpha form, chosen so that the rasterizer's
    // premultiplication gives back exactly these components.
    std::uint32_t u32() const;
};

constexpr Colour rgb(std::uint32_t hex) {
    return {static_cast<std::uint8_t>(hex >> 16), static_cast<std::uint8_t>(hex >> 8), static_cast<std::uint8_t>(hex), 255};
}

// Colour × f: all four channels multiplied by f and rounded (premultiplied result).
Colour scaled(Colour c, float f);

namespace palette {
inline constexpr Colour ink = rgb(0x0E0F16);
inline constexpr Colour navy = rgb(0x112283);
inline constexpr Colour cream = rgb(0xF6F2E7);
inline constexpr Colour window_grey = rgb(0xECEEF1);
inline constexpr Colour faint_grey = rgb(0xE5E7EE);
inline constexpr Colour field_grey = rgb(0xD5D7DC);
inline constexpr Colour panel_grey = rgb(0xDFE0E4);
inline constexpr Colour line_grey = rgb(0xC2C5CC);
inline constexpr Colour mid_grey = rgb(0x9EA2AC);
inline constexpr Colour honey = rgb(0xF3E7C6);
inline constexpr Colour gold = rgb(0xB89A5A);
inline constexpr Colour light_gold = rgb(0xECDCB0);
inline constexpr Colour pale_gold = rgb(0xF5ECD4);
inline constexpr Colour medallion_rim = rgb(0xC7AF79);
inline constexpr Colour badge_black = rgb(0x060916);
inline constexpr Colour card_white = rgb(0xF7F8F9);
inline constexpr Colour card_rim = rgb(0xD3D5DA);
inline constexpr Colour plate_selected = rgb(0xF6EED8);
inline constexpr Colour plate_hovered = rgb(0xFBF6E8);
inline constexpr Colour umber = rgb(0x705F3D);
inline constexpr Colour brown = rgb(0x9A4F0E);
inline constexpr Colour red = rgb(0xB3261E);
inline constexpr Colour light_red = rgb(0xF09A92);
inline constexpr Colour green = rgb(0x2C7A4B);
inline constexpr Colour slate = rgb(0x51545D);
inline constexpr Colour body_grey = rgb(0x33363F);
inline constexpr Colour red_tint = rgb(0xF3D9D8);
inline constexpr Colour brown_tint = rgb(0xF2E3D5);
inline constexpr Colour green_tint = rgb(0xDCEBE2);
inline constexpr Colour night = rgb(0x111524);
inline constexpr Colour night_rim = rgb(0x2B3150);
inline constexpr Colour mist = rgb(0xA3A6B8);
inline constexpr Colour silver = rgb(0xE1DFE4);

// The colours with transparency that the widget kit uses (premultiplied).
inline constexpr Colour gold_x045{83, 69, 41, 115};
inline constexpr Colour gold_x035{64, 54, 32, 89};
inline constexpr Colour gold_x05{92, 77, 45, 128};
inline constexpr Colour light_gold_x055{130, 121, 97, 140};
inline constexpr Colour pale_gold_x045{110, 106, 95, 115};
inline constexpr Colour pale_gold_x06{147, 142, 127, 153};
inline constexpr Colour pale_gold_x07{172, 165, 148, 179};
inline constexpr Colour medallion_rim_x055{109, 96, 67, 140};
inline constexpr Colour header_hover_bar{123, 118, 106, 128};  // pale gold × 0.5, truncated
// Navy at alpha 24. Navy's channels above the alpha are no premultiplied colour (they would
// brighten whatever lies beneath), so the tint is navy scaled to that alpha.
inline constexpr Colour info_tint{2, 3, 12, 24};
}  // namespace palette

enum class FontFamily { proportional, bold, serif, monospace };

struct TextStyle {
    FontFamily family = FontFamily::proportional;
    float size = 13.0f;
};

// The text styles of a window; `heading` stays at the toolkit's value.
struct TextStyles {
    TextStyle body{FontFamily::proportional, 13.0f};
    TextStyle button{FontFamily::proportional, 13.0f};
    TextStyle small{FontFamily::proportional, 13.0f};
    TextStyle monospace{FontFamily::monospace, 13.0f};
    TextStyle heading{FontFamily::proportional, 18.0f};
};

// Spacing and interaction settings the toolkit has no field for, kept per GUI context.
struct Interaction {
    float tooltip_delay = 0.5f;      // seconds of hover before a tooltip shows
    bool labels_selectable = true;   // labels never take a text selection in this toolkit
};

// Sets the light palette's widget colours on the current context's style (every window, also the
// overlay and the frame editor, does this at creation).
void light_palette();
// The light palette, the widget states and square corners, then apply_theme_spacing.
void apply_theme();
// Item spacing 8 × 7, button padding 12 × 6, tooltip delay 0.15 s, labels not selectable.
void apply_theme_spacing();
// Body, Button, Small and Monospace from ui_font_size clamped to 12..18.
void apply_text_styles(const config::FontConfig& font);

// The current context's text styles and interaction settings.
const TextStyles& text_styles();
const Interaction& interaction();

// True once the pointer has rested on the last item for the context's tooltip delay.
bool tooltip_ready();
// The time until a tooltip that waits for its delay is due (the window draws a frame then), taken
// once a frame; none when no tooltip waits.
std::optional<std::chrono::milliseconds> take_tooltip_wait();

}  // namespace qv::ui::theme
