// The screen: top-level windows, the primary screen's size, copies of screen rectangles and the
// state of the overlay's hot keys. X11 on Linux; User32, GDI and DXGI on Windows. Without a
// display every call gives an error or an empty list.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/image.h"
#include "util/error.h"

namespace qv::platform {

// x, y, width, height in physical screen pixels.
struct ScreenRect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;

    bool operator==(const ScreenRect&) const = default;
};

struct ScreenSize {
    std::int32_t width = 0;
    std::int32_t height = 0;
};

// One top-level window as the system lists it.
struct WindowInfo {
    std::string class_name;  // window class (WM_CLASS class part on X11), UTF-8
    std::string title;       // as read, UTF-8 (invalid UTF-16 becomes U+FFFD)
    bool visible = false;
    bool minimized = false;
    std::optional<ScreenRect> client;  // client area in screen pixels; none when unreadable
};

// The top-level windows, topmost first (the order the system enumerates them in); empty on any
// failure, a missing display among them.
std::vector<WindowInfo> list_top_level_windows();

// The primary screen's size in pixels.
Result<ScreenSize> primary_screen_size();

// The keys the overlay polls.
enum class Key { f8, f9, f10, left_button };
// Whether the key or button is held down now; an error without a display.
Result<bool> is_key_down(Key key);

// What one grab of a capture source gave.
enum class FrameState { new_frame, no_new_frame, failed };
struct FrameGrab {
    FrameState state = FrameState::failed;
    BgraImage image;  // only for new_frame
};

// One capture back-end, owning its connection and buffers; used by the thread that opened it.
class CaptureSource {
public:
    virtual ~CaptureSource() = default;
    // A copy of `rect` (the part of it that the source can read, see the openers).
    virtual FrameGrab grab(const ScreenRect& rect) = 0;
};

// Desktop duplication of the primary output (DXGI on Windows, an XShm segment on X11): reads only
// the part of the rectangle on that output (nothing there: failed), and reports no_new_frame when
// the desktop image did not change within 120 ms. None when it cannot be set up.
std::unique_ptr<CaptureSource> open_duplication_source();

// Plain screen copy (GDI on Windows, XGetImage on X11): reads the whole rectangle anywhere on the
// virtual screen, black where no screen is, and never reports no_new_frame; a rectangle without
// area fails. None without a display.
std::unique_ptr<CaptureSource> open_copy_source();

// The rectangle cut to the output (0, 0, width, height); none when nothing is left.
std::optional<ScreenRect> clamp_to_output(const ScreenRect& rect, std::int64_t output_width,
                                          std::int64_t output_height);

}  // namespace qv::platform
