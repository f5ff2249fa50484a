// On-screen calibration: two frame-editor children of the program's own executable show the scan
// region and the subtitle box over the game; their rectangles flow live into the shared settings,
// the subtitle frame's save keeps them, its cancel (or a closed frame) puts the old ones back.
#pragma once

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/app_config.h"
#include "overlay/engine/engine_sources.h"
#include "overlay/engine/engine_status.h"
#include "overlay/engine/geometry.h"
#include "platform/process.h"
#include "ui/frame_editor/frame_editor.h"
#include "util/error.h"

namespace qv::calibration {

using engine::ScreenRect;
using engine::ScreenSize;
using frame_editor::FrameKind;

// One line of a child as the parent reads it.
enum class FrameEditorMessageKind { roi_rect, subtitle_rect, save, cancel };
struct FrameEditorMessage {
    FrameEditorMessageKind kind = FrameEditorMessageKind::save;
    ScreenRect rect;  // for the two rectangle kinds

    bool operator==(const FrameEditorMessage&) const = default;
};

// An unbounded channel with many senders and one receiver. A send fails once the receiver is
// gone; the receiver sees whether any sender is left.
struct ChannelState {
    std::mutex mutex;
    std::deque<FrameEditorMessage> queue;
    int senders = 0;
    bool receiver_alive = true;
};

class MessageSender {
public:
    explicit MessageSender(std::shared_ptr<ChannelState> state);
    MessageSender(const MessageSender& other);
    MessageSender& operator=(const MessageSender&) = delete;
    ~MessageSender();
    // False when the receiver has been dropped.
    bool send(const FrameEditorMessage& message);

private:
    std::shared_ptr<ChannelState> state_;
};

class MessageReceiver {
public:
    explicit MessageReceiver(std::shared_ptr<ChannelState> state = std::make_shared<ChannelState>());
    MessageReceiver(MessageReceiver&&) noexcept = default;
    MessageReceiver& operator=(MessageReceiver&&) noexcept;
    ~MessageReceiver();
    std::optional<FrameEditorMessage> try_receive();
    MessageSender make_sender();

private:
    void release();
    std::shared_ptr<ChannelState> state_;
};

// What the calibration reads from the machine; the system's by default, stand-ins in tests.
struct CalibrationSystem {
    std::function<engine::CaptureTarget()> find_capture_target;
    std::function<ScreenSize()> screen_size;  // as the system reports it (raised to 640 × 480 here)
    std::function<Result<std::filesystem::path>()> executable_path;
    // Arguments put before "--frame-editor" (a stand-in child program's own arguments).
    std::vector<std::string> leading_args;
    std::filesystem::path log_dir;  // where qvvi_frame_{kind}.log go; empty: the null device
};
CalibrationSystem system_calibration();

struct CalibrationChild {
    FrameKind kind = FrameKind::roi;
    platform::Process process;  // holds the never-written standard-input pipe
};

// A running calibration. Dropping it ends both children: input closed, terminated, waited for.
class CalibrationSession {
public:
    CalibrationSession() = default;
    CalibrationSession(CalibrationSession&&) noexcept = default;
    CalibrationSession& operator=(CalibrationSession&& other) noexcept;
    ~CalibrationSession();

    MessageReceiver receiver;
    std::vector<CalibrationChild> children;  // scan region first
    config::AppConfig config_copy;
    std::optional<std::string> status;  // set when a child ended by itself
    ScreenRect roi_start;
    ScreenRect subtitle_start;
    float scale = 1.0f;
    CalibrationSystem system;
};

enum class CalibrationPoll { Running = 0, Saved = 1, Ended = 2 };

// The two start rectangles for the settings: the scan region, then the subtitle box (moved off
// the scan region vertically when the two overlap).
struct StartRects {
    ScreenRect roi;
    ScreenRect subtitle;
};
StartRects calibration_start_rects(const config::AppConfig& config, const engine::CaptureTarget& target,
                                   ScreenSize screen, float scale);

// Starts the scan-region child, then the subtitle child, each with its reader thread. None when a
// child cannot be started (children already started are dropped and exit as their input closes).
std::optional<CalibrationSession> start_calibration(const config::AppConfig& config, float scale,
                                                    CalibrationSystem system = system_calibration());

// One child line as a message, or none for a line that is ignored. `kind` "roi" gives scan-region
// rectangles; any other kind subtitle rectangles.
std::optional<FrameEditorMessage> parse_frame_editor_line(std::string_view kind, std::string_view line);

// The reader thread's body: lines until end, a read error or invalid UTF-8, or a failed send.
void read_frame_editor_output(std::string kind, platform::ReadPipe pipe, MessageSender sender);

// Drains the channel without blocking, writes moved rectangles into the shared settings, and
// looks at the children with a zero time-out.
CalibrationPoll poll_calibration(CalibrationSession& calibration, engine::SharedConfig& shared);

// The scan region and the subtitle box (preset, custom region, position, size, anchor) of the
// shared settings put back as they were at the start; the rest of the settings is left alone.
// Saves nothing.
void restore_calibration_config(const CalibrationSession& calibration, engine::SharedConfig& shared);

// "exit code: 3", or "exit code: 0xC0000005" when the code's top bit is set.
std::string exit_status_text(int code);

// The log line of the window program when a child cannot be started.
inline constexpr std::string_view kStartFailedLog = "[Lỗi] Không mở được khung chỉnh trên màn hình.";
inline constexpr std::string_view kSavedLog = "Đã lưu khung vùng quét và khung phụ đề.";

}  // namespace qv::calibration
