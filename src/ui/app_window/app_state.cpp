/*
 * Builds the main window's application object and provides the log, settings-save and repaint
 * helpers that pages and jobs share. create_app fills the object in on the calling thread and
 * starts background work last, once the shared state and slots exist. Job state and settings sit
 * behind separate mutexes; the helpers here take one at a time and do their file work with neither
 * held. A save that finds the settings file held leaves a flag in the job state, which
 * persist_held_config polls.
 */
#include "ui/app_window/app_state.h"

#include <imgui.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "config/settings_file.h"
#include "overlay/ocr/win_ocr.h"
#include "platform/paths.h"
#include "update/app_update.h"
#include "util/file.h"
#include "util/text.h"

namespace qv::ui {

void GuiContext::request_repaint() const {
    if (requests) requests->request_repaint();
}
void GuiContext::request_repaint_after(std::chrono::milliseconds delay) const {
    if (requests) requests->request_repaint_after(delay);
}
void GuiContext::request_close() const {
    if (requests) requests->request_close();
}
Instant GuiContext::now() const { return clock ? clock->now() : Clock::now(); }

std::string start_log_line(const data_files::DataPaths& paths) {
    return std::string("[Khởi tạo] Quorvale Tools v") + kAppVersion + " · Nguồn dữ liệu: " +
           (paths.textmap_vi_full ? "Đã tìm thấy dữ liệu bản dịch"
                                  : "Chưa tìm thấy textmap_vi_full.json (hãy cập nhật hoặc trỏ thư mục)");
}

std::unique_ptr<MainApp> create_app(GuiContext context, config::AppConfig settings, bool test_mode) {
    auto owned = std::make_unique<MainApp>();
    MainApp& app = *owned;
    app.gui_context = std::move(context);
    app.data_paths = data_files::discover_data_paths();
    app.glossary = data_files::load_glossary(app.data_paths.glossary);
    app.character_matrix = data_files::load_character_matrix(app.data_paths.character_matrix);
    app.scene_speakers =
        std::make_shared<const data_files::SceneSpeakerMap>(data_files::load_scene_speakers(app.data_paths.scenes));

    app.override_slot = std::make_shared<OverrideSlot>();
    app.override_slot->set(
        std::make_shared<const custom::OverrideSet>(custom::build_override_set(app.glossary, settings.custom)));

    app.job_state = std::make_shared<SharedJobState>();
    {
        // No lock is needed, since no other thread has this state yet. The start line is pushed
        // straight into the vector, so it does not pass through append_log.
        JobState& js = app.job_state->state;
        js.install_status = installer::read_install_status(path_from_utf8(settings.game_dir));
        js.log.push_back(start_log_line(app.data_paths));
    }

    // Both values are read before `settings` is moved into the shared config below; after that
    // move its contents are unspecified. A manifest URL of blanks only counts as none.
    const bool setup_done = settings.setup_done;
    const bool auto_check = settings.update.auto_check_on_start && !trim(settings.update.manifest_url).empty();
    app.config = std::make_shared<SharedConfig>();
    app.config->config = std::move(settings);

    // An empty matcher fills the slot, so a reader finds a valid object before the corpus load
    // delivers one.
    app.corpus_slot = std::make_shared<CorpusSlot>();
    app.corpus_slot->set(std::make_shared<const matcher::CorpusMatcher>(matcher::empty_corpus_matcher()));

    if (app.gui_context.imgui) {
        // ImGui works on one current context at a time, so the caller's context is put back after
        // the logo is loaded under this window's own.
        ImGuiContext* before = ImGui::GetCurrentContext();
        ImGui::SetCurrentContext(app.gui_context.imgui);
        app.brand_logo = widgets::load_brand_logo();
        ImGui::SetCurrentContext(before);
    }

    if (test_mode)
        app.ocr_languages = {{"en-US", "English (United States)"}};
    else
        for (platform::OcrLanguage& language : ocr::list_ocr_languages())
            app.ocr_languages.emplace_back(std::move(language.tag), std::move(language.display_name));

    // The engine handle is default-made, not started.
    app.page = setup_done ? AppPage::Home : AppPage::SetupGameFolder;
    app.previous_page.reset();

    if (!test_mode) {
        // Needs job_state, because it may log. Without an executable path only this clean-up is
        // skipped; the loads below still start.
        if (auto exe = platform::executable_path(); exe.ok()) note_unfinished_self_update(app, *exe);
        start_corpus_load(app);
        if (auto_check) start_update_check(app);
    }
    return owned;
}

void note_unfinished_self_update(MainApp& app, const std::filesystem::path& exe_path) {
    std::optional<update::UnfinishedSelfUpdate> found = update::clean_unfinished_self_update(exe_path);
    if (!found) return;
    append_log(*app.job_state, update::unfinished_self_update_log_line(*found));
    app.unfinished_update = update::kUnfinishedSelfUpdateText;
}

// Call it without job_state.mutex held: the function locks it itself, and std::mutex cannot be
// locked twice by one thread. The file copy is written before the lock, so a slow disk does not
// hold up other users of the job state.
void append_log(SharedJobState& job_state, const std::string& line) {
    if (auto file = platform::get_env("QVVI_APP_LOG")) {
        // The copy is best effort: a file that cannot be opened or written changes nothing else.
        if (std::FILE* f = std::fopen(path_text(path_from_utf8(*file)).c_str(), "ab")) {
            std::fwrite(line.data(), 1, line.size(), f);
            std::fputc('\n', f);
            std::fclose(f);
        }
    }
    std::lock_guard lock(job_state.mutex);
    auto& log = job_state.state.log;
    log.push_back(line);
    // Drops from the front, the oldest lines: with 201 held, end - 200 is the second line, so one
    // is erased.
    if (log.size() > kMaxLogLines) log.erase(log.begin(), log.end() - static_cast<std::ptrdiff_t>(kMaxLogLines));
}

config::AppConfig config_snapshot(SharedConfig& config) {
    std::lock_guard lock(config.mutex);
    return config.config;
}

void persist_config(SharedConfig& config, SharedJobState& job_state) {
    config::AppConfig copy = config_snapshot(config);
    Status saved = config::save_config(copy);
    // A file held by another program is said once, among the notices, not at every edit.
    const bool held = !saved.ok() && config::is_settings_file_held(saved.error());
    if (!saved.ok() && !held)
        append_log(job_state, "[Cảnh báo] Không lưu được cấu hình: " + saved.error().to_string());
    for (const std::string& line : config::take_settings_notices()) append_log(job_state, line);
    std::lock_guard lock(job_state.mutex);
    // Every save rewrites the flag, so a later success clears it and ends the retries in
    // persist_held_config. A failure of another kind clears it too.
    job_state.state.settings_save_held = held;
}

void persist_held_config(SharedConfig& config, SharedJobState& job_state, std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        {
            std::lock_guard lock(job_state.mutex);
            if (!job_state.state.settings_save_held) return;
        }
        persist_config(config, job_state);
        // Tested after the save, so a `wait` of 0 still gives one try. The job lock is released by
        // now; persist_config takes it itself.
        if (std::chrono::steady_clock::now() >= deadline) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

}  // namespace qv::ui
