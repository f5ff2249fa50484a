#include <gtest/gtest.h>

#include <imgui.h>

#include <algorithm>
#include <thread>

#include "config/settings_file.h"
#include "native/installer/game_folder.h"
#include "overlay/capture/image_file.h"
#include "support/test_support.h"
#include "support/ui_fonts.h"
#include "ui/app_window/app_state.h"
#include "ui/app_window/main_window.h"
#include "ui/render_test/render_test.h"
#include "ui/settings_pages/page_kit.h"
#include "ui/theme/fonts.h"
#include "util/file.h"
#include "util/json.h"

namespace qv {
namespace {
namespace fs = std::filesystem;
using namespace ui;

// A temp folder for the settings (LOCALAPPDATA) and an empty working folder, so that no
// translation data is found unless a test asks for it.
struct AppEnv {
    test::TempDir dir;
    test::ScopedEnv appdata{"LOCALAPPDATA", path_text(dir / "appdata")};
    test::ScopedEnv applog{"QVVI_APP_LOG", std::nullopt};
    fs::path old_cwd = fs::current_path();
    AppEnv() {
        fs::create_directories(dir / "work");
        fs::current_path(dir / "work");
    }
    ~AppEnv() { fs::current_path(old_cwd); }
};

template <class F>
bool wait_until(F done, double seconds = 60) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}

JobState snapshot(MainApp& app) {
    std::lock_guard lock(app.job_state->mutex);
    return app.job_state->state;
}

TEST(AppStateTest, CreateAppInTestModeStartsNothing) {
    AppEnv env;
    config::AppConfig settings = config::default_app_config();
    settings.update.auto_check_on_start = true;
    for (bool done : {false, true}) {
        settings.setup_done = done;
        auto app = create_app({}, settings, true);
        EXPECT_EQ(app->page, done ? AppPage::Home : AppPage::SetupGameFolder);
        EXPECT_FALSE(app->previous_page);
        JobState js = snapshot(*app);
        ASSERT_EQ(js.log.size(), 1u);
        EXPECT_EQ(js.log[0],
                  "[Khởi tạo] Quorvale Tools v0.1.9 · Nguồn dữ liệu: Chưa tìm thấy textmap_vi_full.json (hãy cập nhật hoặc trỏ thư mục)");
        EXPECT_FALSE(js.corpus_loading);
        EXPECT_FALSE(js.update_checking);
        EXPECT_TRUE(js.install_status.has_value());
        ASSERT_EQ(app->ocr_languages.size(), 1u);
        EXPECT_EQ(app->ocr_languages[0].first, "en-US");
        EXPECT_EQ(app->corpus_slot->get()->entries.size(), 0u);
    }
}

TEST(AppStateTest, OutsideTestModeLoadsTheCorpusButSkipsABlankManifestAddress) {
    AppEnv env;
    config::AppConfig settings = config::default_app_config();
    settings.update.auto_check_on_start = true;
    settings.update.manifest_url = "  \t ";
    auto app = create_app({}, settings, false);
    EXPECT_FALSE(snapshot(*app).update_checking);
    ASSERT_TRUE(wait_until([&] { return !snapshot(*app).corpus_loading; }));
    JobState js = snapshot(*app);
    EXPECT_EQ(js.log.back(), "[OCR Corpus] Đã nạp chỉ mục 0 cặp câu EN <-> VI.");
    EXPECT_EQ(js.corpus_size, 0u);
}

TEST(AppStateTest, AppendLogKeepsTheLast200AndCopiesToTheLogFile) {
    AppEnv env;
    auto app = create_app({}, config::default_app_config(), true);
    const fs::path file = env.dir / "app.log";
    test::ScopedEnv log("QVVI_APP_LOG", path_text(file));
    for (int i = 0; i < 250; ++i) append_log(*app->job_state, "line " + std::to_string(i));
    JobState js = snapshot(*app);
    ASSERT_EQ(js.log.size(), 200u);
    EXPECT_EQ(js.log.front(), "line 50");
    EXPECT_EQ(js.log.back(), "line 249");
    // The start line is not in the file; every appended line is.
    std::string text = test::read_text(file);
    EXPECT_EQ(text.rfind("line 0\n", 0), 0u);
    EXPECT_NE(text.find("line 249\n"), std::string::npos);

    // A log file that cannot be opened changes nothing else.
    test::ScopedEnv bad("QVVI_APP_LOG", path_text(env.dir.path()));
    append_log(*app->job_state, "still here");
    EXPECT_EQ(snapshot(*app).log.back(), "still here");
}

TEST(AppStateTest, FailedSettingsSaveIsLoggedAndTheValueStays) {
    AppEnv env;
    auto app = create_app({}, config::default_app_config(), true);
    // A file where the settings folder should be: the save cannot create its folder.
    test::write_text(env.dir / "appdata", "not a folder");
    {
        std::lock_guard lock(app->config->mutex);
        app->config->config.setup_done = true;
    }
    persist_config(*app->config, *app->job_state);
    JobState js = snapshot(*app);
    EXPECT_EQ(js.log.back().rfind("[Cảnh báo] Không lưu được cấu hình: ", 0), 0u) << js.log.back();
    EXPECT_TRUE(config_snapshot(*app->config).setup_done);
}

#ifndef _WIN32
TEST(AppStateTest, AKeyThatCannotBeProtectedIsSaidOnceAndTheRestIsSaved) {
    AppEnv env;
    auto app = create_app({}, config::default_app_config(), true);
    (void)config::take_settings_notices();
    // The per-user key cannot be made: a file stands where its folder goes.
    test::write_text(env.dir / "blocked", "");
    test::ScopedEnv blocked{"XDG_CONFIG_HOME", path_text(env.dir / "blocked")};
    for (const char* lang : {"ja", "ko"}) {
        {
            std::lock_guard lock(app->config->mutex);
            app->config->config.overlay.fallback_api_key = "sk-new";
            app->config->config.target_lang = lang;
        }
        persist_config(*app->config, *app->job_state);
    }
    JobState js = snapshot(*app);
    int said = 0;
    for (const auto& line : js.log) {
        EXPECT_EQ(line.find("Không lưu được cấu hình"), std::string::npos) << line;
        if (line.rfind("[Cảnh báo] Không bảo vệ được khóa API", 0) == 0) ++said;
    }
    EXPECT_EQ(said, 1);
    EXPECT_EQ(config::load_config().target_lang, "ko");
}
#endif

TEST(JobsTest, InstallWithoutConsentOnlyRaisesTheRequestEvenWhileBusy) {
    AppEnv env;
    auto app = create_app({}, config::default_app_config(), true);
    {
        std::lock_guard lock(app->job_state->mutex);
        app->job_state->state.busy = true;
        app->job_state->state.status = "x";
    }
    start_mod_build(*app, true);
    JobState js = snapshot(*app);
    EXPECT_TRUE(js.show_consent);
    EXPECT_FALSE(js.install_progress);
    // With consent, a busy app refuses silently.
    {
        std::lock_guard lock(app->config->mutex);
        app->config->config.mod_risk_ack = 1;
    }
    const std::size_t lines = js.log.size();
    start_mod_build(*app, true);
    js = snapshot(*app);
    EXPECT_EQ(js.status, "x");
    EXPECT_EQ(js.log.size(), lines);
    // The settings page's uninstall logs its refusal.
    start_uninstall(*app);
    EXPECT_EQ(snapshot(*app).log.back(), "[Native Mod] Chưa gỡ được vì app đang bận: x");
}

TEST(JobsTest, BuildWithoutTranslationMapEndsWithItsErrorLine) {
    AppEnv env;
    auto app = create_app({}, config::default_app_config(), true);
    start_mod_build(*app, false);
    ASSERT_TRUE(wait_until([&] { return !snapshot(*app).busy; }));
    JobState js = snapshot(*app);
    EXPECT_EQ(js.log.back(), "[Native Mod Lỗi] Không tìm thấy tệp textmap_vi_full.json");
    EXPECT_FALSE(js.install_progress);
    EXPECT_TRUE(js.status.empty());
}

// After an install that failed (a game folder that is not one), "build only" builds the mod but
// leaves the failed install failed: the game folder holds nothing of it.
TEST(JobsTest, BuildOnlyLeavesAFailedInstallFailed) {
    AppEnv env;
    fs::current_path(fs::path(QV_SOURCE_DIR) / "examples/quorvale-vi-l10n");
    config::AppConfig settings = config::default_app_config();
    settings.game_dir = path_text(env.dir / "not-a-game");
    settings.mod_risk_ack = 1;
    auto app = create_app({}, settings, true);
    app->min_phase_time = std::chrono::duration<double>(0.0);
    start_mod_build(*app, true);
    ASSERT_TRUE(wait_until([&] { return !snapshot(*app).busy; }, 120));
    JobState js = snapshot(*app);
    ASSERT_TRUE(js.install_progress);
    ASSERT_EQ(js.install_progress->state, InstallState::failed);
    const InstallProgress failed = *js.install_progress;

    start_mod_build(*app, false);
    ASSERT_TRUE(wait_until([&] { return !snapshot(*app).busy; }, 120));
    js = snapshot(*app);
    EXPECT_EQ(js.log.back().rfind("[Native Mod] Đã đóng gói Pak v11 (", 0), 0u) << js.log.back();
    EXPECT_TRUE(js.last_build);
    ASSERT_TRUE(js.install_progress);
    EXPECT_EQ(js.install_progress->state, InstallState::failed);
    EXPECT_EQ(js.install_progress->message, failed.message);
    EXPECT_EQ(js.install_progress->finished_at, failed.finished_at);
}

TEST(JobsTest, BuildAndInstallIntoASampleGameWalksThePhases) {
    AppEnv env;
    const fs::path game = env.dir / "game";
    fs::copy(fs::path(QV_SOURCE_DIR) / "examples/sample_game", game, fs::copy_options::recursive);
    fs::current_path(fs::path(QV_SOURCE_DIR) / "examples/quorvale-vi-l10n");
    config::AppConfig settings = config::default_app_config();
    settings.game_dir = path_text(game);
    settings.mod_risk_ack = 1;
    auto app = create_app({}, settings, true);
    app->min_phase_time = std::chrono::duration<double>(0.2);
    start_mod_build(*app, true);
    std::vector<unsigned> phases;
    ASSERT_TRUE(wait_until([&] {
        JobState js = snapshot(*app);
        if (js.install_progress && (phases.empty() || phases.back() != js.install_progress->phase))
            phases.push_back(js.install_progress->phase);
        return !js.busy;
    }, 120));
    JobState js = snapshot(*app);
    ASSERT_TRUE(js.install_progress);
    EXPECT_EQ(js.install_progress->state, InstallState::succeeded) << js.install_progress->message;
    EXPECT_EQ(js.install_progress->phase, 3u);
    EXPECT_TRUE(js.install_progress->finished_at);
    EXPECT_EQ(phases.front(), 0u);
    EXPECT_EQ(phases.back(), 3u);
    EXPECT_EQ(js.log.back().rfind("[Native Mod] Đã build & cài thành công ", 0), 0u) << js.log.back();
    EXPECT_TRUE(js.install_status && js.install_status->installed);
    EXPECT_TRUE(js.last_build);
    EXPECT_TRUE(fs::exists(installer::game_path(game, installer::kReceiptRel)));

    // Uninstall through the settings page's launcher.
    start_uninstall(*app);
    ASSERT_TRUE(wait_until([&] { return !snapshot(*app).busy; }, 60));
    js = snapshot(*app);
    EXPECT_EQ(js.log.back().rfind("[Native Mod] Đã gỡ sạch mod (xóa ", 0), 0u) << js.log.back();
    EXPECT_FALSE(js.install_status->installed);
}

// The update jobs take the manifest's origin from the stored check: a local file named by a
// manifest from the web is not read; named by a local manifest it is. Meanwhile the restore
// waits.
TEST(JobsTest, TranslationUpdateFollowsTheManifestsOrigin) {
    AppEnv env;
    auto app = create_app({}, config::default_app_config(), true);
    test::write_text(env.dir / "release/glossary.json", "local glossary");
    const std::string local = path_text(env.dir / "release/glossary.json");
    for (bool from_local_file : {false, true}) {
        UpdateCheck check;
        check.manifest_from_local_file = from_local_file;
        check.manifest.translation =
            update::TranslationUpdateChannel{"0.10.82.1-vi.9", "", 0, "", {{"glossary.json", local, "", 0}}};
        {
            std::lock_guard lock(app->job_state->mutex);
            app->job_state->state.update_outcome = check;
        }
        start_translation_update(*app);
        EXPECT_TRUE(snapshot(*app).update_running || !snapshot(*app).busy);
        ASSERT_TRUE(wait_until([&] { return !snapshot(*app).busy; }));
        const JobState js = snapshot(*app);
        EXPECT_FALSE(js.update_running);
        if (from_local_file) {
            EXPECT_EQ(js.log.back(), "[Cập nhật Bản dịch] Đã tải & xác minh SHA-256 phiên bản 0.10.82.1-vi.9.");
            EXPECT_EQ(test::read_text(config::locate_user_data_dir() / "glossary.json"), "local glossary");
        } else {
            EXPECT_EQ(js.log.back(), "[Cập nhật Bản dịch Lỗi] GET " + local + ": Địa chỉ không phải HTTPS");
            EXPECT_FALSE(fs::exists(config::locate_user_data_dir() / "glossary.json"));
        }
    }
}

TEST(JobsTest, PhaseTimeIsKeptOnScreen) {
    SharedJobState js;
    js.state.install_progress = InstallProgress{InstallState::running, {}, 0, Clock::now(), std::nullopt};
    const auto start = Clock::now();
    set_install_phase(js, {}, 1, std::chrono::duration<double>(0.3));
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(290));
    EXPECT_EQ(js.state.install_progress->phase, 1u);
    // No record: no wait.
    SharedJobState none;
    const auto t = Clock::now();
    set_install_phase(none, {}, 2, std::chrono::duration<double>(5));
    EXPECT_LT(Clock::now() - t, std::chrono::seconds(1));
}

