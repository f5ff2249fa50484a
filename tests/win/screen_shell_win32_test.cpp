// The Windows screen and shell helpers, run under wine in the cross build: a window of the test's
// own found by class and Vietnamese title with its client area, the primary screen, GDI copies,
// the duplication source (absent under wine), the hot keys, and system programs started from the
// system folder.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/screen.h"
#include "platform/shell.h"
#include "platform/window_style.h"
#include "platform/win32/win32_text.h"
#include "platform/win32/wine.h"
#include "support/test_support.h"

namespace qv::platform {
namespace {
namespace fs = std::filesystem;

// A registered window class and one top-level window of it, both gone at scope end.
class TestWindow {
public:
    // Reports failure by leaving hwnd_ null and the reason in error_, and does not throw. The
    // tests need that choice: they skip when wine has no display to show a window on, and fail
    // with error() otherwise.
    TestWindow(const std::wstring& class_name, const std::wstring& title, COLORREF background = RGB(0, 0, 0))
        : class_name_(class_name), brush_(CreateSolidBrush(background)) {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = class_name_.c_str();
        wc.hbrBackground = brush_;
        // A failed registration returns early with registered_ still false, so the destructor does
        // not unregister a class this object never registered.
        if (!RegisterClassExW(&wc)) {
            error_ = win32::last_error().to_string();
            return;
        }
        registered_ = true;
        // The style has no WS_VISIBLE, so the window starts hidden and a test must show it. The
        // 400 by 300 is the outer size; the client area is smaller by the frame and the title bar.
        hwnd_ = CreateWindowExW(0, class_name_.c_str(), title.c_str(), WS_OVERLAPPEDWINDOW, 40, 50, 400, 300,
                                nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
        if (!hwnd_) error_ = win32::last_error().to_string();
    }
    ~TestWindow() {
        // The window has to go before its class, because UnregisterClassW fails while a window of
        // the class still exists.
        if (hwnd_) DestroyWindow(hwnd_);
        if (registered_) UnregisterClassW(class_name_.c_str(), GetModuleHandleW(nullptr));
        if (brush_) DeleteObject(brush_);
    }
    // A copy would own the same window, class and brush, and both destructors would release them.
    TestWindow(const TestWindow&) = delete;
    TestWindow& operator=(const TestWindow&) = delete;

    HWND get() const { return hwnd_; }
    const std::string& error() const { return error_; }

private:
    std::wstring class_name_;
    HBRUSH brush_;
    bool registered_ = false;
    HWND hwnd_ = nullptr;
    std::string error_;
};

// Process id and tick count keep test runs side by side from finding each other's windows. The
// tick count moves in steps of several milliseconds, so two calls in a row may return the same
// text; class names within a run also differ by their prefix.
std::wstring unique_suffix() { return std::to_wstring(GetCurrentProcessId()) + L"_" + std::to_wstring(GetTickCount64()); }

// Why this wine cannot show windows or read the screen; empty elsewhere. Wine's user32 and GDI
// need a display (Xvfb will do): without one it creates no window and copies no pixel.
std::string wine_display_missing() {
    if (!win32::running_under_wine()) return {};
    for (const wchar_t* name : {L"DISPLAY", L"WAYLAND_DISPLAY"}) {
        // Eight characters are enough because only "set or not" matters. The call returns the
        // length when the value fits and the needed size when it does not, so a long value is also
        // above 0; an unset or empty variable gives 0.
        wchar_t buf[8];
        if (GetEnvironmentVariableW(name, buf, 8) > 0) return {};
    }
    return "wine without a display (DISPLAY is not set) has no window or screen driver; run under xvfb-run";
}

// The result points into the list passed in and is valid only while that list lives and is not
// changed. It is null when no window has the class.
const WindowInfo* find_class(const std::vector<WindowInfo>& list, const std::string& class_name) {
    for (const auto& w : list)
        if (w.class_name == class_name) return &w;
    return nullptr;
}

TEST(Win32ScreenTest, EnumerationFindsOurWindowWithItsTitleStateAndClientArea) {
    const std::wstring cls = L"QvScreenTest_" + unique_suffix();
    TestWindow window(cls, L"Cửa sổ thử: Thám tử Việt");
    // A missing window is excused only when wine has no display. On real Windows, or under wine
    // with a display, wine_display_missing() returns an empty string and the test fails.
    if (!window.get()) {
        if (auto why = wine_display_missing(); !why.empty()) GTEST_SKIP() << why;
        FAIL() << "cannot create a top-level window: " << window.error();
    }
    const std::string cls_utf8 = win32::narrow(cls);

    // Hidden: listed, not visible.
    {
        // Each block takes a new list, since an earlier one still describes the window as it was.
        // The list is a named variable because w points into it.
        auto list = list_top_level_windows();
        const WindowInfo* w = find_class(list, cls_utf8);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->title, "Cửa sổ thử: Thám tử Việt");
        EXPECT_FALSE(w->visible);
        EXPECT_FALSE(w->minimized);
    }

