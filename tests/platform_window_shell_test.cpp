// The Linux window shell as a player meets it, through the window program on a private Xvfb:
// quick clicks and key taps (press and release back to back, then no input) land, a page change
// or an opened dialog settles on screen by itself, and a deadline (the end of the step-3
// checklist) is drawn without input. "Settled" is checked against what the window shows after
// the pointer moves by one pixel, which makes any shell draw the current picture.
#include "platform/window_shell.h"

#include <gtest/gtest.h>

#include <SDL.h>
#include <imgui.h>

#include <condition_variable>
#include <mutex>

#include "platform/frame_settle.h"

#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <list>
#include <sstream>
#include <thread>

#include "config/app_config.h"
#include "config/settings_file.h"
#include "platform/process.h"
#include "platform/screen.h"
#include "platform/window_style.h"
#include "support/private_xvfb.h"
#include "support/test_support.h"
#include "support/ui_fonts.h"
#include "ui/raster/raster.h"

namespace qv::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(FrameSettle, DrawsOnWhileThePictureMovesWithinACapAndLeavesNearDeadlinesToThemselves) {
    using std::chrono::milliseconds;
    FrameSettle s;
    s.started_by_event();
    EXPECT_TRUE(s.after_frame(1, std::nullopt));   // a first picture: one more to see it hold
    EXPECT_TRUE(s.after_frame(2, std::nullopt));   // still moving
    EXPECT_FALSE(s.after_frame(2, std::nullopt));  // two alike: at rest
    // An animation's next frame is due soon: it brings the frame, not the settling.
    s.started_by_event();
    EXPECT_FALSE(s.after_frame(3, milliseconds(33)));
    EXPECT_TRUE(s.after_frame(4, milliseconds(500)));  // a far deadline does not wait
    // A press seen in a frame is followed by one more frame whatever it showed.
    s.started_by_event();
    s.force_next();
    EXPECT_TRUE(s.after_frame(4, std::nullopt));
    EXPECT_FALSE(s.after_frame(4, std::nullopt));
    // A picture that never holds still gets the cap of frames, then waits for an event.
    s.started_by_event();
    int frames = 0;
    for (std::uint64_t f = 10; s.after_frame(f, std::nullopt) && frames < 100; ++f) ++frames;
    EXPECT_EQ(frames, FrameSettle::kMaxSettleFrames);
    s.started_by_event();
    EXPECT_TRUE(s.after_frame(1000, std::nullopt));
}

