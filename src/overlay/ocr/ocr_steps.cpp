/*
 * Prepares a captured image for text recognition: settles the largest allowed side, picks a target
 * size from it, resamples the RGBA pixels and reorders them to BGRA. Each step is a function of
 * its arguments alone, and the image steps return new images and leave their input untouched.
 */
#include "overlay/ocr/ocr_steps.h"

#include <stb_image_resize.h>

#include <algorithm>
#include <limits>
#include <utility>

namespace qv::ocr {

namespace {

constexpr std::uint32_t kDefaultMaxDimension = 2600;
constexpr std::uint32_t kLowestMaxDimension = 256;
constexpr std::uint32_t kSmallCropHeight = 240;

// f truncated to an unsigned 32-bit value, saturating at both ends (NaN gives 0).
std::uint32_t saturating_u32(float f) {
    // The negated comparison also catches NaN, for which every ordering test is false.
    if (!(f > 0.0f)) return 0;
    // This bound is 2^32, exact as a float; converting a value that large would be undefined
    // behaviour.
    if (f >= 4294967296.0f) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(f);
}

}  // namespace

std::uint32_t effective_max_dimension(std::optional<std::uint32_t> system_limit) {
    if (!system_limit) return kDefaultMaxDimension;
    return std::max(*system_limit, kLowestMaxDimension);
}

ImageSize ocr_input_size(std::uint32_t w, std::uint32_t h, std::uint32_t m) {
    // Widened to 64 bits so that doubling cannot wrap. With m = 2600, an 800x100 crop becomes
    // 1600x200, while 2000x100 stays as it is because 4000 exceeds the limit.
    const std::uint64_t w2 = std::uint64_t{w} * 2, h2 = std::uint64_t{h} * 2;
    if (h < kSmallCropHeight && w2 <= m && h2 <= m)
        return {static_cast<std::uint32_t>(w2), static_cast<std::uint32_t>(h2)};
    if (w > m || h > m) {
        // One factor from the longer side keeps the proportions: 5200x1000 at 2600 gives 2600x500.
        // The floor of 1 stops a thin side from vanishing, as 10000x2 would otherwise truncate
        // 0.52 to 0.
        const float s = static_cast<float>(m) / static_cast<float>(std::max(w, h));
        return {std::max<std::uint32_t>(1, saturating_u32(static_cast<float>(w) * s)),
                std::max<std::uint32_t>(1, saturating_u32(static_cast<float>(h) * s))};
    }
    return {w, h};
}

capture::RgbaImage resize_linear(const capture::RgbaImage& image, ImageSize size) {
    if (size.width == image.width && size.height == image.height) return image;
    capture::RgbaImage out;
    out.width = size.width;
    out.height = size.height;
    out.pixels.resize(std::size_t{size.width} * size.height * 4);
    // Strides of 0 mean tightly packed rows. Alpha is filtered like the other three channels, and
    // values are interpolated without sRGB conversion.
    stbir_resize_uint8_generic(image.pixels.data(), static_cast<int>(image.width), static_cast<int>(image.height), 0,
                               out.pixels.data(), static_cast<int>(size.width), static_cast<int>(size.height), 0, 4,
                               STBIR_ALPHA_CHANNEL_NONE, 0, STBIR_EDGE_CLAMP, STBIR_FILTER_TRIANGLE,
                               STBIR_COLORSPACE_LINEAR, nullptr);
    return out;
}

platform::BgraImage to_bgra(const capture::RgbaImage& image) {
    platform::BgraImage out;
    out.width = static_cast<std::int32_t>(image.width);
    out.height = static_cast<std::int32_t>(image.height);
    out.bytes = image.pixels;
    for (std::size_t i = 0; i + 3 < out.bytes.size(); i += 4) std::swap(out.bytes[i], out.bytes[i + 2]);
    return out;
}

}  // namespace qv::ocr
