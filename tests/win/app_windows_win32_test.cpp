// The program's windows under wine on the test display: with no argument the main window opens
// and draws its first page, --overlay shows the frames it is fed and ends with its input, and
// --frame-editor opens its frame and prints its rectangles.
#ifdef QV_EXE_PATH
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <list>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "overlay/engine/engine_sources.h"
#include "platform/process.h"
#include "platform/screen.h"
#include "platform/window_shell.h"
#include "platform/window_style.h"
#include "platform/win32/win32_text.h"
#include "support/test_support.h"
#include "ui/overlay_window/overlay_frame.h"
#include "ui/overlay_window/overlay_window.h"

namespace qv::platform {
namespace {

bool eventually(const std::function<bool()>& check, int timeout_ms = 30000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
        if (check()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return check();
}

// The colour of one screen pixel as 0xRRGGBB; all ones when it cannot be read.
std::uint32_t screen_pixel(int x, int y) {
    auto copy = open_copy_source();
    if (!copy) return 0xFFFFFFFFu;
    auto g = copy->grab({x, y, 1, 1});
    if (g.state != FrameState::new_frame || g.image.bytes.size() < 4) return 0xFFFFFFFFu;
    return (std::uint32_t{g.image.bytes[2]} << 16) | (std::uint32_t{g.image.bytes[1]} << 8) | g.image.bytes[0];
}

// Whether this system keeps a window out of captures: tried on a window of our own process.
bool excluding_supported() {
    HWND probe = CreateWindowExW(0, L"STATIC", L"probe", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                 GetModuleHandleW(nullptr), nullptr);
    if (!probe) return false;
    const bool ok = SetWindowDisplayAffinity(probe, 0x11) != 0;
    DestroyWindow(probe);
    return ok;
}

class ProgramWindows : public ::testing::Test {
protected:
    void SetUp() override {
        if (!display_available()) GTEST_SKIP() << "no display for windows (wine needs the test Xvfb)";
    }
    void TearDown() override {
        if (child_.id() > 0 && child_.is_running()) {
            (void)child_.terminate();
            (void)child_.wait();
        }
        for (auto& f : abandoned_) f.wait();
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

    std::optional<std::string> read_line_within(ReadPipe& pipe, int timeout_ms) {
        auto f = std::async(std::launch::async, [&pipe]() -> std::optional<std::string> {
            auto l = pipe.read_line();
            if (!l.ok() || !*l) return std::nullopt;
            return **l;
        });
        if (f.wait_for(std::chrono::milliseconds(timeout_ms)) != std::future_status::ready) {
            abandoned_.push_back(std::move(f));  // ends when TearDown ends the child
            return std::nullopt;
        }
        return f.get();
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

    void expect_exit_zero_within(int timeout_ms) {
        auto code = child_.wait_for(timeout_ms);
        ASSERT_TRUE(code.ok()) << code.error().to_string();
        ASSERT_TRUE(code->has_value()) << "the program did not end";
        EXPECT_EQ(**code, 0);
    }

    // CPU seconds the child has used so far; none when the system does not say.
    std::optional<double> child_cpu_seconds() {
        HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(child_.id()));
        if (!h) return std::nullopt;
        FILETIME created, exited, kernel, user;
        const BOOL got = GetProcessTimes(h, &created, &exited, &kernel, &user);
        CloseHandle(h);
        if (!got) return std::nullopt;
        auto ticks = [](const FILETIME& f) { return (static_cast<std::uint64_t>(f.dwHighDateTime) << 32) | f.dwLowDateTime; };
        return static_cast<double>(ticks(kernel) + ticks(user)) / 1e7;
    }
    // The child's share of a core over 20 s of nothing happening, after it has settled.
    void expect_idle(const char* what) {
        std::this_thread::sleep_for(std::chrono::seconds(3));
        const auto cpu0 = child_cpu_seconds();
        // Its start-up did work: a meter that shows none cannot tell idle from busy.
        if (!cpu0 || *cpu0 <= 0.0) GTEST_SKIP() << "the system does not report the child's CPU time";
        const auto t0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(20));
        const auto cpu1 = child_cpu_seconds();
        ASSERT_TRUE(cpu1);
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const double share = (*cpu1 - *cpu0) / wall;
        std::printf("idle %s: %.3f%% of a core over %.1f s (start-up used %.2f s)\n", what, share * 100.0, wall, *cpu0);
        EXPECT_LT(share, 0.01);
    }

    Process child_;
    std::vector<std::future<std::optional<std::string>>> abandoned_;
};

TEST_F(ProgramWindows, MainWindowOpensDrawsItsFirstPageIdlesAndClosesWithExitCodeZero) {
    start_child({});
    auto control = WindowControl::open();
    ASSERT_TRUE(control.ok());
    auto w = find(*control, "Quorvale Tools — Việt Hóa");
    ASSERT_TRUE(w) << "no main window";
    auto r = control->client_rect(*w);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->width, 1080);
    EXPECT_EQ(r->height, 740);
    HWND h = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(w->id));
    // Kept out of screen captures, so the engine never reads our pages, where the system can: wine
    // refuses the call (the probe on a window of this process tells).
    DWORD affinity = 0;
    const bool read = GetWindowDisplayAffinity(h, &affinity) != 0;
    if (excluding_supported()) {
        EXPECT_TRUE(read);
        EXPECT_EQ(affinity, 0x11u) << "WDA_EXCLUDEFROMCAPTURE";
    } else {
        std::printf("capture exclusion refused here; the main window's affinity reads %lu\n",
                    static_cast<unsigned long>(affinity));
        // The brand strip across the top, the panel grey beside the page column (raised above
        // the other tests' windows first); only where screen copies see the window.
        EXPECT_TRUE(eventually([&] {
            SetWindowPos(h, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
            return screen_pixel(r->x + 300, r->y + 20) == 0x060916u && screen_pixel(r->x + 6, r->y + 400) == 0xDFE0E4u;
        })) << std::hex << "brand strip: " << screen_pixel(r->x + 300, r->y + 20)
            << ", panel: " << screen_pixel(r->x + 6, r->y + 400);
    }
    // Idle in a corner, under the other tests' windows. One test only: a second window program
    // would end at once on the single-instance guard.
    SetWindowPos(h, HWND_NOTOPMOST, 1150, 720, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
    expect_idle("main window");

    PostMessageW(h, WM_CLOSE, 0, 0);
    expect_exit_zero_within(30000);
}

TEST_F(ProgramWindows, OverlayShowsTheFramesItIsFedIdlesAndEndsWithItsInput) {
    start_child({"--overlay"});
    auto control = WindowControl::open();
    ASSERT_TRUE(control.ok());
    auto w = find(*control, overlay_window::kOverlayTitle);
    ASSERT_TRUE(w) << "no overlay window";
    EXPECT_TRUE(eventually([&] {
        auto r = control->client_rect(*w);
        return r.ok() && *r == ScreenRect{220, 620, 840, 210};
    }));
    HWND h = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(w->id));
    EXPECT_TRUE(GetWindowLongPtrW(h, GWL_EXSTYLE) & WS_EX_TOPMOST);
    EXPECT_TRUE(GetWindowLongPtrW(h, GWL_EXSTYLE) & WS_EX_NOACTIVATE);
    EXPECT_TRUE(GetWindowLongPtrW(h, GWL_EXSTYLE) & WS_EX_TRANSPARENT);  // click-through at start

    // A frame moves the window and is drawn: the panel's fill, its gold border.
    overlay_window::OverlayFrame frame = overlay_window::initial_overlay_frame();
    frame.translated_vi = "Xin chào, thám tử";
    frame.overlay_rect_px = std::array<std::int32_t, 4>{100, 50, 600, 120};
    frame.font.overlay_opacity = 255;
    frame.font.overlay_bg_hex = "#203040";
    std::string line;
    overlay_window::serialize_overlay_frame(frame, line);
    ASSERT_TRUE(child_.stdin_pipe().write("not a frame\n" + line + "\n").ok());
    EXPECT_TRUE(eventually([&] {
        auto r = control->client_rect(*w);
        return r.ok() && *r == ScreenRect{100, 50, 600, 120};
    })) << "the window did not move to the frame's rectangle";
    EXPECT_TRUE(eventually([&] {
        SetWindowPos(h, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        return screen_pixel(100 + 300, 50 + 110) == 0x203040u && screen_pixel(100, 50 + 60) == 0xB89A5Au;
    })) << std::hex << "panel: " << screen_pixel(100 + 300, 50 + 110) << ", border: " << screen_pixel(100, 50 + 60);
    auto still = child_.wait_for(0);
    ASSERT_TRUE(still.ok());
    EXPECT_FALSE(still->has_value()) << "a line that does not parse ended the overlay";
    // Idle in a corner, out of the other tests' way (no frame comes to move it back).
    SetWindowPos(h, HWND_NOTOPMOST, 1150, 720, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
    expect_idle("overlay child");

    child_.stdin_pipe().close();
    expect_exit_zero_within(15000);
}

TEST_F(ProgramWindows, FrameEditorPrintsItsRectanglesAndEndsWithItsInput) {
    start_child({"--frame-editor", "subtitle", "30", "40", "500", "160"});
    auto first = read_line_within(child_.stdout_pipe(), 30000);
    ASSERT_TRUE(first) << "no line from the frame editor";
    EXPECT_EQ(*first, "RECT 30 40 500 160");

    auto control = WindowControl::open();
    ASSERT_TRUE(control.ok());
    auto w = find(*control, "Quorvale Tools — Khung phụ đề");
    ASSERT_TRUE(w);
    // Dark panel inside its gold outline.
    EXPECT_TRUE(eventually([&] { return screen_pixel(30 + 250, 40 + 150) != 0xFFFFFFFFu; }));
    // Moved by someone else: the editor reports the new rectangle by itself.
    ASSERT_TRUE(control->move_resize(*w, {60, 80, 520, 180}).ok());
    // The system may pass through a moved-but-not-yet-sized rectangle on the way; each one a
    // frame saw is printed, the last is the new one.
    std::vector<std::string> lines;
    while (lines.empty() || lines.back() != "RECT 60 80 520 180") {
        auto next = read_line_within(child_.stdout_pipe(), 20000);
        ASSERT_TRUE(next) << "after " << ::testing::PrintToString(lines);
        lines.push_back(*next);
        ASSERT_LE(lines.size(), 3u) << ::testing::PrintToString(lines);
    }
    // Where the system cannot keep it out of screen copies (wine), the engine's sources see it
    // over a scan region, and the pass leaves that region unread.
    if (!capture_exclusion_supported()) {
        auto sources = engine::make_platform_engine_sources();
        EXPECT_TRUE(eventually([&] { return sources->own_window_over({100, 150, 200, 50}); }));
        EXPECT_FALSE(sources->own_window_over({700, 500, 200, 100}));
    }

    child_.stdin_pipe().close();
    expect_exit_zero_within(15000);
}

}  // namespace
}  // namespace qv::platform
#endif
