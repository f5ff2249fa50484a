/*
 * Chooses the rectangle to scan and copies its pixels from the screen. The search takes the first
 * window that passes every test and otherwise uses the primary screen. The capturer keeps its
 * opened sources between calls, and its setting decides which source serves a request and what
 * follows a failed grab. Frames from either source go through the same BGRA to RGBA conversion.
 */
#include "overlay/capture/screen_capture.h"

#include <algorithm>

#include "util/text.h"
#include "util/unicode.h"

namespace qv::capture {

namespace {

constexpr std::int32_t kMinClientWidth = 320;
constexpr std::int32_t kMinClientHeight = 240;

// Case does not matter: "QUORVALE" passes, while "Quorvale Tools" is refused although it contains
// the game's name.
bool names_the_game(std::string_view title) {
    // NFC first, so a decomposed "việt hóa" is recognised as well.
    const std::string lower = unicode::to_nfc(unicode::to_lower(title));
    return lower.find("quorvale") != std::string::npos && lower.find("quorvale tools") == std::string::npos &&
           lower.find("việt hóa") == std::string::npos;
}

// Folds "no new frame" and "failed" into one empty result, so callers of the plain copy cannot
// tell them apart.
std::optional<RgbaImage> image_of(platform::FrameGrab grab) {
    if (grab.state != platform::FrameState::new_frame) return std::nullopt;
    return rgba_from_bgra(grab.image);
}

}  // namespace

bool enum_game_windows_proc(const platform::WindowInfo& window, CaptureTarget& found) {
    if (!window.visible || window.minimized) return true;
    if (window.title.empty()) return true;
    // The trimmed title is both tested and stored in the target.
    const std::string title = trim(window.title);
    if (window.class_name != "UnrealWindow") return true;
    if (!names_the_game(title)) return true;
    // The client area may be absent, so that is tested before its size. 320 x 240 passes; 319 x
    // 240 does not.
    if (!window.client || window.client->width < kMinClientWidth || window.client->height < kMinClientHeight)
        return true;
    found = CaptureTarget{title, window.client->x, window.client->y, window.client->width, window.client->height, true};
    return false;
}

CaptureTarget find_capture_target_in(const std::vector<platform::WindowInfo>& windows,
                                      std::optional<platform::ScreenSize> screen) {
    CaptureTarget found;
    for (const platform::WindowInfo& w : windows)
        if (!enum_game_windows_proc(w, found)) return found;
    // Each side is raised separately: 1920 x 400 becomes 1920 x 480. A missing size starts from
    // the default one.
    const platform::ScreenSize s = screen.value_or(platform::ScreenSize{});
    return CaptureTarget{std::string(kPrimaryScreenTitle), 0, 0, std::max(s.width, 640), std::max(s.height, 480),
                         false};
}

platform::ScreenSize primary_screen_size_at_least_vga() {
    auto s = platform::primary_screen_size();
    platform::ScreenSize out = s.ok() ? *s : platform::ScreenSize{};
    return {std::max(out.width, 640), std::max(out.height, 480)};
}

CaptureTarget find_capture_target() {
    auto windows = platform::list_top_level_windows();
    CaptureTarget found;
    for (const platform::WindowInfo& w : windows)
        if (!enum_game_windows_proc(w, found)) return found;
    // The empty list leads straight to the primary-screen branch, so the screen size is queried
    // only when no window was accepted.
    return find_capture_target_in({}, primary_screen_size_at_least_vga());
}

CaptureBackends system_capture_backends() {
    return CaptureBackends{platform::open_duplication_source, platform::open_copy_source};
}

ScreenCapturer::ScreenCapturer(config::CaptureBackend backend, CaptureBackends backends)
    : backend_(backend), backends_(std::move(backends)) {
    // An empty std::function throws when called, hence the test. Opening may also yield null, and
    // the name then starts as plain copy.
    if (backend_ != config::CaptureBackend::gdi_only && backends_.open_duplication)
        duplicator_ = backends_.open_duplication();
    backend_name_ = std::string(duplicator_ ? kBackendDuplication : kBackendCopy);
}

std::optional<RgbaImage> ScreenCapturer::grab_gdi_frame(const ScreenRect& rect) {
    // An empty rectangle is turned away before any source is opened for it.
    if (rect.width <= 0 || rect.height <= 0) return std::nullopt;
    // The copy source is opened on first use and kept; one that cannot open is tried again later.
    if (!copier_ && backends_.open_copy) copier_ = backends_.open_copy();
    if (!copier_) return std::nullopt;
    // A failed grab leaves the copy source open for the next call.
    return image_of(copier_->grab(rect));
}

CaptureOutcome ScreenCapturer::capture_region(const ScreenRect& rect) {
    auto from_copy = [&]() -> CaptureOutcome {
        auto img = grab_gdi_frame(rect);
        if (!img) return {};
        return {CaptureState::image, std::move(*img)};
    };
    // An empty result means the source failed and should be dropped. "No new frame" is a proper
    // outcome: the caller receives it and the duplicator stays open.
    auto from_duplicator = [&](platform::FrameGrab grab) -> std::optional<CaptureOutcome> {
        switch (grab.state) {
            case platform::FrameState::new_frame: return CaptureOutcome{CaptureState::image, rgba_from_bgra(grab.image)};
            case platform::FrameState::no_new_frame: return CaptureOutcome{CaptureState::no_new_frame, {}};
            case platform::FrameState::failed: break;
        }
        return std::nullopt;
    };

    switch (backend_) {
        case config::CaptureBackend::auto_dxgi_then_gdi:
            // When duplication fails, the same call goes on to the screen copy, so the caller can
            // still get an image from it.
            if (duplicator_) {
                backend_name_ = std::string(kBackendDuplication);
                if (auto out = from_duplicator(duplicator_->grab(rect))) return std::move(*out);
                duplicator_.reset();  // for good: this capturer stays on screen copy from now on
            }
            backend_name_ = std::string(kBackendCopyFallback);
            return from_copy();
        case config::CaptureBackend::dxgi_only:
            // Covers both a failed opening in the constructor and a source dropped by an earlier
            // call. This setting does not turn to screen copy: without duplication the outcome is
            // `failed`.
            if (!duplicator_ && backends_.open_duplication) duplicator_ = backends_.open_duplication();
            if (!duplicator_) return {};
            backend_name_ = std::string(kBackendDuplication);
            if (auto out = from_duplicator(duplicator_->grab(rect))) return std::move(*out);
            duplicator_.reset();  // the next call opens a new one
            return {};
        case config::CaptureBackend::gdi_only:
            backend_name_ = std::string(kBackendCopy);
            return from_copy();
    }
    // Reached only for a setting that no case names; a default outcome has the state `failed`.
    return {};
}

CaptureOutcome capture_region(ScreenCapturer& capturer, const ScreenRect& rect) { return capturer.capture_region(rect); }

std::optional<RgbaImage> grab_gdi_frame(ScreenCapturer& capturer, const ScreenRect& rect) {
    return capturer.grab_gdi_frame(rect);
}

// Swaps red and blue and replaces the source's fourth byte: 10, 20, 30, 0 becomes 30, 20, 10, 255.
// Rows are read as tightly packed, without padding between them.
RgbaImage rgba_from_bgra(const platform::BgraImage& image) {
    RgbaImage out;
    if (image.width <= 0 || image.height <= 0) return out;
    // Widened before multiplying, so large sides do not overflow an int.
    const std::size_t n = static_cast<std::size_t>(image.width) * image.height;
    // The loop reads n * 4 bytes, so a shorter buffer gives an empty 0 x 0 image instead of a read
    // past its end.
    if (image.bytes.size() < n * 4) return out;
    out.width = static_cast<std::uint32_t>(image.width);
    out.height = static_cast<std::uint32_t>(image.height);
    out.pixels.resize(n * 4);
    const std::uint8_t* s = image.bytes.data();
    std::uint8_t* d = out.pixels.data();
    for (std::size_t i = 0; i < n; ++i, s += 4, d += 4) {
        d[0] = s[2];
        d[1] = s[1];
        d[2] = s[0];
        d[3] = 255;
    }
    return out;
}

}  // namespace qv::capture
