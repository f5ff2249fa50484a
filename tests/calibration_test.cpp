#include "ui/calibration/calibration.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "support/test_support.h"

namespace qv::calibration {
namespace {

using namespace std::chrono_literals;

// The target sits at the origin and is as large as the screen, so a fraction times 1920 or 1080
// gives the expected pixel directly.
engine::CaptureTarget screen_target() { return {"screen", ScreenRect{0, 0, 1920, 1080}}; }

// Stand-in children: /bin/sh runs `script` with $0 = "--frame-editor", $1 = kind, $2..$5 = rect;
// on Windows the test helper program plays the same script, named by `variant`.
CalibrationSystem shell_children(const std::string& script, const char* variant, const std::filesystem::path& log_dir) {
    CalibrationSystem s;
    // A fixed target and screen size replace the real lookups, so the expected rectangles do not
    // depend on the machine that runs the tests.
    s.find_capture_target = screen_target;
    s.screen_size = [] { return ScreenSize{1920, 1080}; };
#ifdef _WIN32
    (void)script;
    s.executable_path = []() -> Result<std::filesystem::path> { return std::filesystem::path(QV_WIN_CHILD_PATH); };
    s.leading_args = {"calib", variant};
#else
    (void)variant;
    s.executable_path = []() -> Result<std::filesystem::path> { return std::filesystem::path("/bin/sh"); };
    // With sh -c, the first argument after the script text becomes $0 and not $1. The script must
    // therefore come last here, directly before the arguments that the session adds.
    s.leading_args = {"-c", script};
#endif
    s.log_dir = log_dir;
    return s;
}

// Polls until the result is not Running, or about 10 s.
CalibrationPoll poll_until_done(CalibrationSession& c, engine::SharedConfig& shared) {
    for (int i = 0; i < 1000; ++i) {
        CalibrationPoll p = poll_calibration(c, shared);
        if (p != CalibrationPoll::Running) return p;
        std::this_thread::sleep_for(10ms);
    }
    return CalibrationPoll::Running;
}

// Children write their output and logs at their own pace, so a single check could come too early.
// The condition is tried up to 1000 times, 10 ms apart, and a false result means it never held in
// about 10 s.
bool wait_for(const std::function<bool()>& done) {
    for (int i = 0; i < 1000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

// Prints the start rectangle, then the kind's lines; the subtitle child waits for the file $QV_GO
// before its last lines; both then wait for their input to close.
const char* kScript = R"(printf 'RECT %s %s %s %s\n' "$2" "$3" "$4" "$5"
if [ "$1" = roi ]; then printf 'RECT 96 540 960 270\n'; else
  printf 'RECT 150 300 600 150\n'
  while [ ! -e "$QV_GO" ]; do sleep 0.02; done
  printf "$QV_LAST"
fi
exec cat >/dev/null)";

class Calibration : public ::testing::Test {
protected:
    // QV_GO is set before a test body runs, so children started there inherit it. The file it
    // names does not exist until go() creates it, which is what keeps the subtitle child in its
    // loop.
    Calibration() : go_(dir_ / "go"), go_env_("QV_GO", go_.string()) {}
    void go() { test::write_text(go_, ""); }

    // The order of these three members matters: they are built top to bottom, and each of the
    // later two uses the one above it.
    test::TempDir dir_;
    std::filesystem::path go_;
    test::ScopedEnv go_env_;
};

TEST_F(Calibration, MovedFramesFlowIntoTheSettingsAndSaveKeepsThem) {
    // The variable must be set before the children start. Its text reaches the shell with a
    // backslash and an n, which the script's printf turns into a line end; the spaces around SAVE
    // check that the line is trimmed.
    test::ScopedEnv last("QV_LAST", "  SAVE \\n");
    config::AppConfig start;
    engine::SharedConfig shared;
    shared.config = start;
    auto c = start_calibration(start, 1.5f, shell_children(kScript, "flow", dir_.path()));
    ASSERT_TRUE(c.has_value());
    ASSERT_EQ(c->children.size(), 2u);

    // The two rectangles come from different processes in no fixed order, so the wait needs both
    // the custom preset and the free anchor. The mutex is taken after the poll has returned, so
    // the poll never runs while this thread holds it.
    ASSERT_TRUE(wait_for([&] {
        EXPECT_EQ(poll_calibration(*c, shared), CalibrationPoll::Running);
        std::lock_guard lock(shared.mutex);
        return shared.config.overlay.roi_preset == config::RoiPreset::custom &&
               shared.config.overlay.anchor == config::SubtitleAnchor::free;
    }));
    go();
    EXPECT_EQ(poll_until_done(*c, shared), CalibrationPoll::Saved);
    const config::OverlayConfig& ov = shared.config.overlay;
    // The scan region is stored as fractions of the target: 96 / 1920 = 0.05, 540 / 1080 = 0.5,
    // 960 / 1920 = 0.5 and 270 / 1080 = 0.25.
    EXPECT_FLOAT_EQ(ov.custom_roi[0], 0.05f);
    EXPECT_FLOAT_EQ(ov.custom_roi[1], 0.5f);
    EXPECT_FLOAT_EQ(ov.custom_roi[2], 0.5f);
    EXPECT_FLOAT_EQ(ov.custom_roi[3], 0.25f);
    // The subtitle box is stored in points, which are pixels divided by the scale of 1.5: 150,
    // 300, 600 and 150 become 100, 200, 400 and 100.
    EXPECT_FLOAT_EQ(ov.overlay_pos[0], 100.0f);
    EXPECT_FLOAT_EQ(ov.overlay_pos[1], 200.0f);
    EXPECT_FLOAT_EQ(ov.overlay_size[0], 400.0f);
    EXPECT_FLOAT_EQ(ov.overlay_size[1], 100.0f);
    EXPECT_FALSE(c->status.has_value());

    // Dropping the session ends both children (they would otherwise wait on their input forever).
    auto started = std::chrono::steady_clock::now();
    // By now both scripts have become cat, which ends when its input closes. The 5 s limit catches
    // a session that would hang while it waits for them.
    c.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

// A cancel must not restore the whole starting record, since other pages may have changed settings
// while the frames were open.
TEST_F(Calibration, CancelPutsBackTheFramesRectanglesOnly) {
    test::ScopedEnv last("QV_LAST", "CANCEL\\n");
    config::AppConfig start;
    engine::SharedConfig shared;
    shared.config = start;
    auto c = start_calibration(start, 1.0f, shell_children(kScript, "flow", dir_.path()));
    ASSERT_TRUE(c.has_value());
    ASSERT_TRUE(wait_for([&] {
        poll_calibration(*c, shared);
        std::lock_guard lock(shared.mutex);
        return shared.config.overlay.anchor == config::SubtitleAnchor::free;
    }));
    {
        // These edits fall between the first move and the cancel. One is outside the overlay
        // section and one is inside it, so putting back the complete overlay section would also
        // fail the test.
        std::lock_guard lock(shared.mutex);
        shared.config.game_dir = "changed on another page";
        shared.config.overlay.scan_interval_ms = 900;
    }
    go();
    EXPECT_EQ(poll_until_done(*c, shared), CalibrationPoll::Ended);
    config::AppConfig expected = start;
    expected.game_dir = "changed on another page";
    expected.overlay.scan_interval_ms = 900;
    EXPECT_EQ(shared.config, expected);
    EXPECT_FALSE(c->status.has_value());
}

// The region child reports a moved frame and then exits with code 0. Even a normal exit without
// SAVE counts as a cancel, so the move is undone, and the status text tells the user why the
// frames closed.
TEST_F(Calibration, AChildThatEndsEndsTheCalibrationAsACancel) {
    const std::string script = R"(printf 'RECT %s %s %s %s\n' "$2" "$3" "$4" "$5"
echo "editor log line" >&2
if [ "$1" = roi ]; then printf 'RECT 1 2 300 300\n'; exit 0; fi
exec cat >/dev/null)";
    config::AppConfig start;
    engine::SharedConfig shared;
    shared.config = start;
    auto c = start_calibration(start, 1.0f, shell_children(script, "ends", dir_.path()));
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(poll_until_done(*c, shared), CalibrationPoll::Ended);
    EXPECT_EQ(c->status, std::optional<std::string>("Khung chỉnh bị đóng (exit code: 0)."));
    EXPECT_EQ(shared.config, start);
    // Each child's standard error went to its own log file.
    EXPECT_TRUE(wait_for([&] { return test::read_text(dir_ / "qvvi_frame_roi.log") == "editor log line\n"; }));
    EXPECT_TRUE(wait_for([&] { return test::read_text(dir_ / "qvvi_frame_subtitle.log") == "editor log line\n"; }));
}

// A child's first line only repeats the rectangle it was given. Were it taken as a move, the
// preset would turn custom and the anchor free, although the user had touched nothing.
TEST_F(Calibration, ChildrenGetTheStartRectanglesAndTheStartLinesChangeNothing) {
    // Each child echoes its arguments back as its one line, then waits.
    const std::string script = R"(printf 'RECT %s %s %s %s\n' "$2" "$3" "$4" "$5"; echo "$0 $1" >&2
exec cat >/dev/null)";
    config::AppConfig start;
    start.overlay.anchor = config::SubtitleAnchor::screen_bottom;
    engine::SharedConfig shared;
    shared.config = start;
    auto c = start_calibration(start, 1.0f, shell_children(script, "echo", dir_.path()));
    ASSERT_TRUE(c.has_value());
    // The default region 0.14, 0.68, 0.72, 0.27 on 1920 x 1080 is 268.8, 734.4, 1382.4 and 291.6,
    // each rounded to the nearest pixel.
    EXPECT_EQ(c->roi_start, (ScreenRect{269, 734, 1382, 292}));
    EXPECT_TRUE(wait_for([&] { return test::read_text(dir_ / "qvvi_frame_subtitle.log") == "--frame-editor subtitle\n"; }));
    // The two children start side by side: each log is waited for on its own.
    EXPECT_TRUE(wait_for([&] { return test::read_text(dir_ / "qvvi_frame_roi.log") == "--frame-editor roi\n"; }));
    // The logs show only that the children are running; their RECT lines may still be on the way.
    // Thirty polls over at least 300 ms give these lines time to arrive before the settings are
    // compared.
    for (int i = 0; i < 30; ++i) {
        EXPECT_EQ(poll_calibration(*c, shared), CalibrationPoll::Running);
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(shared.config, start);
}

// Two separate failures are covered: the lookup of the program path returns an error, or it
// returns a path where no program exists. Both give an empty result and no half-started session.
TEST_F(Calibration, AChildThatCannotStartGivesNoSession) {
    CalibrationSystem no_exe = shell_children("exit 0", "ends", dir_.path());
    no_exe.executable_path = []() -> Result<std::filesystem::path> { return Error("no executable path"); };
    EXPECT_FALSE(start_calibration(config::AppConfig{}, 1.0f, no_exe).has_value());

    CalibrationSystem missing = shell_children("exit 0", "ends", dir_.path());
    missing.executable_path = [&]() -> Result<std::filesystem::path> { return dir_ / "no-such-program"; };
    EXPECT_FALSE(start_calibration(config::AppConfig{}, 1.0f, missing).has_value());
}

// A kind other than "roi" is read as the subtitle frame. Words that are not numbers are skipped,
// so "10 20 x 300 400" still gives four values, but three or five numbers are refused. 2147483648
// is one above the largest 32-bit int and does not count as a number. The command words are
// case-sensitive and must stand alone.
TEST(CalibrationLines, ChildLinesBecomeMessages) {
    using K = FrameEditorMessageKind;
    struct Case {
        const char* kind;
        const char* line;
        // An empty value means that the line gives no message at all.
        std::optional<FrameEditorMessage> want;
    };
    const Case cases[] = {
        {"roi", "RECT 10 20 300 400", FrameEditorMessage{K::roi_rect, {10, 20, 300, 400}}},
        {"subtitle", "RECT 10 20 300 400", FrameEditorMessage{K::subtitle_rect, {10, 20, 300, 400}}},
        {"other", "RECT -5 +6 7 8", FrameEditorMessage{K::subtitle_rect, {-5, 6, 7, 8}}},
        {"roi", "RECT 10 20 x 300 400", FrameEditorMessage{K::roi_rect, {10, 20, 300, 400}}},
        {"roi", "  RECT 1\t2  3 4 \r", FrameEditorMessage{K::roi_rect, {1, 2, 3, 4}}},
        {"roi", "RECT 10 20 300", std::nullopt},
        {"roi", "RECT 1 2 3 4 5", std::nullopt},
        {"roi", "RECT 1 2 3 2147483648", std::nullopt},
        {"roi", "rect 1 2 3 4", std::nullopt},
        {"roi", "RECT1 2 3 4", std::nullopt},
        {"roi", " SAVE ", FrameEditorMessage{K::save, {}}},
        {"roi", "CANCEL", FrameEditorMessage{K::cancel, {}}},
        {"roi", "save", std::nullopt},
        {"roi", "SAVE now", std::nullopt},
        {"roi", "", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_frame_editor_line(c.kind, c.line), c.want) << c.line;
}

TEST(CalibrationLines, ExitStatusText) {
    EXPECT_EQ(exit_status_text(0), "exit code: 0");
    EXPECT_EQ(exit_status_text(137), "exit code: 137");
    // As a 32-bit int this value is negative, -1073741819, and is shown as unsigned hexadecimal;
    // the ordinary codes above stay decimal.
    EXPECT_EQ(exit_status_text(static_cast<int>(0xC0000005u)), "exit code: 0xc0000005");
}

TEST(CalibrationStart, SubtitleBoxAvoidsTheScanRegion) {
    const engine::CaptureTarget target = screen_target();
    config::AppConfig c;
    c.overlay.subtitle_width_pct = 0.8f;
    c.overlay.subtitle_height_pct = 0.12f;
    c.overlay.anchor = config::SubtitleAnchor::above_dialogue;
    StartRects r = calibration_start_rects(c, target, {1920, 1080}, 1.0f);
    EXPECT_EQ(r.roi, (ScreenRect{269, 734, 1382, 292}));
    // The width is 0.8 * 1920 = 1536, centred at (1920 - 1536) / 2 = 192. The height 0.12 * 1080 =
    // 129.6 rounds to 130, and the top is 734 - 130 - 8 = 596, which leaves 8 px above the region.
    EXPECT_EQ(r.subtitle, (ScreenRect{192, 596, 1536, 130}));

    // over_roi: 24 px above the scan region.
    c.overlay.anchor = config::SubtitleAnchor::over_roi;
    r = calibration_start_rects(c, target, {1920, 1080}, 1.0f);
    EXPECT_EQ(r.subtitle, (ScreenRect{269, 734 - 292 - 24, 1382, 292}));

    // over_roi with the region at the top: 24 px below it, but no lower than the target allows.
    c.overlay.roi_preset = config::RoiPreset::custom;
    c.overlay.custom_roi = {0.1f, 0.0f, 0.5f, 0.6f};
    r = calibration_start_rects(c, target, {1920, 1080}, 1.0f);
    // A region 648 px high at the top leaves no room above it. Below it, 648 + 24 = 672 would push
    // the box past the bottom edge, so 1080 - 648 = 432 wins, even though the box then overlaps
    // the region.
    EXPECT_EQ(r.roi.y, 0);
    EXPECT_EQ(r.subtitle.y, 1080 - r.roi.height);  // min(648 + 24, 1080 - 648)

    // free: the settings' points times the scale, then the overlap rule.
    c.overlay.custom_roi = {0.0f, 0.5f, 0.5f, 0.2f};
    c.overlay.anchor = config::SubtitleAnchor::free;
    c.overlay.overlay_pos = {100.0f, 400.0f};
    c.overlay.overlay_size = {300.5f, 99.9f};
    r = calibration_start_rects(c, target, {1920, 1080}, 1.5f);
    EXPECT_EQ(r.roi, (ScreenRect{0, 540, 960, 216}));
    // The scaled size 450.75 x 149.85 is cut down to 450 x 149, not rounded. The scaled top 400 *
    // 1.5 = 600 lies inside the region's 540 to 756, so the box moves up to 367.
    EXPECT_EQ(r.subtitle, (ScreenRect{150, 540 - 149 - 24, 450, 149}));
    c.overlay.overlay_pos = {1500.0f, 0.0f};
    r = calibration_start_rects(c, target, {1920, 1080}, 1.0f);
    EXPECT_EQ(r.subtitle, (ScreenRect{1500, 0, 300, 99}));  // no overlap: unchanged
}

}  // namespace
}  // namespace qv::calibration
