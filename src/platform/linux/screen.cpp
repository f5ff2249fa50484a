// The screen facility on X11: windows from the EWMH client list (or the root's children), the
// root window as the primary screen, XShm as the duplication source and XGetImage as the copy
// source, XQueryKeymap and XQueryPointer for the hot keys.
#include "platform/screen.h"

#include <X11/X.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/keysym.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "util/unicode.h"

namespace qv::platform {

namespace {

// Xlib reports protocol errors through one process-wide handler whose default ends the process;
// ours records the error for the thread that made the failing call.
thread_local int t_x_error = 0;

int record_x_error(Display*, XErrorEvent* event) {
    t_x_error = event->error_code ? event->error_code : BadImplementation;
    return 0;
}

void prepare_xlib() {
    static std::once_flag once;
    std::call_once(once, [] {
        XInitThreads();
        XSetErrorHandler(record_x_error);
    });
}

struct DisplayCloser {
    void operator()(Display* d) const {
        if (d) XCloseDisplay(d);
    }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

struct XFreer {
    void operator()(void* p) const {
        if (p) XFree(p);
    }
};

Result<DisplayPtr> open_display() {
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) return Error("no X display (DISPLAY is not set)");
    prepare_xlib();
    DisplayPtr d(XOpenDisplay(name));
    if (!d) return Error(std::string("cannot open X display ") + name);
    return d;
}

// Runs `call` and reports whether it raised no X error (checked with a round trip).
template <class F>
bool without_x_error(Display* d, F&& call) {
    t_x_error = 0;
    call();
    XSync(d, False);
    const bool ok = t_x_error == 0;
    t_x_error = 0;
    return ok;
}

// A window property as 8-, 16- or 32-bit items (32-bit items come as longs, as Xlib stores them).
struct Property {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    std::unique_ptr<unsigned char, XFreer> data;
};

std::optional<Property> get_property(Display* d, Window w, Atom name, Atom type = AnyPropertyType) {
    if (name == None) return std::nullopt;
    Property p;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    t_x_error = 0;
    const int rc = XGetWindowProperty(d, w, name, 0, 1 << 16, False, type, &p.type, &p.format, &p.count,
                                      &after, &data);
    p.data.reset(data);
    if (rc != Success || t_x_error != 0 || p.type == None || !p.data) {
        t_x_error = 0;
        return std::nullopt;
    }
    return p;
}

std::vector<Window> window_list(const Property& p) {
    std::vector<Window> out;
    if (p.format != 32) return out;
    const auto* items = reinterpret_cast<const unsigned long*>(p.data.get());
    out.assign(items, items + p.count);
    return out;
}

Atom atom(Display* d, const char* name) { return XInternAtom(d, name, True); }

// The clients that a non-EWMH window manager put inside frame windows: the first window below
// `w` (two levels at most) that carries WM_STATE.
Window client_of(Display* d, Window w, Atom wm_state, int depth = 2) {
    if (wm_state == None || get_property(d, w, wm_state)) return w;
    if (depth == 0) return None;
    Window root_ret = 0, parent = 0;
    Window* children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(d, w, &root_ret, &parent, &children, &n)) return None;
    std::unique_ptr<Window, XFreer> hold(children);
    for (unsigned int i = n; i-- > 0;) {
        Window c = client_of(d, children[i], wm_state, depth - 1);
        if (c != None) return c;
    }
    return None;
}

// Top-level windows, topmost first.
std::vector<Window> top_level_windows(Display* d) {
    const Window root = DefaultRootWindow(d);
    if (auto p = get_property(d, root, atom(d, "_NET_CLIENT_LIST_STACKING"), XA_WINDOW)) {
        auto list = window_list(*p);  // bottom to top
        std::reverse(list.begin(), list.end());
        return list;
    }
    if (auto p = get_property(d, root, atom(d, "_NET_CLIENT_LIST"), XA_WINDOW)) return window_list(*p);
    Window root_ret = 0, parent = 0;
    Window* children = nullptr;
    unsigned int n = 0;
    std::vector<Window> out;
    if (!XQueryTree(d, root, &root_ret, &parent, &children, &n)) return out;
    std::unique_ptr<Window, XFreer> hold(children);
    const Atom wm_state = atom(d, "WM_STATE");
    for (unsigned int i = n; i-- > 0;) {  // XQueryTree lists bottom to top
        Window c = client_of(d, children[i], wm_state);
        out.push_back(c != None ? c : children[i]);
    }
    return out;
}

std::string latin1_to_utf8(const unsigned char* s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) unicode::append_utf8(out, s[i]);
    return out;
}

