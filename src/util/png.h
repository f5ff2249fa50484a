// Writing 8-bit RGBA images as PNG files (debug images of the overlay engine).
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "util/error.h"

namespace qv {

// Writes `rgba` (4 bytes a pixel, rows from the top) as a PNG file; the buffer must hold
// width x height pixels.
Status write_png_rgba(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height,
                      std::span<const std::uint8_t> rgba);

}  // namespace qv
