// The consent-and-install run: the real window logic off-screen, driven by synthetic clicks.
#include <filesystem>
#include <iostream>
#include <thread>

#include "config/settings_file.h"
#include "native/installer/game_folder.h"
#include "ui/render_test/render_test.h"
#include "util/file.h"
#include "util/quote.h"

namespace qv::ui {

namespace {

// One snapshot of the dialog and the install job. The outcome stays empty while no install record
// exists or the record is still running, so an empty outcome does not mean failure.
struct Probe {
    bool show_consent = false;
    bool ticked = false;
    bool busy = false;
    std::optional<Result<std::string>> outcome;
};

// The job fields are copied under one lock, so the dialog flag, the busy flag and the outcome
// describe the same moment. The tick belongs to the application itself and is read outside the
// lock.
Probe probe_consent_state(MainApp& app) {
    Probe p;
    p.ticked = app.consent_ticked;
    std::lock_guard lock(app.job_state->mutex);
    const JobState& js = app.job_state->state;
    p.show_consent = js.show_consent;
    p.busy = js.busy;
    if (js.install_progress && js.install_progress->state != InstallState::running) {
        if (js.install_progress->state == InstallState::succeeded)
            p.outcome = Result<std::string>(js.install_progress->message);
        else
            p.outcome = Result<std::string>(Error(js.install_progress->message));
    }
    return p;
}

// Escapes quotes, backslashes and newlines so that a message stays on one console line: a"b
// becomes a\"b. Other bytes, UTF-8 sequences included, pass through unchanged.
std::string debug_quote(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        if (c == '\n') { out += "\\n"; continue; }
        out += c;
    }
    return out + "\"";
}

}  // namespace

