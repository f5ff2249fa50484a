// Applies a realistic rule set (50 term rules, 20 pronoun rules, twin preset on) to 40,000
// Vietnamese lines with tags and placeholders, and the empty set, and times the NFC check alone.
// Two kinds of lines: a harsh set whose vocabulary is mostly the rules' finds (nearly every line
// changes, several rules each), and lines like real dialogue where few lines hold a find.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "custom/custom_rules.h"
#include "util/unicode.h"

namespace {

using namespace qv;

// Some entries, such as "chúng ta" and "bằng chứng", hold a space, so one pick can add two written
// words to a line.
const std::vector<std::string> kWords = {
    "tôi", "cậu", "anh", "em", "chị", "chúng ta", "họ", "người", "thám tử", "thanh tra", "vụ án", "hiện trường",
    "bằng chứng", "nhân chứng", "đêm qua", "thành phố", "cảnh sát", "không", "có", "được", "đã", "sẽ", "đang",
    "biết", "nghĩ", "nói", "thấy", "đi", "đến", "ở", "đây", "đó", "này", "kia", "một", "hai", "ba", "những",
    "các", "và", "nhưng", "vì", "nên", "nếu", "thì", "rất", "quá", "lắm", "rồi", "chưa", "vẫn", "còn", "phải",
    "muốn", "cần", "hãy", "đừng", "ai", "gì", "sao", "đâu", "thế nào", "bao giờ", "lúc", "khi", "sau", "trước",
    "trong", "ngoài", "trên", "dưới", "cửa", "nhà", "phòng", "xe", "đường", "Quorvale", "Edmund", "Fred",
    "bí mật", "sự thật", "lời khai", "hung thủ", "nạn nhân", "dấu vết", "manh mối", "chìa khóa", "bức thư",
};
// These pieces are put into a line right in front of a word with no space between, so "<b>" and
// "tôi" become "<b>tôi". The rules thus meet finds that touch a tag or placeholder.
const std::vector<std::string> kProtected = {"<b>", "</>", "{PlayerName}", "{PlayerGender}|(người anh|người em)",
                                             "%d", "%s", "{Count}", "<i>", "</i>"};

// The seed is fixed and the numbers are reduced with % instead of a library distribution. The
// output of mt19937 is set by the C++ standard, so the same lines come out on every run and
// platform. Adding, removing or reordering an rng() call, or resizing a word list, changes the
// text and makes new timings incomparable with old ones.
std::vector<std::string> make_lines(std::size_t count) {
    std::mt19937 rng(20240611);
    std::vector<std::string> lines;
    lines.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        std::string line;
        if (rng() % 20 == 0) line += "#";
        // Gives 8 to 21 picks, since the remainder runs from 0 to 13.
        std::size_t words = 8 + rng() % 14;
        for (std::size_t w = 0; w < words; ++w) {
            if (w > 0) line += ' ';
            if (rng() % 9 == 0) line += kProtected[rng() % kProtected.size()];
            std::string word = kWords[rng() % kWords.size()];
            // The first pick is capitalised without drawing a number, because || stops early;
            // later picks are capitalised about one time in 15. This gives the rules finds in both
            // letter cases.
            if (w == 0 || rng() % 15 == 0) {
                std::size_t end = 0;
                // Vietnamese letters can take several bytes, so the first letter is cut off as a
                // whole scalar, with `end` set just past it. For "đêm qua" the "đ" is two bytes in
                // UTF-8, so `end` is 2 and "Đ" is joined to "êm qua". Upper-casing word[0] instead
                // would damage the text.
                char32_t first = unicode::next_scalar(word, end);
                word = unicode::upper_scalar(first) + word.substr(end);
            }
            line += word;
        }
        line += (rng() % 3 == 0) ? "?" : ".";
        lines.push_back(std::move(line));
    }
    return lines;
}

// Words that no rule of make_rules finds, for lines the way real dialogue meets a rule set: most
// lines hold no find at all.
const std::vector<std::string> kPlainWords = {
    "không", "có", "được", "đã", "sẽ", "đang", "biết", "nghĩ", "nói", "thấy", "đi", "đến", "ở", "đây", "đó",
    "này", "kia", "một", "hai", "ba", "những", "các", "và", "nhưng", "vì", "nên", "nếu", "thì", "quá", "lắm",
    "rồi", "chưa", "vẫn", "còn", "phải", "muốn", "cần", "hãy", "đừng", "ai", "gì", "sao", "đâu", "thế nào",
    "bao giờ", "lúc", "khi", "sau", "trước", "trong", "ngoài", "trên", "dưới", "Edmund", "Fred",
};
// Each entry is the find of a rule in make_rules. "cậu" and "anh" belong to pronoun rules that
// name a speaker, so a line holding a hit is not certain to change, and the changed share can
// differ from hit_percent. When a find is renamed in make_rules, rename it here too.
const std::vector<std::string> kHits = {"thám tử", "vụ án", "bằng chứng", "cảnh sát", "Quorvale", "tôi", "cậu", "anh",
                                        "chúng ta", "bạn", "manh mối", "nhà"};

