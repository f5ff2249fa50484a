// The Win32 window shell under wine on the test display: the first frame on screen is the
// rasterizer's picture (main window by BitBlt, helper window layered), requests from another
// thread wake the loop, close requests and WM_CLOSE end it, dropped files and typed text reach the
// frame, a press and its release in one drain still click, a picture that takes frames to settle
// is drawn to its rest, an opacity change leaves the layered style alone, and an idle window draws
// nothing and costs no CPU.
#if __has_include(<imgui.h>)
#include <gtest/gtest.h>
#include <imgui.h>

#include <windows.h>

#include <shellapi.h>
#include <shlobj.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/screen.h"
#include "platform/window_shell.h"
#include "platform/window_style.h"
#include "platform/win32/win32_text.h"
#include "platform/win32/window_shell_input.h"
#include "ui/raster/raster.h"

namespace qv::platform {
namespace {

using namespace std::chrono_literals;

TEST(Win32ShellInputTest, WmCharUnitsBecomeUtf8WithPairsJoined) {
    struct Case {
        std::vector<unsigned int> units;
        std::string utf8;
    };
    const Case cases[] = {
        {{'a', 0x1EC7, 0x0111}, "a\xE1\xBB\x87\xC4\x91"},           // a ệ đ
        {{0xD83D, 0xDE00}, "\xF0\x9F\x98\x80"},                    // one pair, one character
        {{0xD83D, 'x'}, "\xEF\xBF\xBDx"},                          // a high half alone
        {{0xDE00, 'y'}, "\xEF\xBF\xBDy"},                          // a low half alone
        {{0xD83D, 0xD83D, 0xDE00}, "\xEF\xBF\xBD\xF0\x9F\x98\x80"},  // the first high half is lost
        {{'\r', '\t', 0x08, 0x1B, 0x7F, 'z'}, "z"},                // keys, not text
    };
    for (const Case& c : cases) {
        win32::Utf16TextInput input;
        std::string out;
        for (unsigned int u : c.units) out += input.feed(u);
        EXPECT_EQ(out, c.utf8);
    }
    EXPECT_EQ(win32::scaled_length(1080, 1.5f), 1620);
    EXPECT_EQ(win32::scaled_length(0, 1.0f), 1);
    EXPECT_FLOAT_EQ(win32::dpi_scale(144), 1.5f);
    EXPECT_FLOAT_EQ(win32::dpi_scale(0), 1.0f);
}

std::wstring unique_suffix() { return std::to_wstring(GetCurrentProcessId()) + L"_" + std::to_wstring(GetTickCount64()); }

// One shell window run on its own thread with a fixed scene; the test thread watches its frames.
class ShellRun {
public:
    // Called inside each frame after NewFrame, before the scene is drawn.
    std::function<void(WindowFrameInfo&)> on_frame_input;
    // Handed to the shell as the close-request callback when set.
    std::function<bool()> on_close_request;

    explicit ShellRun(WindowOptions options) : options_(std::move(options)) {}
    ~ShellRun() {
        close();
        if (thread_.joinable()) thread_.join();
    }

    void start() {
        thread_ = std::thread([this] {
            WindowCallbacks callbacks;
            callbacks.on_create = [this](WindowWaker& waker, float ratio) -> Status {
                std::lock_guard lock(mutex_);
                waker_ = &waker;
                create_ratio_ = ratio;
                cv_.notify_all();
                return {};
            };
            callbacks.on_frame = [this](WindowFrameInfo& frame) -> std::optional<PresentBuffer> {
                ImGuiIO& io = ImGui::GetIO();
                if (!io.Fonts->IsBuilt() || io.Fonts->TexID == nullptr) ui::raster::upload_font_atlas(*io.Fonts);
                ImGui::NewFrame();
                if (on_frame_input) on_frame_input(frame);
                draw_scene();
                ImGui::Render();
                const int w = std::max(static_cast<int>(frame.width * frame.pixels_per_point), 1);
                const int h = std::max(static_cast<int>(frame.height * frame.pixels_per_point), 1);
                ui::raster::clear(image_, w, h, background_);
                ui::raster::render_draw_data(*ImGui::GetDrawData(), image_);
                {
                    std::lock_guard lock(mutex_);
                    last_ = image_;
                    ++frames_;
                    last_frame_at_ = std::chrono::steady_clock::now();
                }
                cv_.notify_all();
                return PresentBuffer{image_.width, image_.height, image_.rgba.data()};
            };
            callbacks.on_close_request = on_close_request;
            callbacks.on_close = [this] {
                std::lock_guard lock(mutex_);
                closed_callback_ = true;
                waker_ = nullptr;
            };
            Status s = run_window(options_, callbacks);
            std::lock_guard lock(mutex_);
            finished_ = true;
            result_ok_ = s.ok();
            if (!s.ok()) error_ = s.error().to_string();
            cv_.notify_all();
        });
    }