int run_e2e_mod_consent(const std::vector<std::string>& args) {
    if (args.empty()) {
        std::cerr << "Usage: --e2e-mod-consent <out_dir>\n";
        return 2;
    }
    const std::filesystem::path out_dir = path_from_utf8(args[0]);
    std::error_code ec;
    std::filesystem::create_directories(out_dir, ec);

    config::AppConfig settings = config::load_config();
    // The receipt file is the run's evidence of an install. If it existed from the start, the
    // checks that nothing was installed yet could not pass, so such a folder is refused with code
    // 2.
    const std::filesystem::path receipt = installer::game_path(path_from_utf8(settings.game_dir), installer::kReceiptRel);
    if (std::filesystem::exists(receipt, ec)) {
        std::cerr << "Thư mục game đã có bản mod, dùng thư mục game giả sạch: " << settings.game_dir << "\n";
        return 2;
    }
    settings.active_mode = config::ActiveMode::native;
    OffscreenHarness h = make_offscreen_harness(1080, 740, settings.font, out_dir);
    // Declared after the harness, so the application is destroyed before the GUI context it was
    // given.
    auto app_owned = create_app(harness_gui_context(h), settings, true);
    MainApp& app = *app_owned;
    app.page = AppPage::SetupReady;

    bool all = true;
    // A failed check does not stop the run: it latches the total to false and the later steps
    // still report. The flush keeps finished lines visible if a later step hangs.
    auto check = [&](bool ok, const char* label) {
        std::cout << (ok ? "PASS " : "FAIL ") << label << "\n" << std::flush;
        all = all && ok;
    };
    auto frames = [&](int n) {
        for (int i = 0; i < n; ++i) render_test_frame(h, app, {}, std::nullopt);
    };
    // Loads the settings afresh at each call, so a check sees what was stored and not what the
    // application holds in memory.
    auto stored_ack = [] { return config::load_config().mod_risk_ack; };
    auto centre = [&](const char* name) -> std::optional<std::pair<float, float>> {
        auto it = app.widget_rects.find(name);
        if (it == app.widget_rects.end()) return std::nullopt;
        return std::pair{it->second.cx(), it->second.cy()};
    };
    // One click takes four frames, one second of the fake clock. Press and release need separate
    // frames because a frame keeps just its final pointer state.
    auto click_at = [&](std::pair<float, float> at) {
        for (const FrameEvents& events : queue_click(at.first, at.second)) render_test_frame(h, app, events, std::nullopt);
    };
    // A widget that was never drawn cannot be clicked: the step is skipped and its check decides.
    auto click = [&](const char* name) {
        if (auto at = centre(name)) click_at(*at);
    };
    auto receipt_exists = [&] { return std::filesystem::exists(receipt, ec); };

    frames(2);
    check(stored_ack() == 0, "cấu hình chưa đồng ý (mod_risk_ack = 0)");

    start_mod_build(app, true);
    frames(6);
    render_test_frame(h, app, {}, "01_dialog_opened.png");
    Probe p = probe_consent_state(app);
    check(p.show_consent && !p.busy && !receipt_exists(), "bấm cài → hộp cảnh báo mở, chưa bắt đầu cài");

    // The button's place is kept from the first opening, to hover it for the picture and to click
    // it once the box is ticked.
    const auto agree_at = centre("consent_agree");
    click("consent_agree");
    p = probe_consent_state(app);
    check(p.show_consent && !p.busy && stored_ack() == 0, "bấm Đồng ý khi chưa tick → không cài");

    click("consent_cancel");
    render_test_frame(h, app, {}, "02_after_cancel.png");
    p = probe_consent_state(app);
    check(!p.show_consent && !p.busy && !receipt_exists() && stored_ack() == 0, "bấm Không cài → hộp đóng, không cài");

    start_mod_build(app, true);
    frames(6);
    p = probe_consent_state(app);
    check(p.show_consent && !p.ticked, "mở lại hộp: ô đồng ý trở về chưa tick");

    click("consent_row");
    if (agree_at)
        render_test_frame(h, app, {{InputEvent::Kind::move, agree_at->first, agree_at->second}}, "03_checked.png");
    else
        render_test_frame(h, app, {}, "03_checked.png");
    p = probe_consent_state(app);
    check(p.ticked, "bấm vào ô đồng ý → đã tick");

    if (agree_at) click_at(*agree_at);
    p = probe_consent_state(app);
    check(!p.show_consent && p.busy, "bấm Đồng ý và cài → hộp đóng, bắt đầu cài");
    check(stored_ack() == config::MOD_RISK_VERSION, "đã lưu đồng ý vào cấu hình (mod_risk_ack = MOD_RISK_VERSION)");

    std::optional<Result<std::string>> outcome;
    // The limit is real time, since the install job works in real time while each frame moves the
    // fake clock by 0.25 s.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(180);
    while (std::chrono::steady_clock::now() < deadline) {
        frames(1);
        p = probe_consent_state(app);
        // Both conditions are needed: a finished record could appear while the job slot is still
        // held, and the second install below needs that slot free. On timeout the outcome stays
        // empty, prints as None and fails the install check.
        if (p.outcome && !p.busy) {
            outcome = p.outcome;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Twenty frames move the fake clock five seconds on, so the picture shows the page well after
    // the install ended.
    frames(20);
    render_test_frame(h, app, {}, "04_installed.png");
    std::string shown = "None";
    if (outcome)
        shown = outcome->ok() ? "Some(Ok(" + debug_quote(outcome->value()) + "))"
                              : "Some(Err(" + debug_quote(outcome->error().message) + "))";
    std::cout << "     kết quả cài: " << shown << "\n";
    check(outcome && outcome->ok() && receipt_exists(), "cài xong vào thư mục game (có biên nhận)");

    // The acknowledgement is stored by now, so this start has to make the job busy without raising
    // the dialog.
    start_mod_build(app, true);
    render_test_frame(h, app, {}, "05_second_install.png");
    p = probe_consent_state(app);
    check(!p.show_consent && p.busy, "lần cài sau không hỏi lại");

    const auto deadline2 = std::chrono::steady_clock::now() + std::chrono::seconds(180);
    // Waits for the second job to release its slot before the application is torn down. Its
    // outcome does not enter the result.
    while (std::chrono::steady_clock::now() < deadline2) {
        frames(1);
        if (!probe_consent_state(app).busy) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::cout << (all ? "E2E OK\n" : "E2E FAILED\n") << std::flush;
    return all ? 0 : 1;
}

}  // namespace qv::ui
