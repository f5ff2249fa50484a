/*
 * Runs two frame editors as child processes and turns the lines they print into overlay settings.
 * start_calibration works out both starting rectangles, spawns one child for each frame and hands
 * its stdout to a detached reader thread. The readers parse lines into messages and push them onto
 * a queue guarded by a mutex; poll_calibration drains that queue and writes into the shared config
 * as the frames move. A save keeps what was written, while a cancel or a child's exit puts the
 * starting overlay values back. The session owns the children, so destroying or overwriting it
 * ends them.
 */
#include "ui/calibration/calibration.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <thread>

#include "config/scan_region.h"
#include "overlay/capture/screen_capture.h"
#include "platform/paths.h"
#include "util/text.h"
#include "util/unicode.h"

namespace qv::calibration {

// ---- channel ----

MessageSender::MessageSender(std::shared_ptr<ChannelState> state) : state_(std::move(state)) {
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
}

// Delegates to the counting constructor, because each live sender must be counted once: the
// destructor takes one off for copies too.
MessageSender::MessageSender(const MessageSender& other) : MessageSender(other.state_) {}

MessageSender::~MessageSender() {
    std::lock_guard lock(state_->mutex);
    --state_->senders;
}

// False once the receiver has let go of the channel; a reader thread takes that as its signal to
// stop.
bool MessageSender::send(const FrameEditorMessage& message) {
    std::lock_guard lock(state_->mutex);
    if (!state_->receiver_alive) return false;
    state_->queue.push_back(message);
    return true;
}

MessageReceiver::MessageReceiver(std::shared_ptr<ChannelState> state) : state_(std::move(state)) {}

MessageReceiver& MessageReceiver::operator=(MessageReceiver&& other) noexcept {
    if (this != &other) {
        // The old channel is closed before the new one is taken over, so senders still holding it
        // are refused. Without the self-check above, a self-assignment would close its own
        // channel.
        release();
        state_ = std::move(other.state_);
    }
    return *this;
}

MessageReceiver::~MessageReceiver() { release(); }

void MessageReceiver::release() {
    // A receiver that was moved from has no state and nothing to close. The pointer is not reset
    // here, since dropping the last reference would destroy the mutex while the guard still holds
    // it.
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->receiver_alive = false;
    state_->queue.clear();
}

// Never waits for a message: an empty queue and a receiver that was moved from both give nullopt.
std::optional<FrameEditorMessage> MessageReceiver::try_receive() {
    if (!state_) return std::nullopt;
    std::lock_guard lock(state_->mutex);
    if (state_->queue.empty()) return std::nullopt;
    FrameEditorMessage m = state_->queue.front();
    state_->queue.pop_front();
    return m;
}

// Needs a receiver that still has its state, because the sender's constructor locks the state's
// mutex at once.
MessageSender MessageReceiver::make_sender() { return MessageSender(state_); }

// ---- system ----

CalibrationSystem system_calibration() {
    // The session reaches the system through these callables, so a caller can pass others to
    // start_calibration. Without a user temp folder log_dir stays empty, and the children's stderr
    // then goes to the null device.
    CalibrationSystem s;
    s.find_capture_target = [] {
        capture::CaptureTarget t = capture::find_capture_target();
        return engine::CaptureTarget{t.title, ScreenRect{t.x, t.y, t.width, t.height}};
    };
    s.screen_size = [] {
        platform::ScreenSize size = capture::primary_screen_size_at_least_vga();
        return ScreenSize{size.width, size.height};
    };
    s.executable_path = [] { return platform::executable_path(); };
    // A folder of the user's own: in a shared temp folder another user could plant a link there.
    if (auto dir = platform::user_temp_dir(); dir.ok()) s.log_dir = *dir;
    return s;
}

// ---- session ----

namespace {

void end_children(std::vector<CalibrationChild>& children) {
    for (CalibrationChild& child : children) {
        // Results are ignored because a child may have exited already. Clearing the list
        // afterwards makes a second call do nothing.
        child.process.stdin_pipe().close();
        (void)child.process.terminate();
        (void)child.process.wait();
    }
    children.clear();
}

}  // namespace

CalibrationSession& CalibrationSession::operator=(CalibrationSession&& other) noexcept {
    if (this != &other) {
        // The old children must be ended while their list still exists. Replacing the receiver
        // next closes the old channel, so late lines from old readers cannot reach the new
        // session.
        end_children(children);
        receiver = std::move(other.receiver);
        children = std::move(other.children);
        config_copy = std::move(other.config_copy);
        status = std::move(other.status);
        roi_start = other.roi_start;
        subtitle_start = other.subtitle_start;
        scale = other.scale;
        system = std::move(other.system);
    }
    return *this;
}

CalibrationSession::~CalibrationSession() { end_children(children); }

// ---- start ----

namespace {

// Truncates toward zero and saturates to 32 bits; NaN gives 0.
std::int32_t trunc_to_i32(double v) {
    // Converting NaN or an out-of-range double to an integer is undefined in C++, and NaN fails
    // both range tests below, so it needs its own test.
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
    if (v <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(v);
}

std::int32_t saturate(std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                               std::numeric_limits<std::int32_t>::max()));
}

bool overlaps(const ScreenRect& a, const ScreenRect& b) {
    // Ends are computed in 64 bits so that a large position plus a length cannot overflow. They
    // are exclusive: a rectangle at y 100 with height 50 ends at 150 and does not overlap one that
    // starts at 150.
    const auto end = [](std::int32_t p, std::int32_t len) { return std::int64_t{p} + len; };
    return a.y < end(b.y, b.height) && b.y < end(a.y, a.height) && a.x < end(b.x, b.width) && b.x < end(a.x, a.width);
}

}  // namespace

