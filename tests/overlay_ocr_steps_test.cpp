// The image steps before recognition; run on Linux and under wine alike.
#include <gtest/gtest.h>

#include <vector>

#include "overlay/ocr/ocr_steps.h"

namespace qv::ocr {
namespace {

TEST(OcrScale, InputSizeRules) {
    struct Case {
        std::uint32_t w, h, m;
        ImageSize want;
    };
    const std::vector<Case> cases = {
        {800, 200, 2600, {1600, 400}},   // small crop doubled
        {1200, 300, 2600, {1200, 300}},  // 240 high or more: unchanged
        {4000, 1000, 2600, {2600, 650}}, // shrunk to the limit
        {1400, 200, 2600, {1400, 200}},  // doubling would pass the limit, and it fits: unchanged
        {3000, 100, 2600, {2600, 86}},   // too wide: shrunk, never doubled
        {100000, 8, 2600, {2600, 1}},    // a sliver keeps at least one row
        {200, 239, 256, {200, 239}},     // the double (478) does not fit M = 256
        {128, 100, 256, {256, 200}},     // the double just fits M = 256
    };
    for (const Case& c : cases) EXPECT_EQ(ocr_input_size(c.w, c.h, c.m), c.want) << c.w << "x" << c.h;
    EXPECT_EQ(effective_max_dimension(std::nullopt), 2600u);
    EXPECT_EQ(effective_max_dimension(100u), 256u);
    EXPECT_EQ(effective_max_dimension(256u), 256u);
    EXPECT_EQ(effective_max_dimension(4096u), 4096u);
}

TEST(OcrScale, LinearResizeKeepsFlatColoursAndChannelOrder) {
    capture::RgbaImage img{4, 2, {}};
    for (int i = 0; i < 8; ++i) img.pixels.insert(img.pixels.end(), {10, 200, 30, 255});
    auto big = resize_linear(img, {8, 4});
    ASSERT_EQ(big.width, 8u);
    ASSERT_EQ(big.height, 4u);
    ASSERT_EQ(big.pixels.size(), 8u * 4 * 4);
    for (std::size_t i = 0; i < big.pixels.size(); i += 4) {
        EXPECT_EQ(big.pixels[i], 10);
        EXPECT_EQ(big.pixels[i + 1], 200);
        EXPECT_EQ(big.pixels[i + 2], 30);
        EXPECT_EQ(big.pixels[i + 3], 255);
    }
    EXPECT_EQ(resize_linear(img, {4, 2}), img);  // the same size is a plain copy
}

TEST(OcrScale, LinearResizeBlendsNeighboursOnEveryChannel) {
    // A black and a white column, alpha 0 and 255: the halved image is their mean on every
    // channel (alpha blended as a colour, not as a weight); the doubled one keeps its ends and
    // rises in between.
    capture::RgbaImage img{2, 1, {0, 0, 0, 0, 255, 255, 255, 255}};
    auto one = resize_linear(img, {1, 1});
    ASSERT_EQ(one.pixels.size(), 4u);
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(one.pixels[c], 128, 1) << c;

    capture::RgbaImage ramp{2, 1, {0, 0, 0, 0, 200, 100, 40, 255}};
    auto four = resize_linear(ramp, {4, 1});
    ASSERT_EQ(four.pixels.size(), 16u);
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(four.pixels[c], 0) << c;                        // first pixel: the left colour
        EXPECT_EQ(four.pixels[12 + c], ramp.pixels[4 + c]) << c;  // last pixel: the right colour
        EXPECT_LT(four.pixels[4 + c], four.pixels[8 + c]) << c;   // rising in between
    }
}

TEST(OcrScale, BgraSwapsRedAndBlueOnly) {
    capture::RgbaImage img{2, 1, {1, 2, 3, 4, 250, 251, 252, 253}};
    const platform::BgraImage bgra = to_bgra(img);
    EXPECT_EQ(bgra.width, 2);
    EXPECT_EQ(bgra.height, 1);
    EXPECT_EQ(bgra.bytes, (std::vector<std::uint8_t>{3, 2, 1, 4, 252, 251, 250, 253}));
}

}  // namespace
}  // namespace qv::ocr
