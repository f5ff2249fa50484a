// The window shell on Win32: one window of our own class, its message loop on the calling thread,
// input fed into the toolkit's IO, and pictures shown through a DIB section. A window with a frame
// (the main window) is drawn with BitBlt; a borderless helper window (the overlay, the frame
// editors) is a layered window updated with UpdateLayeredWindow from the premultiplied picture, so
// its own alpha and the whole-window opacity both show. Other threads wake the loop with
// PostMessage; between events and deadlines the loop sleeps in MsgWaitForMultipleObjectsEx.
#include "platform/window_shell.h"

#include <windows.h>

#include <ole2.h>
#include <shellapi.h>

#if __has_include(<imgui.h>)
#include <imgui.h>
#define QV_SHELL_HAS_TOOLKIT 1
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <bitset>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/frame_settle.h"
#include "platform/win32/win32_text.h"
#include "platform/win32/window_shell_input.h"
#include "util/unicode.h"

namespace qv::platform {

namespace win32 {

// ---- UTF-16 text input --------------------------------------------------------------------------

std::string Utf16TextInput::feed(unsigned int unit) {
    std::string out;
    auto append = [&out](char32_t c) { unicode::append_utf8(out, c); };
    unit &= 0xFFFF;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
        if (high_) append(0xFFFD);  // a high half that no low half followed
        high_ = static_cast<char16_t>(unit);
        return out;
    }
    if (unit >= 0xDC00 && unit <= 0xDFFF) {
        if (high_) {
            append(0x10000 + ((static_cast<char32_t>(high_) - 0xD800) << 10) + (unit - 0xDC00));
            high_ = 0;
        } else {
            append(0xFFFD);
        }
        return out;
    }
    if (high_) {
        append(0xFFFD);
        high_ = 0;
    }
    // Control characters reach the toolkit as keys (Enter, Tab, Backspace), not as text.
    if (unit >= 0x20 && unit != 0x7F) append(unit);
    return out;
}

int scaled_length(int logical, float scale) {
    const float s = scale > 0 ? scale : 1.0f;
    return std::max(1, static_cast<int>(std::lround(static_cast<double>(logical) * s)));
}

float dpi_scale(unsigned int dpi) { return dpi > 0 ? static_cast<float>(dpi) / 96.0f : 1.0f; }

unsigned int opacity_message() {
    static const UINT message = RegisterWindowMessageW(L"QuorvaleViTools.WindowOpacity");
    return message;
}

}  // namespace win32

namespace {

constexpr UINT kMsgWake = WM_APP + 0x51;      // a frame soon
constexpr UINT kMsgDeadline = WM_APP + 0x52;  // a deadline changed: the loop recomputes its wait
constexpr UINT kMsgClose = WM_APP + 0x53;     // end the loop
constexpr UINT_PTR kModalTimer = 1;           // frames while the system runs a move or size loop
const wchar_t kClassName[] = L"QuorvaleViToolsWindow";

// ---- system entry points that older systems lack -----------------------------------------------

struct DpiFunctions {
    UINT(WINAPI* get_dpi_for_window)(HWND) = nullptr;
    BOOL(WINAPI* adjust_for_dpi)(LPRECT, DWORD, BOOL, DWORD, UINT) = nullptr;
    UINT(WINAPI* get_dpi_for_system)() = nullptr;
    BOOL(WINAPI* set_awareness_context)(HANDLE) = nullptr;
};

const DpiFunctions& dpi_functions() {
    static const DpiFunctions f = [] {
        DpiFunctions d;
        HMODULE user32 = GetModuleHandleW(L"user32.dll");
        if (!user32) return d;
        d.get_dpi_for_window = reinterpret_cast<UINT(WINAPI*)(HWND)>(
            reinterpret_cast<void*>(GetProcAddress(user32, "GetDpiForWindow")));
        d.adjust_for_dpi = reinterpret_cast<BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT)>(
            reinterpret_cast<void*>(GetProcAddress(user32, "AdjustWindowRectExForDpi")));
        d.get_dpi_for_system = reinterpret_cast<UINT(WINAPI*)()>(
            reinterpret_cast<void*>(GetProcAddress(user32, "GetDpiForSystem")));
        d.set_awareness_context = reinterpret_cast<BOOL(WINAPI*)(HANDLE)>(
            reinterpret_cast<void*>(GetProcAddress(user32, "SetProcessDpiAwarenessContext")));
        return d;
    }();
    return f;
}

// Per-monitor awareness: the window works in the monitor's own pixels and is told when it moves
// to a monitor of another scale. Process-wide, so it is set once, before the first window.
void make_process_dpi_aware() {
    static std::once_flag once;
    std::call_once(once, [] {
        const auto& f = dpi_functions();
        const HANDLE per_monitor_v2 = reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-4));
        if (f.set_awareness_context && f.set_awareness_context(per_monitor_v2)) return;
        SetProcessDPIAware();
    });
}

unsigned int system_dpi() {
    const auto& f = dpi_functions();
    if (f.get_dpi_for_system) return f.get_dpi_for_system();
    HDC dc = GetDC(nullptr);
    const int dpi = dc ? GetDeviceCaps(dc, LOGPIXELSX) : 96;
    if (dc) ReleaseDC(nullptr, dc);
    return dpi > 0 ? static_cast<unsigned int>(dpi) : 96;
}

unsigned int window_dpi(HWND h) {
    const auto& f = dpi_functions();
    if (f.get_dpi_for_window) {
        const UINT dpi = f.get_dpi_for_window(h);
        if (dpi > 0) return dpi;
    }
    return system_dpi();
}

RECT outer_rect_for_client(const RECT& client, DWORD style, DWORD ex_style, unsigned int dpi) {
    RECT r = client;
    const auto& f = dpi_functions();
    if (!(f.adjust_for_dpi && f.adjust_for_dpi(&r, style, FALSE, ex_style, dpi)))
        AdjustWindowRectEx(&r, style, FALSE, ex_style);
    return r;
}

// ---- owners -------------------------------------------------------------------------------------

