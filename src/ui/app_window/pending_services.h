// ADAPTER, to be removed: the few shapes of the overlay engine, the calibration, and the OCR language
// list that the window program needs before those modules are in this build.
// Each has the field names of the real module, so switching is a change of the aliases in
// app_state.h (`using SharedConfig = engine::SharedConfig;` and so on) and the deletion of this
// file. Nothing here starts a thread or a child process.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/app_config.h"
#include "util/error.h"

namespace qv::ui::pending {

// The one shared AppConfig of the window program.
struct SharedConfig {
    std::mutex mutex;
    config::AppConfig config;
};

// A slot holding the current value, replaced whole by its writer; readers copy the pointer.
template <class T>
struct SharedSlot {
    std::mutex mutex;
    std::shared_ptr<const T> value;

    std::shared_ptr<const T> get() {
        std::lock_guard lock(mutex);
        return value;
    }
    void set(std::shared_ptr<const T> v) {
        std::lock_guard lock(mutex);
        value = std::move(v);
    }
};

using Flag = std::shared_ptr<std::atomic<bool>>;

struct EngineFlags {
    Flag stop = std::make_shared<std::atomic<bool>>(false);
    Flag scan_now = std::make_shared<std::atomic<bool>>(false);
    Flag toggle_visible = std::make_shared<std::atomic<bool>>(false);
    Flag toggle_click_through = std::make_shared<std::atomic<bool>>(false);
    Flag calibrating = std::make_shared<std::atomic<bool>>(false);
};

struct EngineStatus {
    std::string status_text = "Chưa chạy";
    std::string ocr_language = "en-US";
    std::string target_name = "Chưa quét";
    std::string last_ocr_text;
    std::optional<std::string> last_error;
    std::uint64_t ocr_runs = 0;
    bool running = false;
    bool visible = true;
    bool click_through = true;
};

struct SharedStatus {
    std::mutex mutex;
    EngineStatus status;

    EngineStatus snapshot() {
        std::lock_guard lock(mutex);
        return status;
    }
};

// The engine handle without an engine: it never runs.
class OverlayEngine {
public:
    EngineFlags flags;
    std::shared_ptr<SharedStatus> status = std::make_shared<SharedStatus>();
};

inline OverlayEngine new_overlay_engine() { return {}; }
inline bool is_engine_running(OverlayEngine& engine) { return engine.status->snapshot().running; }
inline void stop_overlay_engine(OverlayEngine& engine) {
    std::lock_guard lock(engine.status->mutex);
    engine.status->status.running = false;
}

// A running calibration: the settings copy taken at its start and a pending status line.
struct CalibrationSession {
    config::AppConfig saved_config;
    std::optional<std::string> pending_status;
};

// The calibration needs the frame editors; until then it cannot start.
inline Result<CalibrationSession> start_calibration(const config::AppConfig&, float) {
    return Error("frame editors not in this build");
}
// 0 open, 1 saved, 2 ended without saving (the settings copy is then put back).
template <class SharedConfigT>
int poll_calibration(CalibrationSession& session, SharedConfigT& shared) {
    std::lock_guard lock(shared.mutex);
    shared.config = session.saved_config;
    return 2;
}
template <class SharedConfigT>
void restore_calibration_config(CalibrationSession& session, SharedConfigT& shared) {
    std::lock_guard lock(shared.mutex);
    shared.config = session.saved_config;
}

// The recognizer languages of the system; none known yet.
inline std::vector<std::pair<std::string, std::string>> list_ocr_languages() { return {}; }

}  // namespace qv::ui::pending
