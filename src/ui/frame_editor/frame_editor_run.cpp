// The --frame-editor process: the standard-input watchdog, the editor window on the window shell,
// and the editor's window operations over the platform's window control.
#include <imgui.h>

#include <atomic>
#include <cstdlib>
#include <exception>
#include <thread>

#include "config/settings_file.h"
#include "ui/overlay_window/overlay_window.h"
#include "platform/screen.h"
#include "platform/frame_settle.h"
#include "platform/window_shell.h"
#include "platform/window_style.h"
#include "ui/frame_editor/frame_editor_window.h"
#include "ui/raster/raster.h"
#include "ui/theme/fonts.h"
#include "ui/theme/theme.h"

namespace qv::frame_editor {

namespace {

// Must stay equal to the fill colour of the scan-region drawing, because shape_to cuts the window
// by comparing the drawn pixels with this value.
constexpr std::uint32_t kColourKey = 0xFF00FF;
constexpr std::uint8_t kSubtitleAlpha = 235;

platform::ScreenRect to_platform(const ScreenRect& r) { return {r.x, r.y, r.width, r.height}; }
ScreenRect from_platform(const platform::ScreenRect& r) { return {r.x, r.y, r.width, r.height}; }

// Carries out the editor's requests through the platform's window control. window_ is set only
// after control_ has been opened, so a method that has tested window_ may use control_ without a
// test of its own. Failures of the styling and moving calls are dropped.
class ShellEditorOps : public FrameEditorOps {
public:
    explicit ShellEditorOps(FrameKind kind) : kind_(kind) {}

    // Keeps whatever step has succeeded, so a later call resumes there: once the control is open
    // only the title search is repeated, and once the window is found neither is.
    bool find_native_window() override {
        if (!control_) {
            auto c = platform::WindowControl::open();
            if (!c.ok()) return false;
            control_ = std::move(*c);
        }
        if (!window_) {
            auto found = control_->find_by_title(window_title(kind_));
            if (found.ok() && *found) window_ = **found;
        }
        return window_.has_value();
    }
    void style_window(bool is_roi, bool exclude_from_capture) override {
        if (!window_) return;
        (void)control_->set_skip_taskbar(*window_, true);
        (void)control_->set_topmost(*window_, true);
        // The scan region only sets a flag here, as there is no picture yet to cut the window by;
        // shape_to acts on the flag after a frame has been rasterised.
        if (is_roi)
            colour_key_ = true;  // the shape follows each drawn picture
        else
            (void)control_->set_opacity(*window_, kSubtitleAlpha);
        if (exclude_from_capture) (void)control_->set_excluded_from_capture(*window_, true);
    }
    void place(const ScreenRect& rect) override {
        if (!window_) return;
        (void)control_->move_resize(*window_, to_platform(rect));
        (void)control_->set_topmost(*window_, true);
    }
    std::optional<ScreenRect> client_rect() override {
        if (!window_) return std::nullopt;
        auto r = control_->client_rect(*window_);
        if (!r.ok()) return std::nullopt;
        return from_platform(*r);
    }
    // A failed query counts as released, so a drag in progress is ended and not left open for
    // good.
    bool left_button_down() override {
        auto down = platform::is_key_down(platform::Key::left_button);
        return down.ok() && *down;
    }
    void begin_system_drag(DragCode code) override {
        if (!window_) return;
        platform::release_pointer_grab();  // the press's own grab would keep the manager out
        (void)control_->begin_system_drag(*window_, static_cast<platform::DragEdge>(static_cast<int>(code)));
    }
    // Without this the GUI would go on believing the button is held, and the next real press would
    // not register as a new click.
    void reset_pointer() override { ImGui::GetIO().MouseDown[ImGuiMouseButton_Left] = false; }

