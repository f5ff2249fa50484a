// Window control on X11: titles from _NET_WM_NAME (or WM_NAME) over the window tree, EWMH state
// and opacity properties, XFixes input regions for click-through, XShape bounding shapes for the
// colour-key stand-in, _NET_WM_MOVERESIZE for system moves and resizes. Every call checks its
// X errors with a round trip, so a window that has gone away gives an error, not a crash.
#include "platform/window_style.h"

#include <X11/X.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/shape.h>
// Xlib's macro would hide our own result type.
#undef Status

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <utility>

namespace qv::platform {

namespace {

// Xlib has one process-wide error handler whose default ends the process; ours records the
// error for the thread that made the failing call. Installed again at every connection, since
// the window shell's library may have put its own in between.
thread_local int t_x_error = 0;

// Xlib ignores the return value of an error handler, so the result travels through t_x_error
// alone. A zero error code is stored as BadImplementation, because zero means "no error" to the
// readers of that variable. A later error overwrites an earlier one.
int record_x_error(Display*, XErrorEvent* event) {
    t_x_error = event->error_code ? event->error_code : BadImplementation;
    return 0;
}

struct XFreer {
    void operator()(void* p) const {
        if (p) XFree(p);
    }
};

}  // namespace

// Owns the connection and everything learned about the server when it was opened. The helpers that
// read properties clear t_x_error themselves, so inside checked() they have to run before the
// requests whose errors matter.
struct WindowControl::Impl {
    Display* d = nullptr;
    Window root = None;
    bool has_fixes = false;
    bool has_shape = false;

    // d is still null here when XOpenDisplay failed and open() drops the half-built object.
    ~Impl() {
        if (d) XCloseDisplay(d);
    }

    Atom atom(const char* name) { return XInternAtom(d, name, False); }

    // Runs `call`, then a round trip; an error naming `what` when the server refused it.
    template <class F>
    Status checked(const char* what, F&& call) {
        // Clears what an earlier unchecked call may have left, so that the code read below belongs
        // to this call.
        t_x_error = 0;
        call();
        // Xlib queues requests and the server reports errors later. XSync waits until the queue
        // has been processed and its errors have reached the handler; without it a failure would
        // surface in some later, unrelated call.
        XSync(d, False);
        const int code = t_x_error;
        t_x_error = 0;
        if (code == 0) return {};
        char text[256] = {};
        XGetErrorText(d, code, text, sizeof text);
        return Error(std::string(what) + ": " + text);
    }

    // The window's attributes; an error when it does not exist (any more).
    Result<XWindowAttributes> attributes(Window w) {
        XWindowAttributes a{};
        Status st = checked("read window", [&] {
            // A zero return must end as an error even if the handler recorded none, since the
            // structure would then hold no real values. A code that was recorded is kept, as it is
            // more exact than BadWindow.
            if (!XGetWindowAttributes(d, w, &a)) t_x_error = t_x_error ? t_x_error : BadWindow;
        });
        if (!st.ok()) return st.error();
        return a;
    }

    // Reads a byte-format property as text, or nullopt when it is absent or the read fails. The
    // length argument counts 32-bit units, so 4096 allows 16384 bytes and a longer value is cut
    // there.
    std::optional<std::string> property_text(Window w, Atom name, Atom type) {
        Atom actual = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        t_x_error = 0;
        const int rc = XGetWindowProperty(d, w, name, 0, 4096, False, type, &actual, &format, &count, &after, &data);
        // Takes ownership before the checks, so the buffer from Xlib is freed on the failure path
        // as well.
        std::unique_ptr<unsigned char, XFreer> hold(data);
        if (rc != Success || t_x_error != 0 || actual == None || format != 8 || !data) {
            t_x_error = 0;
            return std::nullopt;
        }
        return std::string(reinterpret_cast<const char*>(data), count);
    }

