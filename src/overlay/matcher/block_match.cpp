/*
 * Matches a block of OCR text against the corpus by guessing where a speaker name ends and the
 * line begins. match_ocr_block tries the splits in a fixed order: at the first colon, at a name
 * glued to the first word, after the first line, and last the whole text without a speaker. The
 * first split that match_line accepts wins, and only then is the raw name turned into its display
 * form. The word and text buffers are kept per thread and reused by later calls on that thread.
 */
#include "overlay/matcher/block_match.h"

#include <algorithm>

#include "overlay/matcher/match_scratch.h"
#include "platform/thread_cache.h"
#include "util/unicode.h"

namespace qv::matcher {

namespace {

bool is_noise_char(char32_t c) {
    switch (c) {
        case '!': case '\'': case ',': case '.': case '/': case '1': case ':': case ';': case 'I':
        case '[': case ']': case '\\': case '`': case 'l': case '{': case '}': case '|': case 0x2019:
            return true;
        default: return false;
    }
}

// Between two joined names a b is also dropped as a misread separator; is_ocr_noise does not count
// it.
bool is_glue_char(char32_t c) { return c == 'b' || is_noise_char(c); }

bool is_name_separator(char32_t c) { return c != '1' && c != 'I' && c != 'l' && is_noise_char(c); }

bool is_name_trim_char(char32_t c) { return is_name_separator(c) || unicode::is_whitespace(c); }

// Words separated by white space, empty pieces dropped.
void split_words(std::string_view text, std::vector<std::string_view>& out) {
    // The pieces are views into text, so text must outlive out.
    out.clear();
    std::size_t pos = 0, start = 0;
    bool in_word = false;
    while (pos < text.size()) {
        // next_scalar moves pos past the character, so its start is saved first to end the word
        // before the white space.
        std::size_t at = pos;
        const bool ws = unicode::is_whitespace(unicode::next_scalar(text, pos));
        if (ws) {
            if (in_word) out.push_back(text.substr(start, at - start));
            in_word = false;
        } else if (!in_word) {
            start = at;
            in_word = true;
        }
    }
    if (in_word) out.push_back(text.substr(start));
}

std::string join_words(const std::vector<std::string_view>& words, std::size_t from, std::size_t to) {
    std::string out;
    for (std::size_t i = from; i < to; ++i) {
        if (i > from) out += ' ';
        out += words[i];
    }
    return out;
}

std::string_view strip_trailing_colons(std::string_view s) {
    while (!s.empty() && s.back() == ':') s.remove_suffix(1);
    return s;
}

// The last character that is not white space is a colon.
bool ends_with_colon(std::string_view text) {
    std::string_view t = trim_ws(text);
    return !t.empty() && t.back() == ':';
}

// A first line that cannot be a speaker name: longer than any name (the colon prefix's 36
// bytes), or the first half of a sentence wrapped onto the next line, which goes on after a
// comma or dash or with a lower-case word. A line ending in a colon still announces a name.
bool first_line_can_be_name(std::string_view first, std::string_view next) {
    const std::string_view line = trim_ws(first);
    const std::string_view name = strip_trailing_colons(line);
    if (name.empty() || name.size() > 36) return false;
    // A colon was removed, so the line announces a name and the sentence checks below are skipped.
    if (name.size() < line.size()) return true;
    if (name.back() == ',' || name.back() == '-' || name.ends_with("\u2013") || name.ends_with("\u2014"))
        return false;
    const std::string_view rest = trim_ws(next);
    std::size_t pos = 0;
    return rest.empty() || !unicode::is_lowercase(unicode::next_scalar(rest, pos));
}

// Buffers reused between calls to save allocations. The entries of words point into the text of
// the current call and must not be read in a later one.
struct BlockScratch {
    std::vector<std::string_view> words;
    std::vector<char32_t> chars;
    std::vector<std::size_t> offsets;
    std::string name, rest;
};

BlockScratch& block_scratch() {
    return platform::per_thread<BlockScratch>();
}

// The name parts of `s` (already trimmed of edge colons): split at a noise word, or at a capital
// that starts a second name, else the whole name.
std::vector<std::string> name_parts(std::string_view s) {
    std::vector<std::string_view> words;
    split_words(s, words);
    if (words.size() >= 2) {
        for (std::size_t k = 1; k < words.size(); ++k) {
            // A noise word is dropped and the words on each side form the parts: "Ives | Clara"
            // gives Ives and Clara. The search starts at the second word so that the left part has
            // at least one.
            if (!is_ocr_noise(words[k])) continue;
            return {trim_name_part(join_words(words, 0, k)), trim_name_part(join_words(words, k + 1, words.size()))};
        }
    }
    // Positions are in characters; keep the byte offset of each for slicing.
    std::vector<char32_t> chars;
    std::vector<std::size_t> offsets;
    for (std::size_t pos = 0; pos < s.size();) {
        offsets.push_back(pos);
        chars.push_back(unicode::next_scalar(s, pos));
    }
    offsets.push_back(s.size());
    // Looks for a capital that starts a second name, with at least three characters before it,
    // which also keeps the index j - 2 below in range.
    for (std::size_t j = 3; j < chars.size(); ++j) {
        if (!unicode::is_uppercase(chars[j])) continue;
        std::size_t run = 0;
        while (run < 3 && run < j && is_glue_char(chars[j - 1 - run])) ++run;
        // The glue run covers a to j - 1 and belongs to neither name. In "IvesbClara" the capital
        // is at j = 5, the b gives run = 1 and a = 4, so the parts are Ives and Clara.
        const std::size_t a = j - run;
        bool split = false;
        if (unicode::is_whitespace(chars[j - 1])) {
            // A space alone does not separate names: "Ives Clara" stays whole, while "Ives| Clara"
            // is split because a separator stands before the space.
            split = is_name_separator(chars[j - 2]);
        } else if (a == j || a == 0) {
            // No glue before the capital, or nothing before the glue, leaves no place to split.
            split = false;
        } else if (unicode::is_whitespace(chars[a - 1])) {
            split = true;
        } else {
            // Glue attached directly to the text before it counts only if that text has a letter.
            split = std::any_of(chars.begin(), chars.begin() + static_cast<std::ptrdiff_t>(a),
                                [](char32_t c) { return unicode::is_alphabetic(c); });
        }
        if (!split) continue;
        std::string left = trim_name_part(s.substr(0, offsets[a]));
        std::string right = trim_name_part(s.substr(offsets[j]));
        // When trimming leaves one side empty, the search goes on with the next capital.
        if (left.empty() || right.empty()) continue;
        return {std::move(left), std::move(right)};
    }
    return {trim_name_part(s)};
}

}  // namespace

bool is_ocr_noise(std::string_view token) {
    if (token.empty()) return false;
    std::size_t pos = 0, n = 0;
    while (pos < token.size()) {
        // Counting before the test stops at the third character, so "|" and "Il" are noise and
        // "|||" is not.
        if (++n > 2) return false;
        if (!is_noise_char(unicode::next_scalar(token, pos))) return false;
    }
    return true;
}

std::string trim_name_part(std::string_view text) {
    // Works on decoded characters, since white space and the quote 0x2019 can take several bytes
    // in UTF-8.
    std::vector<char32_t> chars = unicode::decode(text);
    std::size_t begin = 0, end = chars.size();
    while (begin < end && is_name_trim_char(chars[begin])) ++begin;
    while (end > begin && is_name_trim_char(chars[end - 1])) --end;
    return unicode::encode(std::vector<char32_t>(chars.begin() + static_cast<std::ptrdiff_t>(begin),
                                                 chars.begin() + static_cast<std::ptrdiff_t>(end)));
}

// A part without a translation is kept as it is, so the result has the same length and order as
// parts.
std::vector<std::string> translate_speaker_names(const CorpusMatcher& matcher, const std::vector<std::string>& parts) {
    std::vector<std::string> out;
    out.reserve(parts.size());
    for (const std::string& part : parts) {
        if (auto vi = translate_speaker_name(matcher, part))
            out.push_back(std::move(*vi));
        else
            out.push_back(part);
    }
    return out;
}

std::string display_speaker(const CorpusMatcher& matcher, std::string_view name) {
    const std::string_view s = trim_ws(strip_trailing_colons(trim_ws(name)));
    // The whole name is tried before it is split, so a known name that happens to look like two is
    // not broken up.
    if (auto vi = translate_speaker_name(matcher, s)) return std::move(*vi);
    std::vector<std::string> shown = translate_speaker_names(matcher, name_parts(s));
    std::string out;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        if (i) out += " | ";
        out += shown[i];
    }
    return out;
}