    // Waits for the first frame, then until no frame came for `quiet`.
    bool wait_settled(std::chrono::milliseconds quiet = 400ms, std::chrono::milliseconds limit = 10s) {
        std::unique_lock lock(mutex_);
        if (!cv_.wait_for(lock, limit, [&] { return frames_ > 0 || finished_; }) || finished_) return false;
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            const auto since = std::chrono::steady_clock::now() - last_frame_at_;
            if (since >= quiet) return true;
            cv_.wait_for(lock, quiet - since);
        }
        return false;
    }
    bool wait_frames_above(int count, std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, limit, [&] { return frames_ > count; });
    }
    bool wait_finished(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, limit, [&] { return finished_; });
    }
    template <class F>
    void with_waker(F f) {
        std::lock_guard lock(mutex_);
        if (waker_) f(*waker_);
    }
    void close() {
        with_waker([](WindowWaker& w) { w.close(); });
    }
    int frames() {
        std::lock_guard lock(mutex_);
        return frames_;
    }
    ui::raster::Image last_image() {
        std::lock_guard lock(mutex_);
        return last_;
    }
    bool finished_ok() {
        std::lock_guard lock(mutex_);
        return finished_ && result_ok_ && closed_callback_;
    }
    std::string error() {
        std::lock_guard lock(mutex_);
        return error_;
    }
    HWND window() {
        const std::wstring title = win32::widen(options_.title);
        return FindWindowW(L"QuorvaleViToolsWindow", title.c_str());
    }
    void set_background(std::uint32_t premultiplied_rgba) { background_ = premultiplied_rgba; }

private:
    // Fixed shapes, a gradient and text: anti-aliased edges and glyphs, the same every frame.
    static void draw_scene() {
        ImDrawList* dl = ImGui::GetBackgroundDrawList();
        dl->AddRectFilledMultiColor(ImVec2(10, 10), ImVec2(150, 90), IM_COL32(184, 154, 90, 255), IM_COL32(6, 9, 22, 255),
                                    IM_COL32(44, 122, 75, 255), IM_COL32(179, 38, 30, 255));
        dl->AddCircleFilled(ImVec2(200, 60), 35, IM_COL32(225, 223, 228, 255));
        dl->AddText(ImVec2(20, 110), IM_COL32(255, 255, 255, 255), "Quorvale Tools 0123");
        dl->AddLine(ImVec2(10, 140), ImVec2(290, 170), IM_COL32(90, 200, 250, 200), 3.0f);
    }

    WindowOptions options_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable cv_;
    WindowWaker* waker_ = nullptr;
    float create_ratio_ = 0;
    int frames_ = 0;
    std::chrono::steady_clock::time_point last_frame_at_;
    ui::raster::Image image_;
    ui::raster::Image last_;
    std::uint32_t background_ = 0xFF000000u;
    bool finished_ = false;
    bool result_ok_ = false;
    bool closed_callback_ = false;
    std::string error_;
};

WindowOptions test_options(const std::wstring& name, int x, int y) {
    WindowOptions o;
    o.title = win32::narrow(L"Cửa sổ thử " + name + L" " + unique_suffix());
    o.x = x;
    o.y = y;
    o.width = 300;
    o.height = 180;
    o.resizable = false;
    o.style.topmost = true;  // above the other tests' windows
    return o;
}

std::string skip_reason() {
    if (!display_available()) return "no display for windows (wine needs the test Xvfb)";
    return {};
}

// Other tests' windows come and go on the same display: a check of the screen is made with the
// window raised, and tried again for a while.
bool eventually(const std::function<bool()>& check, std::chrono::milliseconds limit = 8s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!check()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(100ms);
    }
    return true;
}

void raise(HWND h) { SetWindowPos(h, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE); }

// The client area as the screen shows it now, in BGRA.
BgraImage screen_copy(HWND h) {
    raise(h);
    RECT r{};
    POINT origin{0, 0};
    GetClientRect(h, &r);
    ClientToScreen(h, &origin);
    auto source = open_copy_source();
    if (!source) return {};
    FrameGrab grab = source->grab(ScreenRect{origin.x, origin.y, r.right - r.left, r.bottom - r.top});
    return grab.state == FrameState::new_frame ? grab.image : BgraImage{};
}

