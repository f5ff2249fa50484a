// Settings values the overlay works with: the scan rectangle of a region choice and the colour
// of a colour text. Pure; never fail.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "config/app_config.h"

namespace qv::config {

// Left, top, width, height as fractions of the game window's client area.
struct RoiRect {
    float x = 0.0f;
    float y = 0.0f;
    float w = 0.0f;
    float h = 0.0f;

    bool operator==(const RoiRect&) const = default;
};

struct Rgb {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;

    bool operator==(const Rgb&) const = default;
};

// The fixed rectangle of a preset; for `custom` the custom_roi clamped so that it lies inside
// the client area and is at least 5 % wide and high (a NaN takes the lower bound).
RoiRect resolve_roi_rect(RoiPreset preset, const std::array<float, 4>& custom_roi);

// "#RRGGBB" (any number of leading '#', white space around, either case) as a colour; anything
// else gives `fallback`.
Rgb parse_hex_color(std::string_view text, Rgb fallback);

}  // namespace qv::config