    // Gives the atoms stored in a property, at most 16384 of them. A missing property, a wrong
    // format and a failed read all give an empty list, so callers cannot tell these apart.
    std::vector<Atom> atom_list(Window w, Atom name) {
        std::vector<Atom> out;
        Atom actual = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        t_x_error = 0;
        const int rc = XGetWindowProperty(d, w, name, 0, 1 << 14, False, XA_ATOM, &actual, &format, &count, &after, &data);
        std::unique_ptr<unsigned char, XFreer> hold(data);
        if (rc == Success && t_x_error == 0 && format == 32 && data) {
            // Xlib hands out 32-bit property items as an array of C longs, which take 8 bytes each
            // on 64-bit Linux. Reading them as 32-bit integers would yield every value interleaved
            // with zeros.
            const auto* items = reinterpret_cast<const unsigned long*>(data);
            out.assign(items, items + count);
        }
        t_x_error = 0;
        return out;
    }

    std::optional<std::string> title_of(Window w) {
        if (auto t = property_text(w, atom("_NET_WM_NAME"), atom("UTF8_STRING"))) return t;
        return property_text(w, XA_WM_NAME, XA_STRING);
    }

    // An EWMH window manager is running (it names its check window on the root).
    bool wm_running() {
        Atom actual = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        t_x_error = 0;
        const int rc = XGetWindowProperty(d, root, atom("_NET_SUPPORTING_WM_CHECK"), 0, 1, False, XA_WINDOW, &actual,
                                          &format, &count, &after, &data);
        std::unique_ptr<unsigned char, XFreer> hold(data);
        // Also wipes an error recorded before this call, so change_state asks this question ahead
        // of sending anything.
        t_x_error = 0;
        return rc == Success && actual == XA_WINDOW && count == 1;
    }

    // Reads the manager's list from the root afresh on each call, so a manager that was started or
    // replaced in the meantime is taken into account.
    bool wm_supports(const char* name) {
        const Atom a = atom(name);
        for (Atom s : atom_list(root, atom("_NET_SUPPORTED")))
            if (s == a) return true;
        return false;
    }

    // An event sent to the root with these two masks reaches the client that manages windows
    // there. The window id travels as plain data and the manager sends no reply, so success under
    // checked() means the message was sent, not that the manager acted on it.
    void send_to_root(Window w, Atom type, long l0, long l1, long l2, long l3, long l4) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = type;
        e.xclient.format = 32;
        e.xclient.data.l[0] = l0;
        e.xclient.data.l[1] = l1;
        e.xclient.data.l[2] = l2;
        e.xclient.data.l[3] = l3;
        e.xclient.data.l[4] = l4;
        XSendEvent(d, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    }

