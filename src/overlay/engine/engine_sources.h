// What the engine thread reads from the machine, behind small interfaces: the capture back-end,
// the game window, the OCR engine, the hot keys, the clock and the overlay child's command. The
// platform wiring implements them on the real capture, OCR and keyboard; tests feed images,
// texts and key presses.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/app_config.h"
#include "overlay/capture/rgba_image.h"
#include "overlay/engine/geometry.h"
#include "overlay/ocr/ocr_text.h"
#include "platform/screen.h"
#include "util/error.h"

namespace qv::engine {

// 8-bit RGBA, 4 bytes a pixel, rows from the top.
using capture::RgbaImage;

// The reference area of a pass: the game window's client area, or the primary screen.
struct CaptureTarget {
    std::string title;
    ScreenRect rect;
};

enum class CaptureState { image, no_new_frame, failed };

struct CaptureOutcome {
    CaptureState state = CaptureState::failed;
    RgbaImage image;  // for `image`
};

// One capture back-end, made for a `capture_backend` setting.
class Capturer {
public:
    virtual ~Capturer() = default;
    virtual config::CaptureBackend backend() const = 0;
    // The display name shown to the player; may change after a capture (a fallback to GDI).
    virtual std::string backend_name() const = 0;
    virtual CaptureOutcome capture_region(const ScreenRect& region) = 0;
    // A plain screen copy of the region, used when desktop duplication saw no new frame.
    virtual std::optional<RgbaImage> grab_gdi_frame(const ScreenRect& region) = 0;
};

// One OCR engine for one language tag.
class OcrEngine {
public:
    virtual ~OcrEngine() = default;
    virtual const std::string& tag() const = 0;
    // The recognised lines in reading order and their joined text.
    virtual Result<ocr::OcrText> recognize(const RgbaImage& image) = 0;
};

enum class HotKey { f8, f9, f10 };

using Clock = std::chrono::steady_clock;

// How the overlay child is started.
struct ChildCommand {
    std::filesystem::path program;
    std::vector<std::string> args;
};

class EngineSources {
public:
    virtual ~EngineSources() = default;
    virtual std::unique_ptr<Capturer> make_capturer(config::CaptureBackend backend) = 0;
    virtual CaptureTarget find_capture_target() = 0;
    // The primary screen's size as the system reports it.
    virtual ScreenSize screen_size() = 0;
    virtual Result<std::unique_ptr<OcrEngine>> create_ocr_engine(const std::string& lang) = 0;
    // True while the key is held down.
    virtual bool key_down(HotKey key) = 0;
    // The overlay child's program and arguments; none when it cannot be had.
    virtual std::optional<ChildCommand> overlay_child_command() = 0;
    // A window of ours that a capture of `region` would see (other than the overlay): its
    // pages must not be read and sent away. None by default.
    virtual bool own_window_over(const ScreenRect& region);

    virtual Clock::time_point now() { return Clock::now(); }
    virtual void sleep_for(std::chrono::milliseconds duration);
};

// Our own windows are titled "Quorvale Tools — …" (the overlay's is overlay_window::kOverlayTitle).
inline constexpr std::string_view kOwnTitlePrefix = "Quorvale Tools — ";

// Whether one of `windows` (topmost first) is ours, not the overlay, shown and over `region`
// above the game window: the walk ends at the first window accepted as the game's.
bool own_window_over_in(const std::vector<platform::WindowInfo>& windows, const ScreenRect& region);

// The sources on this machine's capture, OCR and keyboard.
std::unique_ptr<EngineSources> make_platform_engine_sources();

}  // namespace qv::engine
