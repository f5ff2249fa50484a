// The engine's sources on this machine: the capture back-ends, the game-window search, the OCR
// engine and the hot keys of the platform layer.
#include "overlay/capture/screen_capture.h"
#include "overlay/engine/engine_sources.h"
#include "overlay/ocr/win_ocr.h"
#include "platform/paths.h"
#include "platform/screen.h"
#include "platform/window_style.h"
#include "ui/overlay_window/overlay_window.h"

namespace qv::engine {

// Sources that keep this default never hold back a capture on account of a window.
bool EngineSources::own_window_over(const ScreenRect&) { return false; }

// Windows are judged from the top down, so one of ours counts only if it comes before the game's
// window. If no game window is found, the whole list is searched.
bool own_window_over_in(const std::vector<platform::WindowInfo>& windows, const ScreenRect& region) {
    auto overlaps = [&](const ScreenRect& r) {
        // Strict comparisons: rectangles that only touch do not overlap. A region from x 0 with
        // width 100 and a window starting at x 100 give false.
        return r.x < region.x + region.width && region.x < r.x + r.width && r.y < region.y + region.height &&
               region.y < r.y + r.height;
    };
    for (const platform::WindowInfo& w : windows) {
        capture::CaptureTarget game;
        if (!capture::enum_game_windows_proc(w, game)) return false;  // the rest lies beneath the game
        // The client rectangle is optional; this test must come before it is dereferenced below.
        if (!w.visible || w.minimized || !w.client || !w.title.starts_with(kOwnTitlePrefix)) continue;
        if (w.title == overlay_window::kOverlayTitle) continue;
        if (overlaps(*w.client)) return true;
    }
    return false;
}

namespace {


// Adapts the capture module's capturer to the engine's interface, translating its outcome into the
// engine's own states.
class SystemCapturer final : public Capturer {
public:
    explicit SystemCapturer(config::CaptureBackend backend) : capturer_(backend) {}
    // Each pass compares this with the setting and builds a new capturer when the two differ.
    config::CaptureBackend backend() const override { return capturer_.backend(); }
    std::string backend_name() const override { return capturer_.backend_name(); }
    CaptureOutcome capture_region(const ScreenRect& region) override {
        capture::CaptureOutcome got = capture::capture_region(capturer_, region);
        switch (got.state) {
            case capture::CaptureState::image: return {CaptureState::image, std::move(got.image)};
            case capture::CaptureState::no_new_frame: return {CaptureState::no_new_frame, {}};
            case capture::CaptureState::failed: break;
        }
        return {CaptureState::failed, {}};
    }
    std::optional<RgbaImage> grab_gdi_frame(const ScreenRect& region) override {
        return capture::grab_gdi_frame(capturer_, region);
    }

private:
    capture::ScreenCapturer capturer_;
};

// Owns the recogniser for one language. The reference returned by tag() points into it and is
// valid only while this object lives.
class SystemOcr final : public OcrEngine {
public:
    explicit SystemOcr(ocr::WinOcr engine) : engine_(std::move(engine)) {}
    const std::string& tag() const override { return engine_.tag; }
    Result<ocr::OcrText> recognize(const RgbaImage& image) override { return ocr::recognize_image(engine_, image); }

private:
    ocr::WinOcr engine_;
};

class PlatformSources final : public EngineSources {
public:
    std::unique_ptr<Capturer> make_capturer(config::CaptureBackend backend) override {
        return std::make_unique<SystemCapturer>(backend);
    }
    CaptureTarget find_capture_target() override {
        const capture::CaptureTarget t = capture::find_capture_target();
        return {t.title, {t.x, t.y, t.width, t.height}};
    }
    ScreenSize screen_size() override {
        auto size = platform::primary_screen_size();
        // An unknown size is passed on as a default ScreenSize; the geometry functions raise
        // anything below 640 x 480.
        if (!size.ok()) return {};
        return {size->width, size->height};
    }
    Result<std::unique_ptr<OcrEngine>> create_ocr_engine(const std::string& lang) override {
        auto engine = ocr::create_ocr_engine(lang);
        if (!engine.ok()) return std::move(engine).error();
        return std::unique_ptr<OcrEngine>(std::make_unique<SystemOcr>(std::move(*engine)));
    }
    bool key_down(HotKey key) override {
        // F8 is the starting value, so only the other two keys need a test.
        platform::Key k = platform::Key::f8;
        if (key == HotKey::f9) k = platform::Key::f9;
        if (key == HotKey::f10) k = platform::Key::f10;
        auto down = platform::is_key_down(k);
        // A failed query counts as not held, so it cannot toggle anything by itself.
        return down.ok() && *down;
    }
    // The static is worked out on the first call and kept for the life of the process, so a later
    // change of the environment variable has no effect.
    bool own_window_over(const ScreenRect& region) override {
        // Where our windows are kept out of captures, a capture never sees them.
        static const bool reach_captures =
            !platform::capture_exclusion_supported() || platform::get_env("QVVI_CAPTURABLE").has_value();
        // The window list is fetched only when captures can see our windows.
        return reach_captures && own_window_over_in(platform::list_top_level_windows(), region);
    }
    std::optional<ChildCommand> overlay_child_command() override {
        auto exe = platform::executable_path();
        // Without a path there is no command, and setup goes on without a child.
        if (!exe.ok()) return std::nullopt;
        // The child is this same executable, started with another argument.
        return ChildCommand{*exe, {"--overlay"}};
    }
};

}  // namespace

std::unique_ptr<EngineSources> make_platform_engine_sources() { return std::make_unique<PlatformSources>(); }

}  // namespace qv::engine
