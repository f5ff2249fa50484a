/*
 * Checks the arithmetic that turns shares of a capture target into pixel rectangles for the scan
 * region and the subtitle box, the rounding of out-of-range numbers, and the fingerprint that
 * tells whether a picture has changed. Each case gives plain numbers to a free function and
 * compares the result with literal values, so the clamps and minimum sizes are fixed here to the
 * pixel. Two small helpers build grey RGBA buffers for the fingerprint cases.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "overlay/engine/geometry.h"

namespace qv::engine {
namespace {

const ScreenRect kTarget{0, 0, 1920, 1080};
const ScreenSize kScreen{1920, 1080};
const config::RoiRect kDialogue{0.14f, 0.68f, 0.72f, 0.27f};

// Starts from the default configuration and changes only the anchor and the two shares. On the
// 1920 x 1080 target the shares 0.8 and 0.12 give 1536 x 130 pixels, as 0.12 * 1080 = 129.6.
config::OverlayConfig subtitle(config::SubtitleAnchor anchor, float w = 0.8f, float h = 0.12f) {
    config::OverlayConfig o = config::default_overlay_config();
    o.anchor = anchor;
    o.subtitle_width_pct = w;
    o.subtitle_height_pct = h;
    return o;
}

TEST(GeometryTest, ScanRegionInPixelsWithItsClamps) {
    // 0.14 * 1920 = 268.8 and 0.68 * 1080 = 734.4 round to 269 and 734; 1382.4 and 291.6 give the
    // size 1382 x 292.
    EXPECT_EQ(roi_rect_px(kTarget, kDialogue, kScreen), (ScreenRect{269, 734, 1382, 292}));
    // Beyond the screen's right edge: pressed back to SW - 16, width 16.
    EXPECT_EQ(roi_rect_px(kTarget, {1.5f, 0.0f, 0.5f, 0.5f}, kScreen), (ScreenRect{1904, 0, 16, 540}));
    // A window on a second monitor to the right is pressed back against the primary's edge.
    EXPECT_EQ(roi_rect_px({1920, 0, 1920, 1080}, kDialogue, kScreen).x, 1904);
    // Tiny shares are raised to 32 x 24; a tiny screen counts as 640 x 480.
    EXPECT_EQ(roi_rect_px({0, 0, 100, 100}, {0.0f, 0.0f, 0.01f, 0.01f}, {10, 10}), (ScreenRect{0, 0, 32, 24}));
    // -500 + 0.14 * 100 = -486 lies left of the screen and is raised to 0.
    EXPECT_EQ(roi_rect_px({-500, -500, 100, 100}, kDialogue, kScreen).x, 0);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // NaN shares come out as 0 pixels, and the size is then raised to its minimum.
    EXPECT_EQ(roi_rect_px(kTarget, {nan, nan, nan, nan}, kScreen), (ScreenRect{0, 0, 32, 24}));
}

TEST(GeometryTest, SubtitleBoxPerAnchor) {
    using A = config::SubtitleAnchor;
    // Centred, (1920 - 1536) / 2 = 192, and ending 8 pixels above the scan region: 734 - 8 - 130 =
    // 596.
    EXPECT_EQ(subtitle_rect_px(kTarget, kDialogue, subtitle(A::above_dialogue), kScreen), (ScreenRect{192, 596, 1536, 130}));
    // A margin of 32 pixels stays free at the bottom: 1080 - 32 - 130 = 918.
    EXPECT_EQ(subtitle_rect_px(kTarget, kDialogue, subtitle(A::screen_bottom), kScreen), (ScreenRect{192, 918, 1536, 130}));
    EXPECT_EQ(subtitle_rect_px(kTarget, kDialogue, subtitle(A::screen_top), kScreen), (ScreenRect{192, 32, 1536, 130}));
    EXPECT_EQ(subtitle_rect_px(kTarget, kDialogue, subtitle(A::over_roi), kScreen), (ScreenRect{269, 734, 1382, 292}));
    EXPECT_FALSE(subtitle_rect_px(kTarget, kDialogue, subtitle(A::free), kScreen));
    // Scan region near the top: the box goes to T.y + m.
    EXPECT_EQ(subtitle_rect_px({0, 100, 1920, 1080}, {0.0f, 0.02f, 1.0f, 0.2f}, subtitle(A::above_dialogue), kScreen)->y,
              100 + 32);
}

TEST(GeometryTest, SubtitleBoxSharesAreClamped) {
    using A = config::SubtitleAnchor;
    const ScreenRect t{10, 20, 1000, 600};
    // 0.01 * 600 is only 6 pixels; the height never falls below 96.
    EXPECT_EQ(subtitle_rect_px(t, kDialogue, subtitle(A::screen_top, 0.8f, 0.01f), kScreen)->height, 96);
    EXPECT_EQ(subtitle_rect_px(t, kDialogue, subtitle(A::screen_top, 1.5f, 0.2f), kScreen)->width, 1000);
    // A width share of 0.05 is raised to 0.2, which is 200 of 1000 pixels; centring then adds
    // (1000 - 200) / 2 = 400 to the target's x.
    auto fifth = subtitle_rect_px(t, kDialogue, subtitle(A::screen_top, 0.05f, 0.2f), kScreen);
    EXPECT_EQ(fifth->width, 200);
    EXPECT_EQ(fifth->x, 10 + 400);
    // The height share stops at one half: 300 of 600 pixels.
    EXPECT_EQ(subtitle_rect_px(t, kDialogue, subtitle(A::screen_top, 0.8f, 0.9f), kScreen)->height, 300);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // NaN is not raised to the smallest share but ends as 0 pixels; the width has no pixel minimum
    // and stays 0, while the height is lifted to 96.
    auto odd = subtitle_rect_px(t, kDialogue, subtitle(A::screen_top, nan, nan), kScreen);
    EXPECT_EQ(odd->width, 0);
    EXPECT_EQ(odd->height, 96);
}

TEST(GeometryTest, RoundingIsHalfAwayFromZeroAndSaturates) {
    // Rounding halves to the even number would give 2 and -2 here.
    EXPECT_EQ(round_to_i32(2.5), 3);
    EXPECT_EQ(round_to_i32(-2.5), -3);
    // Casting a double that is out of range, or NaN, to an integer is undefined behaviour in C++,
    // so these values have to be caught before the cast.
    EXPECT_EQ(round_to_i32(1e20), std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(round_to_i32(-1e20), std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(round_to_i32(std::nan("")), 0);
}

std::vector<std::uint8_t> image(std::uint32_t w, std::uint32_t h, std::uint8_t grey) {
    return std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4, grey);
}

// Leaves alpha as it was. The caller keeps x below w and y below the height, as nothing is checked
// here.
void set_pixel(std::vector<std::uint8_t>& img, std::uint32_t w, std::uint32_t x, std::uint32_t y, std::uint8_t grey) {
    const std::size_t at = 4 * (static_cast<std::size_t>(w) * y + x);
    img[at] = img[at + 1] = img[at + 2] = grey;
}

TEST(GeometryTest, FingerprintSamplesAGrid) {
    EXPECT_EQ(frame_fingerprint({}, 0, 0), 0u);
    EXPECT_EQ(frame_fingerprint({}, 10, 0), 0u);
    auto short_buffer = image(10, 10, 0);
    // 10 x 10 pixels need 400 bytes; with only 10 the result is 0 instead of a read past the end.
    EXPECT_EQ(frame_fingerprint(std::span(short_buffer).first(10), 10, 10), 0u);

    // One black pixel: FNV-1a of a single 0 value.
    auto one = image(1, 1, 0);
    // FNV-1a xors the value in and then multiplies by the prime. Xor with 0 changes nothing, which
    // leaves the start value times the prime, modulo 2^64.
    EXPECT_EQ(frame_fingerprint(one, 1, 1), 0xcbf29ce484222325ull * 0x100000001b3ull);

    // 100 wide: columns 0, 6, ..., 96 are sampled; 8 rows high: every row.
    auto base = image(100, 8, 0);
    const std::uint64_t f0 = frame_fingerprint(base, 100, 8);
    auto between = base;
    set_pixel(between, 100, 5, 3, 255);
    EXPECT_EQ(frame_fingerprint(between, 100, 8), f0);
    auto sampled = base;
    set_pixel(sampled, 100, 96, 7, 255);
    EXPECT_NE(frame_fingerprint(sampled, 100, 8), f0);
    // A change smaller than one step of (3R + 6G + B) / 160 is not seen; alpha never is.
    auto small = base;
    // Grey 15 weighs (3 + 6 + 1) * 15 = 150, still level 0 after the division by 160; grey 16
    // would reach level 1.
    set_pixel(small, 100, 6, 0, 15);
    EXPECT_EQ(frame_fingerprint(small, 100, 8), f0);
    auto alpha = base;
    alpha[3] = 7;
    EXPECT_EQ(frame_fingerprint(alpha, 100, 8), f0);

    // 10 wide samples every column.
    auto narrow = image(10, 4, 0);
    const std::uint64_t n0 = frame_fingerprint(narrow, 10, 4);
    set_pixel(narrow, 10, 9, 3, 255);
    EXPECT_NE(frame_fingerprint(narrow, 10, 4), n0);
}

}  // namespace
}  // namespace qv::engine
