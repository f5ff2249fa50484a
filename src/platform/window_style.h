// Runtime control of our own helper windows (the overlay, the frame editors) once the window
// shell has opened them: found by title, moved, shown, kept on top, made click-through or
// translucent, cut to a shape, and handed to the system for a move or resize. X11 on Linux
// (EWMH hints, XFixes input shapes, XShape); User32 on Windows. What a system cannot do is a
// documented no-op; without a display every call gives an error, never a crash.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/screen.h"
#include "util/error.h"

namespace qv::platform {

// A native top-level window (an X11 window id, an HWND value). Only meaningful to the control
// that found it.
struct NativeWindow {
    std::uint64_t id = 0;
    bool operator==(const NativeWindow&) const = default;
};

// Where a system move or resize grabs the window; the values are the Windows hit-test codes.
enum class DragEdge : int {
    move = 2,
    left = 10,
    right = 11,
    top = 12,
    top_left = 13,
    top_right = 14,
    bottom = 15,
    bottom_left = 16,
    bottom_right = 17
};

enum class PointerShape { arrow, move, resize_ns, resize_ew, resize_nwse, resize_nesw, hand };

// One connection to the window system, used by one thread at a time.
class WindowControl {
public:
    // Connects to the display; an error without one.
    static Result<WindowControl> open();

    WindowControl();
    ~WindowControl();
    WindowControl(WindowControl&&) noexcept;
    WindowControl& operator=(WindowControl&&) noexcept;

    // The first top-level window whose title is exactly `title` (UTF-8); none while there is none.
    Result<std::optional<NativeWindow>> find_by_title(std::string_view title);

    // The client area's top-left corner moved to (x, y) and its size set, in screen pixels.
    Status move_resize(NativeWindow w, const ScreenRect& rect);
    Status move(NativeWindow w, std::int32_t x, std::int32_t y);
    Status resize(NativeWindow w, std::int32_t width, std::int32_t height);
    Status set_visible(NativeWindow w, bool visible);
    // Kept above normal windows (and raised now).
    Status set_topmost(NativeWindow w, bool topmost);
    // Showing or clicking the window does not take the keyboard focus.
    Status set_no_activate(NativeWindow w, bool no_activate);
    // No task-bar (or pager) entry.
    Status set_skip_taskbar(NativeWindow w, bool skip);
    // Pointer input goes to the windows beneath (X11: an empty input region).
    Status set_click_through(NativeWindow w, bool click_through);
    // Whole-window opacity, 255 opaque; needs a compositor on X11 to show.
    Status set_opacity(NativeWindow w, std::uint8_t alpha);
    // Screen captures do not see the window. X11 has no such facility: a successful no-op.
    Status set_excluded_from_capture(NativeWindow w, bool excluded);
    // The window is drawn and takes input only inside these client-area rectangles (pixels);
    // none restores the whole rectangle. The X11 stand-in for a colour key.
    Status set_shape(NativeWindow w, const std::optional<std::vector<ScreenRect>>& rects);
    // The client area in screen pixels.
    Result<ScreenRect> client_rect(NativeWindow w);
    // Hands the pointer to the window manager for a move or resize from the pointer's position,
    // while the primary button is held (X11: _NET_WM_MOVERESIZE; an error when no window manager
    // offers it).
    Status begin_system_drag(NativeWindow w, DragEdge edge);
    Status set_cursor(NativeWindow w, PointerShape shape);

    struct Impl;

private:
    explicit WindowControl(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// Whether set_excluded_from_capture keeps a window out of screen captures on this system: on
// Windows when the system takes the call (tried once; an old system or wine refuses it), never
// on X11.
bool capture_exclusion_supported();

// The rectangles of an RGBA picture (4 bytes a pixel, rows top-down) whose pixels are not the
// key colour (alpha ignored): runs of each row, rows with the same runs merged.
std::vector<ScreenRect> rects_without_key(const std::uint8_t* rgba, int width, int height, std::uint32_t key_rgb);

}  // namespace qv::platform