// A 32-bit top-down DIB section with its memory DC; pixels are BGRA.
class Dib {
public:
    Dib() = default;
    ~Dib() { reset(); }
    Dib(const Dib&) = delete;
    Dib& operator=(const Dib&) = delete;

    // Sizes the bitmap; the old contents are lost when the size changes.
    bool ensure(int width, int height) {
        if (bitmap_ && width == width_ && height == height_) return true;
        reset();
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        info.bmiHeader.biWidth = width;
        info.bmiHeader.biHeight = -height;  // rows top-down, as the picture's
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        dc_ = CreateCompatibleDC(nullptr);
        if (!dc_) return false;
        void* bits = nullptr;
        bitmap_ = CreateDIBSection(dc_, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        if (!bitmap_ || !bits) {
            reset();
            return false;
        }
        old_ = SelectObject(dc_, bitmap_);
        bits_ = static_cast<std::uint8_t*>(bits);
        width_ = width;
        height_ = height;
        return true;
    }
    // Copies a premultiplied RGBA picture in as premultiplied BGRA, cut to the bitmap and with the
    // rest transparent black.
    void fill(const PresentBuffer& p) {
        GdiFlush();  // GDI may still be reading the bits
        const int w = std::min(width_, p.width), h = std::min(height_, p.height);
        for (int y = 0; y < height_; ++y) {
            std::uint8_t* out = bits_ + static_cast<std::size_t>(y) * width_ * 4;
            int x = 0;
            if (y < h) {
                const std::uint8_t* in = p.rgba + static_cast<std::size_t>(y) * p.width * 4;
                for (; x < w; ++x, in += 4, out += 4) {
                    out[0] = in[2];
                    out[1] = in[1];
                    out[2] = in[0];
                    out[3] = in[3];
                }
            }
            std::memset(out, 0, static_cast<std::size_t>(width_ - x) * 4);
        }
    }
    void reset() {
        if (dc_ && old_) SelectObject(dc_, old_);
        if (bitmap_) DeleteObject(bitmap_);
        if (dc_) DeleteDC(dc_);
        dc_ = nullptr;
        bitmap_ = nullptr;
        old_ = nullptr;
        bits_ = nullptr;
        width_ = height_ = 0;
    }
    // Makes every pixel outside the rectangles transparent (rectangles in bitmap pixels).
    void keep_only(const std::vector<RECT>& rects) {
        GdiFlush();
        std::vector<std::uint8_t> keep(static_cast<std::size_t>(width_) * height_, 0);
        for (const RECT& r : rects) {
            const int x0 = std::clamp<int>(r.left, 0, width_), x1 = std::clamp<int>(r.right, 0, width_);
            const int y0 = std::clamp<int>(r.top, 0, height_), y1 = std::clamp<int>(r.bottom, 0, height_);
            for (int y = y0; y < y1; ++y) std::memset(&keep[static_cast<std::size_t>(y) * width_ + x0], 1, x1 > x0 ? x1 - x0 : 0);
        }
        for (std::size_t i = 0; i < keep.size(); ++i)
            if (!keep[i]) std::memset(bits_ + i * 4, 0, 4);
    }
    HDC dc() const { return dc_; }
    int width() const { return width_; }
    int height() const { return height_; }
    explicit operator bool() const { return bitmap_ != nullptr; }

private:
    HDC dc_ = nullptr;
    HBITMAP bitmap_ = nullptr;
    HGDIOBJ old_ = nullptr;
    std::uint8_t* bits_ = nullptr;
    int width_ = 0;
    int height_ = 0;
};

// An icon made from straight-alpha RGBA pixels; destroyed with the owner.
HICON make_icon(const WindowIcon& icon) {
    if (icon.width <= 0 || icon.height <= 0 ||
        icon.rgba.size() < static_cast<std::size_t>(icon.width) * icon.height * 4)
        return nullptr;
    BITMAPV5HEADER header{};
    header.bV5Size = sizeof header;
    header.bV5Width = icon.width;
    header.bV5Height = -icon.height;
    header.bV5Planes = 1;
    header.bV5BitCount = 32;
    header.bV5Compression = BI_BITFIELDS;
    header.bV5RedMask = 0x00FF0000;
    header.bV5GreenMask = 0x0000FF00;
    header.bV5BlueMask = 0x000000FF;
    header.bV5AlphaMask = 0xFF000000;
    HDC screen = GetDC(nullptr);
    void* bits = nullptr;
    HBITMAP colour = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS, &bits, nullptr, 0);
    if (screen) ReleaseDC(nullptr, screen);
    if (!colour || !bits) {
        if (colour) DeleteObject(colour);
        return nullptr;
    }
    auto* out = static_cast<std::uint8_t*>(bits);
    for (std::size_t i = 0; i < static_cast<std::size_t>(icon.width) * icon.height; ++i) {
        out[i * 4 + 0] = icon.rgba[i * 4 + 2];
        out[i * 4 + 1] = icon.rgba[i * 4 + 1];
        out[i * 4 + 2] = icon.rgba[i * 4 + 0];
        out[i * 4 + 3] = icon.rgba[i * 4 + 3];
    }
    HBITMAP mask = CreateBitmap(icon.width, icon.height, 1, 1, nullptr);
    ICONINFO info{};
    info.fIcon = TRUE;
    info.hbmColor = colour;
    info.hbmMask = mask;
    HICON result = mask ? CreateIconIndirect(&info) : nullptr;
    DeleteObject(colour);
    if (mask) DeleteObject(mask);
    return result;
}

// ---- the waker ----------------------------------------------------------------------------------

class Win32Waker : public WindowWaker {
public:
    Win32Waker(HWND window, DWORD ui_thread) : window_(window), ui_thread_(ui_thread) {}
    void wake() override {
        // One wake message in the queue at a time: a burst of requests costs one frame.
        if (wake_pending_.exchange(true)) return;
        post(kMsgWake);
    }
    void wake_after(std::chrono::milliseconds delay) override {
        const auto at = std::chrono::steady_clock::now() + delay;
        {
            std::lock_guard lock(deadline_mutex_);
            if (deadline_ && *deadline_ <= at) return;
            deadline_ = at;
        }
        // The loop reads the deadline after every frame; another thread has to shorten its wait.
        if (GetCurrentThreadId() != ui_thread_) post(kMsgDeadline);
    }
    void close() override { post(kMsgClose); }

