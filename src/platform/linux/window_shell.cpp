// The window shell on SDL2: a window, its event loop, input into the toolkit through the SDL2
// backend, and pictures shown as a streaming texture.
#include "platform/window_shell.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xutil.h>
// Xlib's macro (from the system window header) would hide our own result type.
#undef Status
#include <imgui.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>

#include "platform/frame_settle.h"
#include "util/text.h"

bool ImGui_ImplSDL2_InitForSDLRenderer(SDL_Window* window);
void ImGui_ImplSDL2_Shutdown();
void ImGui_ImplSDL2_NewFrame();
bool ImGui_ImplSDL2_ProcessEvent(const SDL_Event* event);

namespace qv::platform {

namespace {

// kRecheck only makes a waiting loop look at the deadlines again; it draws nothing by itself.
enum : Sint32 { kWake = 1, kClose = 2, kRecheck = 3 };

class SdlWaker : public WindowWaker {
public:
    explicit SdlWaker(Uint32 type) : type_(type) {}
    void wake() override { push(kWake); }
    void wake_after(std::chrono::milliseconds delay) override {
        const auto at = std::chrono::steady_clock::now() + delay;
        {
            std::lock_guard lock(mutex_);
            if (deadline_ && *deadline_ <= at) return;  // an earlier frame is already due
            deadline_ = at;
        }
        push(kRecheck);  // lets a waiting loop shorten its wait to the new deadline
    }
    void close() override { push(kClose); }
    void detach() { alive_.store(false); }
    // Milliseconds until the earliest pending deadline (-1: none); a passed one is taken.
    int next_timeout(bool& due) {
        std::lock_guard lock(mutex_);
        due = false;
        if (!deadline_) return -1;
        const auto now = std::chrono::steady_clock::now();
        if (*deadline_ <= now) {
            deadline_.reset();
            due = true;
            return -1;
        }
        return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(*deadline_ - now).count()) + 1;
    }
    // The time to the earliest pending deadline, none taken.
    std::optional<std::chrono::milliseconds> peek() {
        std::lock_guard lock(mutex_);
        if (!deadline_) return std::nullopt;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline_ - std::chrono::steady_clock::now());
        return std::max(left, std::chrono::milliseconds(0));
    }

private:
    void push(Sint32 code) {
        if (!alive_.load()) return;
        SDL_Event e{};
        e.type = type_;
        e.user.code = code;
        SDL_PushEvent(&e);  // thread-safe
    }
    Uint32 type_;
    std::atomic<bool> alive_{true};
    std::mutex mutex_;
    std::optional<std::chrono::steady_clock::time_point> deadline_;
};

// SDL falls back to its invisible off-screen driver when no display can be opened; a window
// there is no window at all, so that counts as no display unless it was asked for by name.
bool real_video_driver() {
    const char* driver = SDL_GetCurrentVideoDriver();
    if (!driver) return false;
    const std::string name = driver;
    if (name != "offscreen" && name != "dummy") return true;
    const char* wanted = SDL_getenv("SDL_VIDEODRIVER");
    return wanted && name == wanted;
}

// SDL keeps the minimum for its own size calls but does not always hand it to the window
// manager; the X window's size hints carry it there.
void set_minimum_size_hint(SDL_Window* window, int min_width, int min_height) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return;
    XSizeHints* hints = XAllocSizeHints();
    if (!hints) return;
    long supplied = 0;
    if (!XGetWMNormalHints(info.info.x11.display, info.info.x11.window, hints, &supplied)) hints->flags = 0;
    hints->flags |= PMinSize;
    hints->min_width = std::max(min_width, 1);
    hints->min_height = std::max(min_height, 1);
    XSetWMNormalHints(info.info.x11.display, info.info.x11.window, hints);
    XFree(hints);
    XFlush(info.info.x11.display);
}

}  // namespace

void release_pointer_grab() {
    if (!SDL_WasInit(SDL_INIT_VIDEO)) return;
    SDL_CaptureMouse(SDL_FALSE);
    // The implicit grab of the press belongs to SDL's own connection; only it can release it.
    SDL_Window* window = SDL_GetMouseFocus();
    if (!window) window = SDL_GetKeyboardFocus();
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (window && SDL_GetWindowWMInfo(window, &info) && info.subsystem == SDL_SYSWM_X11) {
        XUngrabPointer(info.info.x11.display, CurrentTime);
        XFlush(info.info.x11.display);
    }
}

