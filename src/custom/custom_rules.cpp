#include "custom/custom_rules.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "platform/thread_cache.h"
#include "util/unicode.h"

namespace qv::custom {

namespace detail {

// One rule ready for matching. Every rule is first tested against a filter of the byte pairs of
// the lower-cased line, then searched for as bytes, and only then matched character by
// character, so a rule whose find is absent costs a few bit tests.
struct CompiledRule {
    OverrideRule source;  // as given, to recognise a copied set
    bool active = false;  // false for an empty find: it never matches
    bool ignore_case = false;
    bool find_first_upper = false;
    std::string find;        // valid UTF-8
    std::string lower_find;  // the lower-case mapping of each character of find, concatenated
    // lower_bounds[i]: where the mapping of character i starts in lower_find; the last entry is its
    // size, so there is one entry more than find has characters.
    std::vector<std::uint32_t> lower_bounds;
    std::string replace;
    std::string replace_capitalised;  // first character upper-cased
    std::string lower_replace, lower_replace_capitalised;
    bool replace_same_layout = true, replace_capitalised_same_layout = true;
    // Both forms of the replacement are made only of characters that keep any text NFC.
    bool replace_starters_only = true;
    std::vector<std::uint16_t> filter_bits;
    std::uint32_t index = 0;  // its number in the set's Automaton
    // The later rules whose find can overlap either form of the (lower-cased) replacement, one bit
    // per rule; empty when not worked out, and then the text around a replacement is scanned again.
    std::vector<std::uint64_t> follow;
};

// An Aho-Corasick automaton over the lower-cased finds of a set's rules, as a complete table of
// transitions over byte classes. One pass over a lower-cased text tells which rules can occur in
// it at all, so a line pays for the few rules it contains, not for the whole set.
struct Automaton {
    std::array<std::uint8_t, 256> byte_class{};  // 0 for a byte that is in no find
    std::uint32_t classes = 1;
    // next[state * classes + class] is the next state as its row's offset, so the scan needs no
    // multiplication; the states where rules end come last, from row offset first_output on.
    std::vector<std::uint32_t> next;
    std::uint32_t first_output = 0;
    // The same table in half the room when its entries fit, so that it stays in the first-level cache.
    std::vector<std::uint16_t> next16;
    std::vector<std::uint32_t> out_begin;  // rules found on reaching a state: out_rules[out_begin[s], out_begin[s+1])
    std::vector<std::uint32_t> out_rules;
    std::size_t max_find = 0;  // longest find, in bytes
    std::size_t rule_count = 0;

    // Marks in `found` (one bit per rule) every rule whose lower-cased find occurs in `lower`.
    void scan(std::string_view lower, std::uint64_t* found) const {
        if (!next16.empty()) {
            scan_in(next16.data(), lower, found);
        } else {
            scan_in(next.data(), lower, found);
        }
    }