struct FrameHarness {
    AppEnv env;
    test::TempDir fonts;
    test::ScopedEnv fonts_env{"QVVI_FONTS_DIR", path_text(fonts.path())};
    OffscreenHarness h;
    std::unique_ptr<MainApp> app;
    explicit FrameHarness(config::AppConfig settings = config::default_app_config()) {
        test::fill_font_folder(fonts.path());
        h = make_offscreen_harness(1080, 740, settings.font, env.dir.path());
        app = create_app(harness_gui_context(h), settings, true);
    }
};

TEST(MainWindowTest, FrameServesRequestsInOrder) {
    FrameHarness f;
    MainApp& app = *f.app;
    {
        std::lock_guard lock(app.config->mutex);
        app.config->config.mod_risk_ack = 1;
    }
    {
        std::lock_guard lock(app.job_state->mutex);
        app.job_state->state.install_after_update = true;
        app.job_state->state.reload_data = true;
        app.job_state->state.busy = true;  // held back while busy
    }
    render_test_frame(f.h, app, {}, std::nullopt);
    JobState js = snapshot(app);
    EXPECT_TRUE(js.install_after_update);
    EXPECT_FALSE(js.reload_data);
    {
        std::lock_guard lock(app.job_state->mutex);
        app.job_state->state.busy = false;
    }
    render_test_frame(f.h, app, {}, std::nullopt);
    js = snapshot(app);
    EXPECT_FALSE(js.install_after_update);
    EXPECT_TRUE(js.install_progress);  // the install started (and ends at once: no translation map)
    ASSERT_TRUE(wait_until([&] { return !snapshot(app).busy; }));
    EXPECT_EQ(snapshot(app).log.back(), "[Native Mod Lỗi] Không tìm thấy tệp textmap_vi_full.json");
}

