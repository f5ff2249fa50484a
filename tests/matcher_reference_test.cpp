// The fast matcher against a plain, rule-by-rule form of line matching (a vote per shared
// trigram, a stable sort, the edit distance of every scored candidate, a substring search of
// every template) on random corpora and lines: kind, confidence and entry must agree exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <map>
#include <set>

#include "overlay/matcher/block_match.h"
#include "overlay/matcher/corpus_index.h"
#include "overlay/matcher/line_match.h"
#include "overlay/matcher/match_scratch.h"
#include "support/test_support.h"
#include "util/file.h"
#include "util/json.h"
#include "util/unicode.h"

namespace qv::matcher {
namespace {

// Holds the best candidate before any threshold is applied, so one reference result can be held
// against many thresholds. index is a position in m.entries.
struct RefMatch {
    MatchKind kind;
    float score;
    std::uint32_t index;
};

// Works in three stages: exact lookup, scoring of the entries that share trigrams, then a
// substring pass over the templates if the best score is still low. Returns nullopt when the key
// is too short or no stage finds a candidate.
std::optional<RefMatch> reference_match(const CorpusMatcher& m, std::string_view text) {
    const std::string q = normalize_match_key(text);
    const std::size_t lq = unicode::scalar_count(q);
    // The length is tested before the exact lookup, so a two-character key gives no match even if
    // the corpus holds it. Lengths are in Unicode scalars, not bytes.
    if (lq < 3) return std::nullopt;
    if (const std::uint32_t* hit = m.exact.find(std::string_view(q)))
        return RefMatch{MatchKind::Exact, 1.0f, *hit};
    const std::size_t n = m.entries.size();
    // The two branches meet without a jump: 803 / 4 is 200 in whole numbers and 804 / 4 is 201.
    // With 2500 entries the limit is 625. A list of exactly this length still votes, only longer
    // ones are skipped.
    const std::size_t limit = n <= 803 ? 200 : n / 4;
    std::vector<std::uint32_t> votes(n, 0);
    for (Trigram t : char_trigrams(q)) {
        auto list = m.trigrams.find(t);
        if (list.size() > limit) continue;
        for (std::uint32_t idx : list) ++votes[idx];
    }
    // Candidates are collected in ascending entry order, and the stable sort relies on it: among
    // equal votes the lower index stays in front. That order decides both who survives the cut to
    // 80 and who wins an equal score.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> cands;
    for (std::uint32_t i = 0; i < n; ++i)
        if (votes[i]) cands.emplace_back(i, votes[i]);
    std::stable_sort(cands.begin(), cands.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    if (cands.size() > 80) cands.resize(80);

    const auto qt = split_tokens(q);
    // Sets make a repeated word count once. The views point into q, which must stay unchanged
    // while they are in use.
    const std::set<std::string_view> a(qt.begin(), qt.end());
    std::optional<RefMatch> best;
    for (const auto& [idx, v] : cands) {
        const CorpusEntry& e = m.entries[idx];
        const auto et = split_tokens(e.match_key);
        const std::set<std::string_view> b(et.begin(), et.end());
        std::size_t inter = 0;
        for (std::string_view w : a) inter += b.count(w);
        const std::size_t denom = a.size() + b.size();
        // Dice overlap of the distinct words: "the bridge" against "the river" shares one word out
        // of 2 + 2, giving 2 * 1 / 4 = 0.5. Two keys without words count as equal, which also
        // avoids 0 / 0.
        const float dice = denom == 0 ? 1.0f : static_cast<float>(2 * inter) / static_cast<float>(denom);
        const std::size_t lk = unicode::scalar_count(e.match_key);
        // The 1 in the list keeps the divisions by maxc defined.
        const std::size_t maxc = std::max<std::size_t>({lq, lk, 1});
        const std::size_t minc = std::min(lq, lk);
        const float ratio = static_cast<float>(minc) / static_cast<float>(maxc);
        float score;
        // Both conditions must hold to skip the edit distance. Lengths 10 and 40 give a ratio of
        // 0.25, so with dice 0.4 the score is 0.8 * 0.4 = 0.32; with dice 0.5 the full formula is
        // used in spite of the lengths.
        if (ratio < 0.35f && dice < 0.45f) {
            score = 0.8f * dice;
        } else {
            const std::uint32_t d = levenshtein_chars(q, e.match_key);
            // With dice 0.5, distance 2 and a longer length of 10 this is 0.225 + 0.55 * 0.8 =
            // 0.665. The tests compare confidences with ==, so regrouping these float operations
            // can change the last bit and fail them.
            score = 0.45f * dice + 0.55f * (1.0f - static_cast<float>(d) / static_cast<float>(maxc));
        }
        // Strictly greater, so on equal scores the earlier candidate stays: the one with more
        // votes, then the lower index. A template entry scoring under 0.72 is reported as Fuzzy.
        if (!best || score > best->score)
            best = RefMatch{score >= 0.72f && e.is_template ? MatchKind::Template : MatchKind::Fuzzy, score, idx};
    }
    // This pass looks at the templates whether or not they got votes, so it can find one that the
    // postings limit or the cut to 80 left out.
    if ((!best || best->score < 0.85f) && m.template_ids.size() < 4000) {
        for (std::uint32_t idx : m.template_ids) {
            const auto pieces = template_literals(m.entries[idx].match_key);
            std::size_t total = 0;
            for (std::string_view p : pieces) total += unicode::scalar_count(p);
            // The literal pieces need at least six scalars together; shorter ones would be found
            // in too many lines.
            if (pieces.empty() || total <= 5) continue;
            // Pieces must occur in order and without overlap, since each search starts behind the
            // previous find. Pieces "ab" and "b" do not fit the line "ab": the first uses it up.
            // Offsets here are bytes, while total counts scalars.
            std::size_t from = 0;
            bool all = true;
            for (std::string_view p : pieces) {
                const std::size_t at = q.find(p, from);
                if (at == std::string::npos) {
                    all = false;
                    break;
                }
                from = at + p.size();
            }
            if (!all) continue;
            const float coverage = static_cast<float>(total) / static_cast<float>(std::max<std::size_t>(lq, 1));
            if (coverage < 0.5f) continue;
            // Coverage 0.6 gives 0.78 + 0.108 = 0.888. The lowest accepted coverage, 0.5, already
            // gives about 0.87, so the first template that passes replaces a best score below
            // 0.85; later ones must be strictly better.
            const float conf = std::min(0.78f + 0.18f * std::min(coverage, 0.98f), 0.96f);
            if (!best || conf > best->score) best = RefMatch{MatchKind::Template, conf, idx};
        }
    }
    return best;
}

// Words with shared letter runs, some beyond ASCII, so that votes tie and trigram lists grow long.
const char* kWords[] = {"the",   "then",   "there",  "here",  "where", "were",  "you",    "your",  "bridge",
                        "ridge", "river",  "rover",  "night", "light", "sight", "ives",   "clara", "coin",
                        "coins", "found",  "fold",   "gate",  "gates", "über",  "ça",     "đường", "người",
                        "việt",  "Ångström", "don't", "it's",  "a",     "I",     "go",     "no",    "ok"};

// All random choices of a test come from this one engine, so adding, removing or reordering a draw
// changes every text generated after it.
struct Gen {
    std::mt19937 rng;
    explicit Gen(unsigned seed) : rng(seed) {}
    // Takes the remainder of the raw engine output, because the standard distributions may give
    // different numbers in different libraries. n must not be zero.
    std::size_t pick(std::size_t n) { return rng() % n; }
    std::string sentence(std::size_t lo, std::size_t hi) {
        // Both bounds are included.
        const std::size_t n = lo + pick(hi - lo + 1);
        std::string s;
        for (std::size_t i = 0; i < n; ++i) {
            // A comma and a space normalise to one space, so "river, gate" and "river gate" differ
            // as text but share a match key.
            if (i) s += pick(7) == 0 ? ", " : " ";
            s += kWords[pick(std::size(kWords))];
        }
        s += pick(2) ? "." : "!";
        return s;
    }
    std::string english(bool templ) {
        std::string s = sentence(1, 9);
        if (templ) {
            const char* ph[] = {"{0}", "{PlayerName}", "{1}", "{"};
            // The position may equal s.size(), which puts the placeholder at the end.
            std::size_t at = pick(s.size() + 1);
            while (at < s.size() && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80) ++at;  // whole characters
            // The inner draw widens the choice from three to four placeholders one time in eight,
            // so the unclosed brace turns up in about one template out of 32.
            s.insert(at, std::string(" ") + ph[pick(3 + (pick(8) == 0))] + " ");
        }
        // Tags are stripped by the cleaning step, so the wrapped text has the same key as the bare
        // one.
        if (pick(20) == 0) s = "<i>" + s + "</i>";
        return s;
    }
    // Makes up to four single-byte edits. A try that lands on a non-ASCII byte is spent without a
    // change, so the result can equal the input.
    std::string garble(std::string s) {
        const int edits = 1 + static_cast<int>(pick(4));
        for (int e = 0; e < edits && !s.empty(); ++e) {
            const std::size_t i = pick(s.size());
            if (static_cast<unsigned char>(s[i]) >= 0x80) continue;  // keep the text valid UTF-8
            switch (pick(3)) {
                case 0: s[i] = "lI1oe"[pick(5)]; break;
                case 1: s.erase(i, 1); break;
                // An inserted space can split a word, which changes the word overlap as well as
                // the edit distance.
                default: s.insert(i, 1, "xq "[pick(3)]); break;
            }
        }
        return s;
    }
};

// Reads from texts and appends to it. A second call with the same vector therefore builds a corpus
// with near-copies of the first one's texts.
CorpusMatcher random_corpus(Gen& g, std::size_t n, std::vector<std::string>& texts) {
    std::vector<CorpusPair> pairs;
    for (std::size_t i = 0; i < n; ++i) {
        // A third are near-copies of earlier texts, so that scores come close and votes tie.
        std::string en = !texts.empty() && g.pick(3) == 0 ? g.garble(texts[g.pick(texts.size())])
                                                          : g.english(g.pick(6) == 0);
        // The copy must be taken before the next statement moves en away.
        texts.push_back(en);
        // The numbered key and translation are unique within a corpus, so comparing them tells
        // apart entries whose English texts are equal.
        pairs.push_back({"K" + std::to_string(i), std::move(en), std::nullopt, "vi " + std::to_string(i)});
    }
    return build_corpus_index(std::move(pairs));
}

// texts must not be empty. The cases cover unchanged texts, small errors, filled placeholders,
// unrelated sentences and long runs.
std::string random_line(Gen& g, const std::vector<std::string>& texts) {
    const std::string& base = texts[g.pick(texts.size())];
    switch (g.pick(6)) {
        case 0: return base;
        case 1: case 2: return g.garble(base);
        case 3: {
            std::string s = base;
            // Putting a value where the placeholder stood gives the template pass its intended
            // input; a text without placeholders goes through unchanged.
            for (const char* ph : {"{0}", "{1}", "{PlayerName}"})
                if (auto at = s.find(ph); at != std::string::npos) s.replace(at, std::string(ph).size(), "Aldric 25");
            return g.pick(2) ? s : g.garble(s);
        }
        case 4: return g.sentence(1, 12);
        default: {
            // Long lines: past 255 distinct trigrams the vote table takes wider counters.
            std::string s;
            for (int k = 0; k < 6; ++k) s += texts[g.pick(texts.size())] + " " + g.sentence(3, 10) + " ";
            return s;
        }
    }
}

void expect_same(const CorpusMatcher& m, const std::string& line) {
    const auto plain = reference_match(m, line);
    // 1.2 lies above every possible score, so only exact matches survive it. NaN makes the
    // comparison below false, so it must filter nothing, just as 0 does.
    for (float threshold : {0.0f, 0.5f, 0.62f, 0.8f, 0.86f, 0.9f, 1.2f, std::nanf("")}) {
        auto want = plain;
        if (want && want->kind != MatchKind::Exact && threshold > want->score) want.reset();  // exact: always
        const auto got = match_line(m, line, std::nullopt, threshold, custom::OverrideSet{});
        ASSERT_EQ(want.has_value(), got.has_value()) << line << " at " << threshold;
        if (!want) continue;
        EXPECT_EQ(got->kind, want->kind) << line;
        EXPECT_EQ(got->confidence, want->score) << line;
        EXPECT_EQ(got->key, m.entries[want->index].key) << line;
    }
}

// Lines matched one after the other while the vote counts are carried over (as the tries of one
// reading are) give what each gives alone.
TEST(MatcherReferenceTest, CarriedVotesEqualFreshOnes) {
    // The two sizes give postings limits of 200 and 300, one from each branch of the rule.
    for (std::size_t n : {60u, 1200u}) {
        Gen g(static_cast<unsigned>(n) + 17u);
        std::vector<std::string> texts;
        const CorpusMatcher m = random_corpus(g, n, texts);
        const CorpusMatcher other = random_corpus(g, n / 2, texts);
        for (int round = 0; round < 60; ++round) {
            std::vector<std::string> lines;
            const std::string base = random_line(g, texts);
            // Neighbouring lines are related in different ways: text added in front, half cut off,
            // something unrelated, fivefold repetition, and at last the first line again. Carried
            // counts thus have to go down as well as up.
            lines.push_back(base);
            lines.push_back("Ives " + base);
            lines.push_back(base.substr(0, base.size() / 2));
            lines.push_back(random_line(g, texts));
            lines.push_back(base + " " + base + " " + base + " " + base + " " + base);  // wider counters
            lines.push_back(base);
            std::vector<std::optional<MatchResult>> fresh;
            // The expected results are taken before the VoteReuse object exists; computed inside
            // its lifetime they would depend on the very thing under test.
            for (const std::string& l : lines) fresh.push_back(match_line(m, l, std::nullopt, 0.0f, {}));
            const VoteReuse reuse;
            for (std::size_t i = 0; i < lines.size(); ++i) {
                // The entry numbers of the two corpora mean different entries, so counts left by
                // one must not leak into the other. Its result is of no interest.
                if (i == 3) (void)match_line(other, lines[i], std::nullopt, 0.0f, {});  // another matcher between
                const auto got = match_line(m, lines[i], std::nullopt, 0.0f, {});
                ASSERT_EQ(got.has_value(), fresh[i].has_value()) << lines[i];
                if (!got) continue;
                EXPECT_EQ(got->key, fresh[i]->key) << lines[i];
                EXPECT_EQ(got->kind, fresh[i]->kind) << lines[i];
                EXPECT_EQ(got->confidence, fresh[i]->confidence) << lines[i];
            }
        }
    }
}

TEST(MatcherReferenceTest, FastMatchEqualsThePlainRules) {
    // Sizes on both sides of 803 entries, where the postings limit turns from 200 to N / 4.
    for (std::size_t n : {40u, 300u, 900u, 2500u}) {
        Gen g(static_cast<unsigned>(n) * 7919u);
        std::vector<std::string> texts;
        const CorpusMatcher m = random_corpus(g, n, texts);
        for (int i = 0; i < 400; ++i) {
            expect_same(m, random_line(g, texts));
            // An ASSERT inside expect_same leaves only that helper, so the test has to check for
            // itself to stop at the first bad line.
            if (HasFailure()) return;
        }
    }
}

// ---- the index and the normalisation against their plain forms ------------------------------

std::string reference_clean(std::string_view text) {
    // Only one leading '#' goes: "##a" becomes "#a".
    if (!text.empty() && text.front() == '#') text.remove_prefix(1);
    std::string kept;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '<') {
            const std::size_t close = text.find('>', i + 1);
            // A '<' without a closing '>' drops the rest of the text: "ab<c" becomes "ab".
            if (close == std::string_view::npos) break;
            i = close;
            continue;
        }
        kept += text[i];
    }
    // Escapes are resolved in a second pass, after the tags are gone, so a backslash and an n with
    // a tag between them still become a line break. A single pass would have to reproduce that.
    std::string out;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (kept[i] == '\\' && i + 1 < kept.size() && kept[i + 1] == 'n') {
            out += '\n';
            ++i;
        } else {
            out += kept[i];
        }
    }
    return out;
}