    // Adds or removes _NET_WM_STATE atoms: through the window manager for a mapped window, else
    // (no manager, or a window it does not manage yet) in the property it reads at mapping.
    Status change_state(Window w, bool add, Atom a1, Atom a2 = None) {
        // Needed for more than map_state: the server does not verify the window named inside a
        // client message, so a vanished window would otherwise look like a success on that route.
        auto attrs = attributes(w);
        if (!attrs.ok()) return attrs.error();
        const Atom state = atom("_NET_WM_STATE");
        return checked("change window state", [&] {
            if (wm_running() && attrs->map_state != IsUnmapped) {
                // The first value is 1 to add and 0 to remove. An a2 of None is 0, which means no
                // second state. The 1 after the atoms marks the request as coming from a normal
                // application.
                send_to_root(w, state, add ? 1 : 0, static_cast<long>(a1), static_cast<long>(a2), 1, 0);
                return;
            }
            // Reads the list, edits it and writes it back, so states set by others survive. Adding
            // the two skip states to a list holding one other atom gives three entries, and adding
            // them again changes nothing because present atoms are not repeated.
            std::vector<Atom> list = atom_list(w, state);
            for (Atom a : {a1, a2}) {
                if (a == None) continue;
                auto it = std::find(list.begin(), list.end(), a);
                if (add && it == list.end()) list.push_back(a);
                if (!add && it != list.end()) list.erase(it);
            }
            // Format 32 data has to be passed as C longs, whatever their size. An emptied list is
            // written as a property with no items.
            std::vector<unsigned long> items(list.begin(), list.end());
            XChangeProperty(d, w, state, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(items.data()),
                            static_cast<int>(items.size()));
        });
    }
};

// The special members are defined here because unique_ptr needs the complete Impl to destroy it. A
// default-constructed or moved-from object has a null impl_, which is why the window methods begin
// by testing it.
WindowControl::WindowControl() = default;
WindowControl::~WindowControl() = default;
WindowControl::WindowControl(WindowControl&&) noexcept = default;
WindowControl& WindowControl::operator=(WindowControl&&) noexcept = default;
WindowControl::WindowControl(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Result<WindowControl> WindowControl::open() {
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) return Error("no X display (DISPLAY is not set)");
    // Set before the connection is opened, so that requests made during opening already report to
    // this handler.
    XSetErrorHandler(record_x_error);
    auto impl = std::make_unique<Impl>();
    impl->d = XOpenDisplay(name);
    if (!impl->d) return Error(std::string("cannot open X display ") + name);
    impl->root = DefaultRootWindow(impl->d);
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    // The base numbers are required outputs that nothing here uses. The version has to be
    // negotiated before other XFixes requests, and regions exist from version 2 on; major stays 0
    // if the query fills in nothing.
    if (XFixesQueryExtension(impl->d, &event_base, &error_base)) {
        XFixesQueryVersion(impl->d, &major, &minor);
        impl->has_fixes = major >= 2;
    }
    impl->has_shape = XShapeQueryExtension(impl->d, &event_base, &error_base);
    return WindowControl(std::move(impl));
}

namespace {
Error not_open() { return Error("no window-system connection"); }
Window xid(NativeWindow w) { return static_cast<Window>(w.id); }
}  // namespace

// Compares titles byte for byte and returns the first match in search order. Finding nothing is a
// success with an empty optional; an error means there is no connection.
Result<std::optional<NativeWindow>> WindowControl::find_by_title(std::string_view title) {
    if (!impl_) return not_open();
    // Breadth first from the root: top-level clients sit directly below it, or inside a window
    // manager's frame one or two levels down.
    std::deque<std::pair<Window, int>> queue{{impl_->root, 0}};
    while (!queue.empty()) {
        auto [w, depth] = queue.front();
        queue.pop_front();
        if (w != impl_->root) {
            if (auto t = impl_->title_of(w); t && *t == title) return std::optional<NativeWindow>(NativeWindow{w});
        }
        // The root has depth 0. Windows at depth 3 still have their titles compared, but their
        // children are not queued, which bounds the search in deeply nested trees.
        if (depth >= 3) continue;
        Window root_ret = 0, parent = 0;
        Window* children = nullptr;
        unsigned int n = 0;
        t_x_error = 0;
        // Windows can disappear while the tree is being walked. A failed query skips that branch
        // and the search goes on with the rest of the queue.
        if (!XQueryTree(impl_->d, w, &root_ret, &parent, &children, &n)) continue;
        std::unique_ptr<Window, XFreer> hold(children);
        // Topmost first, as the stacking order lists them last.
        for (unsigned int i = n; i-- > 0;) queue.emplace_back(children[i], depth + 1);
    }
    // Errors from windows that vanished during the walk are expected and must not remain recorded.
    t_x_error = 0;
    return std::optional<NativeWindow>();
}

namespace {
// A window that is not resizable carries equal minimum and maximum sizes; they follow a resize
// of ours, or a window manager would undo it.
void follow_fixed_size_hints(Display* d, Window w, int width, int height) {
    XSizeHints* hints = XAllocSizeHints();
    if (!hints) return;
    long supplied = 0;
    // Both flags must be set before the sizes mean anything, and both axes must be fixed. A window
    // fixed at 800x600 and resized to 1024x768 gets 1024x768 as minimum and maximum; one with a
    // range of 400 to 1600 in width keeps its hints.
    if (XGetWMNormalHints(d, w, hints, &supplied) && (hints->flags & PMinSize) && (hints->flags & PMaxSize) &&
        hints->min_width == hints->max_width && hints->min_height == hints->max_height) {
        hints->min_width = hints->max_width = width;
        hints->min_height = hints->max_height = height;
        // Writes back the whole structure that was read, so the unrelated hints in it are
        // preserved.
        XSetWMNormalHints(d, w, hints);
    }
    XFree(hints);
}
}  // namespace

Status WindowControl::move_resize(NativeWindow w, const ScreenRect& r) {
    if (!impl_) return not_open();
    // Xlib takes unsigned sizes, so a negative value would turn into a huge one in the casts
    // below, and X does not allow a size of zero.
    if (r.width <= 0 || r.height <= 0) return Error("window size must be positive");
    if (auto a = impl_->attributes(xid(w)); !a.ok()) return a.error();
    return impl_->checked("move window", [&] {
        // The hints go first, so that a manager handling the resize already finds limits that
        // permit the new size.
        follow_fixed_size_hints(impl_->d, xid(w), r.width, r.height);
        XMoveResizeWindow(impl_->d, xid(w), r.x, r.y, static_cast<unsigned>(r.width), static_cast<unsigned>(r.height));
    });
}

Status WindowControl::move(NativeWindow w, std::int32_t x, std::int32_t y) {
    if (!impl_) return not_open();
    if (auto a = impl_->attributes(xid(w)); !a.ok()) return a.error();
    // The size stays the same here, so the fixed-size hints need no update.
    return impl_->checked("move window", [&] { XMoveWindow(impl_->d, xid(w), x, y); });
}

Status WindowControl::resize(NativeWindow w, std::int32_t width, std::int32_t height) {
    if (!impl_) return not_open();
    if (width <= 0 || height <= 0) return Error("window size must be positive");
    if (auto a = impl_->attributes(xid(w)); !a.ok()) return a.error();
    return impl_->checked("resize window", [&] {
        follow_fixed_size_hints(impl_->d, xid(w), width, height);
        XResizeWindow(impl_->d, xid(w), static_cast<unsigned>(width), static_cast<unsigned>(height));
    });
}

Status WindowControl::set_visible(NativeWindow w, bool visible) {
    if (!impl_) return not_open();
    if (auto a = impl_->attributes(xid(w)); !a.ok()) return a.error();
    return impl_->checked(visible ? "show window" : "hide window", [&] {
        if (visible)
            XMapWindow(impl_->d, xid(w));
        else
            XWithdrawWindow(impl_->d, xid(w), DefaultScreen(impl_->d));
    });
}

Status WindowControl::set_topmost(NativeWindow w, bool topmost) {
    if (!impl_) return not_open();
    QV_TRY(impl_->change_state(xid(w), topmost, impl_->atom("_NET_WM_STATE_ABOVE")));
    // Removing the state leaves the window where it is in the stacking order; only turning it on
    // also raises the window.
    if (!topmost) return {};
    return impl_->checked("raise window", [&] { XRaiseWindow(impl_->d, xid(w)); });
}

Status WindowControl::set_no_activate(NativeWindow w, bool no_activate) {
    if (!impl_) return not_open();
    if (auto a = impl_->attributes(xid(w)); !a.ok()) return a.error();
    return impl_->checked("set focus hints", [&] {
        // Null when the window has no hints yet, in which case the zeroed local structure is used.
        // Existing hints are modified in place so that their other fields survive the write.
        XWMHints* hints = XGetWMHints(impl_->d, xid(w));
        XWMHints fresh{};
        XWMHints* h = hints ? hints : &fresh;
        // The input field counts only when this flag is set.
        h->flags |= InputHint;
        h->input = no_activate ? False : True;
        XSetWMHints(impl_->d, xid(w), h);
        // Just the structure allocated by Xlib may be freed; the fallback lives on the stack.
        if (hints) XFree(hints);
        // A user time of 0 asks EWMH managers not to focus the window when it is mapped.
        const Atom user_time = impl_->atom("_NET_WM_USER_TIME");
        if (no_activate) {
            unsigned long zero = 0;
            XChangeProperty(impl_->d, xid(w), user_time, XA_CARDINAL, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(&zero), 1);
        } else {
            // Deleting the property withdraws the request, as any stored value would still be read
            // as a user time.
            XDeleteProperty(impl_->d, xid(w), user_time);
        }
    });
}

Status WindowControl::set_skip_taskbar(NativeWindow w, bool skip) {
    if (!impl_) return not_open();
    // Both atoms go into one request, so the taskbar and the pager change together.
    return impl_->change_state(xid(w), skip, impl_->atom("_NET_WM_STATE_SKIP_TASKBAR"),
                               impl_->atom("_NET_WM_STATE_SKIP_PAGER"));
}

Status WindowControl::set_click_through(NativeWindow w, bool click_through) {
    if (!impl_) return not_open();
    if (!impl_->has_fixes) return Error("the X server has no XFixes 2 (input shapes)");
    if (auto a = impl_->attributes(xid(w)); !a.ok()) return a.error();
    return impl_->checked("set input shape", [&] {
        if (click_through) {
            // A region of no rectangles accepts no pointer input, so clicks go to whatever lies
            // below while the window stays visible. The server copies the region into the window's
            // shape, so it can be destroyed straight afterwards.
            XserverRegion empty = XFixesCreateRegion(impl_->d, nullptr, 0);
            XFixesSetWindowShapeRegion(impl_->d, xid(w), ShapeInput, 0, 0, empty);
            XFixesDestroyRegion(impl_->d, empty);
        } else {
            XFixesSetWindowShapeRegion(impl_->d, xid(w), ShapeInput, 0, 0, None);  // the whole window again
        }
    });
}

Status WindowControl::set_opacity(NativeWindow w, std::uint8_t alpha) {
    if (!impl_) return not_open();
    if (auto a = impl_->attributes(xid(w)); !a.ok()) return a.error();
    const Atom opacity = impl_->atom("_NET_WM_WINDOW_OPACITY");
    return impl_->checked("set window opacity", [&] {
        if (alpha == 255) {
            XDeleteProperty(impl_->d, xid(w), opacity);  // opaque is the absence of the property
            return;
        }
        // Repeats the byte four times to spread 0..255 over the full 32-bit range: 128 gives
        // 0x80808080 and 0 gives 0. The variable is an unsigned long because Xlib expects that
        // type for format 32.
        unsigned long value = static_cast<unsigned long>(alpha) * 0x01010101ul;
        XChangeProperty(impl_->d, xid(w), opacity, XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&value), 1);
    });
}

