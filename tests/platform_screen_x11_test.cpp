// The X11 screen facility against a private Xvfb server that each test starts on a free display
// number, so the tests run in parallel and need no display of their own.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "overlay/capture/image_file.h"
#include "overlay/capture/screen_capture.h"
#include "overlay/ocr/win_ocr.h"
#include "platform/process.h"
#include "platform/screen.h"
#include "support/private_xvfb.h"
#include "support/test_support.h"

namespace qv::platform {
namespace {

namespace fs = std::filesystem;

// The first directory that has the program wins. An empty result leads the tests to skip.
std::optional<fs::path> tool(const std::string& name) {
    for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
        fs::path p = fs::path(dir) / name;
        if (fs::exists(p)) return p;
    }
    return std::nullopt;
}

// Polls every 50 ms and stops at the first success. The extra call after the loop counts a
// condition that came true during the last sleep, and makes check run at least once even with a
// timeout of 0. Checks that store into captured variables leave the values of their last run
// behind, which the tests below use.
template <class F>
bool eventually(F&& check, int timeout_ms = 10000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
        if (check()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return check();
}

// SetUp may end early by a skip or a failed assertion. GoogleTest still calls TearDown then, so
// TearDown has to cope with a server and a viewer that were never started.
class X11Screen : public ::testing::Test {
protected:
    void SetUp() override {
        auto xvfb = tool("Xvfb");
        if (!xvfb) GTEST_SKIP() << "Xvfb is not installed";
        xvfb_.emplace(xvfb->string(), "1024x768x24");
        ASSERT_TRUE(xvfb_->ok()) << xvfb_->error();
        number_ = xvfb_->number();
        // Set only once the server has reported its number, and before the test body reads the
        // screen or starts a program.
        display_.emplace("DISPLAY", ":" + number_);
    }
    void TearDown() override {
        // An id of 0 or below means that no viewer runs. The viewer is told to end before the
        // wait, and is gone before the server it draws on.
        if (window_.id() > 0) {
            (void)window_.terminate();
            (void)window_.wait();
        }
        xvfb_.reset();
    }

    // Starts ImageMagick's viewer at (30, 40) on the subtitle fixture with 40 black rows above and
    // below it (960 x 280, high enough for a game window); false when it is missing.
    bool show_fixture_window(const std::string& title) {
        auto viewer = tool("display");
        if (!viewer) return false;
        SpawnOptions o;
        o.program = *viewer;
        o.args = {"-title", title, "-geometry", "+30+40", "-bordercolor", "black", "-border", "0x40", fixture_.string()};
        o.in = Stdio::null_device();
        o.out = Stdio::null_device();
        o.err = Stdio::null_device();
        // Success says only that the process started. The window appears later, so the test polls
        // for it.
        auto p = spawn(o);
        if (!p.ok()) return false;
        window_ = std::move(*p);
        return true;
    }

    const fs::path fixture_ = fs::path(QV_FIXTURES_DIR) / "ocr" / "subtitle_two_lines.png";
    std::optional<test::PrivateXvfb> xvfb_;
    std::string number_;
    Process window_;
    std::optional<test::ScopedEnv> display_;
};

// Alpha is the fourth byte of each pixel, hence the start at 3 and the step of 4. An image without
// bytes passes too, so this says nothing about the size.
bool all_opaque(const BgraImage& img) {
    for (std::size_t i = 3; i < img.bytes.size(); i += 4)
        if (img.bytes[i] != 255) return false;
    return true;
}

TEST_F(X11Screen, SizeCopyAndDuplication) {
    auto size = primary_screen_size();
    ASSERT_TRUE(size.ok()) << size.error().to_string();
    EXPECT_EQ(size->width, 1024);
    EXPECT_EQ(size->height, 768);

    auto copy = open_copy_source();
    ASSERT_NE(copy, nullptr);
    auto g = copy->grab({0, 0, 64, 48});
    ASSERT_EQ(g.state, FrameState::new_frame);
    EXPECT_EQ(g.image.width, 64);
    EXPECT_EQ(g.image.bytes.size(), 64u * 48 * 4);
    EXPECT_TRUE(all_opaque(g.image));
    // Off the screen the copy is black, not a failure.
    auto off = copy->grab({2000, 0, 16, 16});
    ASSERT_EQ(off.state, FrameState::new_frame);
    EXPECT_EQ(off.image.bytes[0], 0);
    EXPECT_TRUE(all_opaque(off.image));
    EXPECT_EQ(copy->grab({0, 0, 0, 16}).state, FrameState::failed);

    auto dup = open_duplication_source();
    if (!dup) GTEST_SKIP() << "the X server offers no shared-memory images";
    // The rectangle runs past both edges of the 1024 x 768 screen: 1024 - 1000 leaves 24 columns
    // and 768 - 700 leaves 68 rows.
    auto first = dup->grab({1000, 700, 100, 100});
    ASSERT_EQ(first.state, FrameState::new_frame);
    EXPECT_EQ(first.image.width, 24);  // cut to the screen
    EXPECT_EQ(first.image.height, 68);
    EXPECT_TRUE(all_opaque(first.image));
    EXPECT_EQ(dup->grab({1000, 700, 100, 100}).state, FrameState::no_new_frame);  // unchanged screen
    EXPECT_EQ(dup->grab({2000, 0, 100, 100}).state, FrameState::failed);        // off the output

    // The automatic mode reads that rectangle by screen copy in the same pass.
    capture::ScreenCapturer cap(config::CaptureBackend::auto_dxgi_then_gdi);
    // The name is read before and after the capture because the fallback changes it: x = 2000 lies
    // beyond the 1024 columns, so the image has to come from the copy.
    EXPECT_EQ(cap.backend_name(), capture::kBackendDuplication);
    auto outcome = cap.capture_region({2000, 0, 100, 100});
    EXPECT_EQ(outcome.state, capture::CaptureState::image);
    EXPECT_EQ(cap.backend_name(), capture::kBackendCopyFallback);
}

TEST_F(X11Screen, FindsTheGameWindowAndReadsItsPixels) {
    if (!show_fixture_window("Quorvale Client")) GTEST_SKIP() << "ImageMagick's display is not installed";
    auto xdotool = tool("xdotool");
    if (!xdotool) GTEST_SKIP() << "xdotool is not installed";

    ASSERT_TRUE(eventually([] {
        for (const auto& w : list_top_level_windows())
            if (w.title == "Quorvale Client" && w.visible) return true;
        return false;
    })) << "the viewer window did not appear";
    // Not yet of the game's class: passed over.
    EXPECT_FALSE(capture::find_capture_target().is_game_window);

    // The pattern is anchored so that a longer title containing the name does not match. The
    // output has one id per line, of which the first is used.
    auto found = test::run_program(*xdotool, {"search", "--name", "^Quorvale Client$"});
    ASSERT_EQ(found.exit_code, 0);
    const std::string id = found.out.substr(0, found.out.find('\n'));
    // The title stays as it was, so the class alone has to turn the refusal above into the match
    // below.
    ASSERT_EQ(test::run_program(*xdotool, {"set_window", "--class", "UnrealWindow", id}).exit_code, 0);

    capture::CaptureTarget target;
    ASSERT_TRUE(eventually([&] {
        target = capture::find_capture_target();
        return target.is_game_window;
    }));
    EXPECT_EQ(target.title, "Quorvale Client");
    EXPECT_EQ(target.width, 960);
    EXPECT_EQ(target.height, 280);
    EXPECT_GE(target.x, 30);  // inside the window's border, if the server draws one
    EXPECT_LE(target.x, 34);

    auto want = capture::load_image_file(fixture_);
    ASSERT_TRUE(want.ok());
    // Leaves out the 40 black rows at the top and at the bottom: 280 - 80 = 200 rows remain, which
    // can be compared whole with the fixture file.
    const capture::ScreenRect rect{target.x, target.y + 40, target.width, target.height - 80};
    for (auto backend : {config::CaptureBackend::gdi_only, config::CaptureBackend::dxgi_only}) {
        capture::ScreenCapturer cap(backend);
        capture::CaptureOutcome got;
        // The viewer may still be drawing: wait for its picture.
        const bool same = eventually([&] {
            got = cap.capture_region(rect);
            return got.state == capture::CaptureState::image && got.image == *want;
        }, 5000);
        // Only the shared-memory backend may fail outright. A wrong picture from it, or a failure
        // of the plain copy, still reaches the expectation below.
        if (backend == config::CaptureBackend::dxgi_only && !same && got.state == capture::CaptureState::failed)
            continue;  // no shared memory on this server
        EXPECT_TRUE(same) << cap.backend_name();
    }

    auto ocr = ocr::create_ocr_engine("en-US");
    // Without an OCR engine the test ends here and is not marked as skipped, since the pixel
    // checks have already run.
    if (!ocr.ok()) return;
    capture::ScreenCapturer cap(config::CaptureBackend::gdi_only);
    auto shot = cap.capture_region(rect);
    ASSERT_EQ(shot.state, capture::CaptureState::image);
    auto text = ocr::recognize_image(*ocr, shot.image);
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(text->lines.size(), 2u) << text->text;
}

TEST_F(X11Screen, HotKeysAndLeftButton) {
    auto xdotool = tool("xdotool");
    if (!xdotool) GTEST_SKIP() << "xdotool is not installed";
    for (Key k : {Key::f8, Key::f9, Key::f10, Key::left_button}) {
        auto down = is_key_down(k);
        // Errors are ruled out here for each key used, as the calls further down dereference the
        // result directly.
        ASSERT_TRUE(down.ok()) << down.error().to_string();
        EXPECT_FALSE(*down);
    }
    // Press and release are separate runs of the tool, so the key stays down after the first has
    // ended and its state can be read in between.
    ASSERT_EQ(test::run_program(*xdotool, {"keydown", "F9"}).exit_code, 0);
    EXPECT_TRUE(*is_key_down(Key::f9));
    EXPECT_FALSE(*is_key_down(Key::f8));
    ASSERT_EQ(test::run_program(*xdotool, {"keyup", "F9"}).exit_code, 0);
    EXPECT_FALSE(*is_key_down(Key::f9));

    ASSERT_EQ(test::run_program(*xdotool, {"mousedown", "1"}).exit_code, 0);
    EXPECT_TRUE(*is_key_down(Key::left_button));
    ASSERT_EQ(test::run_program(*xdotool, {"mouseup", "1"}).exit_code, 0);
    EXPECT_FALSE(*is_key_down(Key::left_button));
}

}  // namespace
}  // namespace qv::platform
