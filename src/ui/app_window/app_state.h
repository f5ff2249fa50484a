// The window program's state: MainApp (owned by the UI thread, one per main window), JobState
// (shared with the background job threads behind one mutex), the page and tab bytes, and the
// operations every page uses on them: create_app, append_log, persist_config, and the job
// launchers. Lock order where two are held together: JobState before AppConfig, JobState before
// the corpus slot, AppConfig before the override slot.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "config/app_config.h"
#include "custom/custom_rules.h"
#include "data_files/data_files.h"
#include "native/builder/mod_manifest.h"
#include "native/installer/status.h"
#include "native/installer/uninstall.h"
#include "overlay/engine/engine_handle.h"
#include "overlay/engine/engine_status.h"
#include "overlay/matcher/corpus_index.h"
#include "ui/calibration/calibration.h"
#include "ui/widgets/widgets.h"
#include "update/fetch.h"

struct ImGuiContext;

namespace qv::ui {

inline constexpr const char* kAppVersion = "0.1.9";

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;

// Shapes owned by the overlay engine, the calibration and the updater.
using SharedConfig = engine::SharedConfig;
using CorpusSlot = engine::CorpusSlot;
using OverrideSlot = engine::OverrideSlot;
using OverlayEngine = engine::OverlayEngine;
using CalibrationSession = calibration::CalibrationSession;
using CalibrationPoll = calibration::CalibrationPoll;
using UpdateCheck = update::UpdateCheck;

// The page the dispatcher draws; one byte, exactly these values.
enum class AppPage : std::uint8_t { Home = 0, SetupGameFolder = 1, SetupMethod = 2, SetupReady = 3, AdvancedSettings = 4 };

// The advanced settings page's tab; kept in MainApp, never saved.
enum class SettingsTab : std::uint8_t { Font = 0, Glossary = 1, PronounMatrix = 2, Ocr = 3, Mod = 4, Update = 5, Log = 6 };

// What any thread may ask of the window that shows a GUI context. The window shell implements it;
// off-screen harnesses record the requests.
class FrameRequests {
public:
    virtual ~FrameRequests() = default;
    virtual void request_repaint() = 0;                                  // a frame soon
    virtual void request_repaint_after(std::chrono::milliseconds delay) = 0;  // a frame no later than that
    virtual void request_close() = 0;                                    // close the window
};

// A clock that a window's pictures follow in place of the steady clock: off-screen runs hold
// theirs still or move it frame by frame. Read from any thread.
class FrameClock {
public:
    virtual ~FrameClock() = default;
    virtual Instant now() const = 0;
};

// The GUI context handle: cheap to copy, handed to job threads so that they can ask for a frame.
struct GuiContext {
    ImGuiContext* imgui = nullptr;
    std::shared_ptr<FrameRequests> requests;  // none: requests go nowhere
    float pixels_per_point = 1.0f;
    // The time that pages animate by and jobs stamp the job state with. None: the steady clock.
    std::shared_ptr<const FrameClock> clock;

    void request_repaint() const;
    void request_repaint_after(std::chrono::milliseconds delay) const;
    void request_close() const;
    Instant now() const;
};

// One line of feedback from a dropped or picked path or the game-folder auto-detect.
struct Notice {
    std::string text;
    bool ok = false;
};

// When setup step 3 was last entered, and what verifying the installed mod gave at that moment:
// none, the number of verified files, or the error text.
struct ReadyCheck {
    std::optional<Instant> started;
    std::optional<std::variant<std::size_t, std::string>> verify;
};

enum class InstallState : std::uint8_t { running, succeeded, failed };

// The progress of one build-and-install. Phases: 0 packing, 1 copying, 2 verifying, 3 all passed.
struct InstallProgress {
    InstallState state = InstallState::running;
    std::string message;  // the summary on success, the error with its chain on failure
    unsigned phase = 0;
    Instant phase_started{};
    std::optional<Instant> finished_at;
};

// The uninstall job's outcome: when it ended and its summary or error text.
struct UninstallOutcome {
    Instant finished_at{};
    std::variant<installer::UninstallSummary, std::string> result;
};

// The update check's outcome: none, an error text, or the check.
using UpdateOutcome = std::variant<std::monostate, std::string, UpdateCheck>;

// The state shared with the job threads; every field under `mutex`.
struct JobState {
    std::optional<installer::InstallStatus> install_status;
    std::optional<InstallProgress> install_progress;
    std::string status;
    std::vector<std::string> log;  // oldest first
    std::optional<builder::ModManifest> last_build;
    UpdateOutcome update_outcome;
    std::optional<UninstallOutcome> uninstall_outcome;
    std::uint64_t corpus_size = 0;
    bool busy = false;
    bool show_consent = false;
    bool corpus_loading = false;
    bool reload_data = false;
    bool close_requested = false;
    bool update_checking = false;
    bool install_after_update = false;
    // A program or translation update runs (also counted in `busy`); the restore waits for it.
    bool update_running = false;
    // The last settings save found the file held by another program: the record is written by
    // the next save, and the window tries once more as it closes.
    bool settings_save_held = false;
};

struct SharedJobState {
    std::mutex mutex;
    JobState state;
};

// The log keeps this many lines (applied at each append_log).
inline constexpr std::size_t kMaxLogLines = 200;

// The main window's application object. UI thread only.
struct MainApp {
    GuiContext gui_context;
    std::shared_ptr<SharedConfig> config;
    std::shared_ptr<SharedJobState> job_state;
    data_files::DataPaths data_paths;
    data_files::GlossaryFile glossary;
    data_files::CharacterMatrix character_matrix;
    std::shared_ptr<const data_files::SceneSpeakerMap> scene_speakers;
    std::shared_ptr<OverrideSlot> override_slot;
    std::shared_ptr<CorpusSlot> corpus_slot;
    OverlayEngine engine;
    std::optional<CalibrationSession> calibration;
    std::vector<std::pair<std::string, std::string>> ocr_languages;  // (BCP-47 tag, display name)
    std::optional<void*> brand_logo;