bool display_available() {
    if (!SDL_WasInit(SDL_INIT_VIDEO)) {
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
        const bool real = real_video_driver();
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return real;
    }
    return real_video_driver();
}

Status run_window(const WindowOptions& options, const WindowCallbacks& callbacks) {
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) return Error(SDL_GetError()).with_context("open window system");
    struct SdlQuit {
        ~SdlQuit() { SDL_Quit(); }
    } quit;
    if (!real_video_driver()) return Error("no display for windows").with_context("open window system");
    const Uint32 user_type = SDL_RegisterEvents(1);

    Uint32 flags = SDL_WINDOW_ALLOW_HIGHDPI | SDL_WINDOW_HIDDEN;
    if (options.resizable) flags |= SDL_WINDOW_RESIZABLE;
    if (options.style.borderless) flags |= SDL_WINDOW_BORDERLESS;
    if (options.style.topmost) flags |= SDL_WINDOW_ALWAYS_ON_TOP;
    if (options.style.skip_taskbar || options.style.no_activate) flags |= SDL_WINDOW_SKIP_TASKBAR;
    SDL_Window* window = SDL_CreateWindow(options.title.c_str(), options.x.value_or(SDL_WINDOWPOS_UNDEFINED),
                                          options.y.value_or(SDL_WINDOWPOS_UNDEFINED), options.width, options.height, flags);
    if (!window) return Error(SDL_GetError()).with_context("create window");
    struct WindowDrop {
        SDL_Window* w;
        ~WindowDrop() { SDL_DestroyWindow(w); }
    } window_drop{window};
    if (options.min_width > 0 || options.min_height > 0)
        SDL_SetWindowMinimumSize(window, std::max(options.min_width, 1), std::max(options.min_height, 1));
    if (options.style.alpha) SDL_SetWindowOpacity(window, *options.style.alpha / 255.0f);
    // Click-through and exclusion from capture have no SDL form here; they are left out.
    if (options.icon && options.icon->width > 0 && options.icon->rgba.size() >= std::size_t(options.icon->width) * options.icon->height * 4) {
        SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<std::uint8_t*>(options.icon->rgba.data()), options.icon->width,
                                                            options.icon->height, 32, options.icon->width * 4, SDL_PIXELFORMAT_RGBA32);
        if (s) {
            SDL_SetWindowIcon(window, s);
            SDL_FreeSurface(s);
        }
    }
    SDL_EventState(SDL_DROPFILE, options.accept_file_drops ? SDL_ENABLE : SDL_DISABLE);
    SDL_Renderer* renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
    if (!renderer) renderer = SDL_CreateRenderer(window, -1, 0);
    if (!renderer) return Error(SDL_GetError()).with_context("create drawing surface");
    struct RendererDrop {
        SDL_Renderer* r;
        ~RendererDrop() { SDL_DestroyRenderer(r); }
    } renderer_drop{renderer};

    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGuiContext* ctx = ImGui::CreateContext();
    ImGui::SetCurrentContext(ctx);
    ImGui::GetIO().IniFilename = nullptr;
    ImGui::GetIO().BackendRendererName = "qv_cpu_raster";
    ImGui::GetIO().BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
    ImGui_ImplSDL2_InitForSDLRenderer(window);

    auto waker = std::make_shared<SdlWaker>(user_type);
    auto scale = [&] {
        int w = 0, h = 0, dw = 0, dh = 0;
        SDL_GetWindowSize(window, &w, &h);
        SDL_GetRendererOutputSize(renderer, &dw, &dh);
        return w > 0 ? static_cast<float>(dw) / static_cast<float>(w) : 1.0f;
    };
    Status result;
    if (callbacks.on_create) result = callbacks.on_create(*waker, scale());
    SDL_Texture* texture = nullptr;
    int tex_w = 0, tex_h = 0;
    if (result.ok()) {
        SDL_ShowWindow(window);
        // Showing the window writes its size hints anew: the minimum goes in after that.
        if (options.min_width > 0 || options.min_height > 0)
            set_minimum_size_hint(window, options.min_width, options.min_height);
        WindowFrameInfo frame;
        bool running = true;
        FrameSettle settle;
        bool settle_now = true;  // the first frame
        // A key released in the drain that pressed it would reach the toolkit as never pressed:
        // its release waits for the frame after the one that sees the press.
        std::vector<SDL_Event> held;
        // The window lost what it showed (uncovered, resized): a frame that keeps its picture
        // shows it again.
        bool exposed = true;
        while (running) {
            bool due = false;
            int timeout = waker->next_timeout(due);
            bool input = false;
            bool pressed = false;  // a mouse button went down in this drain
            std::vector<SDL_Scancode> keys_down;
            SDL_Event e;
            bool got = due || settle_now || !held.empty() ? SDL_PollEvent(&e)
                                                          : SDL_WaitEventTimeout(&e, timeout < 0 ? 1000 : timeout);
            for (const SDL_Event& h : held) ImGui_ImplSDL2_ProcessEvent(&h);
            if (!held.empty()) input = true;
            held.clear();
            while (got) {
                const bool recheck = e.type == user_type && e.user.code == kRecheck;
                const bool key = e.type == SDL_KEYDOWN || e.type == SDL_KEYUP;
                auto seen_down = [&] {
                    return std::find(keys_down.begin(), keys_down.end(), e.key.keysym.scancode) != keys_down.end();
                };
                if (key && (e.type == SDL_KEYUP || !held.empty()) && seen_down()) {
                    held.push_back(e);
                } else if (!recheck) {
                    ImGui_ImplSDL2_ProcessEvent(&e);
                    if (e.type == SDL_KEYDOWN) keys_down.push_back(e.key.keysym.scancode);
                }
                if (e.type == SDL_MOUSEBUTTONDOWN) pressed = true;
                if (e.type == SDL_WINDOWEVENT &&
                    (e.window.event == SDL_WINDOWEVENT_EXPOSED || e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED))
                    exposed = true;
                if (e.type == SDL_QUIT || (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE))
                    if (!callbacks.on_close_request || callbacks.on_close_request()) running = false;
                if (e.type == user_type && e.user.code == kClose) running = false;
                if (e.type == SDL_DROPBEGIN) frame.files_hovering = true;
                if (e.type == SDL_DROPCOMPLETE) frame.files_hovering = false;
                if (e.type == SDL_DROPFILE && e.drop.file) {
                    frame.dropped_files.emplace_back(e.drop.file);
                    SDL_free(e.drop.file);
                }
                if (!recheck) input = true;
                got = SDL_PollEvent(&e);
            }
            if (!running) break;
            bool due_now = false;
            waker->next_timeout(due_now);
            due = due || due_now;
            if (!input && !due && !settle_now) continue;
            if (input || due) settle.started_by_event();
            // The backend holds a press for one frame; the frame after it sees the release.
            if (pressed || !held.empty()) settle.force_next();
            SDL_GetWindowSize(window, &frame.width, &frame.height);
            frame.pixels_per_point = scale();
            ImGui_ImplSDL2_NewFrame();
            ImGui::GetIO().DisplayFramebufferScale = ImVec2(frame.pixels_per_point, frame.pixels_per_point);
            std::optional<PresentBuffer> picture;
            if (callbacks.on_frame) picture = callbacks.on_frame(frame);
            frame.dropped_files.clear();
            if (picture && picture->rgba && picture->width > 0 && picture->height > 0) {
                if (!texture || tex_w != picture->width || tex_h != picture->height) {
                    if (texture) SDL_DestroyTexture(texture);
                    texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_STREAMING, picture->width,
                                                picture->height);
                    tex_w = picture->width;
                    tex_h = picture->height;
                    if (texture) SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_NONE);
                }
                if (texture) {
                    SDL_UpdateTexture(texture, nullptr, picture->rgba, picture->width * 4);
                    SDL_RenderClear(renderer);
                    SDL_RenderCopy(renderer, texture, nullptr, nullptr);
                    SDL_RenderPresent(renderer);
                    exposed = false;
                }
            } else if (exposed && texture) {
                // The same picture again, into a window that lost what it showed.
                SDL_RenderClear(renderer);
                SDL_RenderCopy(renderer, texture, nullptr, nullptr);
                SDL_RenderPresent(renderer);
                exposed = false;
            }
            if (auto caret = toolkit_caret_deadline()) waker->wake_after(*caret);
            if (toolkit_layout_pending()) settle.force_next();
            settle_now = settle.after_frame(toolkit_frame_fingerprint(), waker->peek());
        }
        if (callbacks.on_close) callbacks.on_close();
    }
    waker->detach();
    if (texture) SDL_DestroyTexture(texture);
    ImGui_ImplSDL2_Shutdown();
    ImGui::DestroyContext(ctx);
    ImGui::SetCurrentContext(previous);
    return result;
}

}  // namespace qv::platform
