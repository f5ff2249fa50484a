// The brand picture held in the executable, decoded for window icons and the brand strip.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace qv::ui::widgets {

extern const unsigned char kBrandImageWebp[];
extern const std::size_t kBrandImageWebpSize;

// Straight-alpha RGBA8 pixels, rows top-down.
struct RgbaImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
};

// Decodes WebP bytes to RGBA; none when they do not decode.
std::optional<RgbaImage> decode_webp(const std::uint8_t* data, std::size_t size);

// The built-in 128 × 128 brand picture as RGBA, or none when it does not decode.
std::optional<RgbaImage> decode_brand_image();

}  // namespace qv::ui::widgets