    template <typename Entry>
    void scan_in(const Entry* table, std::string_view lower, std::uint64_t* found) const {
        std::uint32_t entry = 0;
        for (unsigned char b : lower) {
            entry = table[entry + byte_class[b]];
            if (entry >= first_output) {
                std::uint32_t state = entry / classes;
                for (std::uint32_t k = out_begin[state], e = out_begin[state + 1]; k < e; ++k) {
                    std::uint32_t r = out_rules[k];
                    found[r >> 6] |= std::uint64_t{1} << (r & 63);
                }
            }
        }
    }
};

struct CompiledRules {
    std::vector<CompiledRule> terms;
    std::vector<CompiledRule> pronouns;
    std::vector<CompiledRule> twins;  // the pronoun swaps of the twin presets
    std::optional<Automaton> automaton;  // none when the set is too large for a table
    // Where the lists lived when this was made: a moved set keeps them, a copied one is compared.
    const OverrideRule* term_data = nullptr;
    const OverrideRule* pronoun_data = nullptr;
};

}  // namespace detail

namespace {

using detail::Automaton;
using detail::CompiledRule;
using detail::CompiledRules;
using config::TwinPreset;
constexpr std::size_t npos = std::string_view::npos;

// ---- small text helpers -------------------------------------------------------------------

bool is_word_char(char32_t c) { return c == U'_' || unicode::is_alphabetic(c) || unicode::is_numeric(c); }

bool is_cont(unsigned char b) { return (b & 0xC0) == 0x80; }

std::size_t seq_len(unsigned char lead) {
    if (lead < 0xC0) return 1;
    if (lead < 0xE0) return 2;
    if (lead < 0xF0) return 3;
    return 4;
}

// The character that ends right before byte `pos` of a valid UTF-8 text (pos > 0).
char32_t scalar_before(std::string_view t, std::size_t pos) {
    std::size_t q = pos - 1;
    while (q > 0 && is_cont(static_cast<unsigned char>(t[q]))) --q;
    return unicode::next_scalar(t, q);
}

char32_t scalar_at(std::string_view t, std::size_t pos) { return unicode::next_scalar(t, pos); }

// Lower-case mapping of each BMP character when it is one BMP character, else 0 (then the
// general mapping is used).
const std::array<char16_t, 0x10000>& bmp_lower() {
    static const std::array<char16_t, 0x10000> table = [] {
        std::array<char16_t, 0x10000> t{};
        std::string buf;
        for (char32_t c = 0; c < 0x10000; ++c) {
            if (c >= 0xD800 && c <= 0xDFFF) continue;
            buf.clear();
            unicode::append_lower_scalar(buf, c);
            std::size_t pos = 0;
            char32_t l = unicode::next_scalar(buf, pos);
            if (pos == buf.size() && l < 0x10000 && l != 0) t[c] = static_cast<char16_t>(l);
        }
        return t;
    }();
    return table;
}

std::size_t utf8_size(char32_t c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

// Appends the lower-case mapping of `t` (valid UTF-8). Returns true when every character maps to
// one character of the same byte length, so that byte offsets in `t` and in its mapping agree.
bool append_lower(std::string& out, std::string_view t) {
    const auto& table = bmp_lower();
    bool same_layout = true;
    std::size_t start = out.size();
    out.resize(start + t.size() + t.size() / 2 + 4);  // a mapping grows by half at most
    char* w = out.data() + start;
    auto* s = reinterpret_cast<const unsigned char*>(t.data());
    const std::size_t n = t.size();
    for (std::size_t i = 0; i < n;) {
        unsigned char b = s[i];
        if (b < 0x80) {
            *w++ = static_cast<char>(b >= 'A' && b <= 'Z' ? b + 32 : b);
            ++i;
            continue;
        }
        std::size_t before = i;
        char32_t c;
        // The two- and three-byte forms decoded here (the texts are valid UTF-8, but a bad
        // sequence still goes to the general decoder, which knows what to make of it).
        if (b >= 0xC2 && b < 0xE0 && i + 1 < n && is_cont(s[i + 1])) {
            c = (char32_t(b & 0x1F) << 6) | (s[i + 1] & 0x3F);
            i += 2;
        } else if (b >= 0xE1 && b < 0xF0 && b != 0xED && i + 2 < n && is_cont(s[i + 1]) && is_cont(s[i + 2])) {
            c = (char32_t(b & 0x0F) << 12) | (char32_t(s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F);
            i += 3;
        } else {
            c = unicode::next_scalar(t, i);
        }
        char32_t l = c < 0x10000 ? table[c] : 0;
        if (l == c && c != unicode::kReplacement) {  // already lower case, as most letters are: bytes kept
            const std::size_t len = i - before;
            std::memcpy(w, s + before, len);
            w += len;
            continue;
        }
        if (l == 0) {
            std::string mapped;
            unicode::append_lower_scalar(mapped, c);
            std::size_t used = static_cast<std::size_t>(w - out.data());
            out.resize(used);
            out += mapped;
            same_layout = same_layout && mapped.size() == i - before && c != 0x130;
            std::size_t used2 = out.size();
            out.resize(used2 + (n - i) + (n - i) / 2 + 4);
            w = out.data() + used2;
            continue;
        }
        std::size_t len = utf8_size(l);
        same_layout = same_layout && len == i - before;
        if (len == 2) {
            *w++ = static_cast<char>(0xC0 | (l >> 6));
            *w++ = static_cast<char>(0x80 | (l & 0x3F));
        } else if (len == 3) {
            *w++ = static_cast<char>(0xE0 | (l >> 12));
            *w++ = static_cast<char>(0x80 | ((l >> 6) & 0x3F));
            *w++ = static_cast<char>(0x80 | (l & 0x3F));
        } else {
            *w++ = static_cast<char>(l);
        }
    }
    out.resize(static_cast<std::size_t>(w - out.data()));
    return same_layout;
}

std::string lower_text(std::string_view t) {
    for (char c : t)
        if (static_cast<unsigned char>(c) >= 0x80) return unicode::to_lower(t);
    std::string out;
    out.reserve(t.size());
    append_lower(out, t);
    return out;
}

std::string_view trim(std::string_view t) {
    std::size_t b = 0;
    while (b < t.size()) {
        std::size_t next = b;
        if (!unicode::is_whitespace(unicode::next_scalar(t, next))) break;
        b = next;
    }
    std::size_t e = t.size();
    while (e > b) {
        std::size_t start = e - 1;
        while (start > b && is_cont(static_cast<unsigned char>(t[start]))) --start;
        std::size_t pos = start;
        if (!unicode::is_whitespace(unicode::next_scalar(t, pos))) break;
        e = start;
    }
    return t.substr(b, e - b);
}

void replace_all(std::string& s, std::string_view from, std::string_view to) {
    std::size_t pos = 0;
    while ((pos = s.find(from, pos)) != npos) {
        s.replace(pos, from.size(), to);
        pos += to.size();
    }
}

// ---- byte-pair filter ---------------------------------------------------------------------

// A 1024-bit set of hashed byte pairs of lower-cased text. A find whose pairs are not all in it
// cannot occur in that text.
struct PairFilter {
    std::array<std::uint64_t, 16> words{};

    static std::uint16_t bit(unsigned char a, unsigned char b) {
        return static_cast<std::uint16_t>(((static_cast<std::uint32_t>(a) << 8 | b) * 0x9E3779B1u) >> 22);
    }
    void clear() { words.fill(0); }
    void add(std::string_view lower) {
        for (std::size_t i = 1; i < lower.size(); ++i) {
            std::uint16_t k = bit(static_cast<unsigned char>(lower[i - 1]), static_cast<unsigned char>(lower[i]));
            words[k >> 6] |= std::uint64_t{1} << (k & 63);
        }
    }
    // Pairs of lower[from, to) and the pair on each side of it.
    void add_range(std::string_view lower, std::size_t from, std::size_t to) {
        from = from > 0 ? from - 1 : 0;
        to = std::min(to + 1, lower.size());
        add(lower.substr(from, to - from));
    }
    bool may_contain(const CompiledRule& r) const {
        for (std::uint16_t k : r.filter_bits)
            if (!(words[k >> 6] >> (k & 63) & 1)) return false;
        return true;
    }
};

// ---- rule preparation ---------------------------------------------------------------------

CompiledRule compile_rule(const OverrideRule& rule) {
    CompiledRule r;
    r.source = rule;
    r.find = unicode::sanitize_utf8(rule.find);
    r.replace = unicode::sanitize_utf8(rule.replace);
    r.ignore_case = !rule.case_sensitive;
    r.active = !r.find.empty();
    if (!r.active) return r;

    r.lower_bounds.push_back(0);
    for (std::size_t i = 0; i < r.find.size();) {
        unicode::append_lower_scalar(r.lower_find, unicode::next_scalar(r.find, i));
        r.lower_bounds.push_back(static_cast<std::uint32_t>(r.lower_find.size()));
    }
    r.find_first_upper = unicode::is_uppercase(scalar_at(r.find, 0));

    if (!r.replace.empty()) {
        std::size_t first_end = 0;
        char32_t first = unicode::next_scalar(r.replace, first_end);
        r.replace_capitalised = unicode::upper_scalar(first) + r.replace.substr(first_end);
    }
    r.replace_starters_only = unicode::is_starters_only(r.replace) && unicode::is_starters_only(r.replace_capitalised);
    r.replace_same_layout = append_lower(r.lower_replace, r.replace);
    r.replace_capitalised_same_layout = append_lower(r.lower_replace_capitalised, r.replace_capitalised);

    // An exact match is also a match of the lower-cased forms, so both kinds filter on the latter.
    constexpr std::size_t kMaxBits = 12;
    for (std::size_t i = 1; i < r.lower_find.size() && r.filter_bits.size() < kMaxBits; ++i) {
        std::uint16_t k = PairFilter::bit(static_cast<unsigned char>(r.lower_find[i - 1]),
                                          static_cast<unsigned char>(r.lower_find[i]));
        if (std::find(r.filter_bits.begin(), r.filter_bits.end(), k) == r.filter_bits.end())
            r.filter_bits.push_back(k);
    }
    return r;
}

// Past this many table entries the set keeps to the byte-pair filter alone.
constexpr std::size_t kMaxAutomatonEntries = std::size_t{1} << 22;

std::optional<Automaton> build_automaton(const std::vector<CompiledRule*>& rules) {
    Automaton a;
    a.rule_count = rules.size();
    std::uint32_t classes = 1;
    std::size_t total = 1;
    for (const CompiledRule* r : rules) {
        if (!r->active) continue;
        total += r->lower_find.size();
        a.max_find = std::max(a.max_find, r->lower_find.size());
        for (unsigned char b : r->lower_find)
            if (a.byte_class[b] == 0) a.byte_class[b] = static_cast<std::uint8_t>(classes++);
    }
    // Valid UTF-8 never holds bytes C0, C1 or F5..FF, so the classes fit in a byte.
    a.classes = classes;
    if (total * classes > kMaxAutomatonEntries) return std::nullopt;  // also keeps offsets within 31 bits

    constexpr std::uint32_t kNone = 0xFFFFFFFFu;
    std::vector<std::uint32_t> go(classes, kNone);  // the trie, then the complete table
    std::vector<std::vector<std::uint32_t>> outputs(1);
    std::uint32_t states = 1;
    for (const CompiledRule* r : rules) {
        if (!r->active) continue;
        std::uint32_t s = 0;
        for (unsigned char b : r->lower_find) {
            std::uint32_t& t = go[std::size_t{s} * classes + a.byte_class[b]];
            if (t == kNone) {
                t = states++;
                go.resize(std::size_t{states} * classes, kNone);
                outputs.emplace_back();
            }
            s = go[std::size_t{s} * classes + a.byte_class[b]];
        }
        outputs[s].push_back(r->index);
    }
    std::vector<std::uint32_t> fail(states, 0), queue;
    queue.reserve(states);
    for (std::uint32_t c = 0; c < classes; ++c) {
        std::uint32_t& t = go[c];
        if (t == kNone) {
            t = 0;
        } else {
            queue.push_back(t);
        }
    }
    for (std::size_t qi = 0; qi < queue.size(); ++qi) {
        std::uint32_t s = queue[qi];
        const auto& inherited = outputs[fail[s]];
        outputs[s].insert(outputs[s].end(), inherited.begin(), inherited.end());
        for (std::uint32_t c = 0; c < classes; ++c) {
            std::uint32_t& t = go[std::size_t{s} * classes + c];
            std::uint32_t via_fail = go[std::size_t{fail[s]} * classes + c];
            if (t == kNone) {
                t = via_fail;
            } else {
                fail[t] = via_fail;
                queue.push_back(t);
            }
        }
    }
    // The states where rules end are numbered last, so the scan tells them by their number alone.
    std::vector<std::uint32_t> order, renumber(states);
    order.reserve(states);
    for (int with_outputs = 0; with_outputs < 2; ++with_outputs) {
        if (with_outputs) a.first_output = static_cast<std::uint32_t>(order.size()) * classes;
        for (std::uint32_t s = 0; s < states; ++s)
            if (outputs[s].empty() != (with_outputs == 1)) {
                renumber[s] = static_cast<std::uint32_t>(order.size());
                order.push_back(s);
            }
    }
    a.next.resize(go.size());
    for (std::uint32_t ns = 0; ns < states; ++ns)
        for (std::uint32_t c = 0; c < classes; ++c)
            a.next[std::size_t{ns} * classes + c] = renumber[go[std::size_t{order[ns]} * classes + c]] * classes;
    if (a.next.size() <= 0x10000) {
        a.next16.assign(a.next.begin(), a.next.end());
        a.next.clear();
    }
    a.out_begin.reserve(states + 1);
    for (std::uint32_t ns = 0; ns < states; ++ns) {
        a.out_begin.push_back(static_cast<std::uint32_t>(a.out_rules.size()));
        a.out_rules.insert(a.out_rules.end(), outputs[order[ns]].begin(), outputs[order[ns]].end());
    }
    a.out_begin.push_back(static_cast<std::uint32_t>(a.out_rules.size()));
    return a;
}

// Past this many rules the follow sets are not worked out (their cost grows with the square).
constexpr std::size_t kMaxFollowRules = 256;

// Whether `find` can occur in a text so that it overlaps a piece `piece` of it by a byte at least:
// some placing of find against piece agrees wherever the two meet.
bool can_overlap(std::string_view find, std::string_view piece) {
    const auto f = static_cast<std::ptrdiff_t>(find.size()), p = static_cast<std::ptrdiff_t>(piece.size());
    for (std::ptrdiff_t at = 1 - f; at < p; ++at) {  // where find starts, relative to piece
        std::ptrdiff_t from = std::max<std::ptrdiff_t>(0, -at), to = std::min(f, p - at);
        bool agree = true;
        for (std::ptrdiff_t i = from; i < to && agree; ++i) agree = find[i] == piece[at + i];
        if (agree) return true;
    }
    return false;
}

std::shared_ptr<CompiledRules> compile_rules(const OverrideSet& set) {
    auto out = std::make_shared<CompiledRules>();
    out->terms.reserve(set.term_rules.size());
    for (const auto& r : set.term_rules) out->terms.push_back(compile_rule(r));
    out->pronouns.reserve(set.pronoun_rules.size());
    for (const auto& r : set.pronoun_rules) out->pronouns.push_back(compile_rule(r));
    out->twins = {
        compile_rule({"cậu", "cậu (chị/em)", std::nullopt, false}),
        compile_rule({"tôi", "mình", std::nullopt, false}),
        compile_rule({"Tôi", "Mình", std::nullopt, true}),
    };
    std::vector<CompiledRule*> all;
    for (auto* list : {&out->terms, &out->pronouns, &out->twins})
        for (auto& r : *list) {
            r.index = static_cast<std::uint32_t>(all.size());
            all.push_back(&r);
        }
    out->automaton = build_automaton(all);
    if (out->automaton && all.size() <= kMaxFollowRules) {
        const std::size_t words = (all.size() + 63) / 64;
        for (CompiledRule* r : all) {
            if (!r->active || r->lower_replace.empty() || r->lower_replace_capitalised.empty()) continue;
            r->follow.assign(words, 0);
            for (const CompiledRule* later : all) {
                if (later->index <= r->index || !later->active) continue;
                if (can_overlap(later->lower_find, r->lower_replace) ||
                    can_overlap(later->lower_find, r->lower_replace_capitalised))
                    r->follow[later->index >> 6] |= std::uint64_t{1} << (later->index & 63);
            }
        }
    }
    out->term_data = set.term_rules.data();
    out->pronoun_data = set.pronoun_rules.data();
    return out;
}

bool same_rule(const OverrideRule& a, const OverrideRule& b) {
    return a.find == b.find && a.replace == b.replace && a.speaker == b.speaker &&
           a.case_sensitive == b.case_sensitive;
}

bool same_list(const std::vector<CompiledRule>& compiled, const std::vector<OverrideRule>& rules,
               const OverrideRule* data) {
    if (compiled.size() != rules.size()) return false;
    if (rules.data() == data) return true;
    for (std::size_t i = 0; i < rules.size(); ++i)
        if (!same_rule(compiled[i].source, rules[i])) return false;
    return true;
}

bool compiled_matches(const CompiledRules& c, const OverrideSet& set) {
    return same_list(c.terms, set.term_rules, c.term_data) &&
           same_list(c.pronouns, set.pronoun_rules, c.pronoun_data);
}

// ---- whole-word replacement ---------------------------------------------------------------

// Each character of a text with its byte offset and the offset of its lower-case mapping.
struct CharIndex {
    std::vector<char32_t> chars;
    std::vector<std::uint32_t> text_pos;   // one entry more than chars: the text's size
    std::vector<std::uint32_t> lower_pos;  // one entry more than chars: the mapping's size
    std::string lower;

    void build(std::string_view t) {
        chars.clear();
        text_pos.clear();
        lower_pos.clear();
        lower.clear();
        for (std::size_t i = 0; i < t.size();) {
            text_pos.push_back(static_cast<std::uint32_t>(i));
            lower_pos.push_back(static_cast<std::uint32_t>(lower.size()));
            auto b = static_cast<unsigned char>(t[i]);
            char32_t c;
            if (b < 0x80) {
                c = b;
                ++i;
                lower += static_cast<char>(b >= 'A' && b <= 'Z' ? b + 32 : b);
            } else {
                c = unicode::next_scalar(t, i);
                unicode::append_lower_scalar(lower, c);
            }
            chars.push_back(c);
        }
        text_pos.push_back(static_cast<std::uint32_t>(t.size()));
        lower_pos.push_back(static_cast<std::uint32_t>(lower.size()));
    }
};

// A rewritten text with its lower-case mapping, and where replacements went in that mapping.
struct Rewrite {
    std::string text;
    std::string lower;
    bool same_layout = true;
    std::vector<std::pair<std::size_t, std::size_t>> inserted;  // ranges of `lower`
};

// Writes `t` with every whole-word match of `r` replaced into `out` and returns true, or returns
// false when nothing matched. `t` is valid UTF-8, `lower` its mapping and `same_layout` what
// append_lower said of it.
bool replace_matches(const CompiledRule& r, std::string_view t, std::string_view lower, bool same_layout,
                     Rewrite& out) {
    if (!r.active || t.empty()) return false;
    bool any = false;
    std::size_t emitted = 0, lower_emitted = 0;
    out.inserted.clear();
    auto begin_output = [&] {
        out.text.clear();
        out.lower.clear();
        out.text.reserve(t.size() + r.replace.size() + 8);
        out.lower.reserve(lower.size() + r.replace.size() + 8);
        out.same_layout = same_layout;
        any = true;
    };
    // With the same layout, offsets in the text and in its mapping agree and the mapping is kept
    // up to date piece by piece; otherwise it is made again at the end.
    auto emit = [&](std::size_t from, std::size_t to, bool capitalise) {
        if (!any) begin_output();
        out.text.append(t.data() + emitted, from - emitted);
        out.text += capitalise ? r.replace_capitalised : r.replace;
        emitted = to;
        if (same_layout) {
            out.lower.append(lower.data() + lower_emitted, from - lower_emitted);
            std::size_t at = out.lower.size();
            out.lower += capitalise ? r.lower_replace_capitalised : r.lower_replace;
            out.inserted.emplace_back(at, out.lower.size());
            out.same_layout = out.same_layout && (capitalise ? r.replace_capitalised_same_layout : r.replace_same_layout);
            lower_emitted = to;
        }
    };
    auto edges_ok = [&](std::size_t p, std::size_t e) {
        return (p == 0 || !is_word_char(scalar_before(t, p))) && (e == t.size() || !is_word_char(scalar_at(t, e)));
    };

    if (!r.ignore_case) {
        // Byte equality of valid UTF-8 is equality character by character.
        std::size_t pos = 0;
        while (pos < t.size()) {
            std::size_t p = t.find(r.find, pos);
            if (p == npos) break;
            std::size_t e = p + r.find.size();
            if (edges_ok(p, e)) {
                emit(p, e, false);
                pos = e;
            } else {
                pos = p + seq_len(static_cast<unsigned char>(t[p]));
            }
        }
    } else if (same_layout) {
        const std::size_t n = r.lower_bounds.size() - 1;
        std::size_t lp = 0;
        while (true) {
            std::size_t q = lower.find(r.lower_find, lp);
            if (q == npos) break;
            if (is_cont(static_cast<unsigned char>(lower[q]))) {
                lp = q + 1;
                continue;
            }
            // The bytes agree; the characters pair up only when the text's characters end where
            // the mappings of the find's characters end.
            bool paired = true;
            std::size_t pos = q;
            for (std::size_t i = 0; i < n && paired; ++i) {
                pos += seq_len(static_cast<unsigned char>(t[pos]));
                paired = pos == q + r.lower_bounds[i + 1];
            }
            std::size_t e = q + r.lower_find.size();
            if (!paired || !edges_ok(q, e)) {
                lp = q + seq_len(static_cast<unsigned char>(t[q]));
                continue;
            }
            emit(q, e, !r.find_first_upper && unicode::is_uppercase(scalar_at(t, q)));
            lp = e;
        }
    } else {
        CharIndex& ix = platform::per_thread<CharIndex>();
        ix.build(t);
        const std::size_t count = ix.chars.size();
        const std::size_t n = r.lower_bounds.size() - 1;
        const auto lower_begin = ix.lower_pos.begin();
        const auto lower_end = lower_begin + static_cast<std::ptrdiff_t>(count);
        std::size_t lp = 0;
        while (true) {
            std::size_t q = ix.lower.find(r.lower_find, lp);
            if (q == npos) break;
            auto it = std::lower_bound(lower_begin, lower_end, q);
            if (it == lower_end || *it != q) {  // inside the mapping of one character
                lp = q + 1;
                continue;
            }
            auto k = static_cast<std::size_t>(it - lower_begin);
            if (k + n > count) break;
            bool paired = true;
            for (std::size_t i = 1; i <= n && paired; ++i) paired = ix.lower_pos[k + i] - q == r.lower_bounds[i];
            bool edges = paired && (k == 0 || !is_word_char(ix.chars[k - 1])) &&
                         (k + n == count || !is_word_char(ix.chars[k + n]));
            if (!edges) {
                lp = ix.lower_pos[k + 1];
                continue;
            }
            emit(ix.text_pos[k], ix.text_pos[k + n], !r.find_first_upper && unicode::is_uppercase(ix.chars[k]));
            lp = ix.lower_pos[k + n];
        }
    }
    if (!any) return false;
    out.text.append(t.data() + emitted, t.size() - emitted);
    if (same_layout) {
        out.lower.append(lower.data() + lower_emitted, lower.size() - lower_emitted);
    } else {
        out.lower.clear();
        out.same_layout = append_lower(out.lower, out.text);
        out.inserted.clear();
        out.inserted.emplace_back(0, out.lower.size());
    }
    return true;
}

// ---- line segments ------------------------------------------------------------------------

struct Segment {
    std::size_t begin = 0, end = 0;      // in the normalised line
    bool is_protected = false;
    int owned = -1;                       // index of its rewritten text, once a rule changed it
    std::size_t lower_begin = 0, lower_end = 0;  // its lower-case form in the line's lower text
    bool same_layout = true;                     // what append_lower said of its current text
};

// The next position of one byte at or after a position; positions asked for only grow, so the
// answer is kept until it is passed and the scan stays linear.
struct NextByte {
    char ch;
    std::size_t cached = 0;
    bool known = false;
    std::size_t next(std::string_view s, std::size_t from) {
        if (known && (cached == npos || cached >= from)) return cached;
        const void* p = from < s.size() ? std::memchr(s.data() + from, ch, s.size() - from) : nullptr;
        cached = p ? static_cast<std::size_t>(static_cast<const char*>(p) - s.data()) : npos;
        known = true;
        return cached;
    }
};

bool is_format_letter(char c) { return c == 'd' || c == 'f' || c == 'i' || c == 's' || c == 'u'; }

// Whether any of the eight bytes of `w` is `b` (exact: no false answers either way).
bool has_byte(std::uint64_t w, char b) {
    constexpr std::uint64_t lows = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    std::uint64_t x = w ^ (lows * static_cast<unsigned char>(b));
    return ((x - lows) & ~x & highs) != 0;
}

// The delimiters are ASCII and never occur inside a multi-byte sequence, so a byte scan sees the
// same characters as a scan by character.
void split_segments(std::string_view s, std::vector<Segment>& out) {
    out.clear();
    const std::size_t n = s.size();
    std::size_t i = 0, free_start = 0;
    auto emit = [&](std::size_t b, std::size_t e) {
        if (b > free_start) out.push_back({free_start, b, false});
        out.push_back({b, e, true});
        free_start = e;
    };
    if (n > 0 && s[0] == '#') {
        emit(0, 1);
        i = 1;
    }
    NextByte gt{'>'}, lf{'\n'}, close_brace{'}'}, close_paren{')'};
    while (i < n) {
        // Most bytes start nothing: skip eight at a time while none of them is '%', '<' or '{'.
        while (i + 8 <= n) {
            std::uint64_t w;
            std::memcpy(&w, s.data() + i, 8);
            if (has_byte(w, '%') | has_byte(w, '<') | has_byte(w, '{')) break;
            i += 8;
        }
        if (i >= n) break;
        char c = s[i];
        if (c == '%' && i + 1 < n) {
            if (s[i + 1] == '%') {
                emit(i, i + 2);
                i += 2;
                continue;
            }
            std::size_t j = i + 1;
            bool dot = false;
            while (j < n && ((s[j] >= '0' && s[j] <= '9') || (s[j] == '.' && !dot))) {
                dot = dot || s[j] == '.';
                ++j;
            }
            if (j < n && is_format_letter(s[j])) {
                emit(i, j + 1);
                i = j + 1;
                continue;
            }
        } else if (c == '<') {
            std::size_t g = gt.next(s, i + 1);
            std::size_t l = lf.next(s, i + 1);
            if (g != npos && (l == npos || l > g)) {
                emit(i, g + 1);
                i = g + 1;
                continue;
            }
        } else if (c == '{') {
            std::size_t r = close_brace.next(s, i + 1);
            if (r != npos) {
                std::size_t e = r + 1;
                if (r + 2 < n && s[r + 1] == '|' && s[r + 2] == '(') {
                    std::size_t p = close_paren.next(s, r + 3);
                    if (p != npos) e = p + 1;
                }
                emit(i, e);
                i = e;
                continue;
            }
        }
        ++i;
    }
    if (n > free_start) out.push_back({free_start, n, false});
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Per-thread working buffers, so a line costs no allocation beyond its result once warm.
struct Scratch {
    std::vector<Segment> segments;
    std::string lower;
    std::vector<std::string> owned_text, owned_lower;
    std::size_t owned_used = 0;
    Rewrite work;
    std::string speaker_lower;
    std::string protected_text;
    std::vector<std::uint64_t> found;  // one bit per rule of the set's automaton
    // The same per free segment (words of the first segment, then the next): a rule is searched
    // for only in the segments where it may occur.
    std::vector<std::uint64_t> seg_found;

    int take_owned() {
        if (owned_used == owned_text.size()) {
            owned_text.emplace_back();
            owned_lower.emplace_back();
        }
        return static_cast<int>(owned_used++);
    }
};

class LineRewriter {
public:
    // `starters_only`: the line is known to be made only of characters that keep a text NFC.
    LineRewriter(Scratch& s, const CompiledRules& rules, std::string_view line, bool starters_only)
        : s_(s), automaton_(rules.automaton ? &*rules.automaton : nullptr), line_(line),
          starters_only_(starters_only) {
        s_.owned_used = 0;
        split_segments(line_, s_.segments);
        s_.lower.clear();
        if (automaton_) {
            words_ = (automaton_->rule_count + 63) / 64;
            s_.found.assign(words_, 0);
            s_.seg_found.assign(words_ * s_.segments.size(), 0);
        } else {
            filter_.clear();
        }
        for (std::size_t si = 0; si < s_.segments.size(); ++si) {
            auto& seg = s_.segments[si];
            if (seg.is_protected) continue;
            seg.lower_begin = s_.lower.size();
            seg.same_layout = append_lower(s_.lower, line_.substr(seg.begin, seg.end - seg.begin));
            seg.lower_end = s_.lower.size();
            std::string_view low = std::string_view(s_.lower).substr(seg.lower_begin, seg.lower_end - seg.lower_begin);
            if (automaton_) {
                std::uint64_t* bits = seg_bits(si);
                automaton_->scan(low, bits);
                for (std::size_t w = 0; w < words_; ++w) s_.found[w] |= bits[w];
            } else {
                filter_.add(low);
            }
        }
    }

    void apply(const CompiledRule& r) {
        if (!r.active || !may_occur(r)) return;
        for (std::size_t si = 0; si < s_.segments.size(); ++si) {
            auto& seg = s_.segments[si];
            if (seg.is_protected) continue;
            if (automaton_ && !((seg_bits(si)[r.index >> 6] >> (r.index & 63)) & 1)) continue;
            std::string_view t = text(seg);
            if (t.empty()) continue;
            std::string_view low = lower(seg);
            // replace_matches searches the same way on these paths, so a first search would be spent twice.
            bool present = (!r.ignore_case || seg.same_layout) || low.find(r.lower_find) != npos;
            const bool built_in_pieces = seg.same_layout;  // the new mapping is the old one with pieces replaced
            if (!present || !replace_matches(r, t, low, seg.same_layout, s_.work)) continue;
            if (seg.owned < 0) seg.owned = s_.take_owned();
            auto slot = static_cast<std::size_t>(seg.owned);
            s_.owned_text[slot].swap(s_.work.text);
            s_.owned_lower[slot].swap(s_.work.lower);
            seg.same_layout = s_.work.same_layout;
            // What may occur only grows: it must cover whatever the new text holds. A find that
            // is new to the text overlaps an inserted range or spans the place of a deletion.
            const std::string& new_lower = s_.owned_lower[slot];
            if (automaton_ && built_in_pieces && !r.follow.empty()) {
                std::uint64_t* bits = seg_bits(si);
                for (std::size_t w = 0; w < r.follow.size(); ++w) {
                    s_.found[w] |= r.follow[w];
                    bits[w] |= r.follow[w];
                }
                s_.work.inserted.clear();
            }
            for (auto [from, to] : s_.work.inserted) {
                if (automaton_) {
                    const std::size_t reach = automaton_->max_find > 0 ? automaton_->max_find - 1 : 0;
                    std::size_t b = from > reach ? from - reach : 0;
                    std::size_t e = std::min(new_lower.size(), to + reach);
                    std::uint64_t* bits = seg_bits(si);
                    automaton_->scan(std::string_view(new_lower).substr(b, e - b), bits);
                    for (std::size_t w = 0; w < words_; ++w) s_.found[w] |= bits[w];
                } else {
                    filter_.add_range(new_lower, from, to);
                }
            }
            starters_only_ = starters_only_ && r.replace_starters_only;
            changed_ = true;
        }
    }

    bool changed() const { return changed_; }

    // The first rule number at or after `from` that may occur in the line (with an automaton);
    // past the end when none.
    std::size_t next_candidate(std::size_t from) const {
        const std::size_t words = s_.found.size();
        std::size_t w = from >> 6;
        if (w >= words) return std::size_t(-1);
        std::uint64_t bits = s_.found[w] & (~std::uint64_t{0} << (from & 63));
        while (bits == 0) {
            if (++w >= words) return std::size_t(-1);
            bits = s_.found[w];
        }
        return (w << 6) + static_cast<std::size_t>(std::countr_zero(bits));
    }

    // The rewritten line; under canon_sibling the gendered placeholders are adjusted.
    std::string result(bool canon_sibling) {
        std::string out;
        out.reserve(line_.size() + 16);
        bool differs = changed_;
        for (const auto& seg : s_.segments) {
            std::string_view t = text(seg);
            if (seg.is_protected && canon_sibling &&
                (starts_with(t, "{PlayerGender}|(") || starts_with(t, "{SecondPlayerGender}|("))) {
                s_.protected_text.assign(t);
                replace_all(s_.protected_text, "người anh", "chị");
                replace_all(s_.protected_text, "người em", "em");
                differs = differs || s_.protected_text != t;
                out += s_.protected_text;
            } else {
                out += t;
            }
        }
        // Pieced together from characters that keep a text NFC, the result is NFC already.
        if (differs && !starters_only_ && !unicode::is_valid_nfc(out)) return unicode::to_nfc(out);
        return out;
    }

private:
    bool may_occur(const CompiledRule& r) const {
        if (automaton_) return (s_.found[r.index >> 6] >> (r.index & 63)) & 1;
        return filter_.may_contain(r);
    }

    std::uint64_t* seg_bits(std::size_t segment) { return s_.seg_found.data() + segment * words_; }

    std::string_view text(const Segment& seg) const {
        if (seg.owned >= 0) return s_.owned_text[static_cast<std::size_t>(seg.owned)];
        return line_.substr(seg.begin, seg.end - seg.begin);
    }
    std::string_view lower(const Segment& seg) const {
        if (seg.owned >= 0) return s_.owned_lower[static_cast<std::size_t>(seg.owned)];
        return std::string_view(s_.lower).substr(seg.lower_begin, seg.lower_end - seg.lower_begin);
    }

    Scratch& s_;
    const Automaton* automaton_;
    std::string_view line_;
    PairFilter filter_;
    std::size_t words_ = 0;  // of each bit set, with an automaton
    bool starters_only_;
    bool changed_ = false;
};

bool has_twin_speaker(std::string_view speaker_lower) {
    for (std::string_view word : {"detective", "partner", "playername", "secondplayername"})
        if (speaker_lower.find(word) != npos) return true;
    return false;
}

}  // namespace

OverrideSet build_override_set(const data_files::GlossaryFile& glossary, const config::CustomOverrides& custom) {
    OverrideSet set;
    set.twin_preset = custom.twin_preset;

    std::vector<std::string> disabled;
    disabled.reserve(custom.disabled_glossary_terms.size());
    for (const auto& term : custom.disabled_glossary_terms) disabled.push_back(lower_text(term));
    std::sort(disabled.begin(), disabled.end());

    // Later pairs for the same term win.
    std::vector<std::pair<std::string, const std::string*>> overrides;
    overrides.reserve(custom.glossary_vi_overrides.size());
    for (const auto& [term, vi] : custom.glossary_vi_overrides) overrides.emplace_back(lower_text(term), &vi);
    std::stable_sort(overrides.begin(), overrides.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    auto find_override = [&](const std::string& key) -> const std::string* {
        auto it = std::upper_bound(overrides.begin(), overrides.end(), key,
                                   [](const std::string& k, const auto& e) { return k < e.first; });
        if (it == overrides.begin() || std::prev(it)->first != key) return nullptr;
        return std::prev(it)->second;
    };

    for (const auto& term : glossary.terms) {
        if (term.en.empty()) continue;
        std::string key = lower_text(term.en);
        if (std::binary_search(disabled.begin(), disabled.end(), key)) continue;
        const std::string* ov = find_override(key);
        if (ov == nullptr || ov->empty()) continue;
        if (term.en != *ov) set.term_rules.push_back({term.en, *ov, std::nullopt, true});
        if (!term.vi.empty() && term.vi != *ov) set.term_rules.push_back({term.vi, *ov, std::nullopt, false});
    }
    for (const auto& rule : custom.custom_terms) {
        if (!rule.enabled) continue;
        std::string_view find = trim(rule.source_term);
        if (find.empty()) continue;
        set.term_rules.push_back({std::string(find), rule.target_term, std::nullopt, rule.case_sensitive});
    }
    for (const auto& rule : custom.pronoun_rules) {
        if (!rule.enabled) continue;
        std::string_view find = trim(rule.find_text);
        if (find.empty()) continue;
        std::string_view speaker = trim(rule.speaker);
        std::optional<std::string> speaker_key;
        if (!speaker.empty()) speaker_key = lower_text(speaker);
        set.pronoun_rules.push_back({std::string(find), rule.replace_text, std::move(speaker_key), false});
    }

    auto longest_first = [](const OverrideRule& a, const OverrideRule& b) { return a.find.size() > b.find.size(); };
    std::stable_sort(set.term_rules.begin(), set.term_rules.end(), longest_first);
    std::stable_sort(set.pronoun_rules.begin(), set.pronoun_rules.end(), longest_first);
    prepare_override_set(set);
    return set;
}

void prepare_override_set(OverrideSet& set) { set.compiled = compile_rules(set); }

std::string apply_custom_rules(const OverrideSet& set, std::string_view text,
                               const std::optional<std::string>& speaker) {
    // The rules are written in composed form and match character by character, so the line is
    // composed first: a decomposed line would otherwise miss them, or leave a lone base letter
    // that a rule could match while its accent stays behind.
    std::string normalized;
    std::string_view line = text;
    const bool starters_only = unicode::is_starters_only(text);
    if (!starters_only && !unicode::is_valid_nfc(text)) {
        normalized = unicode::to_nfc(text);
        line = normalized;
    }
    if (set.twin_preset == TwinPreset::neutral && set.term_rules.empty() && set.pronoun_rules.empty())
        return normalized.empty() ? std::string(line) : std::move(normalized);

    std::shared_ptr<const CompiledRules> local;
    const CompiledRules* rules = set.compiled.get();
    if (rules == nullptr || !compiled_matches(*rules, set)) {
        local = compile_rules(set);
        rules = local.get();
    }

    Scratch& scratch = platform::per_thread<Scratch>();
    bool speaker_lowered = false;
    auto speaker_lower = [&]() -> const std::string& {
        if (!speaker_lowered) {
            scratch.speaker_lower = lower_text(*speaker);
            speaker_lowered = true;
        }
        return scratch.speaker_lower;
    };

    LineRewriter rewriter(scratch, *rules, line, starters_only);
    auto apply_pronoun = [&](const CompiledRule& r) {
        if (r.source.speaker) {
            if (!speaker || speaker_lower().find(*r.source.speaker) == npos) return;
        }
        rewriter.apply(r);
    };
    if (rules->automaton) {
        // The rules are numbered in the order they apply, so only the ones that can occur are
        // visited; one an earlier rule made possible is seen when its turn comes.
        const std::size_t terms = rules->terms.size(), listed = terms + rules->pronouns.size();
        for (std::size_t k = rewriter.next_candidate(0); k < listed; k = rewriter.next_candidate(k + 1)) {
            if (k < terms) {
                rewriter.apply(rules->terms[k]);
            } else {
                apply_pronoun(rules->pronouns[k - terms]);
            }
        }
    } else {
        for (const auto& r : rules->terms) rewriter.apply(r);
        for (const auto& r : rules->pronouns) apply_pronoun(r);
    }
    const bool twin_swap = set.twin_preset == TwinPreset::canon_sibling || set.twin_preset == TwinPreset::intimate;
    if (twin_swap && speaker && has_twin_speaker(speaker_lower())) {
        if (set.twin_preset == TwinPreset::canon_sibling) {
            rewriter.apply(rules->twins[0]);
        } else {
            rewriter.apply(rules->twins[1]);
            rewriter.apply(rules->twins[2]);
        }
    }
    const bool canon = set.twin_preset == TwinPreset::canon_sibling;
    if (!rewriter.changed() && !canon) return normalized.empty() ? std::string(line) : std::move(normalized);
    return rewriter.result(canon);
}

bool reads_speaker(const OverrideSet& set) {
    if (set.twin_preset == TwinPreset::canon_sibling || set.twin_preset == TwinPreset::intimate) return true;
    for (const auto& r : set.pronoun_rules)
        if (r.speaker) return true;
    return false;
}

std::string replace_whole_word(std::string_view text, std::string_view find, std::string_view replacement,
                               bool ignore_case) {
    if (find.empty()) return std::string(text);
    CompiledRule rule = compile_rule({std::string(find), std::string(replacement), std::nullopt, !ignore_case});
    std::string sanitized;
    std::string_view t = text;
    if (!unicode::is_valid_utf8(text)) {
        sanitized = unicode::sanitize_utf8(text);
        t = sanitized;
    }
    std::string lower;
    bool same_layout = append_lower(lower, t);
    Rewrite out;
    if (replace_matches(rule, t, lower, same_layout, out)) return std::move(out.text);
    return std::string(t);
}

}  // namespace qv::custom
