// The overlay child (`--overlay`): a reader thread replaces the shown frame with every line of
// standard input that parses; the window thread applies the frame's styles, place and fonts
// through a small set of window operations and draws it. The drawing and the window logic work
// without a display (tests draw off-screen and drive the logic with fake operations).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "config/app_config.h"
#include "ui/overlay_window/overlay_frame.h"

namespace qv::overlay_window {

inline constexpr const char* kOverlayTitle = "Quorvale Tools — OCR Overlay";
inline constexpr const char* kHistoryHeading = "Lịch sử gần đây";
inline constexpr const char* kKeyHint = "F8 Ẩn · F9 Quét · F10 Xuyên chuột";

// The frame the window shows, replaced whole by the reader thread.
struct SharedFrame {
    std::mutex mutex;
    OverlayFrame frame = initial_overlay_frame();

    OverlayFrame copy() {
        std::lock_guard lock(mutex);
        return frame;
    }
};

// Empty until the window exists; then asks the window to redraw from any thread.
class RepaintHandle {
public:
    void publish(std::function<void()> wake);
    // True when a window was there to ask.
    bool request();

private:
    std::mutex mutex_;
    std::function<void()> wake_;
};

// One line of input without its line feed (and one carriage return before it); none at the end
// or on a read error.
using LineSource = std::function<std::optional<std::string>()>;

// Lines of standard input, read through C stdio.
std::optional<std::string> read_stdin_line();

// The reader loop: each line that parses replaces the frame and asks for a redraw; other lines
// are dropped. Returns at the end of input, on a read error or at a line that is not UTF-8.
void read_overlay_lines(const LineSource& next_line, SharedFrame& shared, RepaintHandle& repaint);

// The reader thread's body on standard input; ends the process with exit code 0.
[[noreturn]] void read_overlay_frames(SharedFrame& shared, RepaintHandle& repaint);

// The frame editor's watchdog: drops every input line; at the end sets `stop` and ends the
// process with exit code 0 (standard output flushed first).
[[noreturn]] void watch_parent_stdin(std::atomic<bool>& stop);
// The same loop on any source, returning instead of ending the process.
void watch_lines(const LineSource& next_line, std::atomic<bool>& stop);

// What the window logic asks of the window; the window shell's in the child, fakes in tests.
class OverlayWindowOps {
public:
    virtual ~OverlayWindowOps() = default;
    // Finds the native window by the overlay's title; false while it is not there yet.
    virtual bool find_native_window() = 0;
    // Topmost, no-activate, layered, tool window; click-through as given; constant alpha; kept
    // out of screen captures when `exclude_from_capture`.
    virtual void apply_styles(bool click_through, std::uint8_t alpha, bool exclude_from_capture) = 0;
    virtual void set_visible(bool visible) = 0;
    // The window's native pixels per point, when the shell knows it.
    virtual std::optional<float> native_pixels_per_point() = 0;
    virtual float context_pixels_per_point() = 0;
    virtual void move_outer(float x, float y) = 0;        // logical points
    virtual void set_inner_size(float w, float h) = 0;    // logical points
    virtual void install_fonts(const config::FontConfig& font) = 0;
};

// The window thread's own state.
struct OverlayApp {
    explicit OverlayApp(SharedFrame& shared, const OverlayFrame& start);

    SharedFrame* shared;
    config::FontConfig applied_font;
    bool rect_applied = false;  // "not yet applied" while false
    std::optional<std::array<std::int32_t, 4>> applied_rect;
    std::optional<std::array<float, 2>> applied_pos;
    std::optional<std::array<float, 2>> applied_size;
    bool styles_applied = false;
    bool applied_click_through = true;
    std::uint8_t applied_opacity = 228;
    bool applied_visible = true;
};

// The layered window's constant alpha: the opacity, at least 90.
std::uint8_t overlay_alpha(std::uint8_t opacity);

// Position and size in points for a frame at `scale` pixels per point (raised to 0.5).
struct OverlayGeometry {
    float x = 0, y = 0, w = 0, h = 0;
};
OverlayGeometry overlay_geometry(const OverlayFrame& frame, float scale);

// Whether `next` needs the fonts reinstalled over `applied`.
bool fonts_need_install(const config::FontConfig& applied, const config::FontConfig& next);

// One redraw's window work (styles, visibility, geometry, fonts) on a copy of the shared frame,
// which it returns for drawing. `capturable` is whether QVVI_CAPTURABLE is present.
OverlayFrame update_overlay_window(OverlayApp& app, OverlayWindowOps& ops, bool capturable);

// Draws the frame into the whole window of the current GUI context (inside its frame).
void draw_overlay(const OverlayFrame& frame);
void draw_overlay_contents(const OverlayFrame& frame, std::uint32_t text_rgb);
// The history block's heading and its first `shown` lines, in the current layout.
void draw_overlay_history(const OverlayFrame& frame, std::size_t shown);
void draw_history_entries(const OverlayFrame& frame, std::size_t shown);
void draw_overlay_hint();

// The history lines as listed: every entry but the newest, "[speaker] " before a line with one.
std::vector<std::string> history_lines(const OverlayFrame& frame);

// How many of `lines`, from the first, fit whole into a list `room` tall (at most the list's own
// cap of 64) when wrapped at `width`, and the height they take. The overlay never scrolls.
struct HistoryFit {
    std::size_t shown = 0;
    float height = 0;
};
HistoryFit fit_history_lines(const std::vector<std::string>& lines, float width, float room);

// The whole --overlay mode; returns when the window closes.
int run_overlay_window();

}  // namespace qv::overlay_window