    ShowWindow(window.get(), SW_SHOWNORMAL);
    {
        auto list = list_top_level_windows();
        const WindowInfo* w = find_class(list, cls_utf8);
        ASSERT_NE(w, nullptr);
        EXPECT_TRUE(w->visible);
        EXPECT_FALSE(w->minimized);
        // GetClientRect gives only a size, as its left and top are 0 in client coordinates. The
        // place on the screen comes from mapping the client point (0, 0) with ClientToScreen;
        // together they make the rectangle expected below.
        RECT r{};
        ASSERT_TRUE(GetClientRect(window.get(), &r));
        POINT origin{0, 0};
        ASSERT_TRUE(ClientToScreen(window.get(), &origin));
        ASSERT_TRUE(w->client.has_value());
        EXPECT_EQ(*w->client, (ScreenRect{origin.x, origin.y, r.right - r.left, r.bottom - r.top}));
        EXPECT_GT(w->client->width, 0);
        EXPECT_GT(w->client->height, 0);
    }

    // An unpaired surrogate in a title comes out as U+FFFD.
    ASSERT_TRUE(SetWindowTextW(window.get(), L"a\xD800z"));
    ShowWindow(window.get(), SW_MINIMIZE);
    {
        auto list = list_top_level_windows();
        const WindowInfo* w = find_class(list, cls_utf8);
        ASSERT_NE(w, nullptr);
        // The three escaped bytes are U+FFFD in UTF-8. The lone high surrogate is replaced while
        // the letters on both sides stay. The escapes end properly only because z is no
        // hexadecimal digit; a letter from a to f there would be read as part of the escape.
        EXPECT_EQ(w->title, "a\xEF\xBF\xBDz");
        EXPECT_TRUE(w->minimized);
    }