    AppPage page = AppPage::SetupGameFolder;
    std::optional<AppPage> previous_page;
    SettingsTab settings_tab = SettingsTab::Font;
    ReadyCheck ready_check;
    std::optional<Notice> notice;
    std::optional<std::string> ocr_pack_message;
    std::optional<std::string> mod_notice;
    // Set at start-up when the last self-update did not complete; shown on the updates tab.
    std::optional<std::string> unfinished_update;
    std::map<std::string, widgets::Rect> widget_rects;

    std::string glossary_filter;
    std::string new_term_source;
    std::string new_term_target;
    bool new_term_case_sensitive = false;
    std::string new_pronoun_speaker = "Queen Maravelle";
    std::string new_pronoun_find;
    std::string new_pronoun_replace;
    std::string filter_test_speaker = "Detective ({PlayerName})";
    std::string filter_test_line =
        "{PlayerName}, hãy kiểm tra Vaelium với Thám tử trong Dornavia trước khi ngươi rời Halcyra!";

    bool uninstall_confirm_open = false;
    bool consent_ticked = false;
    bool fonts_dirty = false;
    bool status_refresh = false;
    bool files_hovering = false;  // files are dragged over the window in this frame
    bool close_waiting = false;   // the player closed the window while an install ran

    // The shortest time an install phase and an uninstall stay on screen (shorter in tests).
    std::chrono::duration<double> min_phase_time{1.6};
};

// Builds the application: data files, rule set, install status, the log's start line, the shared
// settings and slots, brand logo and OCR languages. Outside test mode it starts the corpus load
// and, when configured, the update check. Never fails. (Held by pointer: the engine handle it
// owns cannot move.)
std::unique_ptr<MainApp> create_app(GuiContext context, config::AppConfig settings, bool test_mode);

// Removes what a self-update that did not complete left beside `exe_path` and says so in the
// log and (through `unfinished_update`) on the updates tab. create_app calls it outside test mode.
void note_unfinished_self_update(MainApp& app, const std::filesystem::path& exe_path);

// The start line of the log for these data paths.
std::string start_log_line(const data_files::DataPaths& paths);

// Appends one line to the log (and to the file QVVI_APP_LOG names, when set); keeps the last 200.
void append_log(SharedJobState& job_state, const std::string& line);

// Saves a copy of the shared settings; a failure becomes the log line
// "[Cảnh báo] Không lưu được cấu hình: {}".
void persist_config(SharedConfig& config, SharedJobState& job_state);

// As the window closes: while the last save found the settings file held, tries again every
// 100 ms for at most `wait`, so an edit made while it was held is not lost with the process.
void persist_held_config(SharedConfig& config, SharedJobState& job_state, std::chrono::milliseconds wait);

// A copy of the shared settings taken under their lock.
config::AppConfig config_snapshot(SharedConfig& config);

// --- Background jobs. Launchers run on the UI thread; each job body on its own detached thread.

// Loads the OCR corpus index unless a load runs.
void start_corpus_load(MainApp& app);
// Builds the mod (and installs it when `install`). An install without consent only raises the
// consent request, even while another job runs.
void start_mod_build(MainApp& app, bool install);
// Checks the release manifest unless a check runs.
void start_update_check(MainApp& app);
// Downloads the program update of the stored check, unless a job is busy.
void start_app_update(GuiContext context, std::shared_ptr<SharedJobState> job_state);
// Downloads the translation update of the stored check, unless a job is busy.
void start_translation_update(MainApp& app);
// The settings page's uninstall: refused with a log line while a job is busy; otherwise marks the
// job, clears the uninstall outcome and the install progress record and starts the uninstall.
void start_uninstall(MainApp& app);

// Moves a held install progress record to `phase`, keeping the current phase on screen for at
// least `min_phase_time` first (sleeping on the calling job thread, no lock held).
void set_install_phase(SharedJobState& job_state, const GuiContext& context, unsigned phase,
                       std::chrono::duration<double> min_phase_time = std::chrono::duration<double>(1.6));

// A new rule set from the glossary and the settings' custom rules, swapped into the override slot.
void rebuild_custom_overrides(MainApp& app);
// Re-reads the translation data files and restarts the corpus load.
void reload_translation_data(MainApp& app);

}  // namespace qv::ui
