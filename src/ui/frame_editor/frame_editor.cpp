/*
 * Turns the child's arguments into a frame kind and a start rectangle, and rectangles into the
 * text sent back over standard output. Argument parsing rests on the strict integer parser, so a
 * malformed number is skipped whole instead of being read in part. No state is kept between calls.
 */
#include "ui/frame_editor/frame_editor.h"

#include <algorithm>
#include <cstdio>
#include <limits>

namespace qv::frame_editor {

std::string_view to_text(FrameKind kind) { return kind == FrameKind::subtitle ? "subtitle" : "roi"; }

std::string_view window_title(FrameKind kind) {
    return kind == FrameKind::subtitle ? "Quorvale Tools — Khung phụ đề" : "Quorvale Tools — Khung vùng quét";
}

std::optional<std::int32_t> parse_i32(std::string_view text) {
    std::size_t i = 0;
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        i = 1;
    }
    if (i == text.size()) return std::nullopt;
    std::int64_t value = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
        // The bound is one past the maximum so that -2147483648 can reach the sign step, and
        // testing at each digit keeps long input from overflowing the 64-bit value.
        if (value > std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1) return std::nullopt;
    }
    if (negative) value = -value;
    if (value > std::numeric_limits<std::int32_t>::max() || value < std::numeric_limits<std::int32_t>::min())
        return std::nullopt;
    return static_cast<std::int32_t>(value);
}

FrameEditorArgs parse_frame_editor_args(const std::vector<std::string>& args) {
    FrameEditorArgs out;
    out.kind = !args.empty() && args[0] == "subtitle" ? FrameKind::subtitle : FrameKind::roi;
    std::vector<std::int32_t> numbers;
    // A word that is no integer takes no slot: after "roi", the words 10, x, 20, 300, 30 give 10,
    // 20, 300 and a height raised from 30 to 48.
    for (std::size_t i = 1; i < args.size() && numbers.size() < 4; ++i)
        if (auto n = parse_i32(args[i])) numbers.push_back(*n);
    if (numbers.size() == 4)
        out.start = {numbers[0], numbers[1], std::max(numbers[2], kMinWidth), std::max(numbers[3], kMinHeight)};
    else
        out.start = kDefaultStart;
    return out;
}

std::string rect_line(const ScreenRect& r) {
    return "RECT " + std::to_string(r.x) + " " + std::to_string(r.y) + " " + std::to_string(r.width) + " " +
           std::to_string(r.height);
}

void print_line(std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace qv::frame_editor
