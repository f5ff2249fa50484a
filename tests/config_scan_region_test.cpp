/*
 * Checks two small conversions of user settings that must give a usable result for odd input: the
 * scan region as fractions of the client area, and a colour written as hex digits. A bad region is
 * pulled into range number by number, while a bad colour text is replaced as a whole by the
 * fallback.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "config/scan_region.h"

namespace qv::config {
namespace {

// The comparison allows a few rounding steps, because clamped values come from float arithmetic:
// 1.0f - 0.9f is three steps away from 0.1f.
void expect_rect(const RoiRect& r, float x, float y, float w, float h) {
    EXPECT_FLOAT_EQ(r.x, x);
    EXPECT_FLOAT_EQ(r.y, y);
    EXPECT_FLOAT_EQ(r.w, w);
    EXPECT_FLOAT_EQ(r.h, h);
}

TEST(ResolveRoiRectTest, PresetsAreFixedAndCustomIsClampedInsideTheClientArea) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // These values would spoil any result they entered, so correct presets show that the custom
    // numbers are ignored there.
    const std::array<float, 4> odd{nan, -inf, 7.0f, -3.0f};
    expect_rect(resolve_roi_rect(RoiPreset::dialogue_bottom, odd), 0.14f, 0.68f, 0.72f, 0.27f);
    expect_rect(resolve_roi_rect(RoiPreset::subtitle_compact, odd), 0.20f, 0.76f, 0.60f, 0.20f);
    expect_rect(resolve_roi_rect(RoiPreset::full_window, odd), 0.0f, 0.0f, 1.0f, 1.0f);

    // The position is kept and the size is cut to what remains: 1 - 0.9 = 0.1.
    expect_rect(resolve_roi_rect(RoiPreset::custom, {0.9f, 0.9f, 0.5f, 0.5f}), 0.9f, 0.9f, 0.1f, 0.1f);
    // The smallest size is 0.05, so x = 0.99 moves back to 0.95 to leave room for it.
    expect_rect(resolve_roi_rect(RoiPreset::custom, {0.99f, -0.2f, 0.01f, 2.0f}), 0.95f, 0.0f, 0.05f, 1.0f);
    // NaN falls to the lower limit of its field: 0 for a position, 0.05 for a size.
    expect_rect(resolve_roi_rect(RoiPreset::custom, {nan, 0.5f, 0.5f, nan}), 0.0f, 0.5f, 0.5f, 0.05f);
    expect_rect(resolve_roi_rect(RoiPreset::custom, {inf, -inf, inf, -inf}), 0.95f, 0.0f, 0.05f, 0.05f);
    expect_rect(resolve_roi_rect(RoiPreset::custom, {0.14f, 0.68f, 0.72f, 0.27f}), 0.14f, 0.68f, 0.72f, 0.27f);
}

TEST(ParseHexColorTest, ReadsSixHexDigitsAndOtherwiseGivesTheFallback) {
    const Rgb fallback{6, 9, 22};
    const Rgb want{225, 223, 228};
    // Surrounding white space is trimmed, including the non-breaking and the ideographic space,
    // and more than one # may lead.
    for (const char* text : {"#E1DFE4", "e1dfe4", " ##E1dfE4\t", "\u00a0#E1DFE4\u3000"})
        EXPECT_EQ(parse_hex_color(text, fallback), want) << text;
    // Each pair of characters is read as one number that may carry a plus sign, so "+F" gives 15.
    // A minus sign, as in "-F0000", is refused.
    EXPECT_EQ(parse_hex_color("+F+F+F", fallback), (Rgb{15, 15, 15}));
    EXPECT_EQ(parse_hex_color("#000000", fallback), (Rgb{0, 0, 0}));
    // "#E1DFÉ" has six bytes after the #, since É takes two in UTF-8, so a length check alone
    // would let it pass.
    for (const char* text : {"#E1DFE", "#E1DFE40", "", "#", "GGHHII", "#E1DFÉ", "E1 DF4", "F+0000", "-F0000"})
        EXPECT_EQ(parse_hex_color(text, fallback), fallback) << text;
}

}  // namespace
}  // namespace qv::config