std::string reference_key(std::string_view text) {
    std::string out;
    // Starting as if after a separator keeps leading punctuation and spaces from producing a
    // space.
    bool at_sep = true;
    for (char32_t c : unicode::decode(reference_clean(text))) {
        // The curly apostrophes and the backtick must become ' before the test below, which keeps
        // that character: "don’t" and "don't" then share a key. The dashes and quotation marks end
        // up as separators.
        switch (c) {
            case 0x2013: case 0x2014: c = '-'; break;
            case 0x2018: case 0x2019: c = '\''; break;
            case 0x201C: case 0x201D: c = '"'; break;
            case '\t': case '\n': case '\r': c = ' '; break;
            case '`': c = '\''; break;
            default: break;
        }
        if (unicode::is_alphabetic(c) || unicode::is_numeric(c)) {
            unicode::append_lower_scalar(out, c);
            // Cleared so that the next separator writes its space; a run such as ", - " writes
            // just one.
            at_sep = false;
        } else if (c == '\'' || c == '{' || c == '}') {
            // Braces stay in the key so that placeholders remain recognisable in it.
            out += static_cast<char>(c);
            at_sep = false;
        } else {
            if (!at_sep) out += ' ';
            at_sep = true;
        }
    }
    // A closing mark leaves one trailing space, as in "Go!" to "go ", which is removed here.
    return std::string(trim_ws(out));
}

