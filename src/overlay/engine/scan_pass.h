// The body of the overlay engine thread: set-up, scan passes until the stop flag, and the end.
// One pass reads the hot keys and requests, copies the settings, captures the scan region,
// recognises it when the picture changed (or a retry or forced scan asks), lets the reading
// settle, looks it up (or asks the fallback service), keeps the history, clears a line whose
// text has gone, publishes to EngineStatus and sends the overlay frame when it changed or 800 ms
// after the last send.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "overlay/engine/engine_sources.h"
#include "overlay/engine/engine_status.h"
#include "platform/process.h"
#include "ui/overlay_window/overlay_frame.h"

namespace qv::engine {

// The shared references the engine thread owns.
struct EngineShared {
    std::shared_ptr<SharedConfig> settings;
    std::shared_ptr<SharedStatus> status;
    EngineFlags flags;
    std::shared_ptr<CorpusSlot> corpus;
    std::shared_ptr<OverrideSlot> overrides;
};

// The overlay child with the writing end of its input pipe.
struct OverlayChild {
    platform::Process process;
};

// Starts `command` with a new input pipe and the null device as output and error; none when it
// cannot be started or has no pipe.
std::optional<OverlayChild> spawn_overlay_child(const ChildCommand& command);

// Writes the frame as one line; a failed write terminates the child and empties `child`.
void send_overlay_frame(std::optional<OverlayChild>& child, const overlay_window::OverlayFrame& frame);

// Texts of the frame and the trace that are not match-kind labels.
inline constexpr const char* kFallbackLabel = "Dịch bổ sung AI";
inline constexpr const char* kClearTrace = "CLEAR (không còn chữ trong vùng quét)";
inline constexpr std::chrono::milliseconds kResendAfter{800};
inline constexpr std::chrono::milliseconds kClearAfter{1200};
inline constexpr std::uint64_t kMaxDebugImages = 400;
// How often an engine that could not serve the asked OCR language tries it again.
inline constexpr std::chrono::seconds kOcrLanguageRetry{30};

// The scan interval clamped to 150..3000 ms.
std::chrono::milliseconds clamp_scan_interval(std::uint64_t scan_interval_ms);

// The thread's private state and its steps; run_overlay_engine drives it.
class EngineThread {
public:
    EngineThread(EngineShared shared, EngineSources& sources, bool spawn_overlay);
    ~EngineThread();
    EngineThread(const EngineThread&) = delete;
    EngineThread& operator=(const EngineThread&) = delete;

    void setup();
    // One pass without its sleep; returns how long to sleep.
    std::chrono::milliseconds pass();
    // The stop steps: ends the child, marks the status not running, releases everything.
    void finish();

    bool has_child() const { return child_.has_value(); }
    const std::vector<overlay_window::HistoryEntry>& history() const { return history_; }

private:
    void make_capturer(config::CaptureBackend backend);
    std::optional<RgbaImage> capture(const ScreenRect& region, bool forced);
    void trace(std::string_view text);
    overlay_window::OverlayFrame apply_settings(overlay_window::OverlayFrame frame,
                                                const config::OverlayConfig& overlay) const;

    EngineShared shared_;
    EngineSources& sources_;
    bool spawn_overlay_;

    std::optional<OverlayChild> child_;
    std::unique_ptr<Capturer> capturer_;
    std::unique_ptr<OcrEngine> ocr_;
    // The request the engine was made for (the setting trimmed): an engine that fell back to the
    // profile language has another tag, and still serves that setting.
    std::string ocr_request_;
    Clock::time_point ocr_tried_at_{};  // the last attempt to make the OCR engine
    std::optional<std::filesystem::path> debug_dir_;
    std::uint64_t frame_counter_ = 0;
    std::vector<overlay_window::HistoryEntry> history_;
    std::string previous_text_;
    std::vector<std::string> previous_lines_;
    std::string last_emitted_;
    bool retry_ = false;
    std::uint64_t previous_fingerprint_ = 0;
    std::optional<Clock::time_point> no_text_since_;
    Clock::time_point last_send_{};
    bool visible_ = true;
    bool click_through_ = true;
    bool f8_was_down_ = false;
    bool f9_was_down_ = false;
    bool f10_was_down_ = false;
};

// The thread body: set-up, passes with their sleeps until `stop` is seen, then the stop steps.
void run_overlay_engine(EngineShared shared, std::unique_ptr<EngineSources> sources, bool spawn_overlay);

}  // namespace qv::engine
