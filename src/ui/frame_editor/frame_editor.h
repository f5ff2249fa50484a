// The frame-editor child's command line and output lines: which frame it shows, where it starts,
// and the "RECT"/"SAVE"/"CANCEL" lines it writes for the calibration in the window program.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "overlay/engine/geometry.h"

namespace qv::frame_editor {

using engine::ScreenRect;

// The two on-screen frames; their command-line words are "roi" and "subtitle".
enum class FrameKind { roi, subtitle };
std::string_view to_text(FrameKind kind);

// The window title, also the key by which the editor finds its own native window.
std::string_view window_title(FrameKind kind);

struct FrameEditorArgs {
    FrameKind kind = FrameKind::roi;
    ScreenRect start{400, 900, 1200, 260};

    bool operator==(const FrameEditorArgs&) const = default;
};

inline constexpr ScreenRect kDefaultStart{400, 900, 1200, 260};
inline constexpr std::int32_t kMinWidth = 80;
inline constexpr std::int32_t kMinHeight = 48;

// The arguments after "--frame-editor": the kind word ("subtitle", anything else is roi), then the
// first four later arguments that read as 32-bit integers, width and height raised to 80 × 48;
// fewer than four numbers give the default rectangle.
FrameEditorArgs parse_frame_editor_args(const std::vector<std::string>& args);

// A signed 32-bit decimal integer (optional sign, digits only), or none.
std::optional<std::int32_t> parse_i32(std::string_view text);

// "RECT x y w h", without a line feed.
std::string rect_line(const ScreenRect& rect);
inline constexpr std::string_view kSaveLine = "SAVE";
inline constexpr std::string_view kCancelLine = "CANCEL";

// Writes one line and a line feed to standard output and flushes; write errors are ignored.
void print_line(std::string_view line);

}  // namespace qv::frame_editor
