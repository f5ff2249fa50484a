// When a window shell draws: the toolkit lays some things out from the sizes of the last frame
// (popups, auto-sized windows, rows aligned to the right), so a picture comes to rest only a
// frame or a few after what changed it. After every frame the shell asks whether the picture is
// still moving and draws again until two frames in a row are the same, with a cap; timers that
// the toolkit keeps itself (a text field's blinking caret) give it deadlines, never a reason to
// draw on and on. Both shells, Linux and Win32, use this one piece.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace qv::platform {

class FrameSettle {
public:
    // At most this many frames follow one another at once before the loop waits for an event.
    static constexpr int kMaxSettleFrames = 16;
    // A deadline this close is left to bring the next frame itself: an animation asks for its
    // next frame (every 33 ms, a spinner every 50 ms), and settling in between would only draw
    // its moving parts again and again.
    static constexpr std::chrono::milliseconds kSoon{100};

    // A frame that input, a wake, a resize or a deadline brought: the settle count starts anew.
    void started_by_event() { settle_frames_ = 0; }
    // Something seen in the last frame must be followed by one more whatever it showed (a press
    // and its release in one drain: the release goes into the next frame).
    void force_next() { forced_ = true; }
    // After a frame with the fingerprint of its picture; `deadline_in` is the time to the window's
    // next deadline, if any. True: draw another frame now, as a settle frame.
    bool after_frame(std::uint64_t fingerprint, std::optional<std::chrono::milliseconds> deadline_in);

private:
    std::optional<std::uint64_t> last_;
    int settle_frames_ = 0;
    bool forced_ = false;
};

// The fingerprint of the toolkit's draw data of the frame just rendered (vertices, indices,
// clip rectangles, textures, display size); 0 when there is none.
std::uint64_t toolkit_frame_fingerprint();

// Whether the toolkit still lays a window out over the next frames: one that appears (a popup, a
// tooltip) is hidden for its first frame, so two frames alike do not yet mean rest.
bool toolkit_layout_pending();

// The time until a focused text field's caret blinks on or off, while one is focused.
std::optional<std::chrono::milliseconds> toolkit_caret_deadline();

}  // namespace qv::platform