// A font change made by a page (preset, size, custom file, dropped font) is served in the next
// frame in the window's own frame order, and the new fonts are those in use from then on.
TEST(MainWindowTest, FontChangeIsServedBetweenFrames) {
    FrameHarness f;
    MainApp& app = *f.app;
    app.page = AppPage::AdvancedSettings;
    app.previous_page = AppPage::AdvancedSettings;
    render_test_frame(f.h, app, {}, std::nullopt);
    EXPECT_EQ(theme::registered_font_ids().front(), "qv-main");
    const fs::path own = f.fonts.path() / "own.ttf";
    fs::copy_file(f.fonts.path() / "georgia.ttf", own);
    struct Change {
        config::FontPreset preset;
        float size;
        const char* first_id;
    };
    for (const Change c : {Change{config::FontPreset::georgia, 15.0f, "qv-main"},
                           Change{config::FontPreset::custom_file, 16.0f, "qv-custom"}}) {
        {
            std::lock_guard lock(app.config->mutex);
            app.config->config.font.preset = c.preset;
            app.config->config.font.ui_font_size = c.size;
            app.config->config.font.custom_ttf_path = path_text(own);
        }
        app.fonts_dirty = true;  // as the font tab or a drop sets it inside a frame
        render_test_frame(f.h, app, {}, std::nullopt);
        EXPECT_FALSE(app.fonts_dirty);
        EXPECT_EQ(theme::registered_font_ids().front(), c.first_id);
        render_test_frame(f.h, app, {}, std::nullopt);
    }
}