template <class F>
bool eventually(F&& check, int timeout_ms = 15000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
        if (check()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return check();
}

class MainWindowOnXvfb : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists("/usr/bin/Xvfb") || !fs::exists("/usr/bin/xdotool"))
            GTEST_SKIP() << "Xvfb and xdotool are needed (/usr/bin/Xvfb, /usr/bin/xdotool)";
        xvfb_.emplace("/usr/bin/Xvfb", "1280x900x24");
        ASSERT_TRUE(xvfb_->ok()) << xvfb_->error();
        number_ = xvfb_->number();
        env_.emplace_back("DISPLAY", ":" + number_);
        env_.emplace_back("LOCALAPPDATA", (home_ / "local").string());
        env_.emplace_back("XDG_DATA_HOME", (home_ / "xdg").string());
        env_.emplace_back("QVVI_FONTS_DIR", (home_ / "fonts").string());
        env_.emplace_back("QVVI_APP_LOG", log_path().string());
        env_.emplace_back("QVVI_INSTANCE_GUARD", "shell-test-" + number_);
        test::fill_font_folder(home_ / "fonts");
    }
    void TearDown() override {
        capture_.reset();  // its connection goes before the server does
        if (app_.id() > 0) {
            (void)app_.terminate();
            (void)app_.wait();
        }
        xvfb_.reset();
    }

    fs::path log_path() const { return home_ / "app.log"; }
    std::string log_text() const {
        std::ifstream in(log_path());
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // The window program on the first setup step, in mod mode with the sample game folder.
    void start_program(bool setup_done = false) {
        config::AppConfig settings = config::default_app_config();
        settings.setup_done = setup_done;
        settings.active_mode = config::ActiveMode::native;
        settings.game_dir = (fs::path(QV_SOURCE_DIR) / "examples" / "sample_game").string();
        settings.update.auto_check_on_start = false;
        ASSERT_TRUE(config::save_config_in(home_ / "local" / "QuorvaleViTools", settings).ok());
        SpawnOptions o;
        o.program = QV_EXE_PATH;
        o.working_dir = home_.path();
        o.in = Stdio::null_device();
        o.out = Stdio::null_device();
        o.err = Stdio::null_device();
        auto p = spawn(o);
        ASSERT_TRUE(p.ok()) << p.error().to_string();
        app_ = std::move(*p);
        auto control = WindowControl::open();
        ASSERT_TRUE(control.ok()) << control.error().to_string();
        std::optional<NativeWindow> w;
        ASSERT_TRUE(eventually([&] {
            auto f = control->find_by_title("Quorvale Tools — Việt Hóa");
            if (f.ok() && *f) w = **f;
            return w.has_value();
        })) << "the main window did not open";
        ASSERT_TRUE(eventually([&] {
            auto r = control->client_rect(*w);
            if (r.ok()) client_ = *r;
            return r.ok() && r->width == 1080;
        }));
        capture_ = open_copy_source();
        ASSERT_TRUE(capture_);
        std::this_thread::sleep_for(2s);  // fonts, first frames
    }

    // xdotool on the test display: every call waits for the tool to end.
    void xdotool(std::vector<std::string> args) {
        SpawnOptions o;
        o.program = "/usr/bin/xdotool";
        o.args = std::move(args);
        o.in = Stdio::null_device();
        o.out = Stdio::null_device();
        o.err = Stdio::null_device();
        auto p = spawn(o);
        ASSERT_TRUE(p.ok()) << p.error().to_string();
        (void)p->wait();
    }
    void move_to(int x, int y) { xdotool({"mousemove", std::to_string(client_.x + x), std::to_string(client_.y + y)}); }
    // A press and its release back to back, as a touchpad tap gives them.
    void click_at(int x, int y) {
        move_to(x, y);
        std::this_thread::sleep_for(300ms);
        xdotool({"click", "1"});
    }
    BgraImage shot() {
        FrameGrab g = capture_->grab(client_);
        EXPECT_EQ(g.state, FrameState::new_frame);
        return g.image;
    }
    // What the window shows after a quiet spell, and then after the pointer moved by one pixel
    // (same hover, same page: only a fresh, settled picture).
    std::pair<BgraImage, BgraImage> shown_then_fresh(int px, int py, std::chrono::milliseconds quiet) {
        std::this_thread::sleep_for(quiet);
        BgraImage before = shot();
        move_to(px + 1, py);
        std::this_thread::sleep_for(800ms);
        return {std::move(before), shot()};
    }
    static std::size_t differing_pixels(const BgraImage& a, const BgraImage& b) {
        if (a.width != b.width || a.height != b.height || a.bytes.size() != b.bytes.size()) return SIZE_MAX;
        std::size_t n = 0;
        for (std::size_t i = 0; i + 3 < a.bytes.size(); i += 4)
            if (std::memcmp(&a.bytes[i], &b.bytes[i], 3) != 0) ++n;
        return n;
    }

    test::TempDir home_;
    std::optional<test::PrivateXvfb> xvfb_;
    std::string number_;
    Process app_;
    std::list<test::ScopedEnv> env_;
    ScreenRect client_{};
    std::unique_ptr<CaptureSource> capture_;
};

TEST_F(MainWindowOnXvfb, QuickClicksLandAndEachPageAndDialogSettlesWithoutInput) {
    start_program();
    // The bottom bar's action button: right-aligned, 28 px in, in the middle of the bar.
    const int ax = client_.width - 60, ay = client_.height - 34;
    const BgraImage step1 = shot();

    click_at(ax, ay);  // "Tiếp tục": step 2
    auto [step2_shown, step2_fresh] = shown_then_fresh(ax, ay, 1500ms);
    EXPECT_GT(differing_pixels(step1, step2_fresh), 1000u) << "the click on step 1 did not reach the next page";
    EXPECT_EQ(differing_pixels(step2_shown, step2_fresh), 0u) << "step 2 was shown unsettled";

    click_at(ax + 1, ay);  // "Tiếp tục": step 3, whose checklist runs 3.6 s
    // Past the checklist's end with no input: the install button is drawn enabled by itself.
    auto [step3_shown, step3_fresh] = shown_then_fresh(ax + 1, ay, 5000ms);
    EXPECT_GT(differing_pixels(step2_fresh, step3_fresh), 1000u) << "the click on step 2 did not reach step 3";
    EXPECT_EQ(differing_pixels(step3_shown, step3_fresh), 0u) << "step 3 was not redrawn at the checklist's end";

    click_at(ax, ay);  // "Cài mod tiếng Việt": the ban-risk consent dialog
    auto [consent_shown, consent_fresh] = shown_then_fresh(ax, ay, 1500ms);
    EXPECT_GT(differing_pixels(step3_fresh, consent_fresh), 1000u) << "the click on the install button did not land";
    EXPECT_EQ(differing_pixels(consent_shown, consent_fresh), 0u) << "the consent dialog was shown unsettled";

    // A tap of Escape (pressed and released at once) cancels the dialog.
    xdotool({"key", "--delay", "0", "Escape"});
    EXPECT_TRUE(eventually([&] { return log_text().find("[Mod] Đã hủy cài: chưa đồng ý cảnh báo rủi ro.") != std::string::npos; }, 5000))
        << log_text();
}

