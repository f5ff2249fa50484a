/*
 * Turns stored region and colour settings into usable values, replacing bad input instead of
 * reporting an error. resolve_roi_rect returns fixed fractions for the named presets and clamps
 * the custom ones. parse_hex_color trims and decodes its text, or gives back the caller's
 * fallback. Neither keeps any state between calls.
 */
#include "config/scan_region.h"

#include <cmath>
#include <string>

#include "util/unicode.h"

namespace qv::config {
namespace {

// NaN takes the lower bound; infinities clamp like any other value.
float clamp_value(float v, float lo, float hi) {
    // Comparisons with NaN are false, so without this test the line below would return the NaN
    // itself.
    if (std::isnan(v)) return lo;
    return v < lo ? lo : v > hi ? hi : v;
}

std::string_view trim_unicode_space(std::string_view s) {
    std::size_t start = 0;
    while (start < s.size()) {
        std::size_t pos = start;
        char32_t c = unicode::next_scalar(s, pos);
        if (!unicode::is_whitespace(c)) break;
        start = pos;
    }
    s.remove_prefix(start);
    // Trailing: walk forward remembering where the last non-space scalar ended.
    std::size_t end = 0, pos = 0;
    // Spaces between other characters stay, because end moves on past them at the next non-space
    // scalar. Text of spaces alone leaves end at 0 and gives an empty view.
    while (pos < s.size()) {
        char32_t c = unicode::next_scalar(s, pos);
        if (!unicode::is_whitespace(c)) end = pos;
    }
    return s.substr(0, end);
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Two hexadecimal digits, or '+' and one digit.
int hex_pair(char a, char b) {
    int lo = hex_digit(b);
    if (lo < 0) return -1;
    if (a == '+') return lo;
    int hi = hex_digit(a);
    return hi < 0 ? -1 : hi * 16 + lo;
}

}  // namespace

RoiRect resolve_roi_rect(RoiPreset preset, const std::array<float, 4>& custom_roi) {
    switch (preset) {
        case RoiPreset::dialogue_bottom: return {0.14f, 0.68f, 0.72f, 0.27f};
        case RoiPreset::subtitle_compact: return {0.20f, 0.76f, 0.60f, 0.20f};
        case RoiPreset::full_window: return {0.0f, 0.0f, 1.0f, 1.0f};
        case RoiPreset::custom: break;
    }
    RoiRect r;
    r.x = clamp_value(custom_roi[0], 0.0f, 0.95f);
    r.y = clamp_value(custom_roi[1], 0.0f, 0.95f);
    // Needs r.x already clamped: at most 0.95, it leaves room for the 0.05 minimum, so the bounds
    // cannot cross. With x 0.9, a width of 0.72 shrinks to about 0.1.
    r.w = clamp_value(custom_roi[2], 0.05f, 1.0f - r.x);
    r.h = clamp_value(custom_roi[3], 0.05f, 1.0f - r.y);
    return r;
}

Rgb parse_hex_color(std::string_view text, Rgb fallback) {
    std::string_view s = trim_unicode_space(text);
    while (!s.empty() && s.front() == '#') s.remove_prefix(1);
    // Guards the fixed indexes below. " #060916 " passes and gives 6, 9, 22; "060916FF" has eight
    // characters and gives the fallback.
    if (s.size() != 6) return fallback;
    int r = hex_pair(s[0], s[1]), g = hex_pair(s[2], s[3]), b = hex_pair(s[4], s[5]);
    if (r < 0 || g < 0 || b < 0) return fallback;
    return {static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(b)};
}

}  // namespace qv::config