// The frame after a translation update with "install after": the reload and the install in one
// frame. The build must see the data the reload found, not the paths from before it.
TEST(MainWindowTest, ReinstallAfterATranslationUpdateBuildsTheReloadedData) {
    FrameHarness f;
    MainApp& app = *f.app;
    {
        std::lock_guard lock(app.config->mutex);
        app.config->config.mod_risk_ack = 1;
    }
    ASSERT_FALSE(app.data_paths.textmap_vi_full);
    // The update put a (broken) translation map into the data folder.
    test::write_text(config::locate_user_data_dir() / "textmap_vi_full.json", "{ not json");
    {
        std::lock_guard lock(app.job_state->mutex);
        app.job_state->state.install_after_update = true;
        app.job_state->state.reload_data = true;
    }
    render_test_frame(f.h, app, {}, std::nullopt);
    EXPECT_TRUE(app.data_paths.textmap_vi_full);
    ASSERT_TRUE(wait_until([&] { return !snapshot(app).busy; }));
    const JobState js = snapshot(app);
    ASSERT_TRUE(js.install_progress);
    EXPECT_EQ(js.install_progress->state, InstallState::failed);
    // The build read the new map (and failed on its content), instead of finding none. The
    // corpus load of the reload runs beside the build, so its line may come after the build's.
    auto build_line = std::find_if(js.log.rbegin(), js.log.rend(),
                                   [](const std::string& l) { return l.rfind("[Native Mod", 0) == 0; });
    ASSERT_NE(build_line, js.log.rend());
    EXPECT_EQ(build_line->rfind("[Native Mod Lỗi] ", 0), 0u) << *build_line;
    EXPECT_EQ(build_line->find("Không tìm thấy tệp textmap_vi_full.json"), std::string::npos) << *build_line;
}