Status WindowControl::set_excluded_from_capture(NativeWindow w, bool) {
    // X11 offers no way to hide a window from other clients' screen copies; the window still has
    // to exist for the call to succeed.
    if (!impl_) return not_open();
    // The flag is ignored and success does not mean the window is hidden from copies;
    // capture_exclusion_supported() gives the answer to that question.
    if (auto a = impl_->attributes(xid(w)); !a.ok()) return a.error();
    return {};
}

Status WindowControl::set_shape(NativeWindow w, const std::optional<std::vector<ScreenRect>>& rects) {
    if (!impl_) return not_open();
    if (!impl_->has_shape) return Error("the X server has no shape extension");
    if (auto a = impl_->attributes(xid(w)); !a.ok()) return a.error();
    return impl_->checked("set window shape", [&] {
        // No value and an empty list are opposites: no value removes the shape so that the full
        // rectangle shows, while an empty list sets a shape with no area and nothing of the window
        // shows.
        if (!rects) {
            XShapeCombineMask(impl_->d, xid(w), ShapeBounding, 0, 0, None, ShapeSet);
            return;
        }
        std::vector<XRectangle> xr;
        xr.reserve(rects->size());
        for (const ScreenRect& r : *rects) {
            // Empty or negative rectangles cover nothing, and a negative size would wrap to a
            // large one in the unsigned cast.
            if (r.width <= 0 || r.height <= 0) continue;
            // The protocol carries 16-bit coordinates and sizes. Limiting them avoids wrapping: an
            // x of 40000 becomes 32767 and a width of 70000 becomes 65535.
            xr.push_back({static_cast<short>(std::clamp(r.x, -32768, 32767)), static_cast<short>(std::clamp(r.y, -32768, 32767)),
                          static_cast<unsigned short>(std::min(r.width, 65535)),
                          static_cast<unsigned short>(std::min(r.height, 65535))});
        }
        // Unsorted promises the server nothing about the order of the rectangles, and overlapping
        // ones simply join.
        XShapeCombineRectangles(impl_->d, xid(w), ShapeBounding, 0, 0, xr.data(), static_cast<int>(xr.size()), ShapeSet,
                                Unsorted);
    });
}