TEST(MatcherReferenceTest, NormalisationEqualsThePlainRules) {
    // Fragments such as "<", ">", "\\" and "n" are listed singly so that tags and escapes also
    // form, or break, across the joins.
    const char* bits[] = {"#", "<", ">", "<b>", "\\", "n", "\\n", " ", "\t", "\r", "\n", "`", "'", "{", "}", "A",
                          "z", "Q", "7", "-", ",", "!", "\"", "\x01", "\u2013", "\u2019", "\u201C", "\u00C9",
                          "\u0130", "\u1E9E", "\u0110\u01B0\u1EDDng", "\u00DF", "\u0661", "\u2026", "\u00A0"};
    std::mt19937 rng(77);
    for (int i = 0; i < 3000; ++i) {
        std::string text;
        // From 0 to 13 fragments, so the empty text is covered too.
        const std::size_t n = rng() % 14;
        for (std::size_t k = 0; k < n; ++k) text += bits[rng() % std::size(bits)];
        ASSERT_EQ(clean_corpus_text(text), reference_clean(text)) << text;
        ASSERT_EQ(normalize_match_key(text), reference_key(text)) << text;
    }
}

TEST(MatcherReferenceTest, IndexEqualsThePlainRules) {
    Gen g(4711);
    std::vector<std::string> texts;
    const CorpusMatcher m = random_corpus(g, 1500, texts);
    // shorter follows the 40-character limit of the speaker search, which has no use for longer
    // keys.
    std::map<Trigram, std::vector<std::uint32_t>> all, shorter;
    std::map<std::string, std::uint32_t> first;
    for (std::uint32_t idx = 0; idx < m.entries.size(); ++idx) {
        const CorpusEntry& e = m.entries[idx];
        // Keeps the first index for a repeated key, so the exact table must point at the lowest
        // entry with that key.
        first.try_emplace(e.match_key, idx);
        ASSERT_EQ(m.exact.at(e.match_key), first.at(e.match_key));
        ASSERT_EQ(e.key_chars, unicode::scalar_count(e.match_key));
        for (Trigram t : char_trigrams(e.match_key)) {
            // Entries are visited in ascending order, so the vector comparison further down also
            // checks that each postings list is sorted.
            all[t].push_back(idx);
            if (e.key_chars <= 40) shorter[t].push_back(idx);
        }
        // Word ids name exactly the entry's distinct words.
        const auto words = split_tokens(e.match_key);
        std::set<std::uint32_t> want;
        for (std::string_view w : words) want.insert(m.token_ids.find(w));
        const std::set<std::uint32_t> got(m.token_pool.begin() + e.token_begin,
                                          m.token_pool.begin() + e.token_begin + e.token_count);
        ASSERT_EQ(got, want) << e.match_key;
        // A word missing from the table yields npos, which would otherwise pass unnoticed if the
        // pool held npos as well.
        ASSERT_EQ(want.count(WordIds::npos), 0u);
    }
    // The loop below visits only expected trigrams; the size check catches surplus ones in the
    // index.
    EXPECT_EQ(m.trigrams.size(), all.size());
    for (const auto& [t, list] : all) {
        const auto got = m.trigrams.find(t);
        ASSERT_EQ(std::vector<std::uint32_t>(got.begin(), got.end()), list);
    }
    EXPECT_EQ(m.short_trigrams.size(), shorter.size());
    for (const auto& [t, list] : shorter) {
        const auto got = m.short_trigrams.find(t);
        ASSERT_EQ(std::vector<std::uint32_t>(got.begin(), got.end()), list);
    }
    EXPECT_EQ(m.token_ids.find("nosuchword"), WordIds::npos);
    EXPECT_EQ(m.exact.size(), first.size());
    EXPECT_EQ(m.exact.find("no such key"), nullptr);
}