// Lines like make_lines', where about `hit_percent` in a hundred hold one find of the rules.
std::vector<std::string> make_realistic_lines(std::size_t count, unsigned hit_percent) {
    std::mt19937 rng(20261221);
    std::vector<std::string> lines;
    lines.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        std::string line;
        if (rng() % 20 == 0) line += "#";
        std::size_t words = 8 + rng() % 14;
        // Picks the position of the single find, or `words`, which the loop index does not reach,
        // for a line without one. With hit_percent 15, draws 0 to 14 out of 0 to 99 give a find. A
        // hit uses up one more random number, so another percentage changes the later lines as
        // well.
        std::size_t hit_at = rng() % 100 < hit_percent ? rng() % words : words;
        for (std::size_t w = 0; w < words; ++w) {
            if (w > 0) line += ' ';
            if (rng() % 9 == 0) line += kProtected[rng() % kProtected.size()];
            std::string word = w == hit_at ? kHits[rng() % kHits.size()] : kPlainWords[rng() % kPlainWords.size()];
            if (w == 0 || rng() % 15 == 0) {
                std::size_t end = 0;
                char32_t first = unicode::next_scalar(word, end);
                word = unicode::upper_scalar(first) + word.substr(end);
            }
            line += word;
        }
        line += (rng() % 3 == 0) ? "?" : ".";
        lines.push_back(std::move(line));
    }
    return lines;
}

// Builds 25 term rules whose finds are in kWords, 25 whose finds are in no word list, and 20
// pronoun rules.
config::CustomOverrides make_rules() {
    config::CustomOverrides custom;
    custom.twin_preset = config::TwinPreset::canon_sibling;
    // Half of the term finds occur in the lines, half do not.
    const std::vector<std::string> present = {"thám tử", "thanh tra", "vụ án", "hiện trường", "bằng chứng",
                                              "nhân chứng", "cảnh sát", "hung thủ", "nạn nhân", "dấu vết",
                                              "manh mối", "chìa khóa", "bức thư", "bí mật", "sự thật",
                                              "lời khai", "thành phố", "Quorvale", "đêm qua", "phòng",
                                              "nhà", "xe", "cửa", "đường", "rất"};
    for (std::size_t i = 0; i < present.size(); ++i) {
        config::CustomTermRule r;
        r.source_term = present[i];
        // The replacement differs from its find, as in "thám tử" to "thám tử (0)", so a replaced
        // find shows up when main compares the result with the input.
        r.target_term = present[i] + " (" + std::to_string(i) + ")";
        // True for i = 0, 5, 10, 15 and 20, so five of these 25 rules are case-sensitive. One is
        // "thám tử", which differs in case from the "Thám tử" that a capitalised pick produces.
        r.case_sensitive = i % 5 == 0;
        custom.custom_terms.push_back(r);
    }
    // These finds add to the size of the set without causing a replacement.
    for (std::size_t i = 0; i < 25; ++i) {
        config::CustomTermRule r;
        r.source_term = "thuật ngữ vắng mặt " + std::to_string(i);
        r.target_term = "x";
        custom.custom_terms.push_back(r);
    }
    // Pairs of speaker and find; six of them name a speaker. Short finds such as "anh" and "ông"
    // also sit inside longer words of the lines, as in "thanh tra" and "không".
    const std::vector<std::pair<std::string, std::string>> pronouns = {
        {"", "tôi"}, {"ed", "cậu"}, {"fred", "anh"}, {"detective", "em"}, {"", "chúng ta"}, {"anna", "họ"},
        {"", "mày"}, {"", "tao"}, {"partner", "chị"}, {"", "bọn mình"}, {"", "ngài"}, {"boss", "ông"},
        {"", "bà"}, {"", "cô"}, {"", "chú"}, {"", "bác"}, {"", "dì"}, {"", "cháu"}, {"", "con"}, {"", "bạn"},
    };
    for (const auto& [speaker, find] : pronouns) {
        config::CustomPronounRule r;
        r.speaker = speaker;
        r.find_text = find;
        r.replace_text = find + "*";
        custom.pronoun_rules.push_back(r);
    }
    return custom;
}