    void detach() {
        std::lock_guard lock(post_mutex_);
        window_ = nullptr;
    }
    // Called by the loop when it takes the wake message.
    void wake_taken() { wake_pending_.store(false); }
    // Milliseconds until the earliest pending deadline (-1: none, 0: passed); nothing is taken.
    int wait_ms() {
        std::lock_guard lock(deadline_mutex_);
        if (!deadline_) return -1;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline_ - std::chrono::steady_clock::now()).count();
        return static_cast<int>(std::clamp<long long>(left, 0, 0x7FFFFFF0));
    }
    // Whether the earliest deadline has passed; a passed one is taken.
    bool take_due() {
        std::lock_guard lock(deadline_mutex_);
        if (!deadline_ || *deadline_ > std::chrono::steady_clock::now()) return false;
        deadline_.reset();
        return true;
    }

private:
    void post(UINT message) {
        std::lock_guard lock(post_mutex_);
        if (window_) PostMessageW(window_, message, 0, 0);
    }
    std::mutex post_mutex_;
    HWND window_;
    DWORD ui_thread_;
    std::atomic<bool> wake_pending_{false};
    std::mutex deadline_mutex_;
    std::optional<std::chrono::steady_clock::time_point> deadline_;
};

// ---- the window's state -------------------------------------------------------------------------

struct Shell;

// Files dragged over the window by an OLE drag source: hovering while they are over it, the paths
// when they are dropped.
class DropTarget : public IDropTarget {
public:
    explicit DropTarget(Shell& shell) : shell_(shell) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDropTarget)) {
            *out = static_cast<IDropTarget*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs_; }  // owned by the shell, not by COM
    HRESULT STDMETHODCALLTYPE DragEnter(IDataObject* data, DWORD, POINTL, DWORD* effect) override;
    HRESULT STDMETHODCALLTYPE DragOver(DWORD, POINTL, DWORD* effect) override;
    HRESULT STDMETHODCALLTYPE DragLeave() override;
    HRESULT STDMETHODCALLTYPE Drop(IDataObject* data, DWORD, POINTL, DWORD* effect) override;

private:
    Shell& shell_;
    std::atomic<ULONG> refs_{1};
    bool files_ = false;  // the data being dragged carries file paths
};

struct Shell {
    const WindowOptions* options = nullptr;
    const WindowCallbacks* callbacks = nullptr;
    HWND window = nullptr;
    bool layered = false;  // drawn with UpdateLayeredWindow
    std::shared_ptr<Win32Waker> waker;
    float scale = 1.0f;
    SIZE client_size{0, 0};  // as the last WM_SIZE gave it
    bool closed = false;
    bool dirty = true;     // input or a request arrived since the last frame
    bool in_frame = false;  // on_frame is running (a nested loop may dispatch to us meanwhile)
    bool in_modal = false;  // the system's move or size loop runs
    FrameSettle settle;
    bool settle_now = true;  // the last frame asked for a settle frame at once
    // A press and its release in one drain: the toolkit reads the state once a frame, so the
    // release is held back until a frame has seen the press.
    std::array<bool, 5> mouse_fresh{};    // went down since the last frame
    std::array<bool, 5> mouse_release{};  // released since, after a fresh press
    std::bitset<512> key_fresh;
    std::bitset<512> key_release;
    WindowFrameInfo frame;
    Dib dib;
    bool have_picture = false;
    std::uint8_t layered_alpha = 255;
    bool mouse_tracked = false;
    win32::Utf16TextInput text;
    LONGLONG last_counter = 0;
    LONGLONG counter_frequency = 1;
#ifdef QV_SHELL_HAS_TOOLKIT
    ImGuiMouseCursor cursor = ImGuiMouseCursor_Arrow;
#endif
    std::unique_ptr<DropTarget> drop_target;
};

void add_dropped_paths(Shell& shell, HDROP drop) {
    const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    for (UINT i = 0; i < count; ++i) {
        const UINT length = DragQueryFileW(drop, i, nullptr, 0);
        if (length == 0) continue;
        std::wstring path(static_cast<std::size_t>(length) + 1, L'\0');
        const UINT got = DragQueryFileW(drop, i, path.data(), length + 1);
        path.resize(got);
        if (!path.empty()) shell.frame.dropped_files.push_back(win32::narrow(path));
    }
}