// How many pixels differ between the screen copy and the premultiplied RGBA picture (colour only).
int differing_pixels(const BgraImage& screen, const ui::raster::Image& picture, std::string* first = nullptr) {
    if (screen.width != picture.width || screen.height != picture.height) return -1;
    int bad = 0;
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x) {
            const std::uint8_t* s = &screen.bytes[(static_cast<std::size_t>(y) * screen.width + x) * 4];
            const std::uint8_t* p = picture.pixel(x, y);
            if (s[2] != p[0] || s[1] != p[1] || s[0] != p[2]) {
                if (bad == 0 && first) {
                    char buf[160];
                    std::snprintf(buf, sizeof buf, "at (%d, %d) screen %d,%d,%d picture %d,%d,%d", x, y, s[2], s[1], s[0], p[0],
                                  p[1], p[2]);
                    *first = buf;
                }
                ++bad;
            }
        }
    return bad;
}

TEST(Win32WindowShellTest, MainWindowShowsTheRasterizersFirstFrame) {
    if (auto why = skip_reason(); !why.empty()) GTEST_SKIP() << why;
    ShellRun run(test_options(L"khung đầu", 40, 40));
    run.start();
    ASSERT_TRUE(run.wait_settled()) << run.error();
    HWND h = run.window();
    ASSERT_NE(h, nullptr);
    RECT r{};
    GetClientRect(h, &r);
    EXPECT_EQ(r.right - r.left, 300);
    EXPECT_EQ(r.bottom - r.top, 180);
    // The title is the UTF-8 one, with its Vietnamese letters.
    wchar_t title[128] = {};
    GetWindowTextW(h, title, 128);
    EXPECT_EQ(win32::narrow(title).rfind("Cửa sổ thử khung đầu ", 0), 0u);

    const ui::raster::Image picture = run.last_image();
    ASSERT_EQ(picture.width, 300);
    std::string where;
    EXPECT_TRUE(eventually([&] { return differing_pixels(screen_copy(h), picture, &where) == 0; })) << where;

    run.close();
    ASSERT_TRUE(run.wait_finished(5s));
    EXPECT_TRUE(run.finished_ok()) << run.error();
}

std::atomic<int> style_changes{0};

LRESULT CALLBACK count_style_changes(int code, WPARAM wparam, LPARAM lparam) {
    if (code == HC_ACTION) {
        const auto* msg = reinterpret_cast<const CWPSTRUCT*>(lparam);
        if (msg->message == WM_STYLECHANGING && msg->wParam == static_cast<WPARAM>(GWL_EXSTYLE)) ++style_changes;
    }
    return CallNextHookEx(nullptr, code, wparam, lparam);
}

TEST(Win32WindowShellTest, LayeredHelperWindowShowsItsPictureAndKeepsItAfterAnOpacityChange) {
    if (auto why = skip_reason(); !why.empty()) GTEST_SKIP() << why;
    WindowOptions o = test_options(L"lớp", 420, 40);
    o.style.borderless = true;
    o.style.topmost = true;
    o.style.no_activate = true;
    o.style.skip_taskbar = true;
    ShellRun run(o);
    run.start();
    ASSERT_TRUE(run.wait_settled()) << run.error();
    HWND h = run.window();
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(GetWindowLongPtrW(h, GWL_EXSTYLE) & WS_EX_LAYERED);
    EXPECT_TRUE(GetWindowLongPtrW(h, GWL_EXSTYLE) & WS_EX_NOACTIVATE);
    EXPECT_NE(GetForegroundWindow(), h);
    std::string where;
    EXPECT_TRUE(eventually([&] { return differing_pixels(screen_copy(h), run.last_image(), &where) == 0; })) << where;

    // The window-style facility sets a whole-window opacity through the layered attributes; the
    // shell's next pictures still reach the window.
    auto control = WindowControl::open();
    ASSERT_TRUE(control.ok());
    // The opacity goes into the shell's blend: the window's layered style is never turned off
    // and on again while it is shown.
    style_changes = 0;
    HHOOK hook = SetWindowsHookExW(WH_CALLWNDPROC, count_style_changes, nullptr, GetWindowThreadProcessId(h, nullptr));
    ASSERT_NE(hook, nullptr);
    ASSERT_TRUE(control->set_opacity(NativeWindow{reinterpret_cast<std::uintptr_t>(h)}, 200).ok());
    const int before = run.frames();
    run.with_waker([](WindowWaker& w) { w.wake(); });
    ASSERT_TRUE(run.wait_frames_above(before, 3s));
    ASSERT_TRUE(run.wait_settled());
    UnhookWindowsHookEx(hook);
    EXPECT_EQ(style_changes.load(), 0);
    EXPECT_TRUE(GetWindowLongPtrW(h, GWL_EXSTYLE) & WS_EX_LAYERED);
    BYTE alpha = 0;
    DWORD flags = 0;
    // Back in per-pixel mode: the attributes are no longer the window's.
    EXPECT_FALSE(GetLayeredWindowAttributes(h, nullptr, &alpha, &flags));

    // Resized by another program: the window keeps its new size, and the next pictures have it.
    const NativeWindow nw{reinterpret_cast<std::uintptr_t>(h)};
    const int before_resize = run.frames();
    ASSERT_TRUE(control->move_resize(nw, ScreenRect{440, 60, 260, 150}).ok());
    ASSERT_TRUE(run.wait_frames_above(before_resize, 3s));
    ASSERT_TRUE(run.wait_settled());
    auto now = control->client_rect(nw);
    ASSERT_TRUE(now.ok());
    EXPECT_EQ(*now, (ScreenRect{440, 60, 260, 150}));
    EXPECT_EQ(run.last_image().width, 260);

    run.close();
    ASSERT_TRUE(run.wait_finished(5s));
    EXPECT_TRUE(run.finished_ok()) << run.error();
}