// Returns the shortest of the rounds, since other work on the machine can only lengthen a round.
// With 0 rounds `run` is not called and the result is the start value 1e9, which main must not
// print as a measurement.
template <typename F>
double best_seconds(int rounds, F&& run) {
    double best = 1e9;
    for (int r = 0; r < rounds; ++r) {
        auto start = std::chrono::steady_clock::now();
        run();
        std::chrono::duration<double> d = std::chrono::steady_clock::now() - start;
        best = std::min(best, d.count());
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    // "--typical-only" or "--harsh-only": one figure alone, for profiling.
    const bool typical_only = argc > 1 && std::string(argv[1]) == "--typical-only";
    // argc is tested first because argv[1] is null without arguments, and a std::string must not
    // be built from null. Both switches compare the same argument, so at most one is true; other
    // text runs the full benchmark.
    const bool harsh_only = argc > 1 && std::string(argv[1]) == "--harsh-only";
    const std::vector<std::string> lines = make_lines(40000);
    // Line i gets speaker i % 5 in the counting and the timed passes alike, so 8,000 of the 40,000
    // lines go to each entry, the first being no speaker.
    const std::vector<std::optional<std::string>> speakers = {std::nullopt, std::string("Detective"),
                                                              std::string("Edmund"), std::string("Anna"),
                                                              std::string("Partner")};
    // Both sets are built once, outside the timed lambdas, so the figures cover applying rules and
    // not preparing them.
    custom::OverrideSet set = custom::build_override_set(data_files::GlossaryFile{}, make_rules());
    custom::OverrideSet empty = custom::build_override_set(data_files::GlossaryFile{}, config::CustomOverrides{});

    std::size_t bytes = 0, changed = 0;
    for (const auto& l : lines) bytes += l.size();
    // Adds 1 for a line whose result differs from its input. The comparison stays out of the timed
    // loops.
    for (std::size_t i = 0; i < lines.size(); ++i)
        changed += custom::apply_custom_rules(set, lines[i], speakers[i % speakers.size()]) != lines[i];

    // Collects the result sizes from the timed loops and is printed at the end, so the compiler
    // cannot drop the work as unused.
    std::size_t sink = 0;
    const int rounds = 7;
    // 0 rounds when this figure is switched off, 21 when it is profiled alone, otherwise 7. The
    // conditions here must agree with those around the printing below, or the 1e9 of a skipped
    // measurement would be shown.
    double full = best_seconds(typical_only ? 0 : harsh_only ? 3 * rounds : rounds, [&] {
        for (std::size_t i = 0; i < lines.size(); ++i)
            sink += custom::apply_custom_rules(set, lines[i], speakers[i % speakers.size()]).size();
    });
    double fast = best_seconds(typical_only || harsh_only ? 0 : rounds, [&] {
        for (const auto& l : lines) sink += custom::apply_custom_rules(empty, l, std::nullopt).size();
    });
    double nfc = best_seconds(typical_only || harsh_only ? 0 : rounds, [&] {
        for (const auto& l : lines) sink += unicode::is_nfc(l);
    });

    // The same rules on lines most of which no rule touches.
    const std::vector<std::string> realistic = make_realistic_lines(40000, 15);
    std::size_t realistic_changed = 0;
    for (std::size_t i = 0; i < realistic.size(); ++i)
        realistic_changed += custom::apply_custom_rules(set, realistic[i], speakers[i % speakers.size()]) != realistic[i];
    double typical = best_seconds(harsh_only ? 0 : typical_only ? 3 * rounds : rounds, [&] {
        for (std::size_t i = 0; i < realistic.size(); ++i)
            sink += custom::apply_custom_rules(set, realistic[i], speakers[i % speakers.size()]).size();
    });

    // Also divides the realistic figures, which is right because both line sets hold 40,000 lines;
    // change the two counts together. A best round of 0.02 s gives 2,000,000 lines/s and 500
    // ns/line, while the aim of 1,000,000 lines/s allows 0.04 s.
    const double n = static_cast<double>(lines.size());
    std::printf("lines: %zu, average %.0f bytes, %zu changed by the rules (%zu term, %zu pronoun rules, canon_sibling)\n",
                lines.size(), static_cast<double>(bytes) / n, changed, set.term_rules.size(),
                set.pronoun_rules.size());
    // A figure left out by a profiling switch is not printed.
    if (!typical_only)
        std::printf("full set apply:  %.0f lines/s (%.0f ns/line) (aim: at least 1000000 lines/s)\n", n / full,
                    full / n * 1e9);
    if (!harsh_only)
        std::printf("full set, lines with few hits (%zu of %zu changed): %.0f lines/s (%.0f ns/line)\n",
                realistic_changed, realistic.size(), n / typical, typical / n * 1e9);
    if (!typical_only && !harsh_only) {
        std::printf("empty set apply: %.0f lines/s (%.0f ns/line)\n", n / fast, fast / n * 1e9);
        std::printf("is_nfc alone:    %.0f lines/s (%.0f ns/line)\n", n / nfc, nfc / n * 1e9);
    }
    std::printf("(sink %zu)\n", sink);
    return 0;
}
