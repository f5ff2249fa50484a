#include "overlay/matcher/text_norm.h"

#include <algorithm>
#include <cstring>

#include "util/unicode.h"

namespace qv::matcher {

void clean_corpus_text_into(std::string_view text, std::string& out) {
    out.clear();
    if (!text.empty() && text.front() == '#') text.remove_prefix(1);
    // Tags are removed first, so a backslash and an "n" that meet across a removed tag still
    // make a line feed. Text between tags is copied a run at a time.
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t open = text.find('<', i);
        if (open == std::string_view::npos) {
            out.append(text.data() + i, text.size() - i);
            break;
        }
        out.append(text.data() + i, open - i);
        const std::size_t close = text.find('>', open + 1);
        if (close == std::string_view::npos) break;
        i = close + 1;
    }
    std::size_t r = out.find('\\');
    if (r == std::string::npos) return;
    std::size_t w = r;
    for (; r < out.size(); ++r) {
        if (out[r] == '\\' && r + 1 < out.size() && out[r + 1] == 'n') {
            out[w++] = '\n';
            ++r;
        } else {
            out[w++] = out[r];
        }
    }
    out.resize(w);
}

std::string clean_corpus_text(std::string_view text) {
    std::string out;
    clean_corpus_text_into(text, out);
    return out;
}

namespace {

// What normalisation does with each ASCII character, worked out once from the same folding and
// Unicode properties as the general path: 0 separator, kGeneral the general path, else the byte
// to append.
constexpr char kGeneral = 1;

struct AsciiClasses {
    char out[128];
    AsciiClasses() {
        for (char32_t c = 0; c < 128; ++c) {
            char32_t f = c;
            if (f == '\t' || f == '\n' || f == '\r') f = ' ';
            if (f == '`') f = '\'';
            if (unicode::is_alphabetic(f) || unicode::is_numeric(f)) {
                std::string lower;
                unicode::append_lower_scalar(lower, f);
                out[c] = lower.size() == 1 ? lower[0] : kGeneral;
            } else if (f == '\'' || f == '{' || f == '}') {
                out[c] = static_cast<char>(f);
            } else {
                out[c] = 0;
            }
        }
    }
};

const AsciiClasses& ascii_classes() {
    static const AsciiClasses table;
    return table;
}

}  // namespace

void normalize_match_key_into(std::string_view text, std::string& out, std::string& scratch) {
    clean_corpus_text_into(text, scratch);
    const char* ascii = ascii_classes().out;
    bool at_separator = true;
    std::size_t pos = 0;
    const std::string_view s = scratch;
    // Written through a pointer into a buffer sized for the ASCII case (one byte out per byte
    // in); a lower-case form longer than its character grows it.
    out.resize(s.size() + 1);
    char* w = out.data();
    char* end = w + out.size();
    std::string lower;
    while (pos < s.size()) {
        unsigned char b = static_cast<unsigned char>(s[pos]);
        if (b < 0x80 && ascii[b] != kGeneral) {
            ++pos;
            if (const char k = ascii[b]) {
                *w++ = k;
                at_separator = false;
            } else {
                if (!at_separator) *w++ = ' ';
                at_separator = true;
            }
            continue;
        }
        char32_t c = unicode::next_scalar(s, pos);
        switch (c) {
            case 0x2013: case 0x2014: c = '-'; break;
            case 0x2018: case 0x2019: c = '\''; break;
            case 0x201C: case 0x201D: c = '"'; break;
            case '\t': case '\n': case '\r': c = ' '; break;
            case '`': c = '\''; break;
            default: break;
        }
        lower.clear();
        if (unicode::is_alphabetic(c) || unicode::is_numeric(c)) {
            unicode::append_lower_scalar(lower, c);
            at_separator = false;
        } else if (c == '\'' || c == '{' || c == '}') {
            lower += static_cast<char>(c);
            at_separator = false;
        } else {
            if (!at_separator) lower += ' ';
            at_separator = true;
        }
        // Room for this form and one byte for each input byte still to come.
        const std::size_t need = lower.size() + (s.size() - pos) + 1;
        if (static_cast<std::size_t>(end - w) < need) {
            const std::size_t used = static_cast<std::size_t>(w - out.data());
            out.resize(used + need + out.size() / 2);
            w = out.data() + used;
            end = out.data() + out.size();
        }
        std::memcpy(w, lower.data(), lower.size());
        w += lower.size();
    }
    out.resize(static_cast<std::size_t>(w - out.data()));
    // Only a trailing separator space can be at an edge: a lower-case form is never white space.
    while (!out.empty() && out.back() == ' ') out.pop_back();
}

std::string normalize_match_key(std::string_view text) {
    std::string out, scratch;
    normalize_match_key_into(text, out, scratch);
    return out;
}

void char_trigrams_into(std::string_view text, std::vector<Trigram>& out, std::vector<char32_t>& chars) {
    out.clear();
    chars.clear();
    std::size_t pos = 0;
    while (pos < text.size()) chars.push_back(unicode::next_scalar(text, pos));
    if (chars.size() < 3) return;
    for (std::size_t i = 0; i + 2 < chars.size(); ++i) out.push_back(pack_trigram(chars[i], chars[i + 1], chars[i + 2]));
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
}

std::vector<Trigram> char_trigrams(std::string_view text) {
    std::vector<Trigram> out;
    std::vector<char32_t> chars;
    char_trigrams_into(text, out, chars);
    return out;
}

std::vector<std::string_view> split_tokens(std::string_view key) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < key.size()) {
        while (i < key.size() && key[i] == ' ') ++i;
        std::size_t j = i;
        while (j < key.size() && key[j] != ' ') ++j;
        if (j > i) out.push_back(key.substr(i, j - i));
        i = j;
    }
    return out;
}

std::string_view trim_ws(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t next = begin;
        if (!unicode::is_whitespace(unicode::next_scalar(text, next))) break;
        begin = next;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // Step back to the start of the last scalar.
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        std::size_t p = start;
        if (!unicode::is_whitespace(unicode::next_scalar(text, p))) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

}  // namespace qv::matcher