StartRects calibration_start_rects(const config::AppConfig& config, const engine::CaptureTarget& target,
                                   ScreenSize screen, float scale) {
    const ScreenSize clamped = engine::clamp_screen_size(screen);
    const config::RoiRect fractions = config::resolve_roi_rect(config.overlay.roi_preset, config.overlay.custom_roi);
    StartRects out;
    out.roi = engine::roi_rect_px(target.rect, fractions, clamped);
    const config::OverlayConfig& ov = config.overlay;
    if (ov.anchor == config::SubtitleAnchor::free) {
        // The free position and size are stored unscaled: at scale 1.5 a stored 200 becomes pixel
        // 300. store_subtitle does the reverse.
        out.subtitle = {trunc_to_i32(double{ov.overlay_pos[0]} * scale), trunc_to_i32(double{ov.overlay_pos[1]} * scale),
                        trunc_to_i32(double{ov.overlay_size[0]} * scale), trunc_to_i32(double{ov.overlay_size[1]} * scale)};
    } else {
        out.subtitle = engine::subtitle_rect_px(target.rect, fractions, ov, clamped).value_or(out.roi);
    }
    ScreenRect& s = out.subtitle;
    const ScreenRect& r = out.roi;
    const ScreenRect& t = target.rect;
    if (overlaps(s, r)) {
        // Tries 24 px above the ROI first. In a target from y 0 to 1080 with a subtitle 150 high,
        // a ROI at y 800 gives 800 - 150 - 24 = 626. A ROI at y 100 with height 200 gives -74, so
        // the subtitle goes below, at min(324, 930) = 324. The min keeps its bottom edge inside
        // the target even if the two then still overlap; x is unchanged.
        const std::int64_t above = std::int64_t{r.y} - s.height - 24;
        std::int64_t y = above >= t.y ? above
                                      : std::min(std::int64_t{r.y} + r.height + 24, std::int64_t{t.y} + t.height - s.height);
        s.y = saturate(std::max<std::int64_t>(y, 0));
    }
    return out;
}