// The corpus load reads the files without building JSON values; it must give the entries that
// the generic reader and flatten_textmap give, and the same errors.
std::string random_json(std::mt19937& rng, int depth) {
    // Few keys, so duplicates within an object and matches between the two files come up often.
    const char* keys[] = {"a", "b", "k1", "k2", "K1", "\u00e9", "ab", "a\u0000b", "Dialogue", "z"};
    auto key = [&] { return json::quote(std::string(keys[rng() % std::size(keys)])); };
    auto text = [&] { return json::quote(std::string(kWords[rng() % std::size(kWords)]) + " " + kWords[rng() % std::size(kWords)]); };
    // Below depth 3 half of the choices are containers; from there on only scalars are left, which
    // ends the recursion.
    switch (depth < 3 ? rng() % 8 : rng() % 4) {
        case 0: return text();
        case 1: return std::to_string(static_cast<int>(rng() % 100) - 50);
        case 2: return rng() % 2 ? "null" : "true";
        case 3: return "1.5e3";
        case 4: case 5: case 6: {
            std::string out = "{";
            const std::size_t n = rng() % 6;
            for (std::size_t i = 0; i < n; ++i) out += (i ? "," : "") + key() + ":" + random_json(rng, depth + 1);
            return out + "}";
        }
        default: {
            std::string out = "[";
            const std::size_t n = rng() % 3;
            for (std::size_t i = 0; i < n; ++i) out += (i ? "," : "") + random_json(rng, depth + 1);
            return out + "]";
        }
    }
}

