// The frame editor's window: one movable, resizable frame (the see-through scan-region outline
// with its tab, or the subtitle preview panel with its save and cancel buttons). The drawing and
// the per-frame logic work on the current GUI context and a small set of window operations, so
// they run off-screen in tests.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string_view>

#include "ui/frame_editor/frame_editor.h"

namespace qv::frame_editor {

// Where a press starts a system move or resize; the values are the Windows hit-test codes.
enum class DragCode : int {
    caption = 2,
    left = 10,
    right = 11,
    top = 12,
    top_left = 13,
    top_right = 14,
    bottom = 15,
    bottom_left = 16,
    bottom_right = 17
};

// One resize square of the frame, in window points.
struct Handle {
    DragCode code;
    float x0, y0, x1, y1;
};
inline constexpr float kHandleSize = 16.0f;
// The eight squares (seven for the scan region: its tab holds the top-left corner).
std::vector<Handle> frame_handles(FrameKind kind, float width, float height);

// What the pointer did in one drawn frame.
struct EditorInput {
    std::optional<DragCode> drag;  // a press on a move area or a handle
    bool save = false;             // a press on "Lưu khung"
    bool cancel = false;           // a press on "Hủy"
};

// Draws the kind's frame over the whole window of the current context; `shown` is the last
// printed rectangle (its size is in the scan region's tab). Reads the press of this frame.
EditorInput draw_frame_editor(FrameKind kind, const std::optional<ScreenRect>& shown);

// What the editor asks of its native window.
class FrameEditorOps {
public:
    virtual ~FrameEditorOps() = default;
    virtual bool find_native_window() = 0;  // by the kind's title
    // Scan region: colour key #FF00FF; subtitle: alpha 235; out of captures when asked.
    virtual void style_window(bool is_roi, bool exclude_from_capture) = 0;
    virtual void place(const ScreenRect& rect) = 0;  // topmost, not activated
    virtual std::optional<ScreenRect> client_rect() = 0;
    virtual bool left_button_down() = 0;
    virtual void begin_system_drag(DragCode code) = 0;
    virtual void reset_pointer() = 0;  // the system's move loop swallowed the release
};

struct FrameEditorApp {
    FrameKind kind = FrameKind::roi;
    ScreenRect start;
    bool window_found = false;
    bool placed = false;
    std::optional<ScreenRect> last_printed;
    bool dragging = false;
    bool capturable = false;  // QVVI_CAPTURABLE present
    std::function<void(std::string_view)> print = print_line;
};

// How soon the editor redraws without input.
inline constexpr std::chrono::milliseconds kEditorFrameInterval{120};

// One frame of the editor: end of a drag, find and style, place once, print a changed rectangle,
// draw, and act on a press.
void update_frame_editor(FrameEditorApp& app, FrameEditorOps& ops);

// The whole --frame-editor mode; returns when the window closes.
int run_frame_editor(const std::vector<std::string>& args);

}  // namespace qv::frame_editor
