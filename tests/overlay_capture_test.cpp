/*
 * Exercises the choice of a capture target, the cutting of a rectangle to the output and the way
 * ScreenCapturer moves between its two sources. FakeSource replays scripted frame states, and
 * FakeWorld hands such sources out through CaptureBackends while it counts opens and grabs. The
 * capturer tests capture step by step and read those counters to see which source did the work.
 * The backends hold pointers into their FakeWorld, so the world has to outlive the capturer. The
 * last test uses the platform's own functions with no display set.
 */
#include <gtest/gtest.h>

#include <deque>

#include "overlay/capture/screen_capture.h"
#include "support/test_support.h"
#include "util/text.h"

namespace qv::capture {
namespace {

using config::CaptureBackend;
using platform::FrameState;
using platform::ScreenSize;
using platform::WindowInfo;

// Builds a window that passes the visibility, minimised and class rules, so a case changes only
// the title or the client area. The spaces at the end of the default title give the trim check
// something to remove.
WindowInfo game_window(std::string title = "Quorvale  ", ScreenRect client = {100, 50, 1280, 720}) {
    return WindowInfo{"UnrealWindow", std::move(title), true, false, client};
}

TEST(CaptureTarget, WindowRulesTable) {
    struct Case {
        std::string name;
        WindowInfo window;
        bool accepted;
    };
    // Title cases refuse our own windows whatever the letter case, and also when the Vietnamese
    // letters are spelled with combining marks. That literal is split before its last "a" because
    // a hex escape would otherwise take the letter as one more digit. The sizes 319 and 239 lie
    // one pixel under the smallest accepted area.
    std::vector<Case> cases = {
        {"plain game window", game_window(), true},
        {"title in other case", game_window("QUORVALE Client"), true},
        {"invisible", {"UnrealWindow", "Quorvale", false, false, ScreenRect{0, 0, 800, 600}}, false},
        {"minimised", {"UnrealWindow", "Quorvale", true, true, ScreenRect{0, 0, 800, 600}}, false},
        {"empty title", game_window(""), false},
        {"other class", {"UnrealWindowX", "Quorvale", true, false, ScreenRect{0, 0, 800, 600}}, false},
        {"title without the game", game_window("Unreal Editor"), false},
        {"our own window", game_window("Quorvale Tools — Việt Hóa"), false},
        {"our overlay", game_window("quorvale tools — OCR Overlay"), false},
        {"việt hóa in the title", game_window("Quorvale bản VIỆT HÓA"), false},
        {"việt hóa decomposed", game_window("Quorvale vie\xcc\xa3\xcc\x82t ho\xcc\x81" "a"), false},
        {"319 wide", game_window("Quorvale", {0, 0, 319, 600}), false},
        {"239 high", game_window("Quorvale", {0, 0, 800, 239}), false},
        {"exactly 320 x 240", game_window("Quorvale", {0, 0, 320, 240}), true},
        {"no client area", {"UnrealWindow", "Quorvale", true, false, std::nullopt}, false},
    };
    for (const Case& c : cases) {
        CaptureTarget found;
        // The callback returns true to ask for the next window and false to stop at a match, so
        // acceptance is the negated result.
        const bool go_on = enum_game_windows_proc(c.window, found);
        EXPECT_EQ(!go_on, c.accepted) << c.name;
        // Only accepted cases are looked at further; the case without a client area is a refused
        // one, so client can be dereferenced here.
        if (c.accepted) {
            EXPECT_TRUE(found.is_game_window) << c.name;
            EXPECT_EQ(found.title, qv::trim(c.window.title)) << c.name;
            EXPECT_EQ(found.width, c.window.client->width) << c.name;
        }
    }
}

TEST(CaptureTarget, FirstAcceptedWindowWinsElsePrimaryScreen) {
    // The first entry is refused, so the search has to go on past it; the other two both qualify
    // and the earlier one is expected.
    std::vector<WindowInfo> windows = {
        game_window("Quorvale Tools — Việt Hóa"),
        game_window("  Quorvale  ", {10, 20, 1920, 1080}),
        game_window("Quorvale second", {0, 0, 800, 600}),
    };
    EXPECT_EQ(find_capture_target_in(windows, ScreenSize{2560, 1440}),
              (CaptureTarget{"Quorvale", 10, 20, 1920, 1080, true}));

    const std::string primary(kPrimaryScreenTitle);
    EXPECT_EQ(find_capture_target_in({}, ScreenSize{1920, 1080}), (CaptureTarget{primary, 0, 0, 1920, 1080, false}));
    // The only window is refused, which leaves the primary screen; its 320 x 200 is raised to 640
    // x 480.
    EXPECT_EQ(find_capture_target_in({windows[0]}, ScreenSize{320, 200}),
              (CaptureTarget{primary, 0, 0, 640, 480, false}));
    // An unreadable screen size ends at the same 640 x 480.
    EXPECT_EQ(find_capture_target_in({}, std::nullopt), (CaptureTarget{primary, 0, 0, 640, 480, false}));
}

TEST(CaptureRect, ClampToOutput) {
    struct Case {
        ScreenRect rect;
        std::optional<ScreenRect> want;
    };
    // Cutting moves the near edge and keeps the far one: x -50 with width 200 ends at 150, so the
    // result is 0 with width 150. At the other side 1920 - 1800 leaves 120. In the last case x +
    // width would overflow a 32-bit sum.
    const std::vector<Case> cases = {
        {{269, 734, 1382, 292}, ScreenRect{269, 734, 1382, 292}},  // inside
        {{-50, -20, 200, 100}, ScreenRect{0, 0, 150, 80}},          // cut at the top-left
        {{1800, 1000, 400, 200}, ScreenRect{1800, 1000, 120, 80}},  // cut at the bottom-right
        {{1920, 0, 800, 600}, std::nullopt},                        // wholly right of the output
        {{0, 0, 0, 100}, std::nullopt},                             // no width
        {{100, 100, -50, 40}, std::nullopt},                        // negative width
        {{2147483000, 0, 2000, 10}, std::nullopt},                  // x + width past int32
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::clamp_to_output(c.rect, 1920, 1080), c.want) << c.rect.x << "," << c.rect.y;
}

// A scripted capture source: each grab takes the next state; images are 2 x 1 BGRA.
struct FakeSource : platform::CaptureSource {
    std::deque<FrameState> script;
    // Points to a counter outside the source, so the count survives when the capturer drops a
    // failed duplicator.
    int* grabs = nullptr;
    platform::FrameGrab grab(const ScreenRect& rect) override {
        if (grabs) ++*grabs;
        // Once the script is used up, a grab counts as a new frame, so a test scripts only the
        // states it cares about.
        FrameState s = FrameState::new_frame;
        if (!script.empty()) {
            s = script.front();
            script.pop_front();
        }
        if (s != FrameState::new_frame) return {s, {}};
        if (rect.width <= 0 || rect.height <= 0) return {FrameState::failed, {}};
        // The picture is the same for any non-empty rectangle. The alpha bytes 0 and 7 make it
        // visible that the capturer writes 255 over them.
        return {FrameState::new_frame, {2, 1, {10, 20, 30, 0, 40, 50, 60, 7}}};
    }
};

struct FakeWorld {
    int duplication_opens = 0;
    int duplication_grabs = 0;
    int copy_grabs = 0;
    bool duplication_available = true;
    std::deque<FrameState> duplication_script;  // shared by every duplicator opened

