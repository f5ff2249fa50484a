/*
 * Turns WebP bytes into RGBA pixels in two steps: the header gives the size, then the pixels are
 * decoded into a buffer of that size.
 */
#include "ui/widgets/brand_image.h"

#include <webp/decode.h>

namespace qv::ui::widgets {

std::optional<RgbaImage> decode_webp(const std::uint8_t* data, std::size_t size) {
    int w = 0, h = 0;
    // Checked before allocating; the cap bounds the buffer at 16384 * 16384 * 4 bytes, 1 GiB.
    if (!data || size == 0 || !WebPGetInfo(data, size, &w, &h) || w <= 0 || h <= 0 || w > 16384 || h > 16384)
        return std::nullopt;
    RgbaImage img;
    img.width = w;
    img.height = h;
    img.rgba.resize(static_cast<std::size_t>(w) * h * 4);
    if (!WebPDecodeRGBAInto(data, size, img.rgba.data(), img.rgba.size(), w * 4)) return std::nullopt;
    return img;
}

std::optional<RgbaImage> decode_brand_image() { return decode_webp(kBrandImageWebp, kBrandImageWebpSize); }

}  // namespace qv::ui::widgets
