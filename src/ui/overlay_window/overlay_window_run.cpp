// The --overlay process: the reader thread on standard input, the window on the window shell,
// and the window operations over the platform's window control.
#include <imgui.h>

#include <cmath>
#include <cstdlib>
#include <exception>
#include <thread>

#include "platform/frame_settle.h"
#include "platform/window_shell.h"
#include "platform/window_style.h"
#include "ui/overlay_window/overlay_window.h"
#include "ui/raster/raster.h"
#include "ui/theme/fonts.h"
#include "ui/theme/theme.h"
#include "ui/widgets/brand_image.h"

namespace qv::overlay_window {

namespace {

std::int32_t to_px(float v) {
    if (!std::isfinite(v)) return 0;
    return static_cast<std::int32_t>(std::clamp(std::lround(v), -1000000l, 1000000l));
}

// The overlay's operations on its own native window, found by title.
class ShellOverlayOps : public OverlayWindowOps {
public:
    float frame_scale = 1.0f;  // the shell's drawable pixels per point of the current frame

    bool find_native_window() override {
        if (!connect()) return false;
        if (window_) return true;
        auto found = control_->find_by_title(kOverlayTitle);
        if (found.ok() && *found) window_ = **found;
        return window_.has_value();
    }
    void apply_styles(bool click_through, std::uint8_t alpha, bool exclude_from_capture) override {
        if (!window_) return;
        // Each style is independent: one the system refuses leaves the others applied.
        (void)control_->set_no_activate(*window_, true);
        (void)control_->set_skip_taskbar(*window_, true);
        (void)control_->set_topmost(*window_, true);
        (void)control_->set_click_through(*window_, click_through);
        (void)control_->set_opacity(*window_, alpha);
        if (exclude_from_capture) (void)control_->set_excluded_from_capture(*window_, true);
    }
    void set_visible(bool visible) override {
        if (window_) (void)control_->set_visible(*window_, visible);
    }
    std::optional<float> native_pixels_per_point() override { return frame_scale; }
    float context_pixels_per_point() override { return ImGui::GetIO().DisplayFramebufferScale.x; }
    void move_outer(float x, float y) override {
        const float s = std::max(frame_scale, 0.5f);
        if (window_) (void)control_->move(*window_, to_px(x * s), to_px(y * s));
    }
    void set_inner_size(float w, float h) override {
        const float s = std::max(frame_scale, 0.5f);
        if (window_) (void)control_->resize(*window_, std::max(to_px(w * s), 1), std::max(to_px(h * s), 1));
    }
    void install_fonts(const config::FontConfig& font) override { ui::theme::install_fonts(font); }

private:
    bool connect() {
        if (control_) return true;
        auto c = platform::WindowControl::open();
        if (!c.ok()) return false;
        control_ = std::move(*c);
        return true;
    }
    std::optional<platform::WindowControl> control_;
    std::optional<platform::NativeWindow> window_;
};

}  // namespace

int run_overlay_window() {
    // Both live until the process ends: the reader thread never stops.
    static SharedFrame shared;
    static RepaintHandle repaint;
    try {
        std::thread(read_overlay_frames, std::ref(shared), std::ref(repaint)).detach();
    } catch (const std::exception&) {
        std::abort();  // no reader: the child could never end with its input
    }
    const OverlayFrame start = shared.copy();

    platform::WindowOptions options;
    options.title = kOverlayTitle;
    options.x = to_px(start.overlay_pos[0]);
    options.y = to_px(start.overlay_pos[1]);
    options.width = std::max(to_px(start.overlay_size[0]), 1);
    options.height = std::max(to_px(start.overlay_size[1]), 1);
    options.resizable = false;
    options.style.borderless = true;
    options.style.no_activate = true;
    options.style.skip_taskbar = true;
    options.style.topmost = true;
    options.style.click_through = start.click_through;
    if (auto icon = ui::widgets::decode_brand_image()) options.icon = platform::WindowIcon{icon->width, icon->height, icon->rgba};

    OverlayApp app(shared, start);
    ShellOverlayOps ops;
    ui::raster::Image image;
    std::uint64_t shown_fingerprint = 0;
    const bool capturable = std::getenv("QVVI_CAPTURABLE") != nullptr;
    options.style.exclude_from_capture = !capturable;

    platform::WindowCallbacks callbacks;
    callbacks.on_create = [&](platform::WindowWaker& waker, float) -> Status {
        ui::theme::light_palette();
        ui::theme::apply_theme_spacing();
        ui::theme::install_fonts(start.font);
        repaint.publish([&waker] { waker.wake(); });
        return {};
    };
    callbacks.on_frame = [&](platform::WindowFrameInfo& frame) -> std::optional<platform::PresentBuffer> {
        ops.frame_scale = frame.pixels_per_point;
        // The window work may reinstall the fonts, which the toolkit allows only between frames.
        const OverlayFrame shown = update_overlay_window(app, ops, capturable);
        ui::theme::refresh_fonts();
        ImGuiIO& io = ImGui::GetIO();
        if (!io.Fonts->IsBuilt() || io.Fonts->TexID == nullptr) ui::raster::upload_font_atlas(*io.Fonts);
        ImGui::NewFrame();
        draw_overlay(shown);
        ImGui::Render();
        // A frame that draws what the last one drew (a settle frame at rest) keeps its picture.
        const std::uint64_t fingerprint = platform::toolkit_frame_fingerprint();
        if (fingerprint == shown_fingerprint && !image.rgba.empty()) return std::nullopt;
        shown_fingerprint = fingerprint;
        const int w = std::max(static_cast<int>(frame.width * frame.pixels_per_point), 1);
        const int h = std::max(static_cast<int>(frame.height * frame.pixels_per_point), 1);
        ui::raster::clear(image, w, h, 0xFF000000u);
        ui::raster::render_draw_data(*ImGui::GetDrawData(), image);
        return platform::PresentBuffer{image.width, image.height, image.rgba.data()};
    };
    // The waker dies with the loop; frames that arrive later must not reach it.
    callbacks.on_close = [&] { repaint.publish(nullptr); };
    // A window that cannot be made ends the mode without a message.
    (void)platform::run_window(options, callbacks);
    repaint.publish(nullptr);
    return 0;
}

}  // namespace qv::overlay_window