bool carries_files(IDataObject* data) {
    FORMATETC format{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    return data && data->QueryGetData(&format) == S_OK;
}

HRESULT DropTarget::DragEnter(IDataObject* data, DWORD, POINTL, DWORD* effect) {
    files_ = carries_files(data);
    if (effect) *effect = files_ ? DROPEFFECT_COPY : DROPEFFECT_NONE;
    if (files_) {
        shell_.frame.files_hovering = true;
        shell_.dirty = true;
    }
    return S_OK;
}

HRESULT DropTarget::DragOver(DWORD, POINTL, DWORD* effect) {
    if (effect) *effect = files_ ? DROPEFFECT_COPY : DROPEFFECT_NONE;
    return S_OK;
}

HRESULT DropTarget::DragLeave() {
    if (shell_.frame.files_hovering) shell_.dirty = true;
    shell_.frame.files_hovering = false;
    files_ = false;
    return S_OK;
}

HRESULT DropTarget::Drop(IDataObject* data, DWORD, POINTL, DWORD* effect) {
    shell_.frame.files_hovering = false;
    shell_.dirty = true;
    if (effect) *effect = DROPEFFECT_NONE;
    FORMATETC format{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    STGMEDIUM medium{};
    if (data && data->GetData(&format, &medium) == S_OK) {
        if (HDROP drop = static_cast<HDROP>(GlobalLock(medium.hGlobal))) {
            add_dropped_paths(shell_, drop);
            GlobalUnlock(medium.hGlobal);
            if (effect) *effect = DROPEFFECT_COPY;
        }
        ReleaseStgMedium(&medium);
    }
    files_ = false;
    return S_OK;
}

// ---- presenting ---------------------------------------------------------------------------------

RECT client_of(HWND h) {
    RECT r{};
    GetClientRect(h, &r);
    return r;
}

void blit_main(Shell& shell, HDC dc) {
    const RECT c = client_of(shell.window);
    const int cw = c.right - c.left, ch = c.bottom - c.top;
    if (shell.have_picture && shell.dib) {
        BitBlt(dc, 0, 0, std::min(cw, shell.dib.width()), std::min(ch, shell.dib.height()), shell.dib.dc(), 0, 0, SRCCOPY);
        // Beyond the picture (while a resize outruns the frames) the window is black.
        if (cw > shell.dib.width()) PatBlt(dc, shell.dib.width(), 0, cw - shell.dib.width(), ch, BLACKNESS);
        if (ch > shell.dib.height()) PatBlt(dc, 0, shell.dib.height(), std::min(cw, shell.dib.width()), ch - shell.dib.height(), BLACKNESS);
    } else {
        PatBlt(dc, 0, 0, cw, ch, BLACKNESS);
    }
}

// UpdateLayeredWindow refuses a window whose layered attributes were set (a whole-window opacity
// given through SetLayeredWindowAttributes). That opacity is taken over into the blend, and the
// window's layered mode is reset so the per-pixel update works again.
void take_over_layered_attributes(Shell& shell) {
    COLORREF key = 0;
    BYTE alpha = 255;
    DWORD flags = 0;
    if (!GetLayeredWindowAttributes(shell.window, &key, &alpha, &flags)) return;
    shell.layered_alpha = (flags & LWA_ALPHA) ? alpha : 255;
    const LONG_PTR ex = GetWindowLongPtrW(shell.window, GWL_EXSTYLE);
    SetWindowLongPtrW(shell.window, GWL_EXSTYLE, ex & ~static_cast<LONG_PTR>(WS_EX_LAYERED));
    SetWindowLongPtrW(shell.window, GWL_EXSTYLE, ex | WS_EX_LAYERED);
}

void update_layered(Shell& shell) {
    if (!shell.have_picture || !shell.dib) return;
    // UpdateLayeredWindow sizes the window to the surface: a surface from before a resize (by the
    // system or another program) would undo it. The next frame brings one of the new size.
    const RECT c = client_of(shell.window);
    if (c.right - c.left != shell.dib.width() || c.bottom - c.top != shell.dib.height()) {
        shell.dirty = true;
        return;
    }
    take_over_layered_attributes(shell);
    SIZE size{shell.dib.width(), shell.dib.height()};
    POINT source{0, 0};
    BLENDFUNCTION blend{AC_SRC_OVER, 0, shell.layered_alpha, AC_SRC_ALPHA};
    UpdateLayeredWindow(shell.window, nullptr, nullptr, &size, shell.dib.dc(), &source, 0, &blend, ULW_ALPHA);
}

// The rectangles of the window's region (window coordinates), when it has one.
std::optional<std::vector<RECT>> window_region(HWND h) {
    HRGN region = CreateRectRgn(0, 0, 0, 0);
    if (!region) return std::nullopt;
    std::optional<std::vector<RECT>> rects;
    const int kind = GetWindowRgn(h, region);
    if (kind == SIMPLEREGION || kind == COMPLEXREGION || kind == NULLREGION) {
        const DWORD size = GetRegionData(region, 0, nullptr);
        std::vector<std::uint8_t> buf(size);
        auto* data = reinterpret_cast<RGNDATA*>(buf.data());
        if (size >= sizeof(RGNDATAHEADER) && GetRegionData(region, size, data) == size) {
            const RECT* r = reinterpret_cast<const RECT*>(data->Buffer);
            rects.emplace(r, r + data->rdh.nCount);
        }
    }
    DeleteObject(region);
    return rects;
}

void present(Shell& shell, const PresentBuffer& picture) {
    const RECT c = client_of(shell.window);
    // A layered window is as large as the surface it is given, so the surface follows the window;
    // the main window's follows the picture.
    const int w = shell.layered ? std::max<int>(1, c.right - c.left) : picture.width;
    const int h = shell.layered ? std::max<int>(1, c.bottom - c.top) : picture.height;
    if (!shell.dib.ensure(w, h)) return;
    shell.dib.fill(picture);
    shell.have_picture = true;
    // A layered window shows its surface's alpha; a region cut by the window-style facility (the
    // frame editor's see-through inside) becomes transparent pixels, which the pointer passes too.
    if (shell.layered)
        if (auto rects = window_region(shell.window)) shell.dib.keep_only(*rects);
    if (shell.layered) {
        update_layered(shell);
    } else if (HDC dc = GetDC(shell.window)) {
        blit_main(shell, dc);
        ReleaseDC(shell.window, dc);
        ValidateRect(shell.window, nullptr);
    }
}

// ---- frames -------------------------------------------------------------------------------------

#ifdef QV_SHELL_HAS_TOOLKIT
void set_cursor_shape(ImGuiMouseCursor cursor) {
    if (cursor == ImGuiMouseCursor_None) {
        SetCursor(nullptr);
        return;
    }
    const wchar_t* id = IDC_ARROW;
    switch (cursor) {
        case ImGuiMouseCursor_TextInput: id = IDC_IBEAM; break;
        case ImGuiMouseCursor_ResizeAll: id = IDC_SIZEALL; break;
        case ImGuiMouseCursor_ResizeEW: id = IDC_SIZEWE; break;
        case ImGuiMouseCursor_ResizeNS: id = IDC_SIZENS; break;
        case ImGuiMouseCursor_ResizeNESW: id = IDC_SIZENESW; break;
        case ImGuiMouseCursor_ResizeNWSE: id = IDC_SIZENWSE; break;
        case ImGuiMouseCursor_Hand: id = IDC_HAND; break;
        case ImGuiMouseCursor_NotAllowed: id = IDC_NO; break;
        default: break;
    }
    SetCursor(LoadCursorW(nullptr, id));  // shared system cursors: never destroyed
}

bool pointer_in_client(HWND h) {
    POINT p{};
    if (!GetCursorPos(&p) || WindowFromPoint(p) != h) return false;
    ScreenToClient(h, &p);
    const RECT c = client_of(h);
    return PtInRect(&c, p) != 0;
}
#endif

#ifdef QV_SHELL_HAS_TOOLKIT
bool any_mouse_down(const ImGuiIO& io);

// After a frame: the presses it saw are no longer fresh, and the releases held back for them
// reach the toolkit now, with one more frame to see them.
void release_held_input(Shell& shell) {
    ImGuiIO& io = ImGui::GetIO();
    bool released = false;
    for (std::size_t b = 0; b < shell.mouse_fresh.size(); ++b) {
        if (shell.mouse_release[b]) {
            io.MouseDown[b] = false;
            released = true;
        }
        shell.mouse_fresh[b] = shell.mouse_release[b] = false;
    }
    if (released && !any_mouse_down(io) && GetCapture() == shell.window) ReleaseCapture();
    if (shell.key_release.any()) {
        for (std::size_t k = 0; k < shell.key_release.size(); ++k)
            if (shell.key_release[k]) io.KeysDown[k] = false;
        released = true;
    }
    shell.key_fresh.reset();
    shell.key_release.reset();
    if (released) shell.dirty = true;
}
#endif

void run_frame(Shell& shell) {
    shell.in_frame = true;
    shell.dirty = false;
    const RECT c = client_of(shell.window);
    shell.frame.pixels_per_point = shell.scale;
    shell.frame.width = std::max(1, static_cast<int>(std::lround((c.right - c.left) / shell.scale)));
    shell.frame.height = std::max(1, static_cast<int>(std::lround((c.bottom - c.top) / shell.scale)));
#ifdef QV_SHELL_HAS_TOOLKIT
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(static_cast<float>(shell.frame.width), static_cast<float>(shell.frame.height));
    io.DisplayFramebufferScale = ImVec2(shell.scale, shell.scale);
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    const double dt = static_cast<double>(now.QuadPart - shell.last_counter) / static_cast<double>(shell.counter_frequency);
    io.DeltaTime = static_cast<float>(std::clamp(dt, 1e-5, 1.0));
    shell.last_counter = now.QuadPart;
    io.KeyCtrl = (GetKeyState(VK_CONTROL) & 0x8000) != 0;
    io.KeyShift = (GetKeyState(VK_SHIFT) & 0x8000) != 0;
    io.KeyAlt = (GetKeyState(VK_MENU) & 0x8000) != 0;
    io.KeySuper = ((GetKeyState(VK_LWIN) | GetKeyState(VK_RWIN)) & 0x8000) != 0;
#endif
    std::optional<PresentBuffer> picture;
    if (shell.callbacks->on_frame) picture = shell.callbacks->on_frame(shell.frame);
    shell.frame.dropped_files.clear();
    if (picture && picture->rgba && picture->width > 0 && picture->height > 0) present(shell, *picture);
#ifdef QV_SHELL_HAS_TOOLKIT
    const ImGuiMouseCursor wanted = io.MouseDrawCursor ? ImGuiMouseCursor_None : ImGui::GetMouseCursor();
    if (wanted != shell.cursor) {
        shell.cursor = wanted;
        if (pointer_in_client(shell.window)) set_cursor_shape(wanted);
    }
    release_held_input(shell);
#endif
    shell.in_frame = false;
}

// Draws a frame when one is due: input or a wake since the last one, a deadline that has passed,
// or a settle frame while the picture still moves.
void frame_if_due(Shell& shell) {
    if (shell.closed || shell.in_frame) return;
    const bool due = shell.waker->take_due();
    const bool asked = shell.dirty;
    if (!asked && !due && !shell.settle_now) return;
    if (asked || due) shell.settle.started_by_event();
    run_frame(shell);
    if (shell.closed) return;
#ifdef QV_SHELL_HAS_TOOLKIT
    if (auto caret = toolkit_caret_deadline()) shell.waker->wake_after(*caret);
    if (toolkit_layout_pending()) shell.settle.force_next();
#endif
    const int left = shell.waker->wait_ms();
    shell.settle_now = shell.settle.after_frame(
        toolkit_frame_fingerprint(), left < 0 ? std::nullopt : std::optional<std::chrono::milliseconds>(left));
}

// ---- input --------------------------------------------------------------------------------------

#ifdef QV_SHELL_HAS_TOOLKIT
void set_key_map(ImGuiIO& io) {
    io.KeyMap[ImGuiKey_Tab] = VK_TAB;
    io.KeyMap[ImGuiKey_LeftArrow] = VK_LEFT;
    io.KeyMap[ImGuiKey_RightArrow] = VK_RIGHT;
    io.KeyMap[ImGuiKey_UpArrow] = VK_UP;
    io.KeyMap[ImGuiKey_DownArrow] = VK_DOWN;
    io.KeyMap[ImGuiKey_PageUp] = VK_PRIOR;
    io.KeyMap[ImGuiKey_PageDown] = VK_NEXT;
    io.KeyMap[ImGuiKey_Home] = VK_HOME;
    io.KeyMap[ImGuiKey_End] = VK_END;
    io.KeyMap[ImGuiKey_Insert] = VK_INSERT;
    io.KeyMap[ImGuiKey_Delete] = VK_DELETE;
    io.KeyMap[ImGuiKey_Backspace] = VK_BACK;
    io.KeyMap[ImGuiKey_Space] = VK_SPACE;
    io.KeyMap[ImGuiKey_Enter] = VK_RETURN;
    io.KeyMap[ImGuiKey_Escape] = VK_ESCAPE;
    io.KeyMap[ImGuiKey_KeyPadEnter] = VK_RETURN;
    io.KeyMap[ImGuiKey_A] = 'A';
    io.KeyMap[ImGuiKey_C] = 'C';
    io.KeyMap[ImGuiKey_V] = 'V';
    io.KeyMap[ImGuiKey_X] = 'X';
    io.KeyMap[ImGuiKey_Y] = 'Y';
    io.KeyMap[ImGuiKey_Z] = 'Z';
}

int mouse_button_of(UINT msg, WPARAM wparam) {
    switch (msg) {
        case WM_LBUTTONDOWN: case WM_LBUTTONDBLCLK: case WM_LBUTTONUP: return 0;
        case WM_RBUTTONDOWN: case WM_RBUTTONDBLCLK: case WM_RBUTTONUP: return 1;
        case WM_MBUTTONDOWN: case WM_MBUTTONDBLCLK: case WM_MBUTTONUP: return 2;
        default: return GET_XBUTTON_WPARAM(wparam) == XBUTTON1 ? 3 : 4;
    }
}

bool any_mouse_down(const ImGuiIO& io) {
    for (bool down : io.MouseDown)
        if (down) return true;
    return false;
}

// Feeds one input message into the toolkit; true when it was one.
bool feed_input(Shell& shell, UINT msg, WPARAM wparam, LPARAM lparam) {
    ImGuiIO& io = ImGui::GetIO();
    const float s = shell.scale > 0 ? shell.scale : 1.0f;
    switch (msg) {
        case WM_MOUSEMOVE: {
            if (!shell.mouse_tracked) {
                TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, shell.window, 0};
                shell.mouse_tracked = TrackMouseEvent(&track) != 0;
            }
            const POINTS p = MAKEPOINTS(lparam);
            io.MousePos = ImVec2(p.x / s, p.y / s);
            return true;
        }
        case WM_MOUSELEAVE:
            shell.mouse_tracked = false;
            io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
            return true;
        case WM_LBUTTONDOWN: case WM_LBUTTONDBLCLK:
        case WM_RBUTTONDOWN: case WM_RBUTTONDBLCLK:
        case WM_MBUTTONDOWN: case WM_MBUTTONDBLCLK:
        case WM_XBUTTONDOWN: case WM_XBUTTONDBLCLK: {
            // Held buttons keep the pointer's moves coming while it leaves the window.
            if (!any_mouse_down(io) && GetCapture() == nullptr) SetCapture(shell.window);
            const POINTS p = MAKEPOINTS(lparam);
            io.MousePos = ImVec2(p.x / s, p.y / s);
            const int b = mouse_button_of(msg, wparam);
            io.MouseDown[b] = true;
            shell.mouse_fresh[b] = true;
            shell.mouse_release[b] = false;
            return true;
        }
        case WM_LBUTTONUP: case WM_RBUTTONUP: case WM_MBUTTONUP: case WM_XBUTTONUP: {
            const int b = mouse_button_of(msg, wparam);
            if (shell.mouse_fresh[b]) {
                shell.mouse_release[b] = true;  // after the frame that sees the press
                return true;
            }
            io.MouseDown[b] = false;
            if (!any_mouse_down(io) && GetCapture() == shell.window) ReleaseCapture();
            return true;
        }
        case WM_MOUSEWHEEL:
            io.MouseWheel += static_cast<float>(GET_WHEEL_DELTA_WPARAM(wparam)) / WHEEL_DELTA;
            return true;
        case WM_MOUSEHWHEEL:
            io.MouseWheelH += static_cast<float>(GET_WHEEL_DELTA_WPARAM(wparam)) / WHEEL_DELTA;
            return true;
        case WM_KEYDOWN: case WM_KEYUP: case WM_SYSKEYDOWN: case WM_SYSKEYUP: {
            const bool down = msg == WM_KEYDOWN || msg == WM_SYSKEYDOWN;
            if (wparam < 512) {
                if (down) {
                    io.KeysDown[wparam] = true;
                    shell.key_fresh[wparam] = true;
                    shell.key_release[wparam] = false;
                } else if (shell.key_fresh[wparam]) {
                    shell.key_release[wparam] = true;  // after the frame that sees the press
                } else {
                    io.KeysDown[wparam] = false;
                }
            }
            if (wparam == VK_CONTROL) io.KeyCtrl = down;
            if (wparam == VK_SHIFT) io.KeyShift = down;
            if (wparam == VK_MENU) io.KeyAlt = down;
            return true;
        }
        case WM_CHAR: {
            const std::string utf8 = shell.text.feed(static_cast<unsigned int>(wparam));
            if (!utf8.empty()) io.AddInputCharactersUTF8(utf8.c_str());
            return true;
        }
        case WM_SETFOCUS:
        case WM_KILLFOCUS:
            io.AddFocusEvent(msg == WM_SETFOCUS);
            return true;
        default:
            return false;
    }
}
#endif

// ---- the window procedure -----------------------------------------------------------------------

LRESULT CALLBACK window_proc(HWND h, UINT msg, WPARAM wparam, LPARAM lparam) {
    if (msg == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
        auto* shell = static_cast<Shell*>(create->lpCreateParams);
        shell->window = h;
        SetWindowLongPtrW(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(shell));
        return DefWindowProcW(h, msg, wparam, lparam);
    }
    auto* shell = reinterpret_cast<Shell*>(GetWindowLongPtrW(h, GWLP_USERDATA));
    // No state yet, or the display probe's window, which runs no loop.
    if (!shell || !shell->options) return DefWindowProcW(h, msg, wparam, lparam);

#ifdef QV_SHELL_HAS_TOOLKIT
    // Input that a nested loop (a native dialog inside a frame) dispatches is not fed: the
    // toolkit's IO must not change under a running frame.
    if (!shell->in_frame && ImGui::GetCurrentContext() && feed_input(*shell, msg, wparam, lparam)) {
        shell->dirty = true;
        if (shell->in_modal) frame_if_due(*shell);
        if (msg == WM_SETFOCUS || msg == WM_KILLFOCUS) return 0;
        if (msg >= WM_MOUSEFIRST && msg <= WM_MOUSELAST && msg != WM_MOUSEMOVE) return 0;
        if (msg == WM_CHAR || msg == WM_KEYDOWN || msg == WM_KEYUP) return 0;
        return DefWindowProcW(h, msg, wparam, lparam);
    }
#endif

    if (msg == win32::opacity_message() && msg != 0) {
        // Our per-pixel window takes a whole-window opacity into its blend; setting layered
        // attributes instead would turn its layered mode off and on while it is shown.
        if (!shell->layered) return 0;
        shell->layered_alpha = static_cast<std::uint8_t>(wparam & 0xFF);
        if (!shell->in_frame) update_layered(*shell);
        return 1;
    }
    switch (msg) {
        case kMsgWake:
            shell->waker->wake_taken();
            shell->dirty = true;
            if (shell->in_modal) frame_if_due(*shell);
            return 0;
        case kMsgDeadline:
            return 0;
        case kMsgClose:
            shell->closed = true;
            return 0;
        case WM_CLOSE:
            // The program may hold the close back (an install still copying); it then closes
            // the window itself through the waker.
            if (!shell->callbacks->on_close_request || shell->callbacks->on_close_request()) shell->closed = true;
            return 0;
        case WM_DROPFILES: {
            HDROP drop = reinterpret_cast<HDROP>(wparam);
            add_dropped_paths(*shell, drop);
            DragFinish(drop);
            shell->frame.files_hovering = false;
            shell->dirty = true;
            if (shell->in_modal) frame_if_due(*shell);
            return 0;
        }
        case WM_ERASEBKGND:
            return 1;  // the picture covers the whole client area
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(h, &ps);
            if (dc && !shell->layered) blit_main(*shell, dc);
            EndPaint(h, &ps);
            // A layered window shows what UpdateLayeredWindow gave it; it is asked again only when
            // its opacity was changed behind the shell's back.
            if (shell->layered) update_layered(*shell);
            return 0;
        }
        case WM_SIZE: {
            // Sent on every position or stacking change too; only a new size needs a frame.
            const SIZE now{LOWORD(lparam), HIWORD(lparam)};
            if (now.cx == shell->client_size.cx && now.cy == shell->client_size.cy) return 0;
            shell->client_size = now;
            shell->dirty = true;
            if (shell->in_modal) frame_if_due(*shell);
            return 0;
        }
        case WM_GETMINMAXINFO: {
            auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
            const WindowOptions& o = *shell->options;
            if (o.min_width > 0 || o.min_height > 0) {
                RECT client{0, 0, win32::scaled_length(std::max(o.min_width, 1), shell->scale),
                            win32::scaled_length(std::max(o.min_height, 1), shell->scale)};
                const RECT outer = outer_rect_for_client(client, static_cast<DWORD>(GetWindowLongPtrW(h, GWL_STYLE)),
                                                         static_cast<DWORD>(GetWindowLongPtrW(h, GWL_EXSTYLE)),
                                                         window_dpi(h));
                if (o.min_width > 0) info->ptMinTrackSize.x = outer.right - outer.left;
                if (o.min_height > 0) info->ptMinTrackSize.y = outer.bottom - outer.top;
            }
            return 0;
        }
        case WM_DPICHANGED: {
            shell->scale = win32::dpi_scale(HIWORD(wparam));
            const RECT* suggested = reinterpret_cast<const RECT*>(lparam);
            SetWindowPos(h, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                         suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
            shell->dirty = true;
            return 0;
        }
        case WM_SETCURSOR:
#ifdef QV_SHELL_HAS_TOOLKIT
            if (LOWORD(lparam) == HTCLIENT) {
                set_cursor_shape(shell->cursor);
                return TRUE;
            }
#endif
            break;
        case WM_ENTERSIZEMOVE:
            shell->in_modal = true;
            SetTimer(h, kModalTimer, 15, nullptr);
            return 0;
        case WM_EXITSIZEMOVE:
            shell->in_modal = false;
            KillTimer(h, kModalTimer);
            shell->dirty = true;
            return 0;
        case WM_TIMER:
            if (wparam == kModalTimer) {
                frame_if_due(*shell);
                return 0;
            }
            break;
        case WM_CAPTURECHANGED:
#ifdef QV_SHELL_HAS_TOOLKIT
            // The system's move loop takes the capture: the press it took never gets its release.
            if (reinterpret_cast<HWND>(lparam) != h && ImGui::GetCurrentContext() && !shell->in_frame) {
                ImGuiIO& io = ImGui::GetIO();
                if (!(GetAsyncKeyState(VK_LBUTTON) & 0x8000)) io.MouseDown[0] = false;
            }
#endif
            return 0;
        default:
            break;
    }
    return DefWindowProcW(h, msg, wparam, lparam);
}

Status register_class() {
    static std::once_flag once;
    static Status registered;
    std::call_once(once, [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.style = CS_HREDRAW | CS_VREDRAW;
        wc.lpfnWndProc = window_proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        wc.lpszClassName = kClassName;
        if (!RegisterClassExW(&wc)) registered = win32::last_error().with_context("register window class");
    });
    return registered;
}

struct OleSession {
    HRESULT hr;
    OleSession() : hr(OleInitialize(nullptr)) {}
    ~OleSession() {
        if (SUCCEEDED(hr)) OleUninitialize();
    }
};

}  // namespace

