/*
 * Compares two OCR readings by edit distance over their letters and digits, so spacing and
 * punctuation do not count. settle_ocr_reading uses that to answer with the new reading, the
 * previous one or none. Nothing is kept between calls: the caller passes in the earlier reading
 * and the last emitted text.
 */
#include "overlay/engine/settle.h"

#include <algorithm>

#include "util/unicode.h"

namespace qv::engine {

namespace {

bool near_duplicate_skeletons(const std::u32string& a, const std::u32string& b) {
    if (a.empty() || a.size() + 2 < b.size()) return false;
    // One row of the edit-distance table is updated in place, so diag must save the upper-left
    // value before it is overwritten.
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diag = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diag = up;
        }
    }
    const std::size_t d = row[b.size()];
    // Integer form of the 15 % limit: with 20 characters in the longer text, 3 edits pass (300 <=
    // 300) and 4 do not.
    return 100 * d <= 15 * std::max(a.size(), b.size());
}

}  // namespace

std::u32string alnum_skeleton(std::string_view text) {
    std::u32string out;
    for (std::size_t pos = 0; pos < text.size();) {
        const char32_t c = unicode::next_scalar(text, pos);
        if (unicode::is_alphabetic(c) || unicode::is_numeric(c)) out += c;
    }
    return out;
}

bool is_near_duplicate(std::string_view first, std::string_view second) {
    return near_duplicate_skeletons(alnum_skeleton(first), alnum_skeleton(second));
}

std::optional<ocr::OcrText> settle_ocr_reading(std::string_view previous_text,
                                               const std::vector<std::string>& previous_lines,
                                               std::string_view new_text, const std::vector<std::string>& new_lines,
                                               std::string_view last_emitted) {
    const std::u32string a = alnum_skeleton(previous_text);
    const std::u32string b = alnum_skeleton(new_text);
    if (near_duplicate_skeletons(a, b)) return ocr::OcrText{std::string(new_text), new_lines};
    // The new reading only continues the previous one: the text is still appearing.
    if (!a.empty() && near_duplicate_skeletons(a, b.substr(0, a.size()))) return std::nullopt;
    if (previous_text.empty()) return std::nullopt;
    // A previous reading that was already emitted is not returned again when the screen moves on.
    if (previous_text == last_emitted) return std::nullopt;
    return ocr::OcrText{std::string(previous_text), previous_lines};
}

void push_history_entry(std::vector<HistoryEntry>& history, HistoryEntry entry) {
    // Only the newest entry is compared, so a line can come back once another has been shown in
    // between.
    if (!history.empty() && history.front().translated_vi == entry.translated_vi) return;
    history.insert(history.begin(), std::move(entry));
    if (history.size() > kHistoryLimit) history.resize(kHistoryLimit);
}

}  // namespace qv::engine