TEST(Win32WindowShellTest, AWindowRegionCutsTheLayeredPicture) {
    if (auto why = skip_reason(); !why.empty()) GTEST_SKIP() << why;
    WindowOptions o = test_options(L"vùng", 420, 500);
    o.style.borderless = true;
    ShellRun run(o);
    run.set_background(0xFF569A12u);  // opaque green #129A56, a colour nothing beneath has
    run.start();
    ASSERT_TRUE(run.wait_settled()) << run.error();
    HWND h = run.window();
    ASSERT_NE(h, nullptr);
    auto control = WindowControl::open();
    ASSERT_TRUE(control.ok());
    ASSERT_TRUE(control->set_shape(NativeWindow{reinterpret_cast<std::uintptr_t>(h)}, std::vector<ScreenRect>{{0, 0, 300, 8}}).ok());
    const int before = run.frames();
    run.with_waker([](WindowWaker& w) { w.wake(); });
    ASSERT_TRUE(run.wait_frames_above(before, 3s));
    ASSERT_TRUE(run.wait_settled());
    std::uint32_t inside = 0, outside = 0;
    EXPECT_TRUE(eventually([&] {
        const BgraImage screen = screen_copy(h);
        if (screen.width != 300) return false;
        auto at = [&](int x, int y) {
            const std::uint8_t* p = &screen.bytes[(static_cast<std::size_t>(y) * screen.width + x) * 4];
            return (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
        };
        inside = at(290, 4);
        outside = at(290, 170);
        // Outside it the screen beneath shows: the root's black, or another test's window.
        return inside == 0x129A56u && outside != 0x129A56u;
    })) << std::hex << "inside the region " << inside << ", outside it " << outside;
    run.close();
    ASSERT_TRUE(run.wait_finished(5s));
}

TEST(Win32WindowShellTest, RequestsFromAnotherThreadWakeTheLoopAndCloseEndsIt) {
    if (auto why = skip_reason(); !why.empty()) GTEST_SKIP() << why;
    ShellRun run(test_options(L"đánh thức", 40, 260));
    run.start();
    ASSERT_TRUE(run.wait_settled()) << run.error();

    int before = run.frames();
    std::thread([&] { run.with_waker([](WindowWaker& w) { w.wake(); }); }).join();
    EXPECT_TRUE(run.wait_frames_above(before, 3s));
    ASSERT_TRUE(run.wait_settled());

    // A frame after a delay: none before it, one soon after it.
    before = run.frames();
    const auto asked = std::chrono::steady_clock::now();
    std::thread([&] { run.with_waker([](WindowWaker& w) { w.wake_after(500ms); }); }).join();
    EXPECT_FALSE(run.wait_frames_above(before, 300ms));
    EXPECT_TRUE(run.wait_frames_above(before, 3s));
    EXPECT_GE(std::chrono::steady_clock::now() - asked, 450ms);

    std::thread([&] { run.close(); }).join();
    ASSERT_TRUE(run.wait_finished(5s));
    EXPECT_TRUE(run.finished_ok()) << run.error();
}

TEST(Win32WindowShellTest, WmCloseEndsTheLoop) {
    if (auto why = skip_reason(); !why.empty()) GTEST_SKIP() << why;
    ShellRun run(test_options(L"đóng", 420, 260));
    run.start();
    ASSERT_TRUE(run.wait_settled()) << run.error();
    HWND h = run.window();
    ASSERT_NE(h, nullptr);
    PostMessageW(h, WM_CLOSE, 0, 0);
    ASSERT_TRUE(run.wait_finished(5s));
    EXPECT_TRUE(run.finished_ok()) << run.error();
    EXPECT_FALSE(IsWindow(h));
}

// The program may hold a close back (an install still runs): the window stays, and closes when
// the program asks through the waker.
TEST(Win32WindowShellTest, HeldBackCloseKeepsTheWindowUntilTheProgramCloses) {
    if (auto why = skip_reason(); !why.empty()) GTEST_SKIP() << why;
    ShellRun run(test_options(L"chờ đóng", 420, 260));
    std::atomic<int> asked{0};
    run.on_close_request = [&] {
        ++asked;
        return false;
    };
    run.start();
    ASSERT_TRUE(run.wait_settled()) << run.error();
    HWND h = run.window();
    ASSERT_NE(h, nullptr);
    PostMessageW(h, WM_CLOSE, 0, 0);
    EXPECT_FALSE(run.wait_finished(600ms));
    EXPECT_EQ(asked.load(), 1);
    EXPECT_TRUE(IsWindow(h));
    run.close();
    ASSERT_TRUE(run.wait_finished(5s));
    EXPECT_TRUE(run.finished_ok()) << run.error();
    EXPECT_EQ(asked.load(), 1) << "the program's own close is not asked";
}

// A drop of the older kind: a DROPFILES block with wide paths, as the shell sends it.
HGLOBAL make_drop(const std::vector<std::wstring>& paths) {
    std::size_t chars = 1;
    for (const auto& p : paths) chars += p.size() + 1;
    HGLOBAL g = GlobalAlloc(GHND, sizeof(DROPFILES) + chars * sizeof(wchar_t));
    auto* drop = static_cast<DROPFILES*>(GlobalLock(g));
    drop->pFiles = sizeof(DROPFILES);
    drop->fWide = TRUE;
    auto* out = reinterpret_cast<wchar_t*>(reinterpret_cast<std::uint8_t*>(drop) + sizeof(DROPFILES));
    for (const auto& p : paths) {
        std::copy(p.begin(), p.end(), out);
        out += p.size() + 1;
    }
    GlobalUnlock(g);
    return g;
}

TEST(Win32WindowShellTest, DroppedFilesAndInputReachTheFrame) {
    if (auto why = skip_reason(); !why.empty()) GTEST_SKIP() << why;
    WindowOptions o = test_options(L"thả", 40, 480);
    o.accept_file_drops = true;
    ShellRun run(o);
    std::mutex m;
    std::vector<std::vector<std::string>> drops;
    std::vector<ImWchar> chars;
    bool escape = false, mouse_down = false;
    ImVec2 mouse;
    run.on_frame_input = [&](WindowFrameInfo& frame) {
        std::lock_guard lock(m);
        if (!frame.dropped_files.empty()) drops.push_back(frame.dropped_files);
        ImGuiIO& io = ImGui::GetIO();
        for (ImWchar c : io.InputQueueCharacters) chars.push_back(c);
        escape = escape || ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false);
        mouse_down = mouse_down || io.MouseDown[0];
        if (io.MouseDown[0]) mouse = io.MousePos;
    };
    run.start();
    ASSERT_TRUE(run.wait_settled()) << run.error();
    HWND h = run.window();
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(GetWindowLongPtrW(h, GWL_EXSTYLE) & WS_EX_ACCEPTFILES);

    int before = run.frames();
    PostMessageW(h, WM_DROPFILES, reinterpret_cast<WPARAM>(make_drop({L"C:\\Trò chơi\\Quorvale", L"C:\\phông\\chữ.TTF"})), 0);
    for (unsigned int unit : {0x1EC7u, 0xD83Du, 0xDE00u, static_cast<unsigned int>('a')})
        PostMessageW(h, WM_CHAR, unit, 1);
    PostMessageW(h, WM_KEYDOWN, VK_ESCAPE, 1);
    PostMessageW(h, WM_MOUSEMOVE, 0, MAKELPARAM(30, 40));
    PostMessageW(h, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(30, 40));
    ASSERT_TRUE(run.wait_frames_above(before, 3s));
    ASSERT_TRUE(run.wait_settled());
    before = run.frames();
    PostMessageW(h, WM_LBUTTONUP, 0, MAKELPARAM(30, 40));
    PostMessageW(h, WM_KEYUP, VK_ESCAPE, 1);
    ASSERT_TRUE(run.wait_frames_above(before, 3s));
    ASSERT_TRUE(run.wait_settled());

    std::lock_guard lock(m);
    ASSERT_EQ(drops.size(), 1u);  // both paths in one frame, in order, as UTF-8
    EXPECT_EQ(drops[0], (std::vector<std::string>{"C:\\Trò chơi\\Quorvale", "C:\\phông\\chữ.TTF"}));
    // ệ, the pair as one character (the toolkit keeps 16-bit characters: U+FFFD), a.
    ASSERT_EQ(chars.size(), 3u);
    EXPECT_EQ(chars[0], 0x1EC7);
    EXPECT_EQ(chars[2], 'a');
    EXPECT_TRUE(escape);
    EXPECT_TRUE(mouse_down);
    EXPECT_FLOAT_EQ(mouse.x, 30);
    EXPECT_FLOAT_EQ(mouse.y, 40);
}