// Each round writes both files, loads them through load_corpus_matcher and compares the entries
// with those built from the generic parse of the same texts.
TEST(MatcherReferenceTest, StreamedLoadEqualsTheGenericReader) {
    test::TempDir dir;
    const auto en = dir.path() / "en.json";
    const auto vi = dir.path() / "vi.json";
    std::mt19937 rng(2024);
    // A later member of another type replaces a string; arrays and deeper objects hold no members.
    const char* fixed[] = {
        R"({"k1":"Hello there","k1":5})",
        R"({"k1":"Hello there","k1":-5})",
        R"({"k1":"Hello there","k1":null})",
        R"({"k1":"Hello there","k1":1.5})",
        R"({"k1":"Hello there","k1":[]})",
        R"({"k1":"Hello there","k1":{}})",
        R"({"s":{"k1":"Hello there","k1":-1}})",
        R"({"s":{"k1":"Hello there","k1":{"k1":"Good night"}}})",
        R"({"k1":{"k1":"Hello there"},"k1":true})",
        R"({"k1":[{"k1":"Hello there"}],"a":["k1","Hello there"]})",
        R"({"t":{"k1":"Hello there"},"s":{"k1":"Good night"},"k1":"The bridge"})",
        R"(["k1","Hello there"])",
        R"("Hello there")",
        // Left by the fast parser to the streaming reader: numbers beyond its range, deep nesting.
        R"({"k1":"Hello there","n":18446744073709551616,"s":{"k2":"Good night","m":-9223372036854775809}})",
        R"({"k1":"Hello there","d":[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[1]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]})"};
    // The fixed cases take the first rounds and 150 random ones follow. Random texts are drawn in
    // the fixed rounds too, so adding a fixed case shifts the later ones.
    for (int i = 0; i < 150 + static_cast<int>(std::size(fixed)); ++i) {
        // Top levels are mostly objects, with duplicates and sections among their members.
        std::string en_text = random_json(rng, i % 10 == 0 ? 2 : 0), vi_text = random_json(rng, 0);
        // Wrapping puts a value of some other type before a string under the same key. Every tenth
        // round keeps a top level that is not an object.
        if (en_text.front() != '{' && i % 10 != 0) en_text = "{\"k1\":" + en_text + ",\"k1\":\"Hello there\"}";
        if (vi_text.front() != '{') vi_text = "{\"k1\":\"Xin ch\u00e0o\",\"a\":" + vi_text + "}";
        if (i < static_cast<int>(std::size(fixed))) {
            en_text = fixed[i];
            vi_text = R"({"k1":"Xin chào","a":"b"})";
        }
        test::write_text(en, en_text);
        test::write_text(vi, vi_text);
        auto en_v = json::parse_generic(en_text);
        auto vi_v = json::parse_generic(vi_text);
        ASSERT_TRUE(en_v.ok() && vi_v.ok()) << en_text << " / " << vi_text;
        const data_files::SceneSpeakerMap speakers{{"k1", "Ives"}};
        const CorpusMatcher want =
            build_corpus_index(pair_textmaps(flatten_textmap(*en_v), flatten_textmap(*vi_v), speakers));
        auto got = load_corpus_matcher(en, vi, speakers);
        ASSERT_TRUE(got.ok()) << got.error().to_string();
        // Must be an ASSERT: the loop indexes got->entries up to the expected size.
        ASSERT_EQ(got->size(), want.size()) << en_text << " / " << vi_text;
        for (std::size_t k = 0; k < want.size(); ++k) {
            EXPECT_EQ(got->entries[k].key, want.entries[k].key);
            EXPECT_EQ(got->entries[k].en_text, want.entries[k].en_text);
            EXPECT_EQ(got->entries[k].vi_text, want.entries[k].vi_text);
            EXPECT_EQ(got->entries[k].speaker, want.entries[k].speaker);
        }
        if (HasFailure()) return;
    }
    // Errors are the generic reader's, byte-order mark included, in the file they were in.
    for (std::string bad : {std::string("{\"k1\": \"x\",}"), std::string("{\"k1\" \"x\"}"), std::string("\xEF\xBB\xBF{}"),
                            std::string("{} x"), std::string("")}) {
        // Only the English file is broken, so the message has to name that path.
        test::write_text(en, bad);
        test::write_text(vi, "{}");
        auto got = load_corpus_matcher(en, vi, {});
        auto want = json::parse_generic(bad);
        ASSERT_FALSE(got.ok()) << bad;
        ASSERT_FALSE(want.ok());
        EXPECT_EQ(got.error().to_string(), "read " + path_text(en) + ": " + want.error().to_string()) << bad;
    }
}

