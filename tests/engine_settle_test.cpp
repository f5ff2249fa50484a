/*
 * Checks with tables of readings when two texts count as near duplicates, and which of two
 * successive readings, if either, is emitted as settled. The table rows carry their own expected
 * results, so a new case is a new row. The last test covers the history list, where the order of
 * pushes decides what is kept.
 */
#include <gtest/gtest.h>

#include "overlay/engine/settle.h"

namespace qv::engine {
namespace {

// The limit lies between 3 and 4 edits in 20 characters. "Hello" and "Hello world" stand in both
// orders because the length test depends on which text comes first; the result is the same, but
// for different reasons.
TEST(SettleTest, NearDuplicates) {
    struct Case {
        std::string first, second;
        bool near;
    };
    const Case cases[] = {
        {"Hello there", "Hello there!", true},
        {"abcdefghij", "abcdefghix", true},  // 1 in 10
        {"", "x", false},
        {"abc", "", false},
        {"Hello", "Hello world", false},  // 5 + 2 < 10
        {"abcdefghijklmnopqrst", "abcdefghijklmnopqXYZ", true},  // 3 edits in 20
        {"abcdefghijklmnopqrst", "abcdefghijklmnopWXYZ", false},  // 4 edits
        {"HELLO", "hello", false},
        {"Hello world", "Hello", false},  // passes the length test, fails the distance
        {"Xin chào bạn", "Xin chao ban", false},  // diacritics are other letters
        {"Tôi đến rồi...", "Tôi đến rồi", true},
    };
    for (const Case& c : cases) EXPECT_EQ(is_near_duplicate(c.first, c.second), c.near) << c.first << " / " << c.second;
}

TEST(SettleTest, SettleDecisions) {
    using Lines = std::vector<std::string>;
    struct Case {
        std::string previous, next, last_emitted;
        std::optional<std::string> emitted;
    };
    const Case cases[] = {
        {"", "Hello", "", std::nullopt},                          // the first reading of a line
        {"Hello", "Hello", "", "Hello"},                          // a repeat settles it
        {"Hello there", "Hello there!", "Hello there", "Hello there!"},  // near repeat: the new reading
        {"Hel", "Hello there", "", std::nullopt},                 // typewriter: still growing
        {"Where were", "Where wera you last", "", std::nullopt},  // growing with an OCR slip
        {"Good morning", "Farewell", "", "Good morning"},         // replaced: the previous one
        {"Good morning", "Farewell", "Good morning", std::nullopt},
        {"...", "Farewell", "", "..."},
    };
    // The lines get a suffix so that they differ from the text and show which reading they came
    // from.
    for (const Case& c : cases) {
        const Lines prev_lines = {c.previous + " (lines)"};
        const Lines next_lines = {c.next + " (lines)"};
        auto r = settle_ocr_reading(c.previous, prev_lines, c.next, next_lines, c.last_emitted);
        // Must be an ASSERT: the checks below dereference both optionals, which is valid only when
        // both hold a value.
        ASSERT_EQ(r.has_value(), c.emitted.has_value()) << c.previous << " -> " << c.next;
        if (!r) continue;
        EXPECT_EQ(r->text, *c.emitted);
        // Text and lines must come from the same reading. For "Good morning" followed by
        // "Farewell", the result is "Good morning" with the lines of the previous reading.
        EXPECT_EQ(r->lines, r->text == c.next ? next_lines : prev_lines);
    }
}

TEST(SettleTest, HistoryKeepsFiveWithoutRepeatingTheNewest) {
    auto entry = [](std::string vi) { return HistoryEntry{std::nullopt, "en", std::move(vi), "Khớp mờ OCR", 0.7f}; };
    std::vector<HistoryEntry> h;
    // A push is dropped only if it equals the newest entry. The second "A" goes, but the last one
    // stays because "B" was pushed in between, leaving three entries.
    for (const char* vi : {"A", "A", "B", "A"}) push_history_entry(h, entry(vi));
    ASSERT_EQ(h.size(), 3u);
    EXPECT_EQ(h[0].translated_vi, "A");
    EXPECT_EQ(h[1].translated_vi, "B");
    EXPECT_EQ(h[2].translated_vi, "A");

    h.clear();
    // Six different pushes overflow the list by one. New entries go to the front, so "6" is first
    // and "1" has fallen off the back.
    for (const char* vi : {"1", "2", "3", "4", "5", "6"}) push_history_entry(h, entry(vi));
    ASSERT_EQ(h.size(), 5u);
    EXPECT_EQ(h.front().translated_vi, "6");
    EXPECT_EQ(h.back().translated_vi, "2");
}

}  // namespace
}  // namespace qv::engine
