// Window control on Windows: titles over EnumWindows, SetWindowPos for places, sizes and the
// topmost band, extended styles (tool window, no-activate, layered, transparent) for the rest,
// window regions for shapes, SetWindowDisplayAffinity for capture exclusion and the system's own
// move loop (WM_NCLBUTTONDOWN with a hit-test code) for drags. A window that has gone away gives
// an error, never a crash.
#include "platform/window_style.h"

#include <windows.h>

#include <utility>

#include "platform/win32/win32_text.h"
#include "platform/win32/window_shell_input.h"

namespace qv::platform {

struct WindowControl::Impl {};

WindowControl::WindowControl() = default;
WindowControl::~WindowControl() = default;
WindowControl::WindowControl(WindowControl&&) noexcept = default;
WindowControl& WindowControl::operator=(WindowControl&&) noexcept = default;
WindowControl::WindowControl(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// User32 needs no connection: every window of the desktop is reachable from any thread.
Result<WindowControl> WindowControl::open() { return WindowControl(std::make_unique<Impl>()); }

namespace {

Error not_open() { return Error("no window-system connection"); }

// The window of the value, when it still exists.
Result<HWND> window_of(NativeWindow w) {
    HWND h = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(w.id));
    if (!h || !IsWindow(h)) return Error("no such window");
    return h;
}

// The window rectangle that gives `client` (screen pixels) for the window's present styles.
Result<RECT> window_rect_for_client(HWND h, const ScreenRect& client) {
    RECT r{client.x, client.y, client.x + client.width, client.y + client.height};
    const DWORD style = static_cast<DWORD>(GetWindowLongPtrW(h, GWL_STYLE));
    const DWORD ex_style = static_cast<DWORD>(GetWindowLongPtrW(h, GWL_EXSTYLE));
    const BOOL menu = (style & WS_CHILD) == 0 && GetMenu(h) != nullptr;
    if (!AdjustWindowRectEx(&r, style, menu, ex_style)) return win32::last_error().with_context("size window frame");
    return r;
}

Status set_pos(HWND h, HWND after, const RECT& r, UINT flags, const char* what) {
    if (!SetWindowPos(h, after, r.left, r.top, r.right - r.left, r.bottom - r.top, flags | SWP_NOACTIVATE))
        return win32::last_error().with_context(what);
    return {};
}

// Adds and removes extended styles; the frame is recomputed so the change shows at once.
Status change_ex_style(HWND h, LONG_PTR add, LONG_PTR remove, const char* what) {
    SetLastError(0);
    const LONG_PTR old_style = GetWindowLongPtrW(h, GWL_EXSTYLE);
    if (old_style == 0 && GetLastError() != 0) return win32::last_error().with_context(what);
    const LONG_PTR style = (old_style | add) & ~remove;
    if (style == old_style) return {};
    SetLastError(0);
    if (SetWindowLongPtrW(h, GWL_EXSTYLE, style) == 0 && GetLastError() != 0)
        return win32::last_error().with_context(what);
    SetWindowPos(h, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    return {};
}

// Makes the window layered. A window that was not layered is given full opacity at once, since a
// layered window without attributes is not drawn at all; one that is layered already (drawn with
// UpdateLayeredWindow, say) is left as it is.
Status ensure_layered(HWND h) {
    if (GetWindowLongPtrW(h, GWL_EXSTYLE) & WS_EX_LAYERED) return {};
    QV_TRY(change_ex_style(h, WS_EX_LAYERED, 0, "make window layered"));
    if (!SetLayeredWindowAttributes(h, 0, 255, LWA_ALPHA))
        return win32::last_error().with_context("set window opacity");
    return {};
}

struct RegionDeleter {
    void operator()(HRGN r) const {
        if (r) DeleteObject(r);
    }
};
using Region = std::unique_ptr<std::remove_pointer_t<HRGN>, RegionDeleter>;

struct TitleSearch {
    std::wstring title;
    HWND found = nullptr;
};

BOOL CALLBACK match_title(HWND h, LPARAM param) {
    auto* search = reinterpret_cast<TitleSearch*>(param);
    const int length = GetWindowTextLengthW(h);
    if (length != static_cast<int>(search->title.size())) return TRUE;
    std::wstring buf(static_cast<std::size_t>(length) + 1, L'\0');
    const int got = GetWindowTextW(h, buf.data(), length + 1);
    buf.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    if (buf != search->title) return TRUE;
    search->found = h;
    return FALSE;
}

}  // namespace

Result<std::optional<NativeWindow>> WindowControl::find_by_title(std::string_view title) {
    if (!impl_) return not_open();
    // Exact and case-sensitive, unlike FindWindowW.
    TitleSearch search{win32::widen(title), nullptr};
    EnumWindows(match_title, reinterpret_cast<LPARAM>(&search));
    if (!search.found) return std::optional<NativeWindow>();
    return std::optional<NativeWindow>(NativeWindow{reinterpret_cast<std::uintptr_t>(search.found)});
}

Status WindowControl::move_resize(NativeWindow w, const ScreenRect& rect) {
    if (!impl_) return not_open();
    if (rect.width <= 0 || rect.height <= 0) return Error("window size must be positive");
    QV_ASSIGN_OR_RETURN(HWND h, window_of(w));
    QV_ASSIGN_OR_RETURN(RECT r, window_rect_for_client(h, rect));
    return set_pos(h, nullptr, r, SWP_NOZORDER, "move window");
}

Status WindowControl::move(NativeWindow w, std::int32_t x, std::int32_t y) {
    if (!impl_) return not_open();
    QV_ASSIGN_OR_RETURN(ScreenRect now, client_rect(w));
    QV_ASSIGN_OR_RETURN(HWND h, window_of(w));
    QV_ASSIGN_OR_RETURN(RECT r, window_rect_for_client(h, ScreenRect{x, y, now.width, now.height}));
    return set_pos(h, nullptr, r, SWP_NOZORDER | SWP_NOSIZE, "move window");
}

Status WindowControl::resize(NativeWindow w, std::int32_t width, std::int32_t height) {
    if (!impl_) return not_open();
    if (width <= 0 || height <= 0) return Error("window size must be positive");
    QV_ASSIGN_OR_RETURN(ScreenRect now, client_rect(w));
    QV_ASSIGN_OR_RETURN(HWND h, window_of(w));
    QV_ASSIGN_OR_RETURN(RECT r, window_rect_for_client(h, ScreenRect{now.x, now.y, width, height}));
    return set_pos(h, nullptr, r, SWP_NOZORDER | SWP_NOMOVE, "resize window");
}

Status WindowControl::set_visible(NativeWindow w, bool visible) {
    if (!impl_) return not_open();
    QV_ASSIGN_OR_RETURN(HWND h, window_of(w));
    // The answer is the previous visibility, not an error.
    ShowWindow(h, visible ? SW_SHOWNA : SW_HIDE);
    return {};
}

Status WindowControl::set_topmost(NativeWindow w, bool topmost) {
    if (!impl_) return not_open();
    QV_ASSIGN_OR_RETURN(HWND h, window_of(w));
    return set_pos(h, topmost ? HWND_TOPMOST : HWND_NOTOPMOST, RECT{}, SWP_NOMOVE | SWP_NOSIZE, "set topmost");
}

Status WindowControl::set_no_activate(NativeWindow w, bool no_activate) {
    if (!impl_) return not_open();
    QV_ASSIGN_OR_RETURN(HWND h, window_of(w));
    return change_ex_style(h, no_activate ? WS_EX_NOACTIVATE : 0, no_activate ? 0 : WS_EX_NOACTIVATE,
                           "set no-activate style");
}

Status WindowControl::set_skip_taskbar(NativeWindow w, bool skip) {
    if (!impl_) return not_open();
    QV_ASSIGN_OR_RETURN(HWND h, window_of(w));
    // A tool window has no task-bar button; the shell reads the style when the window is shown.
    return change_ex_style(h, skip ? WS_EX_TOOLWINDOW : 0, skip ? WS_EX_APPWINDOW : WS_EX_TOOLWINDOW,
                           "set tool-window style");
}

Status WindowControl::set_click_through(NativeWindow w, bool click_through) {
    if (!impl_) return not_open();
    QV_ASSIGN_OR_RETURN(HWND h, window_of(w));
    // Hit tests pass through a window only when it is layered as well as transparent.
    if (click_through) QV_TRY(ensure_layered(h));
    return change_ex_style(h, click_through ? WS_EX_TRANSPARENT : 0, click_through ? 0 : WS_EX_TRANSPARENT,
                           "set click-through style");
}

Status WindowControl::set_opacity(NativeWindow w, std::uint8_t alpha) {
    if (!impl_) return not_open();
    QV_ASSIGN_OR_RETURN(HWND h, window_of(w));
    // A window of our shell drawn with per-pixel alpha takes the opacity into its own blend.
    DWORD_PTR taken = 0;
    if (const UINT m = win32::opacity_message();
        m != 0 && SendMessageTimeoutW(h, m, alpha, 0, SMTO_ABORTIFHUNG, 2000, &taken) && taken == 1)
        return {};
    QV_TRY(change_ex_style(h, WS_EX_LAYERED, 0, "make window layered"));
    if (!SetLayeredWindowAttributes(h, 0, alpha, LWA_ALPHA))
        return win32::last_error().with_context("set window opacity");
    return {};
}

Status WindowControl::set_excluded_from_capture(NativeWindow w, bool excluded) {
    if (!impl_) return not_open();
    QV_ASSIGN_OR_RETURN(HWND h, window_of(w));
    constexpr DWORD kExcludeFromCapture = 0x11;  // WDA_EXCLUDEFROMCAPTURE, Windows 10 2004 on
    if (!SetWindowDisplayAffinity(h, excluded ? kExcludeFromCapture : WDA_NONE))
        return win32::last_error().with_context("set capture exclusion");
    return {};
}

Status WindowControl::set_shape(NativeWindow w, const std::optional<std::vector<ScreenRect>>& rects) {
    if (!impl_) return not_open();
    QV_ASSIGN_OR_RETURN(HWND h, window_of(w));
    if (!rects) {
        if (!SetWindowRgn(h, nullptr, TRUE)) return win32::last_error().with_context("set window shape");
        return {};
    }
    // Window regions are relative to the window's corner, the rectangles to the client area's.
    RECT outer{};
    POINT origin{0, 0};
    if (!GetWindowRect(h, &outer) || !ClientToScreen(h, &origin))
        return win32::last_error().with_context("set window shape");
    const int dx = origin.x - outer.left, dy = origin.y - outer.top;
    Region shape(CreateRectRgn(0, 0, 0, 0));
    if (!shape) return Error("cannot make a region").with_context("set window shape");
    for (const ScreenRect& r : *rects) {
        if (r.width <= 0 || r.height <= 0) continue;
        Region part(CreateRectRgn(dx + r.x, dy + r.y, dx + r.x + r.width, dy + r.y + r.height));
        if (!part || CombineRgn(shape.get(), shape.get(), part.get(), RGN_OR) == ERROR)
            return Error("cannot make a region").with_context("set window shape");
    }
    if (!SetWindowRgn(h, shape.get(), TRUE)) return win32::last_error().with_context("set window shape");
    (void)shape.release();  // the system owns the region now
    return {};
}

Result<ScreenRect> WindowControl::client_rect(NativeWindow w) {
    if (!impl_) return not_open();
    QV_ASSIGN_OR_RETURN(HWND h, window_of(w));
    RECT r{};
    POINT origin{0, 0};
    if (!GetClientRect(h, &r) || !ClientToScreen(h, &origin))
        return win32::last_error().with_context("read window position");
    return ScreenRect{origin.x, origin.y, r.right - r.left, r.bottom - r.top};
}

Status WindowControl::begin_system_drag(NativeWindow w, DragEdge edge) {
    if (!impl_) return not_open();
    QV_ASSIGN_OR_RETURN(HWND h, window_of(w));
    POINT p{};
    if (!GetCursorPos(&p)) return win32::last_error().with_context("start system move");
    // The toolkit holds the mouse capture while the button is down; the system's move loop needs it.
    ReleaseCapture();
    const LPARAM at = MAKELPARAM(static_cast<WORD>(static_cast<SHORT>(p.x)), static_cast<WORD>(static_cast<SHORT>(p.y)));
    if (!PostMessageW(h, WM_NCLBUTTONDOWN, static_cast<WPARAM>(edge), at))
        return win32::last_error().with_context("start system move");
    return {};
}

Status WindowControl::set_cursor(NativeWindow w, PointerShape shape) {
    if (!impl_) return not_open();
    QV_ASSIGN_OR_RETURN(HWND h, window_of(w));
    const wchar_t* id = IDC_ARROW;
    switch (shape) {
        case PointerShape::arrow: id = IDC_ARROW; break;
        case PointerShape::move: id = IDC_SIZEALL; break;
        case PointerShape::resize_ns: id = IDC_SIZENS; break;
        case PointerShape::resize_ew: id = IDC_SIZEWE; break;
        case PointerShape::resize_nwse: id = IDC_SIZENWSE; break;
        case PointerShape::resize_nesw: id = IDC_SIZENESW; break;
        case PointerShape::hand: id = IDC_HAND; break;
    }
    HCURSOR cursor = LoadCursorW(nullptr, id);  // shared system cursor: never destroyed
    if (!cursor) return win32::last_error().with_context("set cursor");
    // The pointer shape belongs to the thread that owns the window's input.
    if (GetWindowThreadProcessId(h, nullptr) != GetCurrentThreadId())
        return Error("the window belongs to another thread").with_context("set cursor");
    SetCursor(cursor);
    return {};
}

// SetWindowDisplayAffinity with WDA_EXCLUDEFROMCAPTURE, tried once on a hidden window of ours:
// a system before Windows 10 2004, or wine, refuses it.
bool capture_exclusion_supported() {
    static const bool supported = [] {
        HWND probe = CreateWindowExW(WS_EX_TOOLWINDOW, L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                     GetModuleHandleW(nullptr), nullptr);
        if (!probe) return false;
        const bool ok = SetWindowDisplayAffinity(probe, 0x11 /* WDA_EXCLUDEFROMCAPTURE */) != 0;
        DestroyWindow(probe);
        return ok;
    }();
    return supported;
}

}  // namespace qv::platform