std::string window_title(Display* d, Window w) {
    const Atom utf8 = atom(d, "UTF8_STRING");
    if (utf8 != None) {
        if (auto p = get_property(d, w, atom(d, "_NET_WM_NAME"), utf8); p && p->format == 8 && p->count > 0)
            return unicode::sanitize_utf8(
                std::string_view(reinterpret_cast<const char*>(p->data.get()), p->count));
    }
    XTextProperty tp{};
    if (!XGetWMName(d, w, &tp) || !tp.value) return {};
    std::unique_ptr<unsigned char, XFreer> hold(tp.value);
    if (tp.format != 8) return {};
    if (tp.encoding == XA_STRING) {
        // Latin-1 by the rules, but some toolkits (SDL among them, for our own windows) put
        // UTF-8 there: valid UTF-8 is read as such.
        const std::string_view raw(reinterpret_cast<const char*>(tp.value), tp.nitems);
        if (unicode::is_valid_utf8(raw)) return std::string(raw);
        return latin1_to_utf8(tp.value, tp.nitems);
    }
    if (utf8 != None && tp.encoding == utf8)
        return unicode::sanitize_utf8(std::string_view(reinterpret_cast<const char*>(tp.value), tp.nitems));
    char** list = nullptr;
    int count = 0;
    std::string out;
    if (Xutf8TextPropertyToTextList(d, &tp, &list, &count) >= Success && list) {
        if (count > 0 && list[0]) out = unicode::sanitize_utf8(list[0]);
        XFreeStringList(list);
    }
    return out;
}

bool is_minimized(Display* d, Window w) {
    if (auto p = get_property(d, w, atom(d, "WM_STATE")); p && p->format == 32 && p->count >= 1) {
        if (reinterpret_cast<const unsigned long*>(p->data.get())[0] == IconicState) return true;
    }
    const Atom hidden = atom(d, "_NET_WM_STATE_HIDDEN");
    if (hidden == None) return false;
    if (auto p = get_property(d, w, atom(d, "_NET_WM_STATE"), XA_ATOM)) {
        for (Window a : window_list(*p))
            if (a == hidden) return true;
    }
    return false;
}

std::optional<WindowInfo> describe_window(Display* d, Window w) {
    XWindowAttributes attrs{};
    t_x_error = 0;
    if (!XGetWindowAttributes(d, w, &attrs) || t_x_error != 0) {  // gone meanwhile
        t_x_error = 0;
        return std::nullopt;
    }
    WindowInfo info;
    info.visible = attrs.map_state == IsViewable;
    info.minimized = is_minimized(d, w);
    info.title = window_title(d, w);
    XClassHint hint{};
    if (XGetClassHint(d, w, &hint)) {
        if (hint.res_class) info.class_name = unicode::sanitize_utf8(hint.res_class);
        if (hint.res_name) XFree(hint.res_name);
        if (hint.res_class) XFree(hint.res_class);
    }
    int x = 0, y = 0;
    Window child = 0;
    if (XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child))
        info.client = ScreenRect{x, y, attrs.width, attrs.height};
    return info;
}

// The most pixels one grab may hold (a 16K square), so a bad rectangle cannot exhaust memory.
constexpr std::int64_t kMaxGrabPixels = std::int64_t{16384} * 16384;

int mask_shift(unsigned long mask) {
    int s = 0;
    while (mask && !(mask & 1)) {
        mask >>= 1;
        ++s;
    }
    return s;
}

