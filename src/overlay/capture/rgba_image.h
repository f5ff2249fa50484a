// The image of a captured scan region and of the OCR input: 8-bit RGBA, 4 bytes a pixel, rows
// from the top.
#pragma once

#include <cstdint>
#include <vector>

namespace qv::capture {

struct RgbaImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;  // width * height * 4

    bool operator==(const RgbaImage&) const = default;
};

}  // namespace qv::capture
