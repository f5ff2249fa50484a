// Which OCR readings are worth a corpus look-up: a reading settles when the next one repeats it
// (up to small OCR noise) or replaces it with something that does not merely continue it; plus
// the history of shown lines (newest first, at most five).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/overlay_window/overlay_frame.h"
#include "overlay/ocr/ocr_text.h"

namespace qv::engine {

using overlay_window::HistoryEntry;

constexpr std::size_t kHistoryLimit = 5;

// The letters and digits of a text, in order.
std::u32string alnum_skeleton(std::string_view text);

// The skeletons differ in at most 15 % of the longer one (case counts); false when the first
// has none or is more than two characters shorter than the second.
bool is_near_duplicate(std::string_view first, std::string_view second);

// The reading to look up now (a copy of the new or of the previous one), or none while a line
// is still appearing or nothing new is complete.
std::optional<ocr::OcrText> settle_ocr_reading(std::string_view previous_text,
                                               const std::vector<std::string>& previous_lines,
                                               std::string_view new_text, const std::vector<std::string>& new_lines,
                                               std::string_view last_emitted);

// Puts the entry first unless the newest entry shows the same Vietnamese line; keeps five.
void push_history_entry(std::vector<HistoryEntry>& history, HistoryEntry entry);

}  // namespace qv::engine