// Copies an X image into `out` (BGRA, alpha 255) at (dx, dy), `out_width` pixels a row.
void copy_ximage(const XImage& img, std::uint8_t* out, std::int32_t out_width, std::int32_t dx, std::int32_t dy) {
    const bool fast = img.bits_per_pixel == 32 && img.byte_order == LSBFirst && img.red_mask == 0xff0000 &&
                      img.green_mask == 0xff00 && img.blue_mask == 0xff;
    for (int y = 0; y < img.height; ++y) {
        std::uint8_t* row = out + (static_cast<std::size_t>(dy + y) * out_width + dx) * 4;
        if (fast) {
            const auto* src = reinterpret_cast<const std::uint8_t*>(img.data) + static_cast<std::size_t>(y) * img.bytes_per_line;
            for (int x = 0; x < img.width; ++x) {
                row[4 * x] = src[4 * x];
                row[4 * x + 1] = src[4 * x + 1];
                row[4 * x + 2] = src[4 * x + 2];
                row[4 * x + 3] = 255;
            }
            continue;
        }
        const int rs = mask_shift(img.red_mask), gs = mask_shift(img.green_mask), bs = mask_shift(img.blue_mask);
        const unsigned long rm = img.red_mask >> rs, gm = img.green_mask >> gs, bm = img.blue_mask >> bs;
        for (int x = 0; x < img.width; ++x) {
            const unsigned long px = XGetPixel(const_cast<XImage*>(&img), x, y);
            auto scale = [](unsigned long v, unsigned long m) {
                return static_cast<std::uint8_t>(m ? v * 255 / m : 0);
            };
            row[4 * x] = scale((px >> bs) & bm, bm);
            row[4 * x + 1] = scale((px >> gs) & gm, gm);
            row[4 * x + 2] = scale((px >> rs) & rm, rm);
            row[4 * x + 3] = 255;
        }
    }
}

BgraImage black_image(std::int32_t w, std::int32_t h) {
    BgraImage img;
    img.width = w;
    img.height = h;
    img.bytes.assign(static_cast<std::size_t>(w) * h * 4, 0);
    for (std::size_t i = 3; i < img.bytes.size(); i += 4) img.bytes[i] = 255;
    return img;
}

// XGetImage of any rectangle: the part on the root window is read, the rest stays black.
class CopySource final : public CaptureSource {
public:
    explicit CopySource(DisplayPtr d) : d_(std::move(d)) {}

    FrameGrab grab(const ScreenRect& rect) override {
        if (rect.width <= 0 || rect.height <= 0) return {};
        if (std::int64_t{rect.width} * rect.height > kMaxGrabPixels) return {};
        Display* d = d_.get();
        const int screen = DefaultScreen(d);
        FrameGrab out{FrameState::new_frame, black_image(rect.width, rect.height)};
        auto part = clamp_to_output(rect, DisplayWidth(d, screen), DisplayHeight(d, screen));
        if (!part) return out;
        XImage* img = nullptr;
        t_x_error = 0;
        img = XGetImage(d, DefaultRootWindow(d), part->x, part->y, static_cast<unsigned>(part->width),
                        static_cast<unsigned>(part->height), AllPlanes, ZPixmap);
        if (!img || t_x_error != 0) {
            t_x_error = 0;
            if (img) XDestroyImage(img);
            return {};
        }
        copy_ximage(*img, out.image.bytes.data(), rect.width, part->x - rect.x, part->y - rect.y);
        XDestroyImage(img);
        return out;
    }

private:
    DisplayPtr d_;
};

// One shared-memory image of a fixed size, attached to the X server.
class ShmImage {
public:
    static std::unique_ptr<ShmImage> create(Display* d, int width, int height) {
        auto s = std::unique_ptr<ShmImage>(new ShmImage(d));
        const int screen = DefaultScreen(d);
        s->image_ = XShmCreateImage(d, DefaultVisual(d, screen), static_cast<unsigned>(DefaultDepth(d, screen)),
                                    ZPixmap, nullptr, &s->info_, static_cast<unsigned>(width),
                                    static_cast<unsigned>(height));
        if (!s->image_) return nullptr;
        const std::size_t size = static_cast<std::size_t>(s->image_->bytes_per_line) * s->image_->height;
        s->info_.shmid = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
        if (s->info_.shmid < 0) return nullptr;
        void* addr = shmat(s->info_.shmid, nullptr, 0);
        if (addr == reinterpret_cast<void*>(-1)) return nullptr;
        s->info_.shmaddr = s->image_->data = static_cast<char*>(addr);
        s->info_.readOnly = False;
        bool attached = without_x_error(d, [&] { XShmAttach(d, &s->info_); });
        // Marked for removal now, so the segment goes away with the last detach even on a crash.
        shmctl(s->info_.shmid, IPC_RMID, nullptr);
        if (!attached) return nullptr;
        s->attached_ = true;
        return s;
    }

    ~ShmImage() {
        if (attached_) {
            XShmDetach(d_, &info_);
            XSync(d_, False);
        }
        if (image_) {
            image_->data = nullptr;  // the segment is not Xlib's to free
            XDestroyImage(image_);
        }
        if (info_.shmaddr) shmdt(info_.shmaddr);
        if (info_.shmid >= 0 && !attached_) shmctl(info_.shmid, IPC_RMID, nullptr);
    }
    ShmImage(const ShmImage&) = delete;
    ShmImage& operator=(const ShmImage&) = delete;