// ---- files dragged by an OLE source ---------------------------------------------------------

// One file offered as CF_HDROP.
class FileData : public IDataObject {
public:
    explicit FileData(std::wstring path) : path_(std::move(path)) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDataObject)) {
            *out = static_cast<IDataObject*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs_; }
    HRESULT STDMETHODCALLTYPE GetData(FORMATETC* f, STGMEDIUM* m) override {
        if (QueryGetData(f) != S_OK) return DV_E_FORMATETC;
        m->tymed = TYMED_HGLOBAL;
        m->hGlobal = make_drop({path_});
        m->pUnkForRelease = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC* f) override {
        return f && f->cfFormat == CF_HDROP && (f->tymed & TYMED_HGLOBAL) ? S_OK : DV_E_FORMATETC;
    }
    HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC*, FORMATETC* out) override {
        out->ptd = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD direction, IEnumFORMATETC** out) override {
        if (direction != DATADIR_GET) return E_NOTIMPL;
        FORMATETC f{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
        return SHCreateStdEnumFmtEtc(1, &f, out);
    }
    HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override { return OLE_E_ADVISENOTSUPPORTED; }
    HRESULT STDMETHODCALLTYPE DUnadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
    HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA**) override { return OLE_E_ADVISENOTSUPPORTED; }

