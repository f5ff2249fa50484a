// A pixel image as the screen and OCR facilities exchange it: 8-bit BGRA, 4 bytes a pixel, rows
// from the top, no padding between rows.
#pragma once

#include <cstdint>
#include <vector>

namespace qv::platform {

struct BgraImage {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint8_t> bytes;  // width * height * 4
};

}  // namespace qv::platform
