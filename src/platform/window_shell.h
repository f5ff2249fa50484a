// The window shell: one native window with its event loop. It feeds the window's input (mouse,
// keys, text, file drops) into the GUI toolkit context that is current while the loop runs, wakes
// on requests from any thread, and shows premultiplied RGBA pictures drawn by the caller. Frames
// are produced on input, on requests and at deadlines only (also the toolkit's own: a focused text
// field's caret); after each, the shell draws on until the picture holds still (see
// frame_settle.h), so what the toolkit lays out from the last frame's sizes comes to rest by
// itself. A press and its release (a key's down and up) that arrive in one drain reach the
// toolkit as a press held for one frame, then the release.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "util/error.h"

namespace qv::platform {

// Straight-alpha RGBA8 pixels, rows top-down.
struct WindowIcon {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
};

// Styles of helper windows (the overlay, the frame editors). What the system cannot do is left
// out without an error.
struct WindowStyle {
    bool topmost = false;               // stays above other windows
    bool no_activate = false;           // showing or clicking it does not take the focus
    bool click_through = false;         // pointer input goes to the windows beneath
    bool exclude_from_capture = false;  // screen captures do not see it
    bool borderless = false;            // no frame, no title bar
    bool skip_taskbar = false;          // no task-bar entry
    std::optional<std::uint8_t> alpha;  // whole-window opacity
};

struct WindowOptions {
    std::string title;  // UTF-8
    int width = 800;    // inner size in logical pixels
    int height = 600;
    int min_width = 0;  // 0: no minimum
    int min_height = 0;
    std::optional<int> x;  // position in screen pixels; none: the system places it
    std::optional<int> y;
    bool resizable = true;
    bool accept_file_drops = false;
    std::optional<WindowIcon> icon;
    WindowStyle style;
};

// Thread-safe requests to a running window. Stays valid after the window has closed (requests
// then go nowhere).
class WindowWaker {
public:
    virtual ~WindowWaker() = default;
    virtual void wake() = 0;                                      // a frame soon
    virtual void wake_after(std::chrono::milliseconds delay) = 0;  // a frame no later than that
    virtual void close() = 0;                                     // closes the window, ends the loop
};

// What one frame brings beyond the toolkit's own input.
struct WindowFrameInfo {
    int width = 0;  // inner size in logical pixels
    int height = 0;
    float pixels_per_point = 1.0f;            // drawable pixels per logical pixel
    std::vector<std::string> dropped_files;   // UTF-8 paths dropped in this frame, in order
    bool files_hovering = false;              // files are being dragged over the window
};

// A premultiplied RGBA8 picture to show, rows top-down; width and height in drawable pixels.
struct PresentBuffer {
    int width = 0;
    int height = 0;
    const std::uint8_t* rgba = nullptr;
};

struct WindowCallbacks {
    // Once, after the window exists and the toolkit context is set up for it (current, display
    // size and scale set, no fonts yet). An error closes the window and ends the loop with it.
    std::function<Status(WindowWaker& waker, float pixels_per_point)> on_create;
    // Every frame, after the shell has fed the frame's input, size, scale and time into the
    // toolkit's IO: the caller runs the toolkit's frame (NewFrame .. Render), draws the picture
    // and returns it to be shown, or none to keep the last one. The picture must stay valid until
    // the next call.
    std::function<std::optional<PresentBuffer>(WindowFrameInfo& frame)> on_frame;
    // When the user or the system asks the window to close (its close button, the system's close
    // or quit request): true closes it now; false keeps it open and running, and the caller
    // closes it later through the waker. Unset: the window closes. A waker's close() always
    // closes without asking.
    std::function<bool()> on_close_request;
    // Once, after the loop has ended and before the toolkit context is destroyed.
    std::function<void()> on_close;
};

// Opens the window, creates a toolkit context for it, runs the event loop on the calling thread
// until the window is closed (by the user or a close request) and destroys both. Errors: the
// window system cannot be opened, the window or its drawing surface cannot be created, or
// `on_create` failed.
Status run_window(const WindowOptions& options, const WindowCallbacks& callbacks);

// Gives up the pointer grab that a press in this process's window holds, so that the window
// manager can take the pointer for a system move or resize. Call it on the window's thread.
void release_pointer_grab();

// Whether a display is available for windows (tests skip window tests without one).
bool display_available();

}  // namespace qv::platform
