// The background jobs: launchers on the UI thread decide under the JobState lock whether a job
// may start and copy its inputs; each body runs on its own detached thread, works without any
// lock and stores its outcome, flags and log line in one short hold of the lock.
#include <exception>
#include <system_error>
#include <thread>

#include "config/settings_file.h"
#include "native/builder/mod_build.h"
#include "native/installer/install.h"
#include "update/app_update.h"
#include "update/translation_update.h"
#include "ui/app_window/app_state.h"
#include "util/file.h"
#include "util/text.h"

namespace qv::ui {

namespace {

using Seconds = std::chrono::duration<double>;

// Starts `body` on a detached thread. When the system refuses the thread, `undo` runs on the
// calling thread instead, so that the flags the launcher set are cleared again.
template <class Body, class Undo>
void start_detached(Body body, Undo undo) {
    try {
        // The thread is detached, so nobody waits for it. The body has to own what it uses, which
        // is why the launchers capture copies and shared pointers instead of a MainApp reference.
        std::thread(std::move(body)).detach();
    } catch (const std::system_error& e) {
        // The undo actions take the JobState lock themselves, so a launcher must have left its own
        // locked block before it calls this function.
        undo(std::string("Không khởi chạy được luồng công việc: ") + e.what());
    }
}

// Turns a caught exception into text by rethrowing it, since an exception_ptr can't be inspected
// directly. The jobs call it from a catch (...) block with std::current_exception().
std::string fault_text(const std::exception_ptr& p) {
    try {
        if (p) std::rethrow_exception(p);
    } catch (const std::exception& e) {
        return std::string("Lỗi nội bộ: ") + e.what();
    } catch (...) {
    }
    // Reached for a null pointer and for a thrown value that isn't a std::exception; the empty
    // handler above swallows the latter.
    return "Lỗi nội bộ";
}

// `since` is an instant of the window's clock (the one the job state is stamped with).
void sleep_rest(const GuiContext& context, Instant since, Seconds minimum) {
    // Sleeps only for what is left of the minimum: with 1.6 s wanted and 0.5 s passed it sleeps
    // 1.1 s, and with 2 s passed it returns at once.
    Seconds passed = context.now() - since;
    // If the clock reads earlier than `since`, the difference is negative and would lengthen the
    // sleep: -2 s against a minimum of 1.6 s would give 3.6 s. The clamp keeps the sleep within
    // the minimum.
    if (passed < Seconds(0)) passed = Seconds(0);
    if (passed < minimum) std::this_thread::sleep_for(minimum - passed);
}

// ---- corpus load

struct CorpusJob {
    std::optional<std::filesystem::path> en_json;
    std::optional<std::filesystem::path> textmap;
    // May be null; the job then loads with an empty speaker map.
    std::shared_ptr<const data_files::SceneSpeakerMap> speakers;
    // Where the finished matcher is published. Holding the slot by shared pointer lets the thread
    // deliver its result without touching MainApp.
    std::shared_ptr<CorpusSlot> slot;
    std::shared_ptr<SharedJobState> job_state;
    GuiContext context;
};

// Loads the index with no lock held, then publishes the matcher, its size and the log line in one
// hold. A failed load leaves the slot and corpus_size as they were, so a matcher loaded earlier
// stays in use.
void run_corpus_load_job(CorpusJob job) {
    // A placeholder, because a Result has to hold something before the try block. Either the load
    // or the handler overwrites it, so its empty text isn't shown.
    Result<matcher::CorpusMatcher> loaded = Error("");
    try {
        // Static, so that the reference handed to the loader has a lasting object behind it, and
        // both arms of the conditional name an existing map without copying one.
        static const data_files::SceneSpeakerMap kNoSpeakers;
        loaded = matcher::load_corpus_matcher(job.en_json, job.textmap, job.speakers ? *job.speakers : kNoSpeakers);
    } catch (...) {
        loaded = Error(fault_text(std::current_exception()));
    }
    std::lock_guard lock(job.job_state->mutex);
    JobState& js = job.job_state->state;
    // Cleared on success and failure alike; start_corpus_load refuses to start while it is set.
    js.corpus_loading = false;
    if (loaded.ok()) {
        auto matcher = std::make_shared<const matcher::CorpusMatcher>(std::move(loaded).value());
        // The count has to be read before the next statement, which moves the pointer away and
        // leaves `matcher` null.
        const std::uint64_t count = matcher->entries.size();
        job.slot->set(std::move(matcher));
        js.corpus_size = count;
        js.log.push_back("[OCR Corpus] Đã nạp chỉ mục " + std::to_string(count) + " cặp câu EN <-> VI.");
    } else {
        js.log.push_back("[OCR Corpus] Lỗi nạp chỉ mục: " + loaded.error().to_string());
    }
    job.context.request_repaint();
}

// ---- mod build

struct BuildJob {
    std::string game_dir;
    std::string target_lang;
    std::string patch_version;
    std::string custom_ufont_dir;
    std::string translation_version;
    std::optional<std::filesystem::path> textmap;
    std::optional<std::filesystem::path> en_json;
    // False means pack only: the game folder isn't written to and the install phases are skipped.
    bool install = false;
    // Shared ownership keeps this set alive for the whole build, even if rebuild_custom_overrides
    // puts a newer one into the slot meanwhile.
    std::shared_ptr<const custom::OverrideSet> overrides;
    std::shared_ptr<const data_files::SceneSpeakerMap> speakers;
    std::shared_ptr<SharedJobState> job_state;
    GuiContext context;
    // The shortest time each install phase stays current, so that quick steps can still be seen.
    // start_mod_build replaces this default with the window's own value.
    Seconds min_phase_time{1.6};
};

// The summary text of a successful build, or the error text.
Result<std::string> build_and_install(const BuildJob& job) {
    // The text map is the one required input; en_json is handed on even when it is empty.
    if (!job.textmap) return Error("Không tìm thấy tệp textmap_vi_full.json");
    const std::filesystem::path out_dir = config::locate_mod_build_dir();
    builder::BuildInputs in;
    in.textmap = *job.textmap;
    in.en_json = job.en_json;
    in.build_dir = out_dir;
    in.own_build_dir = out_dir;
    in.patch_version = job.patch_version;
    in.target_lang = job.target_lang;
    // Trimmed first, so a setting made only of blanks counts as no custom font folder.
    std::string extra = trim(job.custom_ufont_dir);
    if (!extra.empty()) in.custom_ufont_dir = path_from_utf8(extra);
    // These are borrowed raw pointers, null when the job has no overrides or speakers. They stay
    // valid because `job` holds the shared pointers until this function has returned.
    in.overrides = job.overrides.get();
    in.speakers = job.speakers.get();
    // On failure the builder's error leaves the function here, before the game folder, last_build
    // or install_status is touched.
    QV_ASSIGN_OR_RETURN(builder::ModManifest manifest, builder::build_native_mod(in));

    // The result text of a pack-only run. An install replaces it below with the number of verified
    // files and the string count from the receipt.
    std::string summary = "Đã đóng gói Pak v11 (" + std::to_string(manifest.tables.size()) + " bảng, " +
                          std::to_string(manifest.total_strings) + " chuỗi, " +
                          std::to_string(manifest.pak_size_bytes / 1024) + " KB) tại " + path_text(out_dir);
    const std::filesystem::path game_dir = path_from_utf8(job.game_dir);
    if (job.install) {
        // Phase 0, the build, was entered by start_mod_build. Each call first lets the phase in
        // progress reach its minimum time, so it has to come before the work of the phase it
        // announces: 1 for the install, 2 for the verification, 3 for the end.
        set_install_phase(*job.job_state, job.context, 1, job.min_phase_time);
        QV_ASSIGN_OR_RETURN(installer::InstallReceipt receipt,
                            installer::install_native_mod(game_dir, out_dir, job.translation_version));
        set_install_phase(*job.job_state, job.context, 2, job.min_phase_time);
        QV_ASSIGN_OR_RETURN(std::vector<std::string> files, installer::verify_installed_mod(game_dir));
        set_install_phase(*job.job_state, job.context, 3, job.min_phase_time);
        summary = "Đã build & cài thành công " + std::to_string(files.size()) + " tệp (" +
                  std::to_string(receipt.total_strings) + " chuỗi) vào " + job.game_dir + ".";
    }
    // Read from disk before the lock is taken, so the UI thread isn't held up by file access. A
    // pack-only run refreshes the status too.
    installer::InstallStatus status = installer::read_install_status(game_dir);
    std::lock_guard lock(job.job_state->mutex);
    // Reached only when every step succeeded; an error return above leaves both the last manifest
    // and the stored install status unchanged.
    job.job_state->state.last_build = std::move(manifest);
    job.job_state->state.install_status = std::move(status);
    // The lock is released as the function returns, and run_mod_build_job then takes it again.
    // Between the two holds `busy` is still set, so no other job guarded by it can slip in.
    return summary;
}

// Runs the build and turns its result into window state. build_and_install takes the JobState lock
// on its own, also through set_install_phase, so the lock may be taken here only after it has
// returned.
void run_mod_build_job(BuildJob job) {
    Result<std::string> outcome = Error("");
    try {
        outcome = build_and_install(job);
    } catch (...) {
        outcome = Error(fault_text(std::current_exception()));
    }
    std::lock_guard lock(job.job_state->mutex);
    JobState& js = job.job_state->state;
    // `busy` falls in the same hold that stores the outcome, so the UI thread sees either a
    // running job or a finished one with its result. A window waiting to close also depends on
    // this flag through install_running.
    js.busy = false;
    js.status.clear();
    // A build-only run leaves the record of the last install as it was (a failed install stays
    // failed: nothing was copied into the game folder).
    if (job.install && js.install_progress) {
        // The phase number is left alone, so after a failure it still tells which step had been
        // reached.
        js.install_progress->state = outcome.ok() ? InstallState::succeeded : InstallState::failed;
        js.install_progress->message = outcome.ok() ? outcome.value() : outcome.error().to_string();
        js.install_progress->finished_at = job.context.now();
    }
    js.log.push_back(outcome.ok() ? "[Native Mod] " + outcome.value() : "[Native Mod Lỗi] " + outcome.error().to_string());
    job.context.request_repaint();
}

// ---- uninstall

void run_uninstall_job(std::string game_dir, std::shared_ptr<SharedJobState> job_state, GuiContext context,
                       Seconds min_time) {
    // Stamped before the work, so the time the removal itself takes counts towards the minimum.
    const Instant started = context.now();
    const std::filesystem::path dir = path_from_utf8(game_dir);
    Result<installer::UninstallSummary> result = Error("");
    try {
        result = installer::uninstall_native_mod(dir);
    } catch (...) {
        result = Error(fault_text(std::current_exception()));
    }
    // Waits before locking; sleeping inside the hold would block the UI thread whenever it reads
    // the job state. A failed removal waits as well.
    sleep_rest(context, started, min_time);
    // Read again after success and failure alike, so the window shows what is on disk and not what
    // the removal was expected to leave.
    installer::InstallStatus status = installer::read_install_status(dir);
    std::lock_guard lock(job_state->mutex);
    JobState& js = job_state->state;
    js.busy = false;
    js.status.clear();
    js.install_status = std::move(status);
    if (result.ok()) {
        // The outcome holds either the summary or, in the other branch, an error text, each with
        // the time it was stored.
        js.uninstall_outcome = UninstallOutcome{context.now(), result.value()};
        // A note from the uninstaller takes the place of the line with the counts.
        if (!result->note.empty())
            js.log.push_back("[Native Mod] " + result->note);
        else
            js.log.push_back("[Native Mod] Đã gỡ sạch mod (xóa " + std::to_string(result->removed_files) +
                             " tệp, khôi phục " + std::to_string(result->restored_backups) + " backup).");
    } else {
        js.uninstall_outcome = UninstallOutcome{context.now(), result.error().to_string()};
        js.log.push_back("[Native Mod Lỗi] " + result.error().to_string());
    }
    context.request_repaint();
}

// ---- update check

void run_update_check_job(std::string manifest_url, std::string translation_version,
                          std::shared_ptr<SharedJobState> job_state, GuiContext context) {
    // Ends up as either an UpdateCheck or a text, since each path below assigns one of the two.
    // That is what allows the plain std::get further down.
    UpdateOutcome outcome;
    try {
        auto check = update::check_for_updates(manifest_url, kAppVersion, translation_version);
        if (check.ok())
            outcome = std::move(check).value();
        else
            outcome = check.error().to_string();
    } catch (...) {
        outcome = std::string("Lỗi nội bộ khi kiểm tra cập nhật");
    }
    std::lock_guard lock(job_state->mutex);
    JobState& js = job_state->state;
    js.update_checking = false;
    // `check` points into `outcome`, so the log line has to be composed before `outcome` is moved
    // into the job state at the end.
    if (auto* check = std::get_if<UpdateCheck>(&outcome)) {
        js.log.push_back(std::string("[Cập nhật] App mới: ") + (check->app_update_available ? "Có" : "Không") +
                         " | Bản dịch mới: " + (check->translation_update_available ? "Có" : "Không"));
    } else {
        js.log.push_back("[Cập nhật Lỗi] " + std::get<std::string>(outcome));
    }
    js.update_outcome = std::move(outcome);
    context.request_repaint();
}

// ---- program update

void run_app_update_job(update::AppUpdateChannel app_channel, std::optional<update::InstallerChannel> installer_channel,
                        update::SourceScope scope, std::shared_ptr<SharedJobState> job_state, GuiContext context) {
    Result<std::filesystem::path> saved = Error("");
    try {
        // The result is the path of the saved download, which goes into the log line.
        saved = update::apply_app_update(app_channel, installer_channel, {scope, {}});
    } catch (...) {
        saved = Error(fault_text(std::current_exception()));
    }
    std::lock_guard lock(job_state->mutex);
    JobState& js = job_state->state;
    js.busy = false;
    js.update_running = false;
    js.status.clear();
    if (saved.ok()) {
        js.log.push_back("[Cập nhật Phần mềm] Đã tải " + path_text(saved.value()) + ", đang khởi động lại...");
        // Set only on success. update_main_window picks it up on the UI thread and asks the window
        // to close, so this thread doesn't touch the window beyond a repaint request.
        js.close_requested = true;
    } else {
        js.log.push_back("[Cập nhật Phần mềm Lỗi] " + saved.error().to_string());
    }
    context.request_repaint();
}

// ---- translation update

void run_translation_update_job(update::TranslationUpdateChannel channel, update::SourceScope scope, bool install_after,
                                std::shared_ptr<SharedJobState> job_state, std::shared_ptr<SharedConfig> shared_config,
                                GuiContext context) {
    Result<std::string> version = Error("");
    try {
        // Returns the version that was applied; this value, not the one offered by the check, goes
        // into the settings and the log.
        version = update::apply_translation_update(channel, {scope, {}});
    } catch (...) {
        version = Error(fault_text(std::current_exception()));
    }
    std::lock_guard lock(job_state->mutex);
    JobState& js = job_state->state;
    js.busy = false;
    js.update_running = false;
    js.status.clear();
    if (version.ok()) {
        {
            // The config lock is taken inside the JobState lock. Code that holds the config lock
            // must therefore not wait for the JobState lock, or the two threads could block each
            // other for good. The launchers avoid this by taking the locks one after the other.
            std::lock_guard config_lock(shared_config->mutex);
            shared_config->config.update.translation_version = version.value();
            // A failed write is dropped: the new version stays in memory for the next save.
            (void)config::save_config(shared_config->config);
        }
        // The data belongs to the UI thread, so the reload is only requested here. This flag and
        // install_after_update change in the same hold, so the next frame sees both and reloads
        // before it builds.
        js.reload_data = true;
        // Takes back the offer of this update while the rest of the check, including any program
        // update, stays available.
        if (auto* check = std::get_if<UpdateCheck>(&js.update_outcome)) check->translation_update_available = false;
        js.install_after_update = install_after;
        js.log.push_back("[Cập nhật Bản dịch] Đã tải & xác minh SHA-256 phiên bản " + version.value() + ".");
    } else {
        js.log.push_back("[Cập nhật Bản dịch Lỗi] " + version.error().to_string());
    }
    context.request_repaint();
}

}  // namespace

// Starts loading the sentence index unless a load is running. It has its own flag instead of
// `busy`, so it can run beside a build or a download.
void start_corpus_load(MainApp& app) {
    {
        std::lock_guard lock(app.job_state->mutex);
        // Test and set share one hold, so two calls can't both pass the test.
        if (app.job_state->state.corpus_loading) return;
        app.job_state->state.corpus_loading = true;
    }
    // Filled by position: the order must match the fields of CorpusJob, and the first two share a
    // type, so swapping them would still compile.
    CorpusJob job{app.data_paths.en_json, app.data_paths.textmap_vi_full, app.scene_speakers,
                  app.corpus_slot,       app.job_state,                   app.gui_context};
    // A separate pointer for the undo action, because `job` and the pointer inside it are moved
    // into the thread's body.
    auto job_state = app.job_state;
    // Without `mutable` the captured job would be const, and std::move would quietly copy it
    // instead of moving it.
    start_detached([job = std::move(job)]() mutable { run_corpus_load_job(std::move(job)); },
                   [job_state](const std::string& why) {
                       std::lock_guard lock(job_state->mutex);
                       job_state->state.corpus_loading = false;
                       job_state->state.log.push_back("[OCR Corpus] Lỗi nạp chỉ mục: " + why);
                   });
}

// Starts a pack-only run or a build with install. `busy` is shared with the uninstall and both
// update downloads, so one of these runs at a time; a call made while it is set returns without
// effect.
void start_mod_build(MainApp& app, bool install) {
    if (install) {
        std::uint32_t ack;
        {
            std::lock_guard lock(app.config->mutex);
            // Copied out so that the config lock is released before the JobState lock is taken.
            ack = app.config->config.mod_risk_ack;
        }
        // Without a stored consent nothing is built: the flag makes serve_consent show the dialog,
        // and agreeing there stores a value and calls this function again. A pack-only run skips
        // this question.
        if (ack == 0) {
            std::lock_guard lock(app.job_state->mutex);
            app.job_state->state.show_consent = true;
            return;
        }
    }
    {
        std::lock_guard lock(app.job_state->mutex);
        if (app.job_state->state.busy) return;
        app.job_state->state.busy = true;
        app.job_state->state.status = install ? "Đang đóng gói Pak v11 và cài đặt vào game..." : "Đang đóng gói Pak v11...";
    }
    // Taken once, after the job has been claimed; settings changed during the build apply to the
    // next one.
    config::AppConfig settings = config_snapshot(*app.config);
    BuildJob job;
    job.game_dir = settings.game_dir;
    job.target_lang = settings.target_lang;
    job.patch_version = settings.patch_version;
    job.custom_ufont_dir = settings.custom_ufont_dir;
    job.translation_version = settings.update.translation_version;
    job.textmap = app.data_paths.textmap_vi_full;
    job.en_json = app.data_paths.en_json;
    job.install = install;
    job.overrides = app.override_slot->get();
    job.speakers = app.scene_speakers;
    job.job_state = app.job_state;
    job.context = app.gui_context;
    job.min_phase_time = app.min_phase_time;
    if (install) {
        std::lock_guard lock(app.job_state->mutex);
        // A new record in phase 0 with no message and no end time. It must exist before the thread
        // starts, because set_install_phase only updates an existing record.
        app.job_state->state.install_progress = InstallProgress{InstallState::running, {}, 0, app.gui_context.now(), std::nullopt};
    }
    auto job_state = app.job_state;
    start_detached([job = std::move(job)]() mutable { run_mod_build_job(std::move(job)); },
                   [job_state, context = app.gui_context](const std::string& why) {
                       std::lock_guard lock(job_state->mutex);
                       JobState& js = job_state->state;
                       js.busy = false;
                       js.status.clear();
                       if (js.install_progress) {
                           js.install_progress->state = InstallState::failed;
                           js.install_progress->message = why;
                           js.install_progress->finished_at = context.now();
                       }
                       js.log.push_back("[Native Mod Lỗi] " + why);
                   });
}

void start_update_check(MainApp& app) {
    config::AppConfig settings = config_snapshot(*app.config);
    auto job_state = app.job_state;
    GuiContext context = app.gui_context;
    {
        std::lock_guard lock(job_state->mutex);
        // The check has its own flag too, so it can run while a build or download is busy.
        if (job_state->state.update_checking) return;
        job_state->state.update_checking = true;
    }
    start_detached(
        [url = settings.update.manifest_url, version = settings.update.translation_version, job_state, context]() {
            run_update_check_job(url, version, job_state, context);
        },
        [job_state](const std::string& why) {
            std::lock_guard lock(job_state->mutex);
            job_state->state.update_checking = false;
            // Stored as a text outcome, the same form a failed check has, so readers handle both
            // in one way.
            job_state->state.update_outcome = why;
            job_state->state.log.push_back("[Cập nhật Lỗi] " + why);
        });
}

void start_app_update(GuiContext context, std::shared_ptr<SharedJobState> job_state) {
    update::AppUpdateChannel app_channel;
    std::optional<update::InstallerChannel> installer_channel;
    update::SourceScope scope = update::SourceScope::web_only;
    {
        std::lock_guard lock(job_state->mutex);
        const auto* check = std::get_if<UpdateCheck>(&job_state->state.update_outcome);
        // get_if yields null when the outcome isn't a completed check, for example an error text.
        // A check without a program channel also ends here, with nothing to download.
        if (!check || !check->manifest.app) return;
        // Copied while the lock is held, since `check` points into shared state that a new check
        // may replace.
        app_channel = *check->manifest.app;
        installer_channel = check->manifest.installer;
        // The scope follows from where the manifest came from, and the job passes it on to the
        // download.
        scope = update::channel_scope(check->manifest_from_local_file);
    }
    {
        std::lock_guard lock(job_state->mutex);
        if (job_state->state.busy) return;
        job_state->state.busy = true;
        job_state->state.update_running = true;
        job_state->state.status = "Đang tải phần mềm v" + app_channel.version + "...";
    }
    start_detached(
        [app_channel, installer_channel, scope, job_state, context]() {
            run_app_update_job(app_channel, installer_channel, scope, job_state, context);
        },
        [job_state](const std::string& why) {
            std::lock_guard lock(job_state->mutex);
            job_state->state.busy = false;
            job_state->state.update_running = false;
            job_state->state.status.clear();
            job_state->state.log.push_back("[Cập nhật Phần mềm Lỗi] " + why);
        });
}

// Downloads the translation found by the last check and decides now, before the download, whether
// an install should follow.
void start_translation_update(MainApp& app) {
    update::TranslationUpdateChannel channel;
    update::SourceScope scope = update::SourceScope::web_only;
    {
        std::lock_guard lock(app.job_state->mutex);
        const auto* check = std::get_if<UpdateCheck>(&app.job_state->state.update_outcome);
        if (!check || !check->manifest.translation) return;
        channel = *check->manifest.translation;
        scope = update::channel_scope(check->manifest_from_local_file);
    }
    config::ActiveMode mode;
    {
        std::lock_guard lock(app.config->mutex);
        mode = app.config->config.active_mode;
    }
    bool installed;
    {
        std::lock_guard lock(app.job_state->mutex);
        const auto& status = app.job_state->state.install_status;
        // A status that hasn't been read yet counts as not installed.
        installed = status && status->installed;
    }
    // Only a native-mode user whose mod is already installed gets the new text installed straight
    // away; in another mode, or without an installed mod, the download just updates the data.
    const bool install_after = mode == config::ActiveMode::native && installed;
    auto job_state = app.job_state;
    auto shared_config = app.config;
    GuiContext context = app.gui_context;
    {
        std::lock_guard lock(job_state->mutex);
        if (job_state->state.busy) return;
        job_state->state.busy = true;
        job_state->state.update_running = true;
        job_state->state.status = "Đang tải bản dịch v" + channel.version + "...";
    }
    start_detached(
        [channel, scope, install_after, job_state, shared_config, context]() {
            run_translation_update_job(channel, scope, install_after, job_state, shared_config, context);
        },
        [job_state](const std::string& why) {
            std::lock_guard lock(job_state->mutex);
            job_state->state.busy = false;
            job_state->state.update_running = false;
            job_state->state.status.clear();
            job_state->state.log.push_back("[Cập nhật Bản dịch Lỗi] " + why);
        });
}

void start_uninstall(MainApp& app) {
    std::string game_dir;
    {
        std::lock_guard lock(app.config->mutex);
        game_dir = app.config->config.game_dir;
    }
    // The refusal is noted under the lock and logged after it, because append_log works on the
    // same job state.
    bool refused = false;
    std::string busy_status;
    {
        std::lock_guard lock(app.job_state->mutex);
        JobState& js = app.job_state->state;
        if (js.busy) {
            refused = true;
            busy_status = js.status;
        } else {
            js.busy = true;
            js.status = "Đang gỡ mod Việt hóa...";
            // Clears the results of earlier runs so they don't stand beside the new one. Without
            // an install record install_running is false, so closing the window isn't held back by
            // an uninstall.
            js.uninstall_outcome.reset();
            js.install_progress.reset();
        }
    }
    if (refused) {
        append_log(*app.job_state, "[Native Mod] Chưa gỡ được vì app đang bận: " + busy_status);
        return;
    }
    auto job_state = app.job_state;
    start_detached(
        [game_dir, job_state, context = app.gui_context, min = app.min_phase_time]() {
            run_uninstall_job(game_dir, job_state, context, min);
        },
        [job_state, context = app.gui_context](const std::string& why) {
            std::lock_guard lock(job_state->mutex);
            JobState& js = job_state->state;
            js.busy = false;
            js.status.clear();
            js.uninstall_outcome = UninstallOutcome{context.now(), why};
            js.log.push_back("[Native Mod Lỗi] " + why);
        });
}

// Lets the current phase reach its minimum time, then enters the next one. If the build took 0.4 s
// and the minimum is 1.6 s, the call sleeps 1.2 s before phase 1 begins. It blocks its caller, so
// it belongs on a job thread.
void set_install_phase(SharedJobState& job_state, const GuiContext& context, unsigned phase, Seconds min_phase_time) {
    std::optional<Instant> started;
    {
        // Only the start time is copied under the lock, so the sleep happens with the lock free.
        // Without an install record there is no wait.
        std::lock_guard lock(job_state.mutex);
        if (job_state.state.install_progress) started = job_state.state.install_progress->phase_started;
    }
    if (started) sleep_rest(context, *started, min_phase_time);
    {
        std::lock_guard lock(job_state.mutex);
        // Looked up again because the lock was released during the sleep, and a pointer into the
        // record from before could be out of date.
        if (auto& p = job_state.state.install_progress) {
            p->phase = phase;
            p->phase_started = context.now();
        }
    }
    context.request_repaint();
}

void rebuild_custom_overrides(MainApp& app) {
    // Held through the whole build of the set, since the custom rules are read straight from the
    // shared config.
    std::lock_guard lock(app.config->mutex);
    auto set = std::make_shared<const custom::OverrideSet>(custom::build_override_set(app.glossary, app.config->config.custom));
    // Publishes a new set instead of changing the old one, so a build already running keeps
    // reading the set it started with.
    app.override_slot->set(std::move(set));
}

// Reads the translation data again from disk. The order matters: the paths come first because each
// load uses them, the overrides need the new glossary, and the corpus job copies the new paths and
// speakers.
void reload_translation_data(MainApp& app) {
    app.data_paths = data_files::discover_data_paths();
    app.glossary = data_files::load_glossary(app.data_paths.glossary);
    app.character_matrix = data_files::load_character_matrix(app.data_paths.character_matrix);
    // A fresh map in a fresh shared pointer; jobs that still hold the former map are not
    // disturbed.
    app.scene_speakers =
        std::make_shared<const data_files::SceneSpeakerMap>(data_files::load_scene_speakers(app.data_paths.scenes));
    rebuild_custom_overrides(app);
    start_corpus_load(app);
}

}  // namespace qv::ui
