// The window program's main window: settings loaded, window described, the shell's loop run.
#include <imgui.h>

#include <cstdlib>
#include <mutex>
#include <thread>

#include "config/settings_file.h"
#include "native/installer/journal.h"
#include "platform/frame_settle.h"
#include "platform/window_shell.h"
#include "ui/app_window/main_window.h"
#include "ui/raster/raster.h"
#include "ui/theme/fonts.h"
#include "ui/theme/theme.h"
#include "ui/widgets/brand_image.h"
#include "util/file.h"

namespace qv::ui {

namespace {
// Frame requests of job threads and pages, passed to the shell's waker.
class ShellRequests : public FrameRequests {
public:
    // Made on the window's own thread.
    explicit ShellRequests(platform::WindowWaker& w) : waker_(&w), ui_thread_(std::this_thread::get_id()) {}
    void request_repaint() override {
        std::lock_guard lock(mutex_);
        if (!waker_) return;
        // A page animating asks for the next frame from inside a frame: that comes at about 30
        // frames a second, not as fast as the processor can draw. A job thread's request comes at
        // once.
        if (std::this_thread::get_id() == ui_thread_)
            waker_->wake_after(kAnimationFrame);
        else
            waker_->wake();
    }
    void request_repaint_after(std::chrono::milliseconds d) override {
        std::lock_guard lock(mutex_);
        if (waker_) waker_->wake_after(d);
    }
    void request_close() override {
        std::lock_guard lock(mutex_);
        if (waker_) waker_->close();
    }
    // Job threads may outlive the loop: after this their requests go nowhere.
    void detach() {
        std::lock_guard lock(mutex_);
        waker_ = nullptr;
    }

private:
    static constexpr std::chrono::milliseconds kAnimationFrame{33};
    std::mutex mutex_;
    platform::WindowWaker* waker_;
    std::thread::id ui_thread_;
};
}  // namespace

void run_main_window() {
    config::AppConfig settings = config::load_config();
    // An install or uninstall that a crash or a kill cut short is finished before any page looks
    // at the game folder: the game is then either as it was or fully installed.
    if (!settings.game_dir.empty()) (void)installer::finish_interrupted_work(path_from_utf8(settings.game_dir));
    platform::WindowOptions options;
    options.title = "Quorvale Tools — Việt Hóa";
    options.width = 1080;
    options.height = 740;
    options.min_width = 900;
    options.min_height = 600;
    options.accept_file_drops = true;
    // The engine must never read our own pages off the screen (and send them to the fallback).
    options.style.exclude_from_capture = std::getenv("QVVI_CAPTURABLE") == nullptr;
    if (auto icon = widgets::decode_brand_image()) options.icon = platform::WindowIcon{icon->width, icon->height, icon->rgba};

    std::unique_ptr<MainApp> app;
    std::shared_ptr<ShellRequests> requests;
    raster::Image image;
    std::uint64_t shown_fingerprint = 0;
    FrameDrops drops;
    platform::WindowCallbacks callbacks;
    callbacks.on_create = [&](platform::WindowWaker& waker, float ratio) -> Status {
        theme::apply_theme();
        theme::install_fonts(settings.font);
        requests = std::make_shared<ShellRequests>(waker);
        GuiContext context{ImGui::GetCurrentContext(), requests, ratio, nullptr};
        app = create_app(context, settings, false);
        return {};
    };
    callbacks.on_frame = [&](platform::WindowFrameInfo& frame) -> std::optional<platform::PresentBuffer> {
        prepare_main_frame(*app);
        ImGuiIO& io = ImGui::GetIO();
        if (!io.Fonts->IsBuilt() || io.Fonts->TexID == nullptr) raster::upload_font_atlas(*io.Fonts);
        app->gui_context.pixels_per_point = frame.pixels_per_point;
        drops.dropped_files = std::move(frame.dropped_files);
        drops.files_hovering = frame.files_hovering;
        ImGui::NewFrame();
        update_main_window(*app, drops);
        ImGui::Render();
        // A frame that draws what the last one drew (a settle frame at rest) keeps its picture.
        const std::uint64_t fingerprint = platform::toolkit_frame_fingerprint();
        if (fingerprint == shown_fingerprint && !image.rgba.empty()) return std::nullopt;
        shown_fingerprint = fingerprint;
        const int w = static_cast<int>(frame.width * frame.pixels_per_point);
        const int h = static_cast<int>(frame.height * frame.pixels_per_point);
        raster::clear(image, std::max(w, 1), std::max(h, 1), 0xFF000000u);
        raster::render_draw_data(*ImGui::GetDrawData(), image);
        return platform::PresentBuffer{image.width, image.height, image.rgba.data()};
    };
    callbacks.on_close_request = [&] { return !app || ask_close_main_window(*app); };
    callbacks.on_close = [&] {
        if (app) persist_held_config(*app->config, *app->job_state, std::chrono::seconds(2));
        if (requests) requests->detach();
        app.reset();
    };
    // An error that ends the loop (no window, no drawing surface) is not shown: the program ends.
    (void)platform::run_window(options, callbacks);
}

}  // namespace qv::ui