std::optional<MatchResult> match_ocr_block(const CorpusMatcher& matcher, const std::vector<std::string>& lines,
                                           std::string_view text, float threshold,
                                           const custom::OverrideSet& overrides) {
    if (matcher.entries.empty()) return std::nullopt;
    // A text ending in a colon is a name whose line has not appeared yet, so there is nothing to
    // match.
    if (ends_with_colon(text)) return std::nullopt;
    BlockScratch& s = block_scratch();
    // The tries below match texts that share most of their words.
    const VoteReuse reuse;

    // Runs after a match, so match_line receives the name as read from the screen and only the
    // result carries the display form. display_speaker uses its own vectors and leaves the scratch
    // buffers alone.
    auto finish = [&](std::optional<MatchResult> r) {
        if (r && r->speaker) r->speaker = display_speaker(matcher, *r->speaker);
        return r;
    };

    // "Name: text", on the first colon only.
    if (std::size_t colon = text.find(':'); colon != std::string_view::npos) {
        const std::string_view name = trim_ws(text.substr(0, colon));
        const std::string_view rest = trim_ws(text.substr(colon + 1));
        // Both limits are in bytes. A colon deep inside a sentence gives too long a name, and too
        // short a rest is not tried; either way the later splits still get their turn.
        if (!name.empty() && name.size() <= 36 && rest.size() >= 6) {
            if (auto r = match_line(matcher, rest, name, threshold, overrides)) return finish(std::move(r));
        }
    }

    // A name glued to the first word of the line: «Ives | ClaraWhere were you».
    split_words(text, s.words);
    // Needs a first name, a noise word, the glued word and at least one more word.
    if (s.words.size() >= 4 && is_ocr_noise(s.words[1])) {
        const std::string_view third = s.words[2];
        s.chars.clear();
        std::vector<std::size_t>& offsets = s.offsets;
        offsets.clear();
        for (std::size_t pos = 0; pos < third.size();) {
            offsets.push_back(pos);
            s.chars.push_back(unicode::next_scalar(third, pos));
        }
        if (s.chars.size() >= 4) {
            for (std::size_t i = 3; i < s.chars.size(); ++i) {
                // A capital right after a lower-case letter marks the joint. In "ClaraWhere" that
                // is i = 5, giving the name "Ives | Clara" and the rest "Where were you".
                if (!unicode::is_uppercase(s.chars[i]) || !unicode::is_lowercase(s.chars[i - 1])) continue;
                s.name.assign(s.words[0]);
                s.name += ' ';
                s.name += s.words[1];
                s.name += ' ';
                s.name += third.substr(0, offsets[i]);
                s.rest.assign(third.substr(offsets[i]));
                for (std::size_t w = 3; w < s.words.size(); ++w) {
                    s.rest += ' ';
                    s.rest += s.words[w];
                }
                if (auto r = match_line(matcher, s.rest, s.name, threshold, overrides)) return finish(std::move(r));
                // Only the first joint is tried; after a miss the splits below follow.
                break;
            }
        }
    }

    // The first line as the name, unless it cannot be one.
    if (lines.size() > 1 && first_line_can_be_name(lines[0], lines[1])) {
        s.name.assign(strip_trailing_colons(trim_ws(lines[0])));
        s.rest.clear();
        for (std::size_t i = 1; i < lines.size(); ++i) {
            if (i > 1) s.rest += ' ';
            s.rest += lines[i];
        }
        // Further lines that hold only white space leave nothing to match under the name.
        if (!trim_ws(s.rest).empty()) {
            if (auto r = match_line(matcher, s.rest, s.name, threshold, overrides)) return finish(std::move(r));
        }
    }

    // Last try: the whole text, with any name still in it and no speaker given.
    return finish(match_line(matcher, text, std::nullopt, threshold, overrides));
}

}  // namespace qv::matcher
