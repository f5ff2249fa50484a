// The parts of the screen facility that are the same on every system.
#include "platform/screen.h"

#include <algorithm>

namespace qv::platform {

// Both edges are clamped and the size is taken from their difference, so a part off the left or
// top shortens the rectangle. With x = -100, width = 300 and an output 1920 wide, the edges become
// 0 and 200, giving width 200.
std::optional<ScreenRect> clamp_to_output(const ScreenRect& rect, std::int64_t output_width,
                                          std::int64_t output_height) {
    const std::int64_t left = std::clamp<std::int64_t>(rect.x, 0, output_width);
    // The sum is made in 64 bits, since x plus width can overflow 32.
    const std::int64_t right = std::clamp<std::int64_t>(std::int64_t{rect.x} + rect.width, 0, output_width);
    const std::int64_t top = std::clamp<std::int64_t>(rect.y, 0, output_height);
    const std::int64_t bottom = std::clamp<std::int64_t>(std::int64_t{rect.y} + rect.height, 0, output_height);
    if (left >= right || top >= bottom) return std::nullopt;
    return ScreenRect{static_cast<std::int32_t>(left), static_cast<std::int32_t>(top),
                      static_cast<std::int32_t>(right - left), static_cast<std::int32_t>(bottom - top)};
}

}  // namespace qv::platform