    CaptureBackends backends() {
        CaptureBackends b;
        b.open_duplication = [this]() -> std::unique_ptr<platform::CaptureSource> {
            // Counted before the availability check, so refused opens count too.
            ++duplication_opens;
            if (!duplication_available) return nullptr;
            auto s = std::make_unique<FakeSource>();
            s->grabs = &duplication_grabs;
            // The first duplicator that opens takes the whole script and leaves it empty; one
            // opened later therefore delivers new frames at once, which the retry test relies on.
            s->script = duplication_script;
            duplication_script.clear();
            return s;
        };
        // The copy source has no script, so it fails only for a rectangle without width or height.
        b.open_copy = [this]() -> std::unique_ptr<platform::CaptureSource> {
            auto s = std::make_unique<FakeSource>();
            s->grabs = &copy_grabs;
            return s;
        };
        return b;
    }
};

const ScreenRect kRect{0, 0, 2, 1};

TEST(ScreenCapturer, AutomaticModeFallsBackToCopyForGood) {
    FakeWorld world;
    world.duplication_script = {FrameState::new_frame, FrameState::no_new_frame, FrameState::failed};
    ScreenCapturer cap(CaptureBackend::auto_dxgi_then_gdi, world.backends());
    EXPECT_EQ(cap.backend_name(), kBackendDuplication);

    auto first = cap.capture_region(kRect);
    ASSERT_EQ(first.state, CaptureState::image);
    EXPECT_EQ(first.image.pixels, (std::vector<std::uint8_t>{30, 20, 10, 255, 60, 50, 40, 255}));  // RGBA, opaque
    // No new frame is not a failure: the duplicator stays and the copy is not asked.
    EXPECT_EQ(cap.capture_region(kRect).state, CaptureState::no_new_frame);
    EXPECT_EQ(cap.backend_name(), kBackendDuplication);
    EXPECT_EQ(world.copy_grabs, 0);

    // The failing pass itself returns the copy's image.
    auto fallback = cap.capture_region(kRect);
    EXPECT_EQ(fallback.state, CaptureState::image);
    EXPECT_EQ(cap.backend_name(), kBackendCopyFallback);
    EXPECT_FALSE(cap.has_duplicator());
    EXPECT_EQ(cap.capture_region(kRect).state, CaptureState::image);
    // The image, the pass without a frame and the failure make three; the fourth capture goes
    // straight to the copy.
    EXPECT_EQ(world.duplication_grabs, 3);
    EXPECT_EQ(world.duplication_opens, 1);  // never tried again
    EXPECT_EQ(world.copy_grabs, 2);
}

TEST(ScreenCapturer, AutomaticModeWithoutDuplication) {
    FakeWorld world;
    world.duplication_available = false;
    ScreenCapturer cap(CaptureBackend::auto_dxgi_then_gdi, world.backends());
    EXPECT_EQ(cap.backend_name(), kBackendCopy);
    EXPECT_EQ(cap.capture_region(kRect).state, CaptureState::image);
    // The first capture changes the name to the fallback's, although no duplicator was ever open.
    EXPECT_EQ(cap.backend_name(), kBackendCopyFallback);
    EXPECT_EQ(cap.capture_region({0, 0, 0, 10}).state, CaptureState::failed);  // no width: a failure
}

TEST(ScreenCapturer, DuplicationOnlyRetriesWithANewDuplicator) {
    FakeWorld world;
    world.duplication_script = {FrameState::failed};
    ScreenCapturer cap(CaptureBackend::dxgi_only, world.backends());
    // In this mode the failing pass reports its failure; the new duplicator is opened for the next
    // call.
    EXPECT_EQ(cap.capture_region(kRect).state, CaptureState::failed);
    EXPECT_FALSE(cap.has_duplicator());
    EXPECT_EQ(cap.capture_region(kRect).state, CaptureState::image);  // a new duplicator
    EXPECT_EQ(world.duplication_opens, 2);
    EXPECT_EQ(cap.backend_name(), kBackendDuplication);
    EXPECT_EQ(world.copy_grabs, 0);

    world.duplication_available = false;
    world.duplication_script = {FrameState::failed};
    ScreenCapturer none(CaptureBackend::dxgi_only, world.backends());
    EXPECT_EQ(none.capture_region(kRect).state, CaptureState::failed);
    EXPECT_EQ(none.capture_region(kRect).state, CaptureState::failed);
    // The world is shared with the first capturer, so this zero covers both.
    EXPECT_EQ(world.copy_grabs, 0);  // never the copy
}

TEST(ScreenCapturer, CopyOnlyNeverOpensDuplication) {
    FakeWorld world;
    ScreenCapturer cap(CaptureBackend::gdi_only, world.backends());
    EXPECT_EQ(cap.backend_name(), kBackendCopy);
    EXPECT_EQ(cap.capture_region(kRect).state, CaptureState::image);
    // Unlike in automatic mode, the name does not turn into the fallback's after a capture.
    EXPECT_EQ(cap.backend_name(), kBackendCopy);
    EXPECT_EQ(world.duplication_opens, 0);
    EXPECT_TRUE(cap.grab_gdi_frame(kRect).has_value());
    EXPECT_FALSE(cap.grab_gdi_frame({0, 0, 5, 0}).has_value());
}

TEST(ScreenCapturer, WithoutADisplayNothingCrashes) {
#ifdef _WIN32
    GTEST_SKIP() << "a Windows session always has its desktop";
#endif
    // Has to stay in scope to the end, since the calls below look for the display when they run.
    test::ScopedEnv no_display("DISPLAY", std::nullopt);
    EXPECT_TRUE(platform::list_top_level_windows().empty());
    auto size = platform::primary_screen_size();
    ASSERT_FALSE(size.ok());
    EXPECT_NE(size.error().to_string().find("DISPLAY is not set"), std::string::npos);
    EXPECT_FALSE(platform::is_key_down(platform::Key::f9).ok());
    EXPECT_EQ(platform::open_duplication_source(), nullptr);
    EXPECT_EQ(platform::open_copy_source(), nullptr);

    // With neither a window nor a screen size, the target still gets usable dimensions.
    const CaptureTarget t = find_capture_target();
    EXPECT_FALSE(t.is_game_window);
    EXPECT_EQ(t.width, 640);
    EXPECT_EQ(t.height, 480);
    for (auto backend : {CaptureBackend::auto_dxgi_then_gdi, CaptureBackend::dxgi_only, CaptureBackend::gdi_only}) {
        // Uses the real backends, both of which open as null here, so construction must cope with
        // having no source.
        ScreenCapturer cap(backend);
        EXPECT_EQ(cap.capture_region({0, 0, 64, 64}).state, CaptureState::failed);
    }
}

}  // namespace
}  // namespace qv::capture