std::optional<CalibrationSession> start_calibration(const config::AppConfig& config, float scale,
                                                    CalibrationSystem system) {
    // The same scale multiplies here and divides in store_subtitle, so the floor also keeps 0 from
    // becoming a divisor.
    const float session_scale = std::max(scale, 0.5f);
    const engine::CaptureTarget target = system.find_capture_target();
    const StartRects rects = calibration_start_rects(config, target, system.screen_size(), session_scale);

    CalibrationSession session;
    for (FrameKind kind : {FrameKind::roi, FrameKind::subtitle}) {
        const ScreenRect& r = kind == FrameKind::roi ? rects.roi : rects.subtitle;
        auto exe = system.executable_path();
        if (!exe.ok()) return std::nullopt;  // the session's drop ends what was started
        platform::SpawnOptions options;
        options.program = *exe;
        options.args = system.leading_args;
        const std::string kind_text(frame_editor::to_text(kind));
        // The child gets its frame by position: kind, x, y, width, height, for example
        // "--frame-editor roi 100 800 1720 200", after any leading arguments.
        for (std::string a : {std::string("--frame-editor"), kind_text, std::to_string(r.x), std::to_string(r.y),
                              std::to_string(r.width), std::to_string(r.height)})
            options.args.push_back(std::move(a));
        options.in = platform::Stdio::pipe();
        options.out = platform::Stdio::pipe();
        // The log name contains the kind, so the two children do not write to the same file.
        options.err = system.log_dir.empty()
                          ? platform::Stdio::null_device()
                          : platform::Stdio::file_or_null(system.log_dir / ("qvvi_frame_" + kind_text + ".log"));
        auto child = platform::spawn(options);
        if (!child.ok()) return std::nullopt;
        if (!child->stdin_pipe().is_open() || !child->stdout_pipe().is_open()) return std::nullopt;
        try {
            // The thread owns its kind, pipe and sender, and the sender shares the channel state,
            // so it may outlive the session. Starting a thread can throw, which counts here as a
            // failed start.
            std::thread(read_frame_editor_output, kind_text, std::move(child->stdout_pipe()),
                        session.receiver.make_sender())
                .detach();
        } catch (...) {
            return std::nullopt;
        }
        session.children.push_back(CalibrationChild{kind, std::move(*child)});
    }
    session.config_copy = config;
    session.roi_start = rects.roi;
    session.subtitle_start = rects.subtitle;
    session.scale = session_scale;
    // Moved only now, since the loop above still uses it; store_roi needs its target lookup during
    // polling.
    session.system = std::move(system);
    return session;
}

// ---- reading ----

namespace {

// The pieces are views into `text`, which must outlive them. Runs of whitespace give no empty
// pieces.
std::vector<std::string_view> split_whitespace(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t pos = 0, start = 0;
    bool in_piece = false;
    while (pos < text.size()) {
        // Whitespace may take several bytes, so the position before decoding is kept as the end of
        // a piece.
        const std::size_t at = pos;
        const char32_t c = unicode::next_scalar(text, pos);
        if (unicode::is_whitespace(c)) {
            if (in_piece) pieces.push_back(text.substr(start, at - start));
            in_piece = false;
        } else if (!in_piece) {
            in_piece = true;
            start = at;
        }
    }
    if (in_piece) pieces.push_back(text.substr(start));
    return pieces;
}

}  // namespace

// With kind "roi", "RECT 10 20 300 40" gives a roi_rect at 10, 20 sized 300 by 40; any other kind
// gives a subtitle_rect. Unknown lines give nullopt, which the reader skips.
std::optional<FrameEditorMessage> parse_frame_editor_line(std::string_view kind, std::string_view line) {
    const std::string trimmed = trim(line);
    if (trimmed == frame_editor::kSaveLine) return FrameEditorMessage{FrameEditorMessageKind::save, {}};
    if (trimmed == frame_editor::kCancelLine) return FrameEditorMessage{FrameEditorMessageKind::cancel, {}};
    constexpr std::string_view prefix = "RECT ";
    if (std::string_view(trimmed).substr(0, prefix.size()) != prefix) return std::nullopt;
    std::vector<std::int32_t> numbers;
    for (std::string_view piece : split_whitespace(std::string_view(trimmed).substr(prefix.size())))
        if (auto n = frame_editor::parse_i32(piece)) numbers.push_back(*n);
    if (numbers.size() != 4) return std::nullopt;
    return FrameEditorMessage{kind == "roi" ? FrameEditorMessageKind::roi_rect : FrameEditorMessageKind::subtitle_rect,
                              ScreenRect{numbers[0], numbers[1], numbers[2], numbers[3]}};
}

void read_frame_editor_output(std::string kind, platform::ReadPipe pipe, MessageSender sender) {
    // Runs on a detached thread, where an escaping exception would terminate the whole program.
    try {
        for (;;) {
            auto line = pipe.read_line();
            // A read error and the end of the output both end the loop, as do invalid UTF-8 and a
            // refused send below.
            if (!line.ok() || !line->has_value()) break;
            if (!unicode::is_valid_utf8(**line)) break;
            auto message = parse_frame_editor_line(kind, **line);
            if (message && !sender.send(*message)) break;
        }
    } catch (...) {
        // A reader thread reports nothing; the poll sees the child end.
    }
    pipe.close();
}

// ---- poll ----

std::string exit_status_text(int code) {
    const auto bits = static_cast<std::uint32_t>(code);
    // Codes with the top bit set are negative as int and are shown in hex: -1 becomes "exit code:
    // 0xffffffff", while 3 stays "exit code: 3".
    if (bits & 0x80000000u) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "0x%x", bits);
        return std::string("exit code: ") + buf;
    }
    return "exit code: " + std::to_string(code);
}

