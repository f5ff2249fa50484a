// Where the scan region and the subtitle box lie on the screen, and a cheap fingerprint that
// tells whether the picture in the scan region changed since the last pass. Pure.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "config/app_config.h"
#include "config/scan_region.h"
#include "platform/screen.h"

namespace qv::engine {

// x, y, width, height in screen pixels, and the primary screen's size as the system reports it
// (raised to 640 x 480 where it is used).
using platform::ScreenRect;
using platform::ScreenSize;

// The screen size with its minimum of 640 x 480.
ScreenSize clamp_screen_size(ScreenSize raw);

// Rounds half away from zero, then saturates to 32 bits; NaN gives 0.
std::int32_t round_to_i32(double value);

// The scan region in pixels, pressed back inside the primary screen, at least 16 x 16.
ScreenRect roi_rect_px(const ScreenRect& target, const config::RoiRect& fractions, ScreenSize screen);

// The subtitle box for the settings' anchor; none for `free` (the window keeps its own place).
std::optional<ScreenRect> subtitle_rect_px(const ScreenRect& target, const config::RoiRect& fractions,
                                           const config::OverlayConfig& overlay, ScreenSize screen);

// FNV-1a over a grid of at most 31 x 16 sampled pixels of an RGBA image (4 bytes a pixel, rows
// from the top); 0 for an empty image or a buffer shorter than width x height pixels.
std::uint64_t frame_fingerprint(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height);

}  // namespace qv::engine
