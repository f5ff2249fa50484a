// The game window and the scan region's pixels: finds the capture target among the top-level
// windows, and copies a screen rectangle into an RGBA image through the back-end the settings
// choose, falling back from desktop duplication to plain screen copy in the automatic mode.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/app_config.h"
#include "overlay/capture/rgba_image.h"
#include "platform/screen.h"

namespace qv::capture {

using platform::ScreenRect;

// The reference area of one scan pass: the game window's client area or the primary screen.
struct CaptureTarget {
    std::string title;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool is_game_window = false;

    bool operator==(const CaptureTarget&) const = default;
};

inline constexpr std::string_view kPrimaryScreenTitle = "Màn hình chính (chưa thấy cửa sổ Quorvale)";
inline constexpr std::string_view kBackendDuplication = "DXGI Desktop Duplication";
inline constexpr std::string_view kBackendCopy = "GDI BitBlt";
inline constexpr std::string_view kBackendCopyFallback = "GDI BitBlt (Fallback)";

// Accepts `window` as the game window (visible, not minimised, a title, class "UnrealWindow",
// title naming the game but not our own windows, client area at least 320 x 240): fills `found`
// and returns false (stop); otherwise returns true (go on).
bool enum_game_windows_proc(const platform::WindowInfo& window, CaptureTarget& found);

// The first accepted window of `windows`, else the primary screen of `screen` (at least 640 x 480).
CaptureTarget find_capture_target_in(const std::vector<platform::WindowInfo>& windows,
                                      std::optional<platform::ScreenSize> screen);

// The same over the system's windows and primary screen. Never fails.
CaptureTarget find_capture_target();

// The primary screen's size raised to at least 640 x 480 (exactly that without a display).
platform::ScreenSize primary_screen_size_at_least_vga();

enum class CaptureState { image, no_new_frame, failed };
struct CaptureOutcome {
    CaptureState state = CaptureState::failed;
    RgbaImage image;  // only for `image`; every pixel has alpha 255
};

// How a capturer opens its back-ends; the system's by default, fakes in tests.
struct CaptureBackends {
    std::function<std::unique_ptr<platform::CaptureSource>()> open_duplication;
    std::function<std::unique_ptr<platform::CaptureSource>()> open_copy;
};
CaptureBackends system_capture_backends();

// The engine's capture state for one `CaptureBackend` setting; used by one thread.
class ScreenCapturer {
public:
    // `gdi_only` opens no duplication; the other settings open it at once.
    explicit ScreenCapturer(config::CaptureBackend backend, CaptureBackends backends = system_capture_backends());

    config::CaptureBackend backend() const { return backend_; }
    const std::string& backend_name() const { return backend_name_; }
    bool has_duplicator() const { return duplicator_ != nullptr; }

    // A copy of `rect` by the back-end rules of the setting; sets `backend_name`.
    CaptureOutcome capture_region(const ScreenRect& rect);
    // A plain screen copy of `rect`, whatever the setting; none when it fails.
    std::optional<RgbaImage> grab_gdi_frame(const ScreenRect& rect);

private:
    config::CaptureBackend backend_;
    CaptureBackends backends_;
    std::unique_ptr<platform::CaptureSource> duplicator_;
    std::unique_ptr<platform::CaptureSource> copier_;
    std::string backend_name_;
};

CaptureOutcome capture_region(ScreenCapturer& capturer, const ScreenRect& rect);
std::optional<RgbaImage> grab_gdi_frame(ScreenCapturer& capturer, const ScreenRect& rect);

// BGRA bytes as RGBA with alpha 255.
RgbaImage rgba_from_bgra(const platform::BgraImage& image);

}  // namespace qv::capture