    // The colour key's stand-in: the window keeps only its pixels that are not the key colour.
    void shape_to(const ui::raster::Image& image) {
        if (!colour_key_ || !window_) return;
        auto rects = platform::rects_without_key(image.rgba.data(), image.width, image.height, kColourKey);
        // An unchanged shape costs no window call. shape_ is replaced only after the call
        // succeeds, so a failed one is tried again with the next drawn picture.
        if (rects == shape_) return;
        if (control_->set_shape(*window_, rects).ok()) shape_ = std::move(rects);
    }

private:
    FrameKind kind_;
    std::optional<platform::WindowControl> control_;
    std::optional<platform::NativeWindow> window_;
    bool colour_key_ = false;
    std::vector<platform::ScreenRect> shape_;
};

}  // namespace

// The callbacks capture the locals below by reference, so those must be declared before run_window
// and live until it returns. The watchdog starts first, so it is already in place before the
// window opens.
int run_frame_editor(const std::vector<std::string>& args) {
    const FrameEditorArgs parsed = parse_frame_editor_args(args);
    // Static because the detached thread refers to it and may still be running when this function
    // returns.
    static std::atomic<bool> stop{false};
    try {
        std::thread([] { overlay_window::watch_parent_stdin(stop); }).detach();
    } catch (const std::exception&) {
        std::abort();  // no watchdog: the editor would outlive its parent
    }

    platform::WindowOptions options;
    options.title = std::string(window_title(parsed.kind));
    options.x = parsed.start.x;
    options.y = parsed.start.y;
    options.width = parsed.start.width;
    options.height = parsed.start.height;
    options.resizable = true;
    options.style.borderless = true;
    options.style.skip_taskbar = true;
    options.style.topmost = true;

    FrameEditorApp app;
    app.kind = parsed.kind;
    app.start = parsed.start;
    // Only the presence of the variable counts: QVVI_CAPTURABLE=0 makes the window capturable just
    // as 1 does.
    app.capturable = std::getenv("QVVI_CAPTURABLE") != nullptr;
    options.style.exclude_from_capture = !app.capturable;
    ShellEditorOps ops(parsed.kind);
    ui::raster::Image image;
    std::uint64_t shown_fingerprint = 0;
    platform::WindowWaker* waker = nullptr;

    platform::WindowCallbacks callbacks;
    callbacks.on_create = [&](platform::WindowWaker& w, float) -> Status {
        waker = &w;
        ui::theme::light_palette();
        ui::theme::apply_theme_spacing();
        ui::theme::install_fonts(config::load_config().font);
        return {};
    };
    // The font atlas has to be built and uploaded before NewFrame, and the fingerprint is taken
    // only after Render, when the draw data is complete. The returned buffer points into image,
    // which is declared outside the callback so that its pixels outlast the call.
    callbacks.on_frame = [&](platform::WindowFrameInfo& frame) -> std::optional<platform::PresentBuffer> {
        ui::theme::refresh_fonts();
        ImGuiIO& io = ImGui::GetIO();
        if (!io.Fonts->IsBuilt() || io.Fonts->TexID == nullptr) ui::raster::upload_font_atlas(*io.Fonts);
        ImGui::NewFrame();
        update_frame_editor(app, ops);
        // A rectangle changed by the system (a drag, another program) is seen without input.
        if (waker) waker->wake_after(kEditorFrameInterval);
        ImGui::Render();
        // A frame that draws what the last one drew (a settle frame at rest) keeps its picture.
        const std::uint64_t fingerprint = platform::toolkit_frame_fingerprint();
        // The test for an empty picture makes sure the first frame is drawn even if its
        // fingerprint happens to equal the starting 0.
        if (fingerprint == shown_fingerprint && !image.rgba.empty()) return std::nullopt;
        shown_fingerprint = fingerprint;
        // Converts points to pixels: 1200 points at 1.5 pixels per point give 1800. The floor of 1
        // keeps the picture from having no pixels when the window has shrunk to nothing.
        const int w = std::max(static_cast<int>(frame.width * frame.pixels_per_point), 1);
        const int h = std::max(static_cast<int>(frame.height * frame.pixels_per_point), 1);
        ui::raster::clear(image, w, h, 0xFF000000u);
        ui::raster::render_draw_data(*ImGui::GetDrawData(), image);
        ops.shape_to(image);
        return platform::PresentBuffer{image.width, image.height, image.rgba.data()};
    };
    (void)platform::run_window(options, callbacks);
    return 0;
}

}  // namespace qv::frame_editor