void restore_calibration_config(const CalibrationSession& calibration, engine::SharedConfig& shared) {
    // Only what the frames write: edits made elsewhere meanwhile stay.
    const config::OverlayConfig& start = calibration.config_copy.overlay;
    // One lock covers all five fields, the same ones store_roi and store_subtitle write, so nobody
    // taking the mutex sees a half-restored frame.
    std::lock_guard lock(shared.mutex);
    config::OverlayConfig& live = shared.config.overlay;
    live.roi_preset = start.roi_preset;
    live.custom_roi = start.custom_roi;
    live.overlay_pos = start.overlay_pos;
    live.overlay_size = start.overlay_size;
    live.anchor = start.anchor;
}

namespace {

void store_roi(const CalibrationSession& c, const ScreenRect& r, engine::SharedConfig& shared) {
    // Looked up anew for each message, so the fractions refer to where the target is now, and done
    // before the config lock is taken.
    const ScreenRect t = c.system.find_capture_target().rect;
    const float dw = static_cast<float>(std::max(t.width, 1));
    const float dh = static_cast<float>(std::max(t.height, 1));
    // In a 1920x1080 target at 0, 0 the rectangle 480, 810, 960, 216 is stored as 0.25, 0.75, 0.5,
    // 0.2. Capping the origin at 0.95 leaves room for the minimum size of 0.05, so the clamps
    // below keep a valid range.
    const float fx = std::clamp(static_cast<float>(std::int64_t{r.x} - t.x) / dw, 0.0f, 0.95f);
    const float fy = std::clamp(static_cast<float>(std::int64_t{r.y} - t.y) / dh, 0.0f, 0.95f);
    const float fw = std::clamp(static_cast<float>(r.width) / dw, 0.05f, 1.0f - fx);
    const float fh = std::clamp(static_cast<float>(r.height) / dh, 0.05f, 1.0f - fy);
    std::lock_guard lock(shared.mutex);
    shared.config.overlay.roi_preset = config::RoiPreset::custom;
    shared.config.overlay.custom_roi = {fx, fy, fw, fh};
}

void store_subtitle(const CalibrationSession& c, const ScreenRect& r, engine::SharedConfig& shared) {
    const float s = c.scale;
    std::lock_guard lock(shared.mutex);
    shared.config.overlay.overlay_pos = {static_cast<float>(r.x) / s, static_cast<float>(r.y) / s};
    shared.config.overlay.overlay_size = {static_cast<float>(r.width) / s, static_cast<float>(r.height) / s};
    // Without the free anchor, the next start would compute the place from the ROI and ignore the
    // position stored here.
    shared.config.overlay.anchor = config::SubtitleAnchor::free;
}

}  // namespace

CalibrationPoll poll_calibration(CalibrationSession& calibration, engine::SharedConfig& shared) {
    // Messages are drained before the children are checked, so a save already queued counts even
    // if its child has exited since.
    while (auto message = calibration.receiver.try_receive()) {
        switch (message->kind) {
            case FrameEditorMessageKind::roi_rect:
                // A frame that only reports its starting place writes nothing, so the chosen
                // preset is not turned into a custom one.
                if (message->rect != calibration.roi_start) store_roi(calibration, message->rect, shared);
                break;
            case FrameEditorMessageKind::subtitle_rect:
                if (message->rect != calibration.subtitle_start) store_subtitle(calibration, message->rect, shared);
                break;
            // Nothing is left to copy: earlier rectangle messages have already updated the shared
            // config.
            case FrameEditorMessageKind::save: return CalibrationPoll::Saved;
            case FrameEditorMessageKind::cancel:
                restore_calibration_config(calibration, shared);
                return CalibrationPoll::Ended;
        }
    }
    for (CalibrationChild& child : calibration.children) {
        auto state = child.process.wait_for(0);
        // A zero wait only asks for the state; a failed query is treated like a child that still
        // runs.
        if (!state.ok() || !state->has_value()) continue;
        // Any exit ends the calibration, even with code 0; the other child runs on until the
        // session is destroyed or replaced.
        calibration.status = "Khung chỉnh bị đóng (" + exit_status_text(**state) + ").";
        restore_calibration_config(calibration, shared);
        return CalibrationPoll::Ended;
    }
    return CalibrationPoll::Running;
}

}  // namespace qv::calibration