TEST(MainWindowTest, ConsentCancelByEscapeOrOutsideClickLogsAndClearsTheTick) {
    FrameHarness f;
    MainApp& app = *f.app;
    app.page = AppPage::SetupReady;
    app.previous_page = AppPage::SetupReady;
    open_consent_for_test(app, true);
    render_test_frame(f.h, app, {}, std::nullopt);
    render_test_frame(f.h, app, {}, std::nullopt);
    ASSERT_TRUE(app.widget_rects.count("consent_cancel"));
    for (const FrameEvents& e : queue_click(5, 700)) render_test_frame(f.h, app, e, std::nullopt);
    JobState js = snapshot(app);
    EXPECT_FALSE(js.show_consent);
    EXPECT_FALSE(app.consent_ticked);
    EXPECT_EQ(js.log.back(), "[Mod] Đã hủy cài: chưa đồng ý cảnh báo rủi ro.");
}

// Records what the main window asks of its window.
struct RecordedRequests : FrameRequests {
    std::vector<std::chrono::milliseconds> delays;
    int closes = 0;
    int repaints = 0;
    void request_repaint() override { ++repaints; }
    void request_repaint_after(std::chrono::milliseconds delay) override { delays.push_back(delay); }
    void request_close() override { ++closes; }
};

// New fonts change the measures that rows take from the frame before: such a frame asks for
// another, and a frame without a font change asks for none.
TEST(MainWindowTest, FrameWithNewFontsAsksForAnother) {
    FrameHarness f;
    MainApp& app = *f.app;
    auto requests = std::make_shared<RecordedRequests>();
    for (int i = 0; i < 3; ++i) render_test_frame(f.h, app, {}, std::nullopt);
    app.gui_context.requests = requests;
    render_test_frame(f.h, app, {}, std::nullopt);
    EXPECT_EQ(requests->repaints, 0);
    app.fonts_dirty = true;
    render_test_frame(f.h, app, {}, std::nullopt);
    EXPECT_GE(requests->repaints, 1);
}

// Closing the window while an install copies into the game folder waits for the install's end,
// and the window says so meanwhile; with no install running it closes at once.
TEST(MainWindowTest, CloseWaitsForARunningInstall) {
    FrameHarness f;
    MainApp& app = *f.app;
    auto requests = std::make_shared<RecordedRequests>();
    app.gui_context.requests = requests;
    EXPECT_TRUE(ask_close_main_window(app));
    EXPECT_FALSE(app.close_waiting);
    {
        std::lock_guard lock(app.job_state->mutex);
        app.job_state->state.busy = true;
        app.job_state->state.install_progress = InstallProgress{InstallState::running, {}, 1, Clock::now(), std::nullopt};
    }
    EXPECT_FALSE(ask_close_main_window(app));
    EXPECT_FALSE(ask_close_main_window(app));  // asking again changes nothing
    EXPECT_TRUE(app.close_waiting);
    JobState js = snapshot(app);
    EXPECT_EQ(js.log.back(), "[Mod] Đang cài mod vào game: cửa sổ sẽ đóng khi việc cài đặt kết thúc.");
    EXPECT_EQ(js.log[js.log.size() - 2].find("Đang cài mod vào game"), std::string::npos);
    render_test_frame(f.h, app, {}, std::nullopt);
    const raster::Image& waiting = f.h.context->last_image();
    EXPECT_EQ(requests->closes, 0);
    // The notice box is drawn over the page: card white in the window's middle.
    const std::uint8_t* mid = waiting.pixel(540 - 280, 370 + 45);
    EXPECT_EQ((std::array<int, 3>{mid[0], mid[1], mid[2]}), (std::array<int, 3>{0xF7, 0xF8, 0xF9}));
    {
        std::lock_guard lock(app.job_state->mutex);
        app.job_state->state.busy = false;
        app.job_state->state.install_progress->state = InstallState::failed;
    }
    render_test_frame(f.h, app, {}, std::nullopt);
    EXPECT_GE(requests->closes, 1);
}

// A calibration without children, fed through its channel as the frame editors' readers would.
calibration::MessageSender hold_calibration(MainApp& app, std::optional<std::string> status = std::nullopt) {
    CalibrationSession session;
    session.config_copy = config_snapshot(*app.config);
    session.status = std::move(status);
    session.scale = 1.0f;
    calibration::MessageSender sender = session.receiver.make_sender();
    app.calibration = std::move(session);
    app.engine.flags.calibrating->store(true);
    return sender;
}

