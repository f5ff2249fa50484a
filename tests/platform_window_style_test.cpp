// Window control: its answers without a display, the colour-key shape, and under a private Xvfb
// server (one per test, on a display number the server picks itself) the overlay and frame-editor
// children found, placed and ended through it.
#include "platform/window_style.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <list>
#include <thread>

#include "overlay/engine/engine_sources.h"
#include "platform/process.h"
#include "platform/screen.h"
#include "support/private_xvfb.h"
#include "support/test_support.h"
#include "support/ui_fonts.h"
#include "ui/overlay_window/overlay_frame.h"
#include "ui/overlay_window/overlay_window.h"

namespace qv::platform {
namespace {

namespace fs = std::filesystem;

TEST(WindowControl, WithoutADisplayEveryCallIsAnError) {
    {
        test::ScopedEnv no_display("DISPLAY", std::nullopt);
        auto c = WindowControl::open();
        ASSERT_FALSE(c.ok());
        EXPECT_NE(c.error().to_string().find("DISPLAY is not set"), std::string::npos) << c.error().to_string();
    }
    {
        // A display number no server listens on.
        test::ScopedEnv bad("DISPLAY", ":64999");
        auto c = WindowControl::open();
        ASSERT_FALSE(c.ok());
        EXPECT_NE(c.error().to_string().find("cannot open X display :64999"), std::string::npos);
    }
    // A control that never connected answers every call with an error.
    WindowControl none;
    const NativeWindow w{1};
    EXPECT_FALSE(none.find_by_title("x").ok());
    EXPECT_FALSE(none.move_resize(w, {0, 0, 10, 10}).ok());
    EXPECT_FALSE(none.move(w, 0, 0).ok());
    EXPECT_FALSE(none.resize(w, 10, 10).ok());
    EXPECT_FALSE(none.set_visible(w, true).ok());
    EXPECT_FALSE(none.set_topmost(w, true).ok());
    EXPECT_FALSE(none.set_no_activate(w, true).ok());
    EXPECT_FALSE(none.set_skip_taskbar(w, true).ok());
    EXPECT_FALSE(none.set_click_through(w, true).ok());
    EXPECT_FALSE(none.set_opacity(w, 90).ok());
    EXPECT_FALSE(none.set_excluded_from_capture(w, true).ok());
    EXPECT_FALSE(none.set_shape(w, std::nullopt).ok());
    EXPECT_FALSE(none.client_rect(w).ok());
    EXPECT_FALSE(none.begin_system_drag(w, DragEdge::move).ok());
    EXPECT_FALSE(none.set_cursor(w, PointerShape::move).ok());
}

// A picture of `w` × `h` with the key colour everywhere but the given rectangles.
std::vector<std::uint8_t> keyed_picture(int w, int h, const std::vector<ScreenRect>& solid) {
    std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            bool in = false;
            for (const ScreenRect& r : solid) in |= x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
            std::uint8_t* p = &px[(static_cast<std::size_t>(y) * w + x) * 4];
            p[0] = in ? 0xB8 : 0xFF;
            p[1] = in ? 0x9A : 0x00;
            p[2] = in ? 0x5A : 0xFF;
            p[3] = 255;
        }
    return px;
}

TEST(WindowShape, RectanglesOfThePixelsThatAreNotTheKey) {
    struct Case {
        const char* what;
        std::vector<ScreenRect> solid;
        std::vector<ScreenRect> want;
    };
    const Case cases[] = {
        {"all key", {}, {}},
        {"no key", {{0, 0, 20, 10}}, {{0, 0, 20, 10}}},
        {"outline", {{0, 0, 20, 2}, {0, 8, 20, 2}, {0, 2, 3, 6}, {17, 2, 3, 6}},
         {{0, 0, 20, 2}, {0, 2, 3, 6}, {17, 2, 3, 6}, {0, 8, 20, 2}}},
        {"two runs that part", {{2, 0, 4, 3}, {2, 3, 2, 2}}, {{2, 0, 4, 3}, {2, 3, 2, 2}}},
    };
    for (const Case& c : cases) {
        auto px = keyed_picture(20, 10, c.solid);
        EXPECT_EQ(rects_without_key(px.data(), 20, 10, 0xFF00FF), c.want) << c.what;
    }
    // Alpha does not count; a near-key colour (antialiased edge) is kept.
    auto px = keyed_picture(4, 1, {});
    px[3] = 0;
    px[4] = 0xFE;
    EXPECT_EQ(rects_without_key(px.data(), 4, 1, 0xFF00FF), (std::vector<ScreenRect>{{1, 0, 1, 1}}));
    EXPECT_TRUE(rects_without_key(nullptr, 4, 1, 0xFF00FF).empty());
}

// ---- under Xvfb ----

template <class F>
bool eventually(F&& check, int timeout_ms = 15000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
        if (check()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return check();
}

class XvfbWindows : public ::testing::Test {
protected:
    void SetUp() override {
        const fs::path xvfb = "/usr/bin/Xvfb";
        if (!fs::exists(xvfb)) GTEST_SKIP() << "Xvfb is not installed (/usr/bin/Xvfb), window tests need it";
        xvfb_.emplace(xvfb.string(), "1280x800x24");
        ASSERT_TRUE(xvfb_->ok()) << xvfb_->error();
        number_ = xvfb_->number();
        env_.emplace_back("DISPLAY", ":" + number_);
        env_.emplace_back("LOCALAPPDATA", (home_ / "local").string());
        env_.emplace_back("XDG_DATA_HOME", (home_ / "xdg").string());
        env_.emplace_back("QVVI_FONTS_DIR", (home_ / "fonts").string());
        test::fill_font_folder(home_ / "fonts");
    }
    void TearDown() override {
        if (child_.id() > 0) {
            (void)child_.terminate();
            (void)child_.wait();
        }
        // Reads that timed out end now that their writers are gone.
        for (auto& f : abandoned_) f.wait();
        xvfb_.reset();
    }

    // A line of `pipe` within the time, or none (end, error or time out: the pipe's owner is then
    // killed by TearDown, which ends the read).
    std::optional<std::string> read_line_within(ReadPipe& pipe, int timeout_ms) {
        auto f = std::async(std::launch::async, [&pipe]() -> std::optional<std::string> {
            auto l = pipe.read_line();
            if (!l.ok() || !*l) return std::nullopt;
            return **l;
        });
        if (f.wait_for(std::chrono::milliseconds(timeout_ms)) != std::future_status::ready) {
            abandoned_.push_back(std::move(f));
            return std::nullopt;
        }
        return f.get();
    }

    void start_child(const std::vector<std::string>& args) {
        SpawnOptions o;
        o.program = QV_EXE_PATH;
        o.args = args;
        o.in = Stdio::pipe();
        o.out = Stdio::pipe();
        o.err = Stdio::null_device();
        auto p = spawn(o);
        ASSERT_TRUE(p.ok()) << p.error().to_string();
        child_ = std::move(*p);
    }

    std::optional<NativeWindow> find(WindowControl& c, std::string_view title) {
        std::optional<NativeWindow> w;
        eventually([&] {
            auto f = c.find_by_title(title);
            if (f.ok() && *f) w = **f;
            return w.has_value();
        });
        return w;
    }

    // Closing standard input ends the child with exit code 0.
    void expect_exit_zero_at_end_of_input() {
        child_.stdin_pipe().close();
        auto code = child_.wait_for(15000);
        ASSERT_TRUE(code.ok()) << code.error().to_string();
        ASSERT_TRUE(code->has_value()) << "the child did not end when its input closed";
        EXPECT_EQ(**code, 0);
    }

    test::TempDir home_;
    std::optional<test::PrivateXvfb> xvfb_;
    std::string number_;
    Process child_;
    std::list<test::ScopedEnv> env_;
    std::vector<std::future<std::optional<std::string>>> abandoned_;
};

TEST_F(XvfbWindows, OverlayFollowsItsFramesAndEndsWithItsInput) {
    start_child({"--overlay"});
    auto control = WindowControl::open();
    ASSERT_TRUE(control.ok()) << control.error().to_string();
    auto w = find(*control, overlay_window::kOverlayTitle);
    ASSERT_TRUE(w) << "no window titled " << overlay_window::kOverlayTitle;
    // The initial frame's place: 220, 620 and 840 × 210 points, one pixel a point here.
    EXPECT_TRUE(eventually([&] {
        auto r = control->client_rect(*w);
        return r.ok() && *r == ScreenRect{220, 620, 840, 210};
    }));

    overlay_window::OverlayFrame frame = overlay_window::initial_overlay_frame();
    frame.translated_vi = "Xin chào";
    frame.overlay_rect_px = std::array<std::int32_t, 4>{100, 50, 600, 120};
    std::string line;
    overlay_window::serialize_overlay_frame(frame, line);
    line += "\n";
    ASSERT_TRUE(child_.stdin_pipe().write("not a frame\n" + line).ok());
    EXPECT_TRUE(eventually([&] {
        auto r = control->client_rect(*w);
        return r.ok() && *r == ScreenRect{100, 50, 600, 120};
    })) << "the window did not move to the frame's rectangle";
    auto still = child_.wait_for(0);
    ASSERT_TRUE(still.ok());
    EXPECT_FALSE(still->has_value()) << "a line that does not parse ended the child";

    // The facility on a live window: each call succeeds where X11 has the means, and the system
    // drag reports that no window manager offers it.
    EXPECT_TRUE(control->set_opacity(*w, 200).ok());
    EXPECT_TRUE(control->set_opacity(*w, 255).ok());
    EXPECT_TRUE(control->set_click_through(*w, false).ok());
    EXPECT_TRUE(control->set_click_through(*w, true).ok());
    EXPECT_TRUE(control->set_topmost(*w, true).ok());
    EXPECT_TRUE(control->set_skip_taskbar(*w, true).ok());
    EXPECT_TRUE(control->set_no_activate(*w, true).ok());
    EXPECT_TRUE(control->set_excluded_from_capture(*w, true).ok());
    EXPECT_TRUE(control->set_shape(*w, std::vector<ScreenRect>{{0, 0, 50, 50}}).ok());
    EXPECT_TRUE(control->set_shape(*w, std::nullopt).ok());
    EXPECT_TRUE(control->set_cursor(*w, PointerShape::resize_nwse).ok());
    auto drag = control->begin_system_drag(*w, DragEdge::bottom_right);
    ASSERT_FALSE(drag.ok());
    EXPECT_NE(drag.error().to_string().find("window manager"), std::string::npos);
    EXPECT_FALSE(control->move_resize(*w, {0, 0, 0, 10}).ok());
    // A window that does not exist is an error, not the end of the process.
    const NativeWindow gone{0x7ffffff0};
    EXPECT_FALSE(control->client_rect(gone).ok());
    EXPECT_FALSE(control->set_opacity(gone, 100).ok());
    EXPECT_FALSE(control->move(gone, 1, 1).ok());
    auto missing = control->find_by_title("no such window");
    ASSERT_TRUE(missing.ok());
    EXPECT_FALSE(missing->has_value());

    expect_exit_zero_at_end_of_input();
}

// The frames a session sends once a subtitle has left the screen (every text empty), with long,
// non-BMP and font-changing frames in between: the child draws them all and lives until its input
// ends.
TEST_F(XvfbWindows, OverlayLivesThroughClearedLongAndFontChangingFrames) {
    start_child({"--overlay"});
    auto control = WindowControl::open();
    ASSERT_TRUE(control.ok()) << control.error().to_string();
    ASSERT_TRUE(find(*control, overlay_window::kOverlayTitle));

    overlay_window::OverlayFrame shown = overlay_window::initial_overlay_frame();
    shown.translated_vi = "Xin chào";
    shown.show_history = true;
    shown.history = {{"Mira", "Hi", "Xin chào", "exact", 1.0f}, {std::nullopt, "", "", "exact", 1.0f}};
    overlay_window::OverlayFrame cleared = shown;  // the scan pass's clear: no line, kept visible
    cleared.speaker = "";
    cleared.source_en.clear();
    cleared.translated_vi.clear();
    overlay_window::OverlayFrame hidden = cleared;
    hidden.visible = false;
    overlay_window::OverlayFrame odd = shown;
    odd.translated_vi = std::string(4000, 'W') + " \xF0\x9F\x98\x80 \xF0\x9D\x90\x80";
    odd.source_en = odd.translated_vi;
    odd.font.preset = config::FontPreset::georgia;  // the child reinstalls its fonts
    odd.font.ui_font_size = 17.0f;
    std::string lines;
    for (const auto* f : {&shown, &cleared, &hidden, &odd, &cleared}) {
        std::string line;
        overlay_window::serialize_overlay_frame(*f, line);
        lines += line + "\n";
    }
    ASSERT_TRUE(child_.stdin_pipe().write(lines).ok());
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    auto still = child_.wait_for(0);
    ASSERT_TRUE(still.ok());
    ASSERT_FALSE(still->has_value()) << "the child ended with code " << **still;
    expect_exit_zero_at_end_of_input();
}

// X11 cannot keep a window out of a screen copy: a window of ours over the scan region (here the
// subtitle frame editor) makes the engine's sources report it, so the pass is left unread.
TEST_F(XvfbWindows, OurWindowOverTheScanRegionIsSeenByTheEngine) {
    start_child({"--frame-editor", "subtitle", "100", "300", "600", "200"});
    ASSERT_TRUE(read_line_within(child_.stdout_pipe(), 20000)) << "no line from the frame editor";
    auto sources = engine::make_platform_engine_sources();
    EXPECT_TRUE(eventually([&] { return sources->own_window_over({50, 350, 800, 100}); }));
    bool titled = false;
    for (const WindowInfo& w : list_top_level_windows()) titled |= w.title == "Quorvale Tools — Khung phụ đề";
    EXPECT_TRUE(titled) << "the window list reads our titles as they were set";
    EXPECT_FALSE(sources->own_window_over({0, 600, 1280, 200})) << "below the window";
    EXPECT_FALSE(sources->own_window_over({800, 0, 400, 800})) << "right of the window";
}

TEST_F(XvfbWindows, FrameEditorPrintsItsStartRectangleAndEndsWithItsInput) {
    start_child({"--frame-editor", "roi", "10", "20", "300", "200"});
    auto first = read_line_within(child_.stdout_pipe(), 20000);
    ASSERT_TRUE(first) << "no line from the frame editor";
    EXPECT_EQ(*first, "RECT 10 20 300 200");

    auto control = WindowControl::open();
    ASSERT_TRUE(control.ok()) << control.error().to_string();
    auto w = find(*control, "Quorvale Tools — Khung vùng quét");
    ASSERT_TRUE(w);
    // Moved by someone else: the editor reports the new rectangle by itself.
    ASSERT_TRUE(control->move_resize(*w, {40, 60, 320, 240}).ok());
    auto next = read_line_within(child_.stdout_pipe(), 20000);
    ASSERT_TRUE(next);
    EXPECT_EQ(*next, "RECT 40 60 320 240");

    // The colour key's stand-in: the inside of the outline is cut out of the window, so the
    // screen there shows what lies beneath (the server's black root), the outline stays gold.
    auto copy = open_copy_source();
    ASSERT_NE(copy, nullptr);
    auto pixel = [&](int x, int y) -> std::uint32_t {
        auto g = copy->grab({x, y, 1, 1});
        if (g.state != FrameState::new_frame || g.image.bytes.size() < 4) return 0xFFFFFFFFu;
        return (std::uint32_t{g.image.bytes[2]} << 16) | (std::uint32_t{g.image.bytes[1]} << 8) | g.image.bytes[0];
    };
    EXPECT_TRUE(eventually([&] { return pixel(40 + 160, 60 + 120) == 0x000000; }))
        << std::hex << "inside the frame: " << pixel(40 + 160, 60 + 120);
    EXPECT_TRUE(eventually([&] { return pixel(40 + 3, 60 + 120) == 0xB89A5Au; }, 3000))
        << std::hex << "the outline: " << pixel(40 + 3, 60 + 120);

    expect_exit_zero_at_end_of_input();
}

TEST(WindowChildren, WithoutADisplayEndWithExitCodeZero) {
    test::TempDir home;
    test::ScopedEnv no_display("DISPLAY", std::nullopt);
    test::ScopedEnv no_wayland("WAYLAND_DISPLAY", std::nullopt);
    test::ScopedEnv local("LOCALAPPDATA", (home / "local").string());
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--overlay"}, std::vector<std::string>{"--frame-editor", "subtitle"}}) {
        SpawnOptions o;
        o.program = QV_EXE_PATH;
        o.args = args;
        o.in = Stdio::pipe();  // kept open: the child ends because it has no window
        o.out = Stdio::pipe();
        o.err = Stdio::null_device();
        auto p = spawn(o);
        ASSERT_TRUE(p.ok()) << p.error().to_string();
        auto code = p->wait_for(20000);
        if (!code.ok() || !code->has_value()) {
            (void)p->terminate();
            (void)p->wait();
            FAIL() << args[0] << " did not end without a display";
        }
        EXPECT_EQ(**code, 0) << args[0];
        auto out = p->stdout_pipe().read_all();
        ASSERT_TRUE(out.ok());
        EXPECT_EQ(*out, "") << args[0];
    }
}

}  // namespace
}  // namespace qv::platform
