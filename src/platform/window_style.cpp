// The part of window control that is the same on every system.
#include "platform/window_style.h"

namespace qv::platform {

std::vector<ScreenRect> rects_without_key(const std::uint8_t* rgba, int width, int height, std::uint32_t key_rgb) {
    std::vector<ScreenRect> out;
    if (!rgba || width <= 0 || height <= 0) return out;
    const std::uint8_t kr = static_cast<std::uint8_t>(key_rgb >> 16), kg = static_cast<std::uint8_t>(key_rgb >> 8),
                       kb = static_cast<std::uint8_t>(key_rgb);
    // Rectangles still growing downwards: those whose run was on the row above.
    std::vector<std::size_t> open, next_open;
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* row = rgba + static_cast<std::size_t>(y) * width * 4;
        next_open.clear();
        std::size_t o = 0;
        for (int x = 0; x < width;) {
            auto is_key = [&](int i) { return row[i * 4] == kr && row[i * 4 + 1] == kg && row[i * 4 + 2] == kb; };
            if (is_key(x)) {
                ++x;
                continue;
            }
            const int x0 = x;
            while (x < width && !is_key(x)) ++x;
            // Extend the rectangle above when it has exactly this run (the runs come in order).
            while (o < open.size() && out[open[o]].x < x0) ++o;
            if (o < open.size() && out[open[o]].x == x0 && out[open[o]].width == x - x0) {
                ++out[open[o]].height;
                next_open.push_back(open[o]);
                ++o;
            } else {
                out.push_back({x0, y, x - x0, 1});
                next_open.push_back(out.size() - 1);
            }
        }
        open.swap(next_open);
    }
    return out;
}

}  // namespace qv::platform