TEST(MainWindowTest, CalibrationPollsDriveTheSettingsTheFlagAndTheLog) {
    using calibration::FrameEditorMessage;
    using calibration::FrameEditorMessageKind;
    FrameHarness f;
    MainApp& app = *f.app;
    auto requests = std::make_shared<RecordedRequests>();
    app.gui_context.requests = requests;
    const fs::path settings_file = f.env.dir / "appdata" / "QuorvaleViTools" / "config.json";

    // Running: a moved subtitle frame flows into the shared settings at once, a frame is asked
    // for within 150 ms, nothing is saved.
    {
        calibration::MessageSender sender = hold_calibration(app);
        sender.send({FrameEditorMessageKind::subtitle_rect, {100, 200, 640, 120}});
        render_test_frame(f.h, app, {}, std::nullopt);
        ASSERT_TRUE(app.calibration);
        EXPECT_TRUE(app.engine.flags.calibrating->load());
        ASSERT_FALSE(requests->delays.empty());
        EXPECT_EQ(requests->delays.back(), std::chrono::milliseconds(150));
        config::AppConfig live = config_snapshot(*app.config);
        EXPECT_EQ(live.overlay.anchor, config::SubtitleAnchor::free);
        EXPECT_EQ(live.overlay.overlay_pos, (std::array<float, 2>{100, 200}));
        EXPECT_FALSE(fs::exists(settings_file));

        // Saved: the calibration ends, the settings are written, the flag is cleared.
        sender.send({FrameEditorMessageKind::save, {}});
        render_test_frame(f.h, app, {}, std::nullopt);
        EXPECT_FALSE(app.calibration);
        EXPECT_FALSE(app.engine.flags.calibrating->load());
        EXPECT_EQ(snapshot(app).log.back(), "Đã lưu khung vùng quét và khung phụ đề.");
        ASSERT_TRUE(fs::exists(settings_file));
        EXPECT_EQ(config::load_config().overlay.anchor, config::SubtitleAnchor::free);
    }

    // Ended: the frames' rectangles return to those of the start, an edit made elsewhere
    // meanwhile stays, the pending status line is logged, and the file matches the memory.
    {
        config::AppConfig before = config_snapshot(*app.config);
        calibration::MessageSender sender = hold_calibration(app, "Khung chỉnh bị đóng (exit code: 0).");
        sender.send({FrameEditorMessageKind::subtitle_rect, {5, 6, 700, 100}});
        render_test_frame(f.h, app, {}, std::nullopt);
        ASSERT_EQ(config_snapshot(*app.config).overlay.overlay_pos, (std::array<float, 2>{5, 6}));
        {
            std::lock_guard lock(app.config->mutex);
            app.config->config.target_lang = "ja";  // an edit elsewhere during the calibration
        }
        persist_config(*app.config, *app.job_state);  // saved meanwhile, live rectangle included
        sender.send({FrameEditorMessageKind::cancel, {}});
        render_test_frame(f.h, app, {}, std::nullopt);
        EXPECT_FALSE(app.calibration);
        EXPECT_FALSE(app.engine.flags.calibrating->load());
        EXPECT_EQ(snapshot(app).log.back(), "Khung chỉnh bị đóng (exit code: 0).");
        before.target_lang = "ja";
        EXPECT_EQ(config_snapshot(*app.config), before);
        EXPECT_EQ(config::load_config().overlay.overlay_pos, before.overlay.overlay_pos);
        EXPECT_EQ(config::load_config().target_lang, "ja");
    }
}

// The right-hand part of the brand strip stands inside the 40 px strip: the version line, and
// the running pill left of it while the engine runs.
TEST(MainWindowTest, BrandStripShowsVersionLineAndPill) {
    FrameHarness f;
    MainApp& app = *f.app;
    {
        std::lock_guard lock(app.engine.status->mutex);
        app.engine.status->status.running = true;
    }
    render_test_frame(f.h, app, {}, std::nullopt);
    render_test_frame(f.h, app, {}, std::nullopt);
    const raster::Image& img = f.h.context->last_image();
    // Pixels near a colour in a box (text is antialiased).
    auto count = [&](std::array<int, 3> c, int x0, int y0, int x1, int y1) {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                const std::uint8_t* p = img.pixel(x, y);
                n += std::abs(p[0] - c[0]) <= 30 && std::abs(p[1] - c[1]) <= 30 && std::abs(p[2] - c[2]) <= 30;
            }
        return n;
    };
    EXPECT_GT(count({0xA3, 0xA6, 0xB8}, 860, 2, 1066, 38), 8) << "the version line";
    EXPECT_GT(count({0xEC, 0xDC, 0xB0}, 600, 2, 900, 38), 40) << "the running pill";
    {
        std::lock_guard lock(app.engine.status->mutex);
        app.engine.status->status.running = false;
    }
}

// The home page's medallion in the bottom bar: pale gold while it can be clicked, faded by the
// toolkit's disabled look while the game folder is not valid.
TEST(MainWindowTest, DisabledMedallionIsFaded) {
    config::AppConfig settings = config::default_app_config();
    settings.setup_done = true;
    settings.active_mode = config::ActiveMode::native;
    settings.game_dir = "";
    FrameHarness f(settings);
    MainApp& app = *f.app;
    auto pale_gold_pixels = [&] {
        render_test_frame(f.h, app, {}, std::nullopt);
        render_test_frame(f.h, app, {}, std::nullopt);
        const raster::Image& img = f.h.context->last_image();
        int n = 0;
        for (int y = 672; y < 738; ++y)
            for (int x = 540; x < 1080; ++x) {
                const std::uint8_t* p = img.pixel(x, y);
                n += p[0] == 0xF5 && p[1] == 0xEC && p[2] == 0xD4;
            }
        return n;
    };
    EXPECT_EQ(pale_gold_pixels(), 0) << "disabled: no folder";
    const fs::path game = f.env.dir / "game";
    fs::copy(fs::path(QV_SOURCE_DIR) / "examples/sample_game", game, fs::copy_options::recursive);
    {
        std::lock_guard lock(app.config->mutex);
        app.config->config.game_dir = path_text(game);
    }
    app.status_refresh = true;
    EXPECT_GT(pale_gold_pixels(), 1000) << "enabled";
}