    bool read(Window root, int x, int y) {
        return without_x_error(d_, [&] { XShmGetImage(d_, root, image_, x, y, AllPlanes); });
    }
    const XImage& image() const { return *image_; }

private:
    explicit ShmImage(Display* d) : d_(d) { info_.shmid = -1; }

    Display* d_;
    XShmSegmentInfo info_{};
    XImage* image_ = nullptr;
    bool attached_ = false;
};

// The root window read through shared memory; one segment per rectangle size, kept for reuse.
class ShmSource final : public CaptureSource {
public:
    explicit ShmSource(DisplayPtr d) : d_(std::move(d)) {}

    FrameGrab grab(const ScreenRect& rect) override {
        Display* d = d_.get();
        const int screen = DefaultScreen(d);
        auto part = clamp_to_output(rect, DisplayWidth(d, screen), DisplayHeight(d, screen));
        if (!part) return {};
        auto& seg = images_[{part->width, part->height}];
        if (!seg) seg = ShmImage::create(d, part->width, part->height);
        if (!seg) {
            images_.erase({part->width, part->height});
            return {};
        }
        // The desktop has no change counter here: an image equal to the last one of the same
        // rectangle is "no new frame", after re-reading for up to the duplication wait.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(120);
        for (;;) {
            if (!seg->read(DefaultRootWindow(d), part->x, part->y)) return {};
            FrameGrab out{FrameState::new_frame, black_image(part->width, part->height)};
            copy_ximage(seg->image(), out.image.bytes.data(), part->width, 0, 0);
            if (!(last_rect_ == *part && out.image.bytes == last_bytes_)) {
                last_rect_ = *part;
                last_bytes_ = out.image.bytes;
                return out;
            }
            if (std::chrono::steady_clock::now() >= deadline) return {FrameState::no_new_frame, {}};
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
    }

private:
    DisplayPtr d_;  // declared first: destroyed after the segments that use it
    std::map<std::pair<int, int>, std::unique_ptr<ShmImage>> images_;
    ScreenRect last_rect_{};
    std::vector<std::uint8_t> last_bytes_;
};

}  // namespace

std::vector<WindowInfo> list_top_level_windows() {
    std::vector<WindowInfo> out;
    auto d = open_display();
    if (!d.ok()) return out;
    for (Window w : top_level_windows(d->get()))
        if (auto info = describe_window(d->get(), w)) out.push_back(std::move(*info));
    return out;
}

Result<ScreenSize> primary_screen_size() {
    QV_ASSIGN_OR_RETURN(DisplayPtr d, open_display());
    const int screen = DefaultScreen(d.get());
    return ScreenSize{DisplayWidth(d.get(), screen), DisplayHeight(d.get(), screen)};
}

Result<bool> is_key_down(Key key) {
    QV_ASSIGN_OR_RETURN(DisplayPtr d, open_display());
    if (key == Key::left_button) {
        Window root = 0, child = 0;
        int rx = 0, ry = 0, wx = 0, wy = 0;
        unsigned int mask = 0;
        XQueryPointer(d.get(), DefaultRootWindow(d.get()), &root, &child, &rx, &ry, &wx, &wy, &mask);
        return (mask & Button1Mask) != 0;
    }
    const KeySym sym = key == Key::f8 ? XK_F8 : key == Key::f9 ? XK_F9 : XK_F10;
    const KeyCode code = XKeysymToKeycode(d.get(), sym);
    if (code == 0) return false;
    char keys[32] = {};
    XQueryKeymap(d.get(), keys);
    return (keys[code / 8] & (1 << (code % 8))) != 0;
}

std::unique_ptr<CaptureSource> open_duplication_source() {
    auto d = open_display();
    if (!d.ok()) return nullptr;
    if (!XShmQueryExtension(d->get())) return nullptr;
    // A remote or restricted server refuses the segment: find out now, not on the first grab.
    if (!ShmImage::create(d->get(), 1, 1)) return nullptr;
    return std::make_unique<ShmSource>(std::move(*d));
}

std::unique_ptr<CaptureSource> open_copy_source() {
    auto d = open_display();
    if (!d.ok()) return nullptr;
    return std::make_unique<CopySource>(std::move(*d));
}

}  // namespace qv::platform