private:
    std::wstring path_;
    std::atomic<ULONG> refs_{1};
};

// Holds the drag for a while, then drops.
class TimedSource : public IDropSource {
public:
    explicit TimedSource(std::chrono::milliseconds hold) : drop_at_(std::chrono::steady_clock::now() + hold) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDropSource)) {
            *out = static_cast<IDropSource*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE QueryContinueDrag(BOOL, DWORD) override {
        return std::chrono::steady_clock::now() < drop_at_ ? S_OK : DRAGDROP_S_DROP;
    }
    HRESULT STDMETHODCALLTYPE GiveFeedback(DWORD) override { return DRAGDROP_S_USEDEFAULTCURSORS; }

private:
    std::chrono::steady_clock::time_point drop_at_;
};

std::wstring env_text(const wchar_t* name) {
    wchar_t buf[1024] = {};
    const DWORD n = GetEnvironmentVariableW(name, buf, 1024);
    return n > 0 && n < 1024 ? std::wstring(buf, n) : std::wstring();
}

// Started as a child process by the hover test: drags the file QV_DRAG_FILE from the screen point
// QV_DRAG_X, QV_DRAG_Y, holds it there for a second and drops it.
TEST(Win32WindowShellTest, DISABLED_DragFileHelper) {
    if (env_text(L"QV_DRAG_FILE").empty()) GTEST_SKIP() << "a helper of the hover test, started by it";
    const int x = std::stoi(env_text(L"QV_DRAG_X")), y = std::stoi(env_text(L"QV_DRAG_Y"));
    ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr)));
    SetCursorPos(x, y);
    // The drag loop looks at the pointer on each of its moves: small ones keep it looking.
    std::atomic<bool> done{false};
    std::thread jiggle([&] {
        for (int i = 0; !done; ++i) {
            SetCursorPos(x + (i % 2), y);
            std::this_thread::sleep_for(50ms);
        }
    });
    FileData data(env_text(L"QV_DRAG_FILE"));
    TimedSource source(1200ms);
    DWORD effect = 0;
    const HRESULT hr = DoDragDrop(&data, &source, DROPEFFECT_COPY, &effect);
    done = true;
    jiggle.join();
    std::printf("drag result %08lx effect %lu\n", static_cast<unsigned long>(hr), static_cast<unsigned long>(effect));
    EXPECT_EQ(hr, DRAGDROP_S_DROP);
    OleUninitialize();
}