// The combo boxes of the font and pronoun tabs leave room for their labels beside them inside the
// 1000 px page column (40 to 1040 in a 1080 px window) and its cards.
TEST(MainWindowTest, SettingsCombosKeepTheirLabelsInTheCard) {
    FrameHarness f;
    MainApp& app = *f.app;
    app.page = AppPage::AdvancedSettings;
    for (auto [tab, name] : {std::pair{SettingsTab::Font, "font-preset"}, std::pair{SettingsTab::PronounMatrix, "twin-preset"}}) {
        app.settings_tab = tab;
        render_test_frame(f.h, app, {}, std::nullopt);
        render_test_frame(f.h, app, {}, std::nullopt);
        const auto r = settings_pages::noted_item(name);
        ASSERT_TRUE(r) << name;
        EXPECT_GT(r->x1 - r->x0, 200) << name;
        EXPECT_LE(r->x1, 1040 - 14) << name;
    }
}

TEST(MainWindowTest, HeaderTitles) {
    EXPECT_EQ(header_title(AppPage::Home, false), "Việt hóa Quorvale");
    EXPECT_EQ(header_title(AppPage::AdvancedSettings, false), "Cài đặt nâng cao");
    EXPECT_EQ(header_title(AppPage::SetupMethod, false), "Thiết lập Việt hóa lần đầu");
    EXPECT_EQ(header_title(AppPage::SetupMethod, true), "Việt hóa Quorvale");
}