// Two or three characters are accepted only as an exact key; from four on a near match will do.
std::optional<std::string> reference_speaker(const CorpusMatcher& m, std::string_view text) {
    const std::string q = normalize_match_key(text);
    const std::size_t n = unicode::scalar_count(q);
    if (n < 2 || n > 40) return std::nullopt;
    if (const std::uint32_t* hit = m.exact.find(std::string_view(q))) return trim_display_text(m.entries[*hit].vi_text);
    if (n < 4) return std::nullopt;
    // The set removes repeated votes and iterates by ascending index, so with the strict
    // comparison below the lowest index wins a tie.
    std::set<std::uint32_t> voted;
    // Unlike line matching, no list is skipped for its length and no cut to 80 is made.
    for (Trigram t : char_trigrams(q))
        for (std::uint32_t idx : m.trigrams.find(t))
            if (unicode::scalar_count(m.entries[idx].match_key) <= 40) voted.insert(idx);
    std::optional<std::uint32_t> best;
    float best_sim = 0.0f;
    for (std::uint32_t idx : voted) {
        const std::string& k = m.entries[idx].match_key;
        const std::size_t maxlen = std::max(n, unicode::scalar_count(k));
        // One edit in a longer length of 8 gives 0.875 and is accepted; two give 0.75, under the
        // 0.8 needed.
        const float sim = 1.0f - static_cast<float>(levenshtein_chars(q, k)) / static_cast<float>(maxlen);
        if (!best || sim > best_sim) {
            best = idx;
            best_sim = sim;
        }
    }
    if (best && best_sim >= 0.8f) return trim_display_text(m.entries[*best].vi_text);
    return std::nullopt;
}

TEST(MatcherReferenceTest, SpeakerNamesEqualThePlainRules) {
    Gen g(99);
    std::vector<std::string> texts;
    const CorpusMatcher m = random_corpus(g, 1500, texts);
    for (int i = 0; i < 600; ++i) {
        std::string name = texts[g.pick(texts.size())];
        // Cuts to between 4 and 43 bytes, so plain ASCII names fall on both sides of the
        // 40-character limit.
        name = name.substr(0, std::min<std::size_t>(name.size(), 4 + g.pick(40)));
        while (!name.empty() && (static_cast<unsigned char>(name.back()) & 0xC0) == 0x80) name.pop_back();
        // With its continuation bytes gone the lead byte must go too, or the name would not be
        // valid UTF-8. A complete last character beyond ASCII is lost the same way.
        if (!name.empty() && static_cast<unsigned char>(name.back()) >= 0xC0) name.pop_back();
        if (g.pick(2)) name = g.garble(name);
        ASSERT_EQ(translate_speaker_name(m, name), reference_speaker(m, name)) << name;
    }
}

}  // namespace
}  // namespace qv::matcher