Result<ScreenRect> WindowControl::client_rect(NativeWindow w) {
    if (!impl_) return not_open();
    auto a = impl_->attributes(xid(w));
    if (!a.ok()) return a.error();
    int x = 0, y = 0;
    Window child = None;
    Status st = impl_->checked("read window position", [&] {
        // The x and y among the attributes are relative to the parent, which may be a manager's
        // frame. Translating the window's own origin gives root coordinates: a client at (4, 28)
        // inside a borderless frame at (100, 100) comes out as (104, 128).
        if (!XTranslateCoordinates(impl_->d, xid(w), impl_->root, 0, 0, &x, &y, &child)) t_x_error = BadWindow;
    });
    if (!st.ok()) return st.error();
    return ScreenRect{x, y, a->width, a->height};
}

namespace {
// _NET_WM_MOVERESIZE directions for the hit-test codes.
long moveresize_direction(DragEdge edge) {
    // The numbers are fixed by EWMH and run clockwise from the top left corner, with 8 for a move.
    // A value outside the enumeration falls through to the move as well.
    switch (edge) {
        case DragEdge::top_left: return 0;
        case DragEdge::top: return 1;
        case DragEdge::top_right: return 2;
        case DragEdge::right: return 3;
        case DragEdge::bottom_right: return 4;
        case DragEdge::bottom: return 5;
        case DragEdge::bottom_left: return 6;
        case DragEdge::left: return 7;
        case DragEdge::move: return 8;
    }
    return 8;
}
}  // namespace