TEST(RenderTestModeTest, WritesOpaquePngsOfTheAskedSize) {
    test::TempDir dir;
    test::TempDir fonts;
    test::fill_font_folder(fonts.path());
    test::ScopedEnv appdata("LOCALAPPDATA", path_text(dir / "appdata"));
    test::ScopedEnv fonts_env("QVVI_FONTS_DIR", path_text(fonts.path()));
    struct Case {
        std::vector<std::string> args;
        int code;
        int height;
    };
    const Case cases[] = {
        {{"game"}, 0, 740},
        {{"mod_consent_on"}, 0, 740},
        {{"adv_log", "900"}, 0, 900},
        {{"home_update", "abc"}, 0, 740},
        {{"overlay", "900"}, 0, 220},
        {{"nope"}, 2, 0},
    };
    for (const Case& c : cases) {
        const fs::path out = dir / (c.args[0] + ".png");
        std::vector<std::string> args = {"--render-test", path_text(out)};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto r = test::run_program(QV_EXE_PATH, args, dir.path());
        ASSERT_EQ(r.exit_code, c.code) << c.args[0] << r.err;
        if (c.code != 0) {
            EXPECT_EQ(r.err, "Unknown render-test view: nope\n");
            continue;
        }
        auto png = capture::load_image_file(out);
        ASSERT_TRUE(png.ok()) << png.error().to_string();
        const bool overlay = c.args[0] == "overlay";
        EXPECT_EQ(png->width, overlay ? 840u : 1080u);
        ASSERT_EQ(png->height, static_cast<std::uint32_t>(c.height));
        auto rgb = [&](std::uint32_t x, std::uint32_t y) {
            const std::uint8_t* p = &png->pixels[(std::size_t{y} * png->width + x) * 4];
            return (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
        };
        std::size_t transparent = 0;
        for (std::size_t i = 3; i < png->pixels.size(); i += 4) transparent += png->pixels[i] != 255;
        EXPECT_EQ(transparent, 0u) << c.args[0];
        if (overlay) {
            EXPECT_EQ(rgb(3, 3), 0x060916u) << "panel fill";
            EXPECT_EQ(rgb(0, 100), 0xB89A5Au) << "gold border";
        } else if (c.args[0] == "mod_consent_on") {
            EXPECT_EQ(rgb(540, 370), 0xF7F8F9u) << "the consent dialog over the dimmed page";
            EXPECT_NE(rgb(600, 20), 0x060916u) << "the brand strip dimmed";
        } else {
            EXPECT_EQ(rgb(600, 20), 0x060916u) << c.args[0] << ": brand strip";
            EXPECT_EQ(rgb(600, 0), 0x2B3150u) << c.args[0] << ": its rim";
            EXPECT_EQ(rgb(1070, static_cast<std::uint32_t>(c.height) - 1 - 30), c.args[0] == "adv_log" ? 0xDFE0E4u : 0xECEEF1u)
                << c.args[0] << ": bottom bar, none on the settings page";
        }
    }
    auto usage = test::run_program(QV_EXE_PATH, {"--render-test"}, dir.path());
    EXPECT_EQ(usage.exit_code, 2);
    EXPECT_EQ(usage.err.rfind("Usage: --render-test <out.png> ", 0), 0u);
}

// A scene is one fixed moment: animated scenes (the progress bar, the result banner, the checklist)
// take their time from the mode's own clock, so two runs give the same bytes.
TEST(RenderTestModeTest, EveryScenePaintsTheSameBytesOnEveryRun) {
    test::TempDir dir;
    test::TempDir fonts;
    test::fill_font_folder(fonts.path());
    test::ScopedEnv appdata("LOCALAPPDATA", path_text(dir / "appdata"));
    test::ScopedEnv fonts_env("QVVI_FONTS_DIR", path_text(fonts.path()));
    ASSERT_EQ(render_test_scene_names().size(), 23u);
    for (const std::string& scene : render_test_scene_names()) {
        std::string bytes[2];
        for (int run = 0; run < 2; ++run) {
            const fs::path out = dir / (scene + "_" + std::to_string(run) + ".png");
            auto r = test::run_program(QV_EXE_PATH, {"--render-test", path_text(out), scene}, dir.path());
            ASSERT_EQ(r.exit_code, 0) << scene << r.err;
            bytes[run] = test::read_text(out);
        }
        EXPECT_FALSE(bytes[0].empty()) << scene;
        EXPECT_TRUE(bytes[0] == bytes[1]) << scene << ": the two runs differ";
    }
}

// The consent-and-install run against a copy of the sample game, as a player's first install;
// the receipt it leaves makes a second run refuse before it draws anything.
TEST(E2eConsentModeTest, PlaysTheConsentFlowAndRefusesAnInstalledGameFolder) {
    test::TempDir dir;
    test::TempDir fonts;
    test::fill_font_folder(fonts.path());
    const fs::path game = dir / "game";
    fs::copy(fs::path(QV_SOURCE_DIR) / "examples/sample_game", game, fs::copy_options::recursive);
    const fs::path appdata = dir / "appdata";
    test::write_text(appdata / "QuorvaleViTools" / "config.json",
                     "{\n  \"game_dir\": " + json::quote(path_text(game)) + "\n}\n");
    test::ScopedEnv appdata_env("LOCALAPPDATA", path_text(appdata));
    test::ScopedEnv fonts_env("QVVI_FONTS_DIR", path_text(fonts.path()));
    test::ScopedEnv applog("QVVI_APP_LOG", std::nullopt);
    test::ScopedEnv autocalib("QVVI_AUTOCALIB", std::nullopt);
    const fs::path workspace = fs::path(QV_SOURCE_DIR) / "examples/quorvale-vi-l10n";
    const fs::path shots = dir / "shots";

    auto first = test::run_program(QV_EXE_PATH, {"--e2e-mod-consent", path_text(shots)}, workspace);
    ASSERT_EQ(first.exit_code, 0) << first.out << first.err;
    EXPECT_NE(first.out.find("E2E OK\n"), std::string::npos) << first.out;
    EXPECT_EQ(first.out.find("FAIL "), std::string::npos) << first.out;
    EXPECT_TRUE(fs::exists(installer::game_path(game, installer::kReceiptRel)));
    EXPECT_EQ(config::load_config().mod_risk_ack, config::MOD_RISK_VERSION);
    for (const char* shot : {"01_dialog_opened.png", "02_after_cancel.png", "03_checked.png", "04_installed.png",
                             "05_second_install.png"})
        EXPECT_TRUE(fs::is_regular_file(shots / shot)) << shot;
    // The result banner has played out by the screenshot (its frames' clock, not the real time
    // they took): its title stands beside the medallion in ink.
    auto installed = capture::load_image_file(shots / "04_installed.png");
    ASSERT_TRUE(installed.ok()) << installed.error().to_string();
    int ink = 0;
    for (std::uint32_t y = 400; y < 520; ++y)
        for (std::uint32_t x = 180; x < 1000; ++x) {
            const std::uint8_t* p = &installed->pixels[(std::size_t{y} * installed->width + x) * 4];
            ink += p[0] < 0x40 && p[1] < 0x40 && p[2] < 0x40;
        }
    EXPECT_GT(ink, 300) << "the banner's title";

    auto second = test::run_program(QV_EXE_PATH, {"--e2e-mod-consent", path_text(dir / "shots2")}, workspace);
    EXPECT_EQ(second.exit_code, 2) << second.out << second.err;
    EXPECT_EQ(second.err, "Thư mục game đã có bản mod, dùng thư mục game giả sạch: " + path_text(game) + "\n");
    EXPECT_TRUE(second.out.empty()) << second.out;

    auto usage = test::run_program(QV_EXE_PATH, {"--e2e-mod-consent"}, workspace);
    EXPECT_EQ(usage.exit_code, 2);
    EXPECT_EQ(usage.err, "Usage: --e2e-mod-consent <out_dir>\n");
}

}  // namespace
}  // namespace qv
