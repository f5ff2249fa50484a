// The objects the overlay engine thread shares with the rest of the program: the settings and
// the corpus and rule slots it reads, the request and state flags, and the EngineStatus it
// reports through. Each is its own shared object with one mutex (the flags are atomics).
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "config/app_config.h"
#include "custom/custom_rules.h"
#include "overlay/engine/geometry.h"
#include "overlay/matcher/corpus_index.h"
#include "ui/overlay_window/overlay_frame.h"

namespace qv::engine {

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
using CorpusSlot = SharedSlot<matcher::CorpusMatcher>;
using OverrideSlot = SharedSlot<custom::OverrideSet>;

using Flag = std::shared_ptr<std::atomic<bool>>;

struct EngineFlags {
    Flag stop = std::make_shared<std::atomic<bool>>(false);
    Flag scan_now = std::make_shared<std::atomic<bool>>(false);
    Flag toggle_visible = std::make_shared<std::atomic<bool>>(false);
    Flag toggle_click_through = std::make_shared<std::atomic<bool>>(false);
    Flag calibrating = std::make_shared<std::atomic<bool>>(false);
    // The installed OCR languages were read again (a language pack may have come): an engine
    // whose language fell back to the profile one tries the asked language again.
    Flag ocr_languages_changed = std::make_shared<std::atomic<bool>>(false);
};

struct EngineStatus {
    std::string status_text = "Chưa chạy";
    std::string ocr_language = "en-US";
    std::string target_name = "Chưa quét";
    std::string last_ocr_text;
    overlay_window::OverlayFrame frame = overlay_window::initial_overlay_frame();
    std::optional<std::string> last_error;
    ScreenRect roi_px;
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

// Appends "{ms since 1970} {text}\n" to debug_dir/scan.log; any failure loses the line silently.
void append_scan_log(const std::filesystem::path& debug_dir, std::string_view text);

}  // namespace qv::engine