TEST_F(MainWindowOnXvfb, PagesOfTheHeaderAndTheSettingsTabsSettleWithoutInput) {
    start_program(true);  // the home page, with the navigation row in the header
    struct Step {
        const char* what;
        int x, y;  // where to click in the window
    };
    const Step steps[] = {
        {"Cài đặt nâng cao", 183, 128},
        {"the pronoun tab, first visit", 268, 209},
        {"Trang chính", 69, 128},
    };
    BgraImage last = shot();
    for (const Step& s : steps) {
        click_at(s.x, s.y);
        auto [shown, fresh] = shown_then_fresh(s.x, s.y, 1500ms);
        EXPECT_GT(differing_pixels(last, fresh), 1000u) << "the click on " << s.what << " did not land";
        EXPECT_EQ(differing_pixels(shown, fresh), 0u) << s.what << " was shown unsettled";
        last = std::move(fresh);
    }
}

// The shell itself in this process: a key's down and up, queued while a frame runs, reach the next
// drain together and still press the key. (Quick clicks are the toolkit backend's to hold, and are
// played above with real pointer events.)
TEST_F(MainWindowOnXvfb, ShellTurnsAKeyTapInOneDrainIntoAPressHeldForAFrame) {
    std::mutex m;
    std::condition_variable cv;
    bool hold = false, held = false, created = false;
    int escapes = 0, frames = 0;
    WindowWaker* waker = nullptr;
    std::thread shell([&] {
        WindowOptions o;
        o.title = "Cửa sổ thử bấm nhanh";
        o.x = 0;
        o.y = 0;
        o.width = 300;
        o.height = 180;
        o.resizable = false;
        WindowCallbacks cb;
        ui::raster::Image image;
        cb.on_create = [&](WindowWaker& w, float) -> Status {
            std::lock_guard lock(m);
            waker = &w;
            created = true;
            cv.notify_all();
            return {};
        };
        cb.on_frame = [&](WindowFrameInfo& frame) -> std::optional<PresentBuffer> {
            ImGuiIO& io = ImGui::GetIO();
            if (!io.Fonts->IsBuilt() || io.Fonts->TexID == nullptr) ui::raster::upload_font_atlas(*io.Fonts);
            ImGui::NewFrame();
            {
                std::unique_lock lock(m);
                if (hold) {
                    held = true;
                    cv.notify_all();
                    cv.wait(lock, [&] { return !hold; });
                }
                if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) ++escapes;
                ++frames;
            }
            ImGui::Render();
            ui::raster::clear(image, std::max(1, int(frame.width * frame.pixels_per_point)),
                              std::max(1, int(frame.height * frame.pixels_per_point)), 0xFF000000u);
            ui::raster::render_draw_data(*ImGui::GetDrawData(), image);
            return PresentBuffer{image.width, image.height, image.rgba.data()};
        };
        cb.on_close = [&] {
            std::lock_guard lock(m);
            waker = nullptr;
        };
        Status s = run_window(o, cb);
        EXPECT_TRUE(s.ok()) << s.error().to_string();
        std::lock_guard lock(m);
        created = true;
        cv.notify_all();
    });
    {
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return created; }));
    }
    for (int round = 1; round <= 2; ++round) {
        {
            std::unique_lock lock(m);
            hold = true;
            held = false;
            if (waker) waker->wake();
            ASSERT_TRUE(cv.wait_for(lock, 5s, [&] { return held; }));
        }
        for (Uint32 type : {SDL_KEYDOWN, SDL_KEYUP}) {
            SDL_Event e{};
            e.type = type;
            e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
            e.key.keysym.scancode = SDL_SCANCODE_ESCAPE;
            e.key.keysym.sym = SDLK_ESCAPE;
            SDL_PushEvent(&e);
        }
        int before = 0;
        {
            std::lock_guard lock(m);
            before = frames;
            hold = false;
        }
        cv.notify_all();
        EXPECT_TRUE(eventually([&] {
            std::lock_guard lock(m);
            return frames >= before + 2 && escapes == round;
        }, 3000));
        std::lock_guard lock(m);
        EXPECT_EQ(escapes, round) << "the key tap was lost";
    }
    {
        std::lock_guard lock(m);
        if (waker) waker->close();
    }
    shell.join();
}

TEST_F(MainWindowOnXvfb, TheWindowManagerIsToldTheMinimumSize) {
    start_program();
    SpawnOptions o;
    o.program = "/usr/bin/xprop";
    if (!fs::exists(o.program)) GTEST_SKIP() << "xprop is needed";
    o.args = {"-name", "Quorvale Tools — Việt Hóa", "WM_NORMAL_HINTS"};
    o.in = Stdio::null_device();
    o.out = Stdio::pipe();
    o.err = Stdio::null_device();
    auto p = spawn(o);
    ASSERT_TRUE(p.ok());
    std::string out;
    while (true) {
        auto l = p->stdout_pipe().read_line();
        if (!l.ok() || !*l) break;
        out += **l + "\n";
    }
    (void)p->wait();
    EXPECT_NE(out.find("minimum size: 900 by 600"), std::string::npos) << out;
}

}  // namespace
}  // namespace qv::platform
