/*
 * Turns fractions of the target rectangle into pixel rectangles and hashes a coarse sample of a
 * picture. Sums are made in 64 bits and saturated at the end, so extreme positions do not
 * overflow. The subtitle box builds on the scan region for two of its anchors, so a change to the
 * region's limits also moves those boxes.
 */
#include "overlay/engine/geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qv::engine {

namespace {

std::int32_t saturate(std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                               std::numeric_limits<std::int32_t>::max()));
}

// Share of a length, in the 32-bit float arithmetic that the settings are kept in.
std::int32_t share(float fraction, std::int32_t length) {
    // Rounded while still a float: 0.03 of 1080 is 32.4 and gives 32.
    return round_to_i32(static_cast<double>(std::round(fraction * static_cast<float>(length))));
}

}  // namespace

ScreenSize clamp_screen_size(ScreenSize raw) { return {std::max(raw.width, 640), std::max(raw.height, 480)}; }

std::int32_t round_to_i32(double value) {
    if (std::isnan(value)) return 0;
    const double r = std::round(value);
    // Tested before the cast, because converting a double outside the 32-bit range is undefined
    // behaviour.
    if (r >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    if (r <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(r);
}

ScreenRect roi_rect_px(const ScreenRect& target, const config::RoiRect& f, ScreenSize screen) {
    const ScreenSize s = clamp_screen_size(screen);
    ScreenRect r;
    // The origin stops 16 pixels short of the far edge, which leaves room for the smallest region.
    // The 640 x 480 minimum keeps the upper bound above 0, as std::clamp requires.
    r.x = saturate(std::clamp<std::int64_t>(std::int64_t{target.x} + share(f.x, target.width), 0, s.width - 16));
    r.y = saturate(std::clamp<std::int64_t>(std::int64_t{target.y} + share(f.y, target.height), 0, s.height - 16));
    std::int64_t w = share(f.w, target.width);
    // Raised to 32 first, then cut to what is left of the screen. With x = 1904 on a 1920 wide
    // screen, 32 is cut to 16.
    w = std::max<std::int64_t>(w, 32);
    w = std::min<std::int64_t>(w, std::int64_t{s.width} - r.x);
    w = std::max<std::int64_t>(w, 16);
    std::int64_t h = share(f.h, target.height);
    h = std::max<std::int64_t>(h, 24);
    h = std::min<std::int64_t>(h, std::int64_t{s.height} - r.y);
    h = std::max<std::int64_t>(h, 16);
    r.width = saturate(w);
    r.height = saturate(h);
    return r;
}

std::optional<ScreenRect> subtitle_rect_px(const ScreenRect& t, const config::RoiRect& fractions,
                                           const config::OverlayConfig& overlay, ScreenSize screen) {
    using config::SubtitleAnchor;
    if (overlay.anchor == SubtitleAnchor::free) return std::nullopt;
    if (overlay.anchor == SubtitleAnchor::over_roi) return roi_rect_px(t, fractions, screen);

    const std::int32_t w = share(std::clamp(overlay.subtitle_width_pct, 0.2f, 1.0f), t.width);
    // The minimum applies to the rounded value, before it becomes an integer (NaN gives 96).
    const float h_rounded = std::round(std::clamp(overlay.subtitle_height_pct, 0.08f, 0.5f) * static_cast<float>(t.height));
    const std::int32_t h = round_to_i32(static_cast<double>(std::fmax(h_rounded, 96.0f)));
    const std::int32_t m = share(0.03f, t.height);
    // Centred on the target: width 1920 at 0.8 gives a 1536 box and an offset of 192.
    const std::int32_t xc = saturate(std::int64_t{t.x} + (std::int64_t{t.width} - w) / 2);

    std::int64_t y = 0;
    switch (overlay.anchor) {
        case SubtitleAnchor::above_dialogue: {
            const std::int32_t ry = roi_rect_px(t, fractions, screen).y;
            // The box sits 8 pixels above the scan region. If it would rise over the target's top,
            // it moves to the top margin: region y 90 and height 96 give -14, so with a 1080 high
            // target at y 0 the box goes to 32.
            y = std::int64_t{ry} - h - 8;
            if (y < t.y) y = std::int64_t{t.y} + m;
            break;
        }
        case SubtitleAnchor::screen_bottom: y = std::int64_t{t.y} + t.height - h - m; break;
        case SubtitleAnchor::screen_top: y = std::int64_t{t.y} + m; break;
        default: break;
    }
    return ScreenRect{xc, saturate(y), w, h};
}

std::uint64_t frame_fingerprint(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height) {
    if (width == 0 || height == 0) return 0;
    // Divides the buffer size rather than multiplying the dimensions, so huge dimensions cannot
    // overflow the check.
    if (rgba.size() / 4 / width < height) return 0;
    std::uint64_t h = 0xcbf29ce484222325ull;
    // The step is rounded down: 1920 gives 120 and 16 columns, while 31 gives 1 and 31 columns.
    const std::uint32_t col_step = std::max<std::uint32_t>(width / 16, 1);
    const std::uint32_t row_step = std::max<std::uint32_t>(height / 8, 1);
    for (std::uint32_t y = 0; y < height; y += row_step) {
        for (std::uint32_t x = 0; x < width; x += col_step) {
            const std::size_t at = 4 * (static_cast<std::size_t>(width) * y + x);
            // A weighted brightness in 16 levels: white is 2550 / 160 = 15. Small changes that
            // stay within a level leave the hash as it was.
            const std::uint32_t v = (3u * rgba[at] + 6u * rgba[at + 1] + rgba[at + 2]) / 160u;
            h ^= v;
            h *= 0x100000001b3ull;
        }
    }
    return h;
}

}  // namespace qv::engine