void release_pointer_grab() {
    // The press's capture would keep the system's move loop from taking the pointer.
    ReleaseCapture();
}

bool display_available() {
    static const bool available = [] {
        if (!register_class().ok()) return false;
        Shell probe;
        HWND h = CreateWindowExW(WS_EX_TOOLWINDOW, kClassName, L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                 GetModuleHandleW(nullptr), &probe);
        if (!h) return false;
        DestroyWindow(h);
        return GetSystemMetrics(SM_CXSCREEN) > 0;
    }();
    return available;
}

Status run_window(const WindowOptions& options, const WindowCallbacks& callbacks) {
#ifndef QV_SHELL_HAS_TOOLKIT
    (void)options;
    (void)callbacks;
    return Error("this build has no GUI toolkit").with_context("open window system");
#else
    make_process_dpi_aware();
    QV_TRY(register_class().context("open window system"));

    Shell shell;
    shell.options = &options;
    shell.callbacks = &callbacks;
    shell.layered = options.style.borderless;

    DWORD style = WS_CLIPCHILDREN | WS_CLIPSIBLINGS;
    if (options.style.borderless) {
        style |= WS_POPUP;
    } else {
        style |= WS_OVERLAPPEDWINDOW;
        if (!options.resizable) style &= ~static_cast<DWORD>(WS_THICKFRAME | WS_MAXIMIZEBOX);
    }
    DWORD ex_style = 0;
    if (shell.layered) ex_style |= WS_EX_LAYERED;
    if (options.style.topmost) ex_style |= WS_EX_TOPMOST;
    if (options.style.no_activate) ex_style |= WS_EX_NOACTIVATE;
    if (options.style.skip_taskbar || options.style.no_activate) ex_style |= WS_EX_TOOLWINDOW;
    if (options.style.click_through) ex_style |= WS_EX_TRANSPARENT | WS_EX_LAYERED;
    if (options.accept_file_drops) ex_style |= WS_EX_ACCEPTFILES;
    if (options.style.alpha) shell.layered_alpha = *options.style.alpha;
    // A framed window made layered for click-through or opacity keeps being drawn by BitBlt.
    const bool attribute_layered = !shell.layered && (ex_style & WS_EX_LAYERED);

    // The size is first taken at the system's scale and corrected once the window knows its own.
    shell.scale = win32::dpi_scale(system_dpi());
    const int x = options.x.value_or(0), y = options.y.value_or(0);
    RECT client{x, y, x + win32::scaled_length(options.width, shell.scale), y + win32::scaled_length(options.height, shell.scale)};
    RECT outer = outer_rect_for_client(client, style, ex_style, system_dpi());
    const bool placed = options.x.has_value() || options.y.has_value();
    const std::wstring title = win32::widen(options.title);
    // The icon and OLE outlive the window that uses them: declared first, released last.
    struct IconDrop {
        HICON icon = nullptr;
        ~IconDrop() {
            if (icon) DestroyIcon(icon);
        }
    } icon_drop;
    std::optional<OleSession> ole;
    HWND h = CreateWindowExW(ex_style, kClassName, title.c_str(), style, placed ? outer.left : CW_USEDEFAULT,
                             placed ? outer.top : CW_USEDEFAULT, outer.right - outer.left, outer.bottom - outer.top,
                             nullptr, nullptr, GetModuleHandleW(nullptr), &shell);
    if (!h) return win32::last_error().with_context("create window");
    struct WindowDrop {
        HWND h;
        ~WindowDrop() {
            SetWindowLongPtrW(h, GWLP_USERDATA, 0);
            DestroyWindow(h);
        }
    } window_drop{h};
    if (attribute_layered) SetLayeredWindowAttributes(h, 0, shell.layered_alpha, LWA_ALPHA);
    // Out of screen captures before it is first shown; a system before Windows 10 2004 refuses.
    if (options.style.exclude_from_capture) SetWindowDisplayAffinity(h, 0x11 /* WDA_EXCLUDEFROMCAPTURE */);

    const unsigned int dpi = window_dpi(h);
    if (win32::dpi_scale(dpi) != shell.scale) {
        shell.scale = win32::dpi_scale(dpi);
        RECT now{};
        GetWindowRect(h, &now);
        RECT c{0, 0, win32::scaled_length(options.width, shell.scale), win32::scaled_length(options.height, shell.scale)};
        const RECT o = outer_rect_for_client(c, style, ex_style, dpi);
        SetWindowPos(h, nullptr, now.left, now.top, o.right - o.left, o.bottom - o.top, SWP_NOZORDER | SWP_NOACTIVATE);
    }

    HICON icon = options.icon ? make_icon(*options.icon) : nullptr;
    icon_drop.icon = icon;
    if (icon) {
        SendMessageW(h, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
        SendMessageW(h, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
    }

    // Files dragged by an OLE source come through the drop target, which also sees them hover;
    // WM_DROPFILES remains for senders of the older kind.
    bool drop_registered = false;
    if (options.accept_file_drops) {
        DragAcceptFiles(h, TRUE);
        ole.emplace();
        if (SUCCEEDED(ole->hr)) {
            shell.drop_target = std::make_unique<DropTarget>(shell);
            drop_registered = RegisterDragDrop(h, shell.drop_target.get()) == S_OK;
        }
    }

    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGuiContext* ctx = ImGui::CreateContext();
    ImGui::SetCurrentContext(ctx);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.BackendPlatformName = "qv_win32";
    io.BackendRendererName = "qv_cpu_raster";
    io.BackendFlags |= ImGuiBackendFlags_HasMouseCursors | ImGuiBackendFlags_RendererHasVtxOffset;
    io.ImeWindowHandle = h;
    set_key_map(io);
    const RECT c0 = client_of(h);
    io.DisplaySize = ImVec2((c0.right - c0.left) / shell.scale, (c0.bottom - c0.top) / shell.scale);
    io.DisplayFramebufferScale = ImVec2(shell.scale, shell.scale);
    LARGE_INTEGER frequency{}, counter{};
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&counter);
    shell.counter_frequency = std::max<LONGLONG>(frequency.QuadPart, 1);
    shell.last_counter = counter.QuadPart;

    shell.waker = std::make_shared<Win32Waker>(h, GetCurrentThreadId());
    Status result;
    if (callbacks.on_create) result = callbacks.on_create(*shell.waker, shell.scale);
    if (result.ok()) {
        ShowWindow(h, options.style.no_activate ? SW_SHOWNOACTIVATE : SW_SHOWNORMAL);
        if (!options.style.no_activate) SetForegroundWindow(h);
        frame_if_due(shell);
        while (!shell.closed) {
            const int timeout = shell.waker->wait_ms();
            if (!shell.dirty && !shell.settle_now && timeout != 0) {
                // Nothing to draw: sleep until a message arrives or the next deadline passes.
                MsgWaitForMultipleObjectsEx(0, nullptr, timeout < 0 ? INFINITE : static_cast<DWORD>(timeout), QS_ALLINPUT,
                                            MWMO_INPUTAVAILABLE);
            }
            MSG m;
            while (!shell.closed && PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
                if (m.message == WM_QUIT) {
                    shell.closed = true;
                    break;
                }
                TranslateMessage(&m);
                DispatchMessageW(&m);
            }
            if (shell.closed) break;
            frame_if_due(shell);
        }
        if (callbacks.on_close) callbacks.on_close();
    }
    shell.waker->detach();
    if (drop_registered) RevokeDragDrop(h);
    ImGui::DestroyContext(ctx);
    ImGui::SetCurrentContext(previous);
    return result;
#endif
}

}  // namespace qv::platform