TEST(Win32WindowShellTest, FilesDraggedOverTheWindowHoverAndThenDrop) {
    if (auto why = skip_reason(); !why.empty()) GTEST_SKIP() << why;
    WindowOptions o = test_options(L"kéo thả", 970, 600);
    o.accept_file_drops = true;
    ShellRun run(o);
    std::mutex m;
    std::vector<std::string> events;  // "hover", "drop <path>", "leave"
    bool hovering = false;
    run.on_frame_input = [&](WindowFrameInfo& frame) {
        std::lock_guard lock(m);
        if (frame.files_hovering && !hovering) events.push_back("hover");
        if (!frame.files_hovering && hovering) events.push_back("leave");
        hovering = frame.files_hovering;
        for (const auto& f : frame.dropped_files) events.push_back("drop " + f);
    };
    run.start();
    ASSERT_TRUE(run.wait_settled()) << run.error();
    HWND h = run.window();
    ASSERT_NE(h, nullptr);
    raise(h);
    RECT r{};
    GetWindowRect(h, &r);

    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    SetEnvironmentVariableW(L"QV_DRAG_X", std::to_wstring((r.left + r.right) / 2).c_str());
    SetEnvironmentVariableW(L"QV_DRAG_Y", std::to_wstring((r.top + r.bottom) / 2).c_str());
    SetEnvironmentVariableW(L"QV_DRAG_FILE", L"C:\\Trò chơi\\gray_finch.exe");
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    std::wstring cmd = L"\"" + std::wstring(self) +
                       L"\" --gtest_also_run_disabled_tests --gtest_filter=Win32WindowShellTest.DISABLED_DragFileHelper";
    ASSERT_TRUE(CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    const DWORD waited = WaitForSingleObject(pi.hProcess, 30000);
    DWORD code = 1;
    GetExitCodeProcess(pi.hProcess, &code);
    if (waited != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 1);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    ASSERT_EQ(waited, WAIT_OBJECT_0) << "the drag did not end";
    EXPECT_EQ(code, 0u);
    ASSERT_TRUE(run.wait_settled());

    std::lock_guard lock(m);
    // The drop ends the hover in the frame that brings the path.
    const std::vector<std::string> want{"hover", "leave", "drop C:\\Trò chơi\\gray_finch.exe"};
    EXPECT_EQ(events, want);
}

// CPU time of this whole process (every thread, wine's own among them) over a span of wall time.
double process_cpu_share(std::chrono::seconds span, const std::function<void()>& during = {}) {
    auto cpu_now = [] {
        FILETIME created, exited, kernel, user;
        GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
        auto ticks = [](const FILETIME& f) { return (static_cast<std::uint64_t>(f.dwHighDateTime) << 32) | f.dwLowDateTime; };
        return static_cast<double>(ticks(kernel) + ticks(user)) / 1e7;  // seconds
    };
    const double cpu0 = cpu_now();
    const auto t0 = std::chrono::steady_clock::now();
    if (during) during();
    std::this_thread::sleep_until(t0 + span);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return (cpu_now() - cpu0) / wall;
}

void expect_idle(WindowOptions o, const char* what) {
    ShellRun run(std::move(o));
    run.start();
    ASSERT_TRUE(run.wait_settled()) << run.error();
    // The meter sees work: a busy half second shows as such.
    const double busy = process_cpu_share(1s, [] {
        const auto end = std::chrono::steady_clock::now() + 500ms;
        volatile unsigned spin = 0;
        while (std::chrono::steady_clock::now() < end) spin = spin + 1;
    });
    EXPECT_GT(busy, 0.05);  // a loaded machine may give the spin only part of a core
    const int before = run.frames();
    const double share = process_cpu_share(20s);
    std::printf("idle %s window: %.3f%% of a core over 20 s, %d frames drawn\n", what, share * 100.0, run.frames() - before);
    // Other tests' windows may move the focus meanwhile, which is input worth a frame or three; a
    // frame stream of its own (a timer, frames renewing themselves) would show as one after another.
    EXPECT_LT(run.frames() - before, 20);
    EXPECT_LT(share, 0.01);
    run.close();
    ASSERT_TRUE(run.wait_finished(5s));
}

// ---- quick input and settling ---------------------------------------------------------------

// A button at (20, 20), 100 x 40, in a window of the toolkit's own over the whole client area.
bool scene_button() {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::Begin("scene", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoMove);
    ImGui::SetCursorPos(ImVec2(20, 20));
    const bool clicked = ImGui::Button("OK", ImVec2(100, 40));
    ImGui::End();
    return clicked;
}

TEST(Win32WindowShellTest, APressAndItsReleaseInOneDrainClickAndAKeyTapIsSeen) {
    if (auto why = skip_reason(); !why.empty()) GTEST_SKIP() << why;
    ShellRun run(test_options(L"bấm nhanh", 40, 260));
    std::mutex m;
    std::condition_variable cv;
    bool hold = false, held = false;
    int clicks = 0, escapes = 0;
    run.on_frame_input = [&](WindowFrameInfo&) {
        std::unique_lock lock(m);
        if (hold) {
            // The test posts its messages while this frame runs: they all wait for one drain.
            held = true;
            cv.notify_all();
            cv.wait(lock, [&] { return !hold; });
        }
        if (scene_button()) ++clicks;
        if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) ++escapes;
    };
    run.start();
    ASSERT_TRUE(run.wait_settled()) << run.error();
    HWND h = run.window();
    ASSERT_NE(h, nullptr);
    for (int round = 1; round <= 2; ++round) {
        {
            std::lock_guard lock(m);
            hold = true;
            held = false;
        }
        run.with_waker([](WindowWaker& w) { w.wake(); });
        {
            std::unique_lock lock(m);
            ASSERT_TRUE(cv.wait_for(lock, 5s, [&] { return held; }));
        }
        PostMessageW(h, WM_MOUSEMOVE, 0, MAKELPARAM(60, 40));
        PostMessageW(h, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(60, 40));
        PostMessageW(h, WM_LBUTTONUP, 0, MAKELPARAM(60, 40));
        PostMessageW(h, WM_KEYDOWN, VK_ESCAPE, 1);
        PostMessageW(h, WM_KEYUP, VK_ESCAPE, 0xC0000001);
        const int before = run.frames();  // the held frame has not ended yet
        {
            std::lock_guard lock(m);
            hold = false;
        }
        cv.notify_all();
        ASSERT_TRUE(run.wait_frames_above(before + 1, 3s));
        ASSERT_TRUE(run.wait_settled());
        std::lock_guard lock(m);
        EXPECT_EQ(clicks, round) << "the quick click was lost";
        EXPECT_EQ(escapes, round) << "the key tap was lost";
    }
    run.close();
    ASSERT_TRUE(run.wait_finished(5s));
}

