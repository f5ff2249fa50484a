// What the overlay window shows at one moment, and its one-line JSON form: the engine writes one
// compact line per frame to the overlay child's standard input, the child replaces its whole
// state with every line it can read. Plain records only; no window code here.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/app_config.h"
#include "util/error.h"
#include "util/json.h"

namespace qv::overlay_window {

// One recent line of the history block.
struct HistoryEntry {
    std::optional<std::string> speaker;
    std::string source_en;
    std::string translated_vi;
    std::string match_label;
    float confidence = 0.0f;

    bool operator==(const HistoryEntry&) const = default;
};

// The whole overlay state; fields in wire order.
struct OverlayFrame {
    bool visible = true;
    bool click_through = true;
    bool show_source_text = true;
    bool show_history = false;
    std::optional<std::string> speaker;
    std::string source_en;
    std::string translated_vi;
    std::string match_label;
    float confidence = 0.0f;
    std::string backend_status;
    config::FontConfig font;
    std::array<float, 2> overlay_pos{0.0f, 0.0f};   // logical points
    std::array<float, 2> overlay_size{0.0f, 0.0f};  // logical points
    // x, y, width, height in physical screen pixels; when present it places the window.
    std::optional<std::array<std::int32_t, 4>> overlay_rect_px;
    std::vector<HistoryEntry> history;  // newest first

    bool operator==(const OverlayFrame&) const = default;
};

// The frame shown until the engine's first line: default switches and place, a waiting text.
OverlayFrame initial_overlay_frame();

// Appends the compact JSON object (all fifteen keys, none as null, no line feed).
void serialize_overlay_frame(const OverlayFrame& frame, std::string& buffer);
void serialize_history_entry(const HistoryEntry& entry, std::string& buffer);
// Writes the objects into an ongoing writer.
void write_overlay_frame(json::Writer& w, const OverlayFrame& frame);
void write_history_entry(json::Writer& w, const HistoryEntry& entry);

// One line as a frame: exactly one object; unknown keys skipped; a repeated key, a missing
// required key or a value of the wrong kind rejects the whole line.
Result<OverlayFrame> read_overlay_frame(std::string_view line);
Result<HistoryEntry> read_history_entry(const json::Node& node);

// Which field a key names; `none` for keys whose values are skipped.
enum class OverlayFrameField {
    visible, click_through, show_source_text, show_history, speaker, source_en, translated_vi,
    match_label, confidence, backend_status, font, overlay_pos, overlay_size, overlay_rect_px,
    history, none
};
OverlayFrameField match_overlay_frame_field(std::string_view key);

Status read_value(const json::Node& node, HistoryEntry& out);
Status read_value(const json::Node& node, OverlayFrame& out);

}  // namespace qv::overlay_window