    // Gone once destroyed.
    DestroyWindow(window.get());
    // The temporary list lives until the end of this statement, which is enough to compare the
    // pointer with null.
    EXPECT_EQ(find_class(list_top_level_windows(), cls_utf8), nullptr);
}

TEST(Win32ScreenTest, PrimaryScreenHasAPositiveSize) {
    auto size = primary_screen_size();
    if (!size.ok()) {
        if (auto why = wine_display_missing(); !why.empty()) GTEST_SKIP() << why;
        FAIL() << size.error().to_string();
    }
    EXPECT_GT(size->width, 0);
    EXPECT_GT(size->height, 0);
}

TEST(Win32ScreenTest, GdiCopyGivesOpaqueBgraOfTheWholeRectangleAnywhere) {
    // The source is opened before the display check, so that a wine without a display also tests
    // something: there open_copy_source() must return null.
    auto source = open_copy_source();
    if (auto why = wine_display_missing(); !why.empty()) {
        EXPECT_EQ(source, nullptr) << "a source that cannot copy a pixel must not be offered";
        GTEST_SKIP() << why;
    }
    ASSERT_NE(source, nullptr);
    struct Case {
        ScreenRect rect;
        const char* where;
    };
    const Case cases[] = {
        {{0, 0, 7, 3}, "top-left corner"},
        {{5, 9, 1, 1}, "one pixel"},
        {{-20000, -20000, 16, 4}, "far off every screen (black)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        FrameGrab g = source->grab(c.rect);
        ASSERT_EQ(g.state, FrameState::new_frame);
        EXPECT_EQ(g.image.width, c.rect.width);
        EXPECT_EQ(g.image.height, c.rect.height);
        // Rows are packed without padding: 7 by 3 pixels make exactly 84 bytes. The cast comes
        // first so that the whole product is computed in size_t.
        ASSERT_EQ(g.image.bytes.size(), static_cast<std::size_t>(c.rect.width) * c.rect.height * 4);
        // Alpha is the fourth byte of each pixel, hence the start at 3 and the step of 4. ASSERT
        // stops at the first wrong pixel and so avoids a message for each of them.
        for (std::size_t i = 3; i < g.image.bytes.size(); i += 4) ASSERT_EQ(g.image.bytes[i], 255) << i;
    }
    // A rectangle without area, or one too large to hold, fails instead of allocating.
    for (const ScreenRect& bad : {ScreenRect{0, 0, 0, 5}, ScreenRect{0, 0, 5, -1}, ScreenRect{0, 0, 100000, 100000}}) {
        // The last rectangle would need 100000 * 100000 * 4 = 40,000,000,000 bytes, more than a
        // 32-bit size can express, so the size has to be checked before it is narrowed or
        // allocated.
        EXPECT_EQ(source->grab(bad).state, FrameState::failed);
    }
}

TEST(Win32ScreenTest, GdiCopyOfOurWindowHasItsColourInBgraOrder) {
    // Red, green and blue all differ, so a swapped channel order cannot pass unnoticed.
    TestWindow window(L"QvColourTest_" + unique_suffix(), L"Màu thử", RGB(0x20, 0x80, 0xE0));
    if (!window.get()) {
        if (auto why = wine_display_missing(); !why.empty()) GTEST_SKIP() << why;
        FAIL() << "cannot create a top-level window: " << window.error();
    }
    // Topmost, so that ordinary windows do not cover the pixels about to be read. SWP_SHOWWINDOW
    // also makes the window visible, as it was created hidden.
    SetWindowPos(window.get(), HWND_TOPMOST, 30, 30, 200, 150, SWP_SHOWWINDOW);
    auto source = open_copy_source();
    ASSERT_NE(source, nullptr);
    RECT r{};
    ASSERT_TRUE(GetClientRect(window.get(), &r));
    POINT origin{0, 0};
    ASSERT_TRUE(ClientToScreen(window.get(), &origin));
    // The background is painted by the window's own message handling: pump until it shows.
    FrameGrab g;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    do {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
        // RDW_UPDATENOW has the erase and paint done before the call returns. DefWindowProcW then
        // fills the client area with the brush of the class, which is the colour looked for below.
        RedrawWindow(window.get(), nullptr, nullptr, RDW_ERASE | RDW_INVALIDATE | RDW_UPDATENOW);
        // Ten pixels inside the client corner keeps the sample of 4 by 2 pixels away from the
        // frame.
        g = source->grab(ScreenRect{origin.x + 10, origin.y + 10, 4, 2});
        ASSERT_EQ(g.state, FrameState::new_frame);
        // Only the first pixel decides when to stop waiting. After ten seconds the loop ends
        // anyway, and the checks below then report the colours that were really read.
        if (g.image.bytes[0] == 0xE0 && g.image.bytes[1] == 0x80 && g.image.bytes[2] == 0x20) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < deadline);
    for (std::size_t i = 0; i < g.image.bytes.size(); i += 4) {
        SCOPED_TRACE(i);
        EXPECT_EQ(g.image.bytes[i], 0xE0);  // blue
        EXPECT_EQ(g.image.bytes[i + 1], 0x80);
        EXPECT_EQ(g.image.bytes[i + 2], 0x20);  // red
        EXPECT_EQ(g.image.bytes[i + 3], 255);
    }
}

TEST(Win32ScreenTest, DuplicationSourceIsAbsentOrReadsOnlyTheClampedRectangle) {
    auto source = open_duplication_source();
    if (!source) {
        // Wine implements no desktop duplication; the automatic mode then uses GDI.
        if (win32::running_under_wine()) SUCCEED() << "none under wine, as expected";
        return;
    }
    // The request covers x from -5 to 4 and y from -5 to 2. Clamped to the screen, x from 0 to 4
    // and y from 0 to 2 remain, which gives the 5 by 3 pixels expected below.
    FrameGrab g = source->grab(ScreenRect{-5, -5, 10, 8});
    ASSERT_NE(g.state, FrameState::failed);
    // A state that is neither failed nor new_frame is accepted too, so the image is examined only
    // when there is a new one.
    if (g.state == FrameState::new_frame) {
        EXPECT_EQ(g.image.width, 5);
        EXPECT_EQ(g.image.height, 3);
        EXPECT_EQ(g.image.bytes.size(), 5u * 3u * 4u);
    }
    EXPECT_EQ(source->grab(ScreenRect{-50, 0, 10, 10}).state, FrameState::failed);  // off the primary output
}

TEST(Win32ScreenTest, KeyStateOfEveryHotKeyIsReadable) {
    for (Key k : {Key::f8, Key::f9, Key::f10, Key::left_button}) {
        // Only a successful reading is required, not whether the key is up or down, since someone
        // may be pressing it while the test runs.
        auto down = is_key_down(k);
        ASSERT_TRUE(down.ok()) << static_cast<int>(k);
    }
}

// A visible window of our own under a Vietnamese title, with its control; skips without a display.
class Win32WindowStyleTest : public ::testing::Test {
protected:
    // Each test starts with a shown window, an open control_ and w_ filled by a title search. A
    // skip or a fatal failure here keeps googletest from running the test body, so the bodies use
    // these members without checking them again.
    void SetUp() override {
        title_ = L"Khung sửa vùng quét " + unique_suffix();
        window_ = std::make_unique<TestWindow>(L"QvStyleTest_" + unique_suffix(), title_);
        if (!window_->get()) {
            if (auto why = wine_display_missing(); !why.empty()) GTEST_SKIP() << why;
            FAIL() << "cannot create a top-level window: " << window_->error();
        }
        // Shown without being activated, so the test does not take the focus from whatever is in
        // use.
        ShowWindow(window_->get(), SW_SHOWNOACTIVATE);
        auto c = WindowControl::open();
        ASSERT_TRUE(c.ok());
        control_ = std::move(*c);
        auto found = control_.find_by_title(win32::narrow(title_));
        ASSERT_TRUE(found.ok());
        ASSERT_TRUE(found->has_value());
        // The first star opens the result and the second the optional inside it: the search may
        // succeed and still find no window, hence the two checks above.
        w_ = **found;
    }
    // Read from the system at each call, so the tests compare what Windows holds and not what
    // control_ reports about itself.
    LONG_PTR ex_style() const { return GetWindowLongPtrW(window_->get(), GWL_EXSTYLE); }

    std::wstring title_;
    std::unique_ptr<TestWindow> window_;
    WindowControl control_;
    NativeWindow w_;
};

TEST_F(Win32WindowStyleTest, FindsByExactTitleAndPlacesTheClientArea) {
    EXPECT_EQ(w_.id, reinterpret_cast<std::uintptr_t>(window_->get()));
    // Exact: another case or a prefix is another title.
    EXPECT_FALSE(control_.find_by_title(win32::narrow(title_).substr(0, 10))->has_value());
    EXPECT_FALSE(control_.find_by_title("KHUNG SỬA VÙNG QUÉT")->has_value());

    // The rectangle means the client area in screen coordinates, with the frame lying outside it.
    // The steps build on each other: move keeps the 320 by 200 size, and resize then keeps the
    // position 90, 80.
    ASSERT_TRUE(control_.move_resize(w_, ScreenRect{60, 70, 320, 200}).ok());
    EXPECT_EQ(*control_.client_rect(w_), (ScreenRect{60, 70, 320, 200}));
    ASSERT_TRUE(control_.move(w_, 90, 80).ok());
    EXPECT_EQ(*control_.client_rect(w_), (ScreenRect{90, 80, 320, 200}));
    ASSERT_TRUE(control_.resize(w_, 250, 150).ok());
    EXPECT_EQ(*control_.client_rect(w_), (ScreenRect{90, 80, 250, 150}));
    EXPECT_FALSE(control_.resize(w_, 0, 10).ok());

    ASSERT_TRUE(control_.set_visible(w_, false).ok());
    EXPECT_FALSE(IsWindowVisible(window_->get()));
    ASSERT_TRUE(control_.set_visible(w_, true).ok());
    EXPECT_TRUE(IsWindowVisible(window_->get()));
}

TEST_F(Win32WindowStyleTest, StylesGoOnAndOffAgain) {
    ASSERT_TRUE(control_.set_topmost(w_, true).ok());
    EXPECT_TRUE(ex_style() & WS_EX_TOPMOST);
    ASSERT_TRUE(control_.set_topmost(w_, false).ok());
    EXPECT_FALSE(ex_style() & WS_EX_TOPMOST);

    ASSERT_TRUE(control_.set_no_activate(w_, true).ok());
    EXPECT_TRUE(ex_style() & WS_EX_NOACTIVATE);
    ASSERT_TRUE(control_.set_no_activate(w_, false).ok());
    EXPECT_FALSE(ex_style() & WS_EX_NOACTIVATE);

    ASSERT_TRUE(control_.set_skip_taskbar(w_, true).ok());
    EXPECT_TRUE(ex_style() & WS_EX_TOOLWINDOW);
    ASSERT_TRUE(control_.set_skip_taskbar(w_, false).ok());
    EXPECT_FALSE(ex_style() & WS_EX_TOOLWINDOW);

    // Click-through makes the window layered with full opacity, so it is still drawn.
    ASSERT_TRUE(control_.set_click_through(w_, true).ok());
    EXPECT_TRUE(ex_style() & WS_EX_TRANSPARENT);
    EXPECT_TRUE(ex_style() & WS_EX_LAYERED);
    BYTE alpha = 0;
    DWORD flags = 0;
    // This call succeeds only after layered attributes have been set, so its success matters as
    // much as the value. A window that is merely given WS_EX_LAYERED is not drawn until then.
    ASSERT_TRUE(GetLayeredWindowAttributes(window_->get(), nullptr, &alpha, &flags));
    EXPECT_EQ(alpha, 255);
    ASSERT_TRUE(control_.set_click_through(w_, false).ok());
    EXPECT_FALSE(ex_style() & WS_EX_TRANSPARENT);

    ASSERT_TRUE(control_.set_opacity(w_, 200).ok());
    ASSERT_TRUE(GetLayeredWindowAttributes(window_->get(), nullptr, &alpha, &flags));
    EXPECT_EQ(alpha, 200);
    // Without LWA_ALPHA the system would ignore the alpha value, so the number 200 alone proves
    // nothing.
    EXPECT_TRUE(flags & LWA_ALPHA);
}

TEST_F(Win32WindowStyleTest, ShapeIsTheUnionOfClientRectanglesAndCanBeRemoved) {
    ASSERT_TRUE(control_.move_resize(w_, ScreenRect{60, 70, 320, 200}).ok());
    // The first two rectangles span x 10 to 40, y 10 to 30 and x 50 to 60, y 40 to 50, so their
    // bounding box is 10, 10 to 60, 50. The third has no width and must add nothing; if it
    // counted, the box would start at 0, 0.
    ASSERT_TRUE(control_.set_shape(w_, std::vector<ScreenRect>{{10, 10, 30, 20}, {50, 40, 10, 10}, {0, 0, 0, 9}}).ok());
    RECT outer{};
    ASSERT_TRUE(GetWindowRect(window_->get(), &outer));
    POINT origin{0, 0};
    ASSERT_TRUE(ClientToScreen(window_->get(), &origin));
    RECT box{};
    ASSERT_NE(GetWindowRgnBox(window_->get(), &box), ERROR);
    // Windows keeps the region relative to the outer corner of the window, while the shape is
    // given in client coordinates. The difference is the left frame and the title bar, so it is
    // measured here and added to each expected edge.
    const LONG dx = origin.x - outer.left, dy = origin.y - outer.top;
    EXPECT_EQ(box.left, dx + 10);
    EXPECT_EQ(box.top, dy + 10);
    EXPECT_EQ(box.right, dx + 60);
    EXPECT_EQ(box.bottom, dy + 50);
    ASSERT_TRUE(control_.set_shape(w_, std::nullopt).ok());
    EXPECT_EQ(GetWindowRgnBox(window_->get(), &box), ERROR) << "no region any more";
}

TEST_F(Win32WindowStyleTest, AWindowThatIsGoneGivesErrorsNotCrashes) {
    DestroyWindow(window_->get());
    // A search that finds nothing is a success with an empty optional. The calls after it get the
    // old w_, whose window no longer exists, and must return errors.
    EXPECT_FALSE(control_.find_by_title(win32::narrow(title_))->has_value());
    EXPECT_FALSE(control_.client_rect(w_).ok());
    EXPECT_FALSE(control_.move(w_, 1, 2).ok());
    EXPECT_FALSE(control_.set_topmost(w_, true).ok());
    EXPECT_FALSE(control_.set_opacity(w_, 10).ok());
    EXPECT_FALSE(control_.set_shape(w_, std::nullopt).ok());
    EXPECT_FALSE(control_.begin_system_drag(w_, DragEdge::move).ok());
    EXPECT_FALSE(control_.set_cursor(w_, PointerShape::hand).ok());
    EXPECT_FALSE(WindowControl().client_rect(w_).ok()) << "a control that was never opened";
}

TEST_F(Win32WindowStyleTest, CursorAndCaptureExclusionCallsSucceedOnOurOwnWindow) {
    for (PointerShape s : {PointerShape::arrow, PointerShape::move, PointerShape::resize_ns, PointerShape::resize_ew,
                           PointerShape::resize_nwse, PointerShape::resize_nesw, PointerShape::hand})
        EXPECT_TRUE(control_.set_cursor(w_, s).ok()) << static_cast<int>(s);
    auto excluded = control_.set_excluded_from_capture(w_, true);
    // Only wine is excused. On real Windows a refusal goes on to the check below and fails the
    // test.
    if (!excluded.ok() && win32::running_under_wine())
        GTEST_SKIP() << "wine refuses SetWindowDisplayAffinity: " << excluded.error().to_string();
    EXPECT_TRUE(excluded.ok()) << excluded.error().to_string();
    EXPECT_TRUE(control_.set_excluded_from_capture(w_, false).ok());
}

TEST(Win32ShellTest, CmdStartsFromTheSystemFolderWithoutWaiting) {
    ASSERT_TRUE(start_system_program("cmd", {"/C", "exit"}).ok());

    // It really runs: it leaves a file behind, written after we returned.
    test::TempDir dir;
    const fs::path marker = dir / "da_chay.txt";
    auto st = start_system_program("cmd", {"/C", "echo ok> " + marker.string()});
    ASSERT_TRUE(st.ok()) << st.error().to_string();
    // The start returns before the command has run, so the marker is polled every 50 ms for up to
    // 30 seconds. The loop ends as soon as the file exists, which can be before its text is
    // written.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!fs::exists(marker) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(fs::exists(marker));
    // Let it finish writing before the folder goes.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
}

TEST(Win32ShellTest, UnknownProgramsAndArgumentsCmdWouldReadAgainAreRefused) {
    // Notepad is a real Windows program, so the refusal is about the name not being accepted and
    // not about a file that is missing.
    auto unknown = start_system_program("notepad", {});
    ASSERT_FALSE(unknown.ok());
    EXPECT_NE(unknown.error().to_string().find("start notepad"), std::string::npos);
    // Only names, never paths: PATH or a folder of the caller's cannot supply the program.
    EXPECT_FALSE(start_system_program("C:\\Windows\\System32\\cmd.exe", {"/C", "exit"}).ok());
    // cmd parses its command line once more: a quote can end the quoting and let & start a second
    // command, percent signs expand a variable, and a line break cuts the command. Such arguments
    // must be refused before anything is started.
    for (const char* arg : {"x\" & calc", "%COMSPEC%", "a\r\nb"}) {
        SCOPED_TRACE(arg);
        EXPECT_FALSE(start_system_program("cmd", {"/C", arg}).ok());
    }
}

}  // namespace
}  // namespace qv::platform