TEST(Win32WindowShellTest, APictureThatTakesFramesToSettleComesToRestAfterAWakeOrADeadline) {
    if (auto why = skip_reason(); !why.empty()) GTEST_SKIP() << why;
    ShellRun run(test_options(L"lắng", 360, 260));
    // Like a popup that sizes itself and is then centred: each frame builds on the last one's
    // layout, five frames in all.
    std::atomic<int> stage{0};
    std::atomic<int> shown{0};
    run.on_frame_input = [&](WindowFrameInfo&) {
        const int now = std::min(stage.load() + 1, 5);
        stage = now;
        shown = now;
        ImGui::GetBackgroundDrawList()->AddRectFilled(ImVec2(10, 10), ImVec2(10 + 40.0f * now, 50), IM_COL32(184, 154, 90, 255));
    };
    run.start();
    ASSERT_TRUE(run.wait_settled()) << run.error();
    EXPECT_EQ(shown.load(), 5);
    const std::function<void(WindowWaker&)> triggers[] = {
        [](WindowWaker& w) { w.wake(); },
        [](WindowWaker& w) { w.wake_after(100ms); },
    };
    for (const auto& trigger : triggers) {
        stage = 0;
        const int before = run.frames();
        run.with_waker(trigger);
        ASSERT_TRUE(run.wait_frames_above(before, 3s));
        ASSERT_TRUE(run.wait_settled());
        EXPECT_EQ(shown.load(), 5) << "the picture stopped before it settled";
        // It stops once it holds still: the five frames and the one that shows no change.
        EXPECT_LE(run.frames() - before, 7);
    }
    run.close();
    ASSERT_TRUE(run.wait_finished(5s));
}

TEST(Win32WindowShellTest, IdleMainWindowDrawsNothingAndUsesNoCpu) {
    if (auto why = skip_reason(); !why.empty()) GTEST_SKIP() << why;
    WindowOptions o = test_options(L"nghỉ chính", 700, 40);
    o.accept_file_drops = true;
    expect_idle(o, "main");
}

TEST(Win32WindowShellTest, IdleLayeredWindowDrawsNothingAndUsesNoCpu) {
    if (auto why = skip_reason(); !why.empty()) GTEST_SKIP() << why;
    WindowOptions o = test_options(L"nghỉ lớp", 700, 300);
    o.style.borderless = true;
    o.style.topmost = true;
    o.style.no_activate = true;
    expect_idle(o, "layered");
}

}  // namespace
}  // namespace qv::platform
#endif
