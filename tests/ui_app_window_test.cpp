#include <gtest/gtest.h>

#include <imgui.h>

#include <algorithm>
#include <thread>

#include "config/settings_file.h"
#include "native/installer/game_folder.h"
#include "support/test_support.h"
#include "support/ui_fonts.h"
#include "ui/app_window/app_state.h"
#include "ui/app_window/main_window.h"
#include "ui/render_test/render_test.h"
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
    void request_repaint() override {}
    void request_repaint_after(std::chrono::milliseconds delay) override { delays.push_back(delay); }
    void request_close() override {}
};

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

    // Ended: the settings return to the copy taken at the start, the pending status line is
    // logged, nothing is saved.
    {
        const config::AppConfig before = config_snapshot(*app.config);
        calibration::MessageSender sender = hold_calibration(app, "Khung chỉnh bị đóng (exit code: 0).");
        sender.send({FrameEditorMessageKind::subtitle_rect, {5, 6, 700, 100}});
        {
            std::lock_guard lock(app.config->mutex);
            app.config->config.target_lang = "ja";  // an edit elsewhere during the calibration
        }
        sender.send({FrameEditorMessageKind::cancel, {}});
        fs::remove(settings_file);
        render_test_frame(f.h, app, {}, std::nullopt);
        EXPECT_FALSE(app.calibration);
        EXPECT_FALSE(app.engine.flags.calibrating->load());
        EXPECT_EQ(snapshot(app).log.back(), "Khung chỉnh bị đóng (exit code: 0).");
        EXPECT_EQ(config_snapshot(*app.config), before);
        EXPECT_FALSE(fs::exists(settings_file));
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
        std::string png = test::read_text(out);
        ASSERT_GT(png.size(), 24u);
        auto be32 = [&](std::size_t at) {
            return (std::uint32_t(std::uint8_t(png[at])) << 24) | (std::uint32_t(std::uint8_t(png[at + 1])) << 16) |
                   (std::uint32_t(std::uint8_t(png[at + 2])) << 8) | std::uint32_t(std::uint8_t(png[at + 3]));
        };
        EXPECT_EQ(png.substr(1, 3), "PNG");
        EXPECT_EQ(be32(16), c.args[0] == "overlay" ? 840u : 1080u);
        EXPECT_EQ(be32(20), static_cast<std::uint32_t>(c.height));
    }
    auto usage = test::run_program(QV_EXE_PATH, {"--render-test"}, dir.path());
    EXPECT_EQ(usage.exit_code, 2);
    EXPECT_EQ(usage.err.rfind("Usage: --render-test <out.png> ", 0), 0u);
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
