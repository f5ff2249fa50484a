// The image steps before recognition, the same on every system: the size an image is recognised
// at, the linear resize to it and the byte order the recognizers take.
#pragma once

#include <cstdint>
#include <optional>

#include "overlay/capture/rgba_image.h"
#include "platform/image.h"

namespace qv::ocr {

struct ImageSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const ImageSize&) const = default;
};

// The size an image of width x height is recognised at under the limit `max_dimension`: doubled
// when under 240 high and the double fits, shrunk to the limit when larger, else unchanged.
ImageSize ocr_input_size(std::uint32_t width, std::uint32_t height, std::uint32_t max_dimension);

// The recognizer's limit: the system's (at least 256), else 2600.
std::uint32_t effective_max_dimension(std::optional<std::uint32_t> system_limit);

// The image resized with a linear (triangle) filter, every channel alike, alpha included.
capture::RgbaImage resize_linear(const capture::RgbaImage& image, ImageSize size);

// The same pixels in B, G, R, A order.
platform::BgraImage to_bgra(const capture::RgbaImage& image);

}  // namespace qv::ocr