Status WindowControl::begin_system_drag(NativeWindow w, DragEdge edge) {
    if (!impl_) return not_open();
    if (auto a = impl_->attributes(xid(w)); !a.ok()) return a.error();
    // Checked up front because the message gets no reply: without a manager that handles it, the
    // request would vanish and still look successful.
    if (!impl_->wm_running() || !impl_->wm_supports("_NET_WM_MOVERESIZE"))
        return Error("the window manager offers no system move or resize");
    Window root_ret = None, child = None;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned int mask = 0;
    // The message needs the pointer position in root coordinates, which the manager takes as the
    // starting point of the drag.
    XQueryPointer(impl_->d, impl_->root, &root_ret, &child, &rx, &ry, &wx, &wy, &mask);
    return impl_->checked("start system move", [&] {
        // The manager has to grab the pointer for the drag and cannot while another client holds
        // it, so a grab held by this connection is released before the message goes out.
        XUngrabPointer(impl_->d, CurrentTime);
        impl_->send_to_root(xid(w), impl_->atom("_NET_WM_MOVERESIZE"), rx, ry, moveresize_direction(edge), Button1, 1);
    });
}

Status WindowControl::set_cursor(NativeWindow w, PointerShape shape) {
    if (!impl_) return not_open();
    if (auto a = impl_->attributes(xid(w)); !a.ok()) return a.error();
    // Also the fallback for a value that the switch does not list.
    unsigned int glyph = XC_left_ptr;
    switch (shape) {
        case PointerShape::arrow: glyph = XC_left_ptr; break;
        case PointerShape::move: glyph = XC_fleur; break;
        case PointerShape::resize_ns: glyph = XC_sb_v_double_arrow; break;
        case PointerShape::resize_ew: glyph = XC_sb_h_double_arrow; break;
        // The standard cursor font has no diagonal double arrows, so a corner glyph stands for
        // each diagonal: the bottom right one also serves the top left corner, and the bottom left
        // one the top right.
        case PointerShape::resize_nwse: glyph = XC_bottom_right_corner; break;
        case PointerShape::resize_nesw: glyph = XC_bottom_left_corner; break;
        case PointerShape::hand: glyph = XC_hand2; break;
    }
    return impl_->checked("set cursor", [&] {
        Cursor c = XCreateFontCursor(impl_->d, glyph);
        XDefineCursor(impl_->d, xid(w), c);
        XFreeCursor(impl_->d, c);  // the window keeps its own reference
    });
}

// X11 has no way to keep a window out of a screen copy.
bool capture_exclusion_supported() { return false; }

}  // namespace qv::platform
