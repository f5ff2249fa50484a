/*
 * Checks the matcher from the text rules up. The tests normalise text, build an index from key,
 * English and Vietnamese entries, match single lines, then match whole OCR blocks with speaker
 * names, and lastly format the results for logs. Most tests build a small corpus in memory through
 * one helper, so an entry's index follows from its place in the list. Several expected scores are
 * worked out by hand from the scoring formula, so a change to a weight or a limit shows up here as
 * a number that no longer fits.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "overlay/matcher/block_match.h"
#include "overlay/matcher/corpus_index.h"
#include "overlay/matcher/line_match.h"
#include "overlay/matcher/log_format.h"
#include "overlay/matcher/match_scratch.h"
#include "support/test_support.h"
#include "util/file.h"
#include "util/json.h"
#include "util/unicode.h"

namespace qv::matcher {
namespace {

// One corpus entry in test order. The speaker comes last with a default, so most rows can leave it
// out.
struct P {
    std::string key, en, vi;
    std::optional<std::string> speaker = std::nullopt;
};

// Reorders the fields into a CorpusPair, where the speaker stands before the translation, and
// keeps the list order. Tests that name entries by index, or that depend on the earlier entry
// winning a tie, need that order.
CorpusMatcher corpus(const std::vector<P>& ps) {
    std::vector<CorpusPair> pairs;
    for (const P& p : ps) pairs.push_back({p.key, p.en, p.speaker, p.vi});
    return build_corpus_index(std::move(pairs));
}

// Passed to the match calls below so that their results come from the corpus alone.
const custom::OverrideSet kNoRules{};

// ---- normalisation --------------------------------------------------------------------------

TEST(MatcherNormTest, CleanAndKeyForms) {
    struct Case {
        std::string in, clean, key;
    };
    // The clean form keeps case and punctuation, while the key is what gets compared. For
    // "Don’t—go!" the key lower-cases, folds the curly apostrophe to a plain one, turns the dash
    // into a space and drops the "!". Only one leading "#" goes ("##Two" gives "#Two"), and an
    // unclosed "<" takes the rest of the text with it.
    const Case cases[] = {
        {"Don\u2019t\u2014go!", "Don\u2019t\u2014go!", "don't go"},
        {"#<b>Hello,</b> {PlayerName}\u2026", "Hello, {PlayerName}\u2026", "hello {playername}"},
        {"Press <Enter", "Press ", "press"},
        {"Yes\\nNo", "Yes\nNo", "yes no"},
        {"##Two", "#Two", "two"},
        {"\\<i>n", "\n", ""},  // the pair meets across a removed tag
        {"  \u201CQuoted\u201D `tick`\t\u00C9T\u00C9  ", "  \u201CQuoted\u201D `tick`\t\u00C9T\u00C9  ",
         "quoted 'tick' \u00e9t\u00e9"},
        {"!!", "!!", ""},
        {"Stra\u00DFe 42", "Stra\u00DFe 42", "stra\u00DFe 42"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(clean_corpus_text(c.in), c.clean) << c.in;
        EXPECT_EQ(normalize_match_key(c.in), c.key) << c.in;
    }
    // Full lower-case mapping can lengthen a character: İ becomes i + combining dot.
    EXPECT_EQ(normalize_match_key("\u0130stanbul"), "i\u0307stanbul");
}

TEST(MatcherNormTest, TrigramsAreDistinctWindows) {
    EXPECT_TRUE(char_trigrams("ab").empty());
    // Both windows of "aaaa" are "aaa", so one trigram is left.
    EXPECT_EQ(char_trigrams("aaaa").size(), 1u);
    EXPECT_EQ(char_trigrams("ab ab").size(), 3u);  // "ab ", "b a", " ab"
    // Windows run over code points, not bytes: "été" is five bytes long in UTF-8 but has three
    // characters, hence one trigram.
    EXPECT_EQ(char_trigrams("\u00e9t\u00e9").front(), pack_trigram(0xE9, 't', 0xE9));
}

// ---- index ----------------------------------------------------------------------------------

TEST(CorpusIndexTest, BuildRules) {
    CorpusMatcher m = corpus({{"a1", "A", "x"},
                              {"a2", "!!", "x"},
                              {"a3", "Ok", "Được"},
                              {"b1", "Hello!", "Chào!"},
                              {"b2", "hello", "chào"},
                              {"c1", "Hello, {0}!", "Chào, {0}!"}});
    // a1 and a2 are not indexed: "A" gives a one-character key and "!!" an empty one. The others
    // close up, so a3, b1, b2 and c1 get the indices 0 to 3 used below.
    ASSERT_EQ(m.size(), 4u);
    EXPECT_EQ(m.entries[0].key, "a3");
    EXPECT_EQ(m.exact.at("ok"), 0u);
    EXPECT_EQ(m.exact.at("hello"), 1u);  // the first of b1 and b2
    // Four entries but three distinct keys: "ok", "hello" and "hello {0}". b2 stays an entry of
    // its own without a place in this map.
    EXPECT_EQ(m.exact.size(), 3u);
    const CorpusEntry& t = m.entries[3];
    EXPECT_TRUE(t.is_template);
    EXPECT_EQ(t.match_key, "hello {0}");
    EXPECT_EQ(split_tokens(t.match_key), (std::vector<std::string_view>{"hello", "{0}"}));
    EXPECT_EQ(m.template_ids, std::vector<std::uint32_t>{3});
    // Both "hello" entries are in the postings, ascending and once each.
    auto hel = m.trigrams.find(pack_trigram('h', 'e', 'l'));
    EXPECT_EQ(std::vector<std::uint32_t>(hel.begin(), hel.end()), (std::vector<std::uint32_t>{1, 2, 3}));
    // "ok" has no trigram at all.
    EXPECT_TRUE(m.trigrams.find(pack_trigram('o', 'k', ' ')).empty());
}

// Frequent trigrams carry their entries as a bit set too; the set and the list agree, and
// counting a set's votes in every instruction form gives the counts of its list.
TEST(CorpusIndexTest, BitSetsOfFrequentTrigrams) {
    std::vector<CorpusPair> pairs;
    // A fixed seed makes the corpus the same in each run, so the trigram counts relied on below do
    // not drift.
    std::mt19937 rng(7);
    const char* words[] = {"the", "gate", "river", "night", "coin", "you", "here"};
    for (int i = 0; i < 1500; ++i) {
        std::string en;
        for (int w = 0; w < 4; ++w) en += std::string(w ? " " : "") + words[rng() % std::size(words)];
        pairs.push_back({"k" + std::to_string(i), en, std::nullopt, "v"});
    }
    const CorpusMatcher m = build_corpus_index(std::move(pairs));
    // Rounds up to whole 64-bit words: 1500 entries need 24 words, which cover 1536 slots. The
    // vote arrays must have that padded size, because votes are added a word at a time.
    const std::size_t n = m.size(), words_n = (n + 63) / 64;
    std::size_t with_bits = 0;
    for (Trigram t : {pack_trigram('t', 'h', 'e'), pack_trigram('g', 'a', 't'), pack_trigram('e', ' ', 'y'),
                      pack_trigram('r', 'i', 'v')}) {
        const TrigramList list = m.trigrams.lookup(t);
        ASSERT_FALSE(list.postings.empty());
        // A list without a set has nothing to compare. The count checked after the loop keeps the
        // test from passing with all four trigrams skipped.
        if (!list.bits) continue;
        ++with_bits;
        std::vector<std::uint32_t> from_bits;
        // Walks the padding slots too, so a stray bit past the last entry would break the
        // comparison with the list.
        for (std::size_t i = 0; i < words_n * 64; ++i)
            if (list.bits[i / 64] >> (i % 64) & 1) from_bits.push_back(static_cast<std::uint32_t>(i));
        EXPECT_EQ(from_bits, std::vector<std::uint32_t>(list.postings.begin(), list.postings.end()));
        std::vector<std::uint8_t> start(words_n * 64);
        // Start values lie between 1 and 250, so adding one vote cannot pass 255 and the byte
        // counters cannot wrap.
        for (auto& v : start) v = static_cast<std::uint8_t>(1 + rng() % 250);
        std::vector<std::uint8_t> want = start;
        for (std::uint32_t idx : list.postings) ++want[idx];
        // Adding and then taking away the same set must lead back to the start values, which
        // checks both directions of each form against the plain count over the list.
        for (BitVoteForm form : {BitVoteForm::Widest, BitVoteForm::Sse2, BitVoteForm::Plain}) {
            std::vector<std::uint8_t> votes = start;
            add_bit_votes(list.bits, words_n, 1, votes.data(), form);
            EXPECT_EQ(votes, want) << static_cast<int>(form);
            add_bit_votes(list.bits, words_n, -1, votes.data(), form);
            EXPECT_EQ(votes, start) << static_cast<int>(form);
        }
    }
    EXPECT_GE(with_bits, 3u);
    // A rare trigram keeps its list only.
    EXPECT_EQ(m.trigrams.lookup(pack_trigram('z', 'z', 'z')).bits, nullptr);
}

TEST(CorpusIndexTest, TemplateLiterals) {
    using V = std::vector<std::string_view>;
    EXPECT_EQ(template_literals("you found {0} coins"), (V{"you found", "coins"}));
    EXPECT_EQ(template_literals("{0} {1}"), V{});
    EXPECT_EQ(template_literals("hi {0"), (V{"hi", "hi {0"}));  // an unclosed brace keeps the rest
    // The literal before the open brace is emitted first, then the tail from the last closed
    // placeholder is kept whole. That is why "b" appears twice, alone and inside "b {y".
    EXPECT_EQ(template_literals("a {x} b {y"), (V{"a", "b", "b {y"}));
}

TEST(CorpusIndexTest, FlattenAndPair) {
    // Only strings directly inside a top-level section survive: the number "n", the top-level
    // number "k3" and the deeper "k5" are dropped. "k2" stands in both "z" and "a"; "z" wins by
    // name although "a" comes later in the text.
    auto en = json::parse_generic(R"({"scenario":{"k1":"Hello there","n":5},"z":{"k2":"Last"},"a":{"k2":"First"},
                                      "k3":7,"k4":{"deep":{"k5":"x"}}})");
    ASSERT_TRUE(en.ok());
    auto flat = flatten_textmap(*en);
    EXPECT_EQ(flat.size(), 2u);
    EXPECT_EQ(flat.at("k1"), "Hello there");
    EXPECT_EQ(flat.at("k2"), "Last");  // the section that sorts last wins
    EXPECT_TRUE(flatten_textmap(nlohmann::json::array({"a"})).empty());

    data_files::SceneSpeakerMap speakers{{"k1", "Ives"}};
    // A translation without an English line, here k9, makes no pair. The speaker is looked up by
    // the same key, so k2 gets none.
    auto pairs = pair_textmaps(flat, {{"k1", "Xin chào"}, {"k9", "orphan"}, {"k2", "Cuối"}}, speakers);
    ASSERT_EQ(pairs.size(), 2u);
    EXPECT_EQ(pairs[0].key, "k1");
    EXPECT_EQ(pairs[0].speaker, std::optional<std::string>("Ives"));
    EXPECT_EQ(pairs[1].key, "k2");
    EXPECT_FALSE(pairs[1].speaker);
}

TEST(CorpusIndexTest, LoadFromFiles) {
    test::TempDir dir;
    const auto en = dir / "en.json";
    const auto vi = dir / "vi.json";
    // The English file holds its lines in sections, while the Vietnamese one is a flat map. k2 is
    // a number on the English side, so it has no text to pair with and one entry remains.
    test::write_text(en, R"({"scenario":{"k1":"Hello there"},"k2":5})");
    test::write_text(vi, R"({"k1":"Xin chào","k2":"Năm"})");

    auto m = load_corpus_matcher(en, vi, {});
    ASSERT_TRUE(m.ok()) << m.error().to_string();
    ASSERT_EQ(m->size(), 1u);
    EXPECT_EQ(m->entries[0].key, "k1");
    EXPECT_FALSE(m->entries[0].speaker);

    // Absent path, missing file, a folder: an empty matcher and no error.
    for (auto [e, v] : std::vector<std::pair<std::optional<std::filesystem::path>, std::optional<std::filesystem::path>>>{
             {en, std::nullopt}, {std::nullopt, vi}, {en, dir / "missing.json"}, {dir.path(), vi}}) {
        auto r = load_corpus_matcher(e, v, {});
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(r->size(), 0u);
    }

    test::write_text(dir / "bad.json", "{\"k1\": ");
    auto bad = load_corpus_matcher(dir / "bad.json", vi, {});
    ASSERT_FALSE(bad.ok());
    // The JSON reader's error, with the file it was in.
    EXPECT_EQ(bad.error().context, std::vector<std::string>{"read " + path_text(dir / "bad.json")});

    // The byte E9 followed by a quote is not valid UTF-8. The load must fail with the file name in
    // the context, as it does for broken JSON.
    test::write_text(dir / "latin1.json", "{\"k1\": \"caf\xE9\"}");
    auto not_utf8 = load_corpus_matcher(dir / "latin1.json", vi, {});
    ASSERT_FALSE(not_utf8.ok());
    EXPECT_EQ(not_utf8.error().context, std::vector<std::string>{"read " + path_text(dir / "latin1.json")});

    // Valid JSON whose root is not an object counts as a corpus without lines, not as an error.
    test::write_text(dir / "array.json", "[\"k1\"]");
    auto arr = load_corpus_matcher(dir / "array.json", vi, {});
    ASSERT_TRUE(arr.ok());
    EXPECT_EQ(arr->size(), 0u);
}

// ---- line matching --------------------------------------------------------------------------

TEST(LineMatchTest, ScoresOfTheRules) {
    CorpusMatcher hello = corpus({{"h", "Hello there", "Xin chào"}});
    auto r = match_line(hello, "hello ther", std::nullopt, 0.7f, kNoRules);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->kind, MatchKind::Fuzzy);
    // The first part is word overlap, twice the shared words over the words of both sides:
    // 2*1/(2+2) = 0.5. The second is edit similarity, one missing letter out of the longer length
    // 11. Together that is 0.225 + 0.5 = 0.725.
    EXPECT_NEAR(r->confidence, 0.45f * 0.5f + 0.55f * (1.0f - 1.0f / 11.0f), 1e-6);
    EXPECT_NEAR(r->confidence, 0.725f, 1e-3);

    // Equal to the threshold: accepted; just above the score: none.
    EXPECT_TRUE(match_line(hello, "hello ther", std::nullopt, r->confidence, kNoRules));
    EXPECT_FALSE(match_line(hello, "hello ther", std::nullopt, std::nextafter(r->confidence, 1.0f), kNoRules));

    CorpusMatcher long_line = corpus({{"l", "We will meet again tomorrow morning.", "x"}});
    auto one_word = match_line(long_line, "Tomorrow", std::nullopt, 0.2f, kNoRules);
    ASSERT_TRUE(one_word);
    // One shared word out of 1 + 6 gives an overlap of 2/7, scaled by 0.8 to about 0.229. The
    // blend used above would give about 0.254 here, so this number shows that a different rule
    // applies to a single word inside a long line.
    EXPECT_NEAR(one_word->confidence, 0.8f * 2.0f / 7.0f, 1e-6);

    CorpusMatcher coins = corpus({{"c", "You found {0} coins.", "Bạn tìm thấy {0} xu."}});
    auto t = match_line(coins, "You found 25 coins.", std::nullopt, 0.62f, kNoRules);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->kind, MatchKind::Template);
    // The literals "you found" and "coins" have 9 + 5 = 14 characters, and the normalised line
    // "you found 25 coins" has 18. The score grows with the share of the line that the fixed text
    // covers.
    EXPECT_NEAR(t->confidence, 0.78f + 0.18f * (14.0f / 18.0f), 1e-6);
    EXPECT_NEAR(t->confidence, 0.92f, 1e-3);
    EXPECT_EQ(t->source_en, "You found {0} coins.");
    // The placeholder comes back unfilled; the "25" of the line is not put into the result.
    EXPECT_EQ(t->translated_vi, "Bạn tìm thấy {0} xu.");
}

TEST(LineMatchTest, ExactKeysAndEdges) {
    CorpusMatcher m = corpus({{"ok", "Ok", "Được"}, {"k", "#<i>Where were you?</i>", "<i>Cậu đã ở đâu?</i>", "Clara"}});
    // The threshold 5.0 is above any score, so this also shows that an exact key hit does not look
    // at the threshold.
    auto exact = match_line(m, "WHERE were you...", std::nullopt, 5.0f, kNoRules);
    ASSERT_TRUE(exact);
    EXPECT_EQ(exact->kind, MatchKind::Exact);
    EXPECT_EQ(exact->confidence, 1.0f);
    EXPECT_EQ(exact->key, "k");
    EXPECT_EQ(exact->speaker, std::optional<std::string>("Clara"));  // the entry's speaker
    EXPECT_EQ(exact->source_en, "Where were you?");
    EXPECT_EQ(exact->translated_vi, "Cậu đã ở đâu?");
    // A speaker given by the caller takes precedence over the entry's own "Clara".
    auto named = match_line(m, "Where were you?", std::string_view("Ives"), 0.62f, kNoRules);
    ASSERT_TRUE(named);
    EXPECT_EQ(named->speaker, std::optional<std::string>("Ives"));

    // The key "ok" is in the index, yet even a threshold of 0 does not let so short a line match.
    EXPECT_FALSE(match_line(m, "Ok", std::nullopt, 0.0f, kNoRules));  // a 2-character key
    CorpusMatcher empty = empty_corpus_matcher();
    EXPECT_FALSE(match_line(empty, "Where were you?", std::nullopt, 0.0f, kNoRules));
}

TEST(LineMatchTest, TemplatePassLimits) {
    // Pieces of 5 characters or less never match through the template pass.
    CorpusMatcher short_t = corpus({{"t", "Hello {0}", "Chào {0}"}});
    // The fuzzy pass cannot step in either: half the words match and the edit distance is 3 of 9,
    // so the blend is 0.225 + 0.367 = 0.59, below 0.62.
    EXPECT_FALSE(match_line(short_t, "Hello Al", std::nullopt, 0.62f, kNoRules));
    CorpusMatcher longer = corpus({{"t", "Hellos {0}", "Chào {0}"}});
    // The literal "hellos" has 6 characters, one over the limit. The template score is 0.78 + 0.18
    // * 6/9 = 0.90, while the fuzzy blend would stop at 0.61.
    auto r = match_line(longer, "Hellos Al", std::nullopt, 0.62f, kNoRules);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->kind, MatchKind::Template);

    // Pieces in the wrong order: the template pass skips the entry, so no 0.87+ result.
    CorpusMatcher order = corpus({{"t", "Take the {0} to the gate", "x"}});
    // The literals cover 8 + 11 of the line's 26 characters, which gives 0.78 + 0.18 * 19/26 =
    // 0.91 and so passes 0.87.
    EXPECT_TRUE(match_line(order, "Take the sword to the gate", std::nullopt, 0.87f, kNoRules));
    EXPECT_FALSE(match_line(order, "To the gate take the sword", std::nullopt, 0.87f, kNoRules));
}

TEST(LineMatchTest, EqualScoresKeepTheEarlierCandidate) {
    // Equal votes and equal scores: the lower entry index wins (a loaded corpus is in key order).
    for (bool swap : {false, true}) {
        // Both entries are one letter away from "abc xyz" and share the word "xyz". Swapping them
        // shows that the position decides, not the key.
        std::vector<P> ps = {{"k1", "abd xyz", "first"}, {"k2", "abe xyz", "second"}};
        if (swap) std::swap(ps[0], ps[1]);
        CorpusMatcher m = corpus(ps);
        auto r = match_line(m, "abc xyz", std::nullopt, 0.0f, kNoRules);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->key, ps[0].key);
    }
}

TEST(LineMatchTest, CandidateLimitKeepsTheBestVoted) {
    // 300 entries share one common word; one of them also shares the rare words of the line.
    std::vector<P> ps;
    for (int i = 0; i < 300; ++i) ps.push_back({"n" + std::to_string(1000 + i), "common words " + std::to_string(i), "x"});
    // Added last, so it has the highest index. A candidate cut made by index order instead of
    // votes would lose it.
    ps.push_back({"z", "common words and a rare zebra quartet", "ngựa vằn"});
    CorpusMatcher m = corpus(ps);
    auto r = match_line(m, "common words and a rare zebra quartel", std::nullopt, 0.62f, kNoRules);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->key, "z");
    EXPECT_EQ(r->kind, MatchKind::Fuzzy);
}

TEST(LineMatchTest, SpeakerNames) {
    CorpusMatcher m = corpus({{"s1", "Ives", "Ai-vơ."},
                              {"s2", "Captain Ives", "  Đại úy Ai-vơ\u2026"},
                              {"l", "Alpha bravo charlie delta echo foxtrot golf", "x"}});
    EXPECT_EQ(translate_speaker_name(m, "Ives:"), std::optional<std::string>("Ai-vơ"));
    EXPECT_EQ(translate_speaker_name(m, "Captain Ivess"), std::optional<std::string>("Đại úy Ai-vơ"));
    // Too long and too short names are turned away; names between those bounds go on to be
    // compared.
    EXPECT_FALSE(translate_speaker_name(m, std::string(41, 'a')));
    EXPECT_FALSE(translate_speaker_name(m, "I"));
    // Two swapped letters cost two edits, half of this four-letter name, which is too far for a
    // name match.
    EXPECT_FALSE(translate_speaker_name(m, "Ivse"));
    // Close, but the entry's key has more than 40 characters.
    EXPECT_FALSE(translate_speaker_name(m, "Alpha bravo charlie delta echo foxtrot g"));
    EXPECT_EQ(trim_display_text(" <b>Hi, you!</b>\u2026 "), "Hi, you");
}

TEST(LineMatchTest, BitParallelDistanceEqualsThePlainOne) {
    std::mt19937 rng(7);
    const std::u32string alphabet = U"abcde \u00e9\u1ea1";
    // The first 2000 rounds use up to 19 characters, where empty and very short strings are
    // frequent. The last 1000 go up to 159, so that the patterns also grow past one 64-bit word.
    for (int round = 0; round < 3000; ++round) {
        std::u32string a, b;
        const std::size_t la = rng() % (round < 2000 ? 20 : 160), lb = rng() % (round < 2000 ? 20 : 160);
        for (std::size_t i = 0; i < la; ++i) a += alphabet[rng() % alphabet.size()];
        for (std::size_t i = 0; i < lb; ++i) b += alphabet[rng() % alphabet.size()];
        // The plain version takes UTF-8. With two- and three-byte letters in the alphabet, the
        // results agree only if it counts characters and not bytes.
        std::string a8, b8;
        for (char32_t c : a) unicode::append_utf8(a8, c);
        for (char32_t c : b) unicode::append_utf8(b8, c);
        ASSERT_EQ(levenshtein_fast(a, b), levenshtein_chars(a8, b8)) << a8 << " / " << b8;
    }
    EXPECT_EQ(levenshtein_chars("", "abc"), 3u);
    EXPECT_EQ(levenshtein_chars("kitten", "sitting"), 3u);
}

TEST(LineMatchTest, KindNamesAndLabels) {
    EXPECT_EQ(fmt_match_kind(MatchKind::Exact), "Exact");
    EXPECT_EQ(fmt_match_kind(MatchKind::Template), "Template");
    EXPECT_EQ(fmt_match_kind(MatchKind::Fuzzy), "Fuzzy");
    EXPECT_EQ(fmt_match_kind(MatchKind::FallbackAi), "FallbackAi");
    EXPECT_EQ(match_kind_label(MatchKind::Exact), "Khớp chuẩn 100%");
    EXPECT_EQ(match_kind_label(MatchKind::Template), "Khớp mẫu tên biến");
    EXPECT_EQ(match_kind_label(MatchKind::Fuzzy), "Khớp mờ OCR");
    EXPECT_EQ(match_kind_label(MatchKind::FallbackAi), "Dịch bổ sung AI");
}

// ---- block matching -------------------------------------------------------------------------

CorpusMatcher dialogue_corpus() {
    // Speaker names are ordinary entries whose English text is the name, and that is where their
    // translations come from. Only d2 carries a scene speaker of its own.
    return corpus({{"d1", "Where were you last night?", "Đêm qua cậu đã ở đâu?"},
                   {"d2", "The bridge is out.", "Cây cầu sập rồi.", "Clara"},
                   {"s_ives", "Ives", "Ai-vơ"},
                   {"s_clara", "Clara", "Cla-ra"},
                   {"s_capt", "Captain Ives", "Đại úy Ai-vơ"}});
}

TEST(BlockMatchTest, SplittingForms) {
    const CorpusMatcher m = dialogue_corpus();
    struct Case {
        // An empty key means that the block must give no match at all.
        std::vector<std::string> lines;
        std::optional<std::string> key;
        std::optional<std::string> speaker;
    };
    const std::string name36(36, 'Q'), name37(37, 'Q');
    // A colon with nothing after it yields no match, even where the words before it would equal a
    // corpus line. Names are found before a colon, on a line of their own, or run together with
    // the sentence as in "ClaraWhere". Names without an entry, such as "Zed", are shown as read.
    const Case cases[] = {
        {{"Ives: Where were you last night?"}, "d1", "Ai-vơ"},
        {{"Ives:"}, std::nullopt, std::nullopt},
        {{"Ives:   "}, std::nullopt, std::nullopt},
        {{"Where were you last night:"}, std::nullopt, std::nullopt},
        {{"Captain Ives | Clara: Where were you last night?"}, "d1", "Đại úy Ai-vơ | Cla-ra"},
        {{"IVES", "Where were you last night?"}, "d1", "Ai-vơ"},
        {{"Ives:", "Where were you last night?"}, "d1", "Ai-vơ"},
        {{"Ives | ClaraWhere were you last night?"}, "d1", "Ai-vơ | Cla-ra"},
        {{"Where were you last night?"}, "d1", std::nullopt},
        {{"The bridge is out."}, "d2", "Cla-ra"},  // the entry's scene speaker, shown translated
        {{"Zed: The bridge is out."}, "d2", "Zed"},
        {{"| l"}, std::nullopt, std::nullopt},
        {{}, std::nullopt, std::nullopt},
        {{name36 + ": Where were you last night?"}, "d1", name36},
    };
    for (const Case& c : cases) {
        std::string text;
        for (std::size_t i = 0; i < c.lines.size(); ++i) text += (i ? " " : "") + c.lines[i];
        // The high threshold proves that the name was split off. With "ives" left in front, the
        // blend for d1 would be about 0.41 + 0.46 = 0.87, which fails 0.95.
        auto r = match_ocr_block(m, c.lines, text, 0.95f, kNoRules);
        ASSERT_EQ(r.has_value(), c.key.has_value()) << text;
        if (!r) continue;
        EXPECT_EQ(r->key, *c.key) << text;
        EXPECT_EQ(r->speaker, c.speaker) << text;
    }
    // A name of 37 bytes is not taken as a colon prefix; the whole text is then too far off.
    const std::string long_text = name37 + ": Where were you last night?";
    EXPECT_FALSE(match_ocr_block(m, {long_text}, long_text, 0.95f, kNoRules));
    CorpusMatcher empty = empty_corpus_matcher();
    EXPECT_FALSE(match_ocr_block(empty, {"Where were you last night?"}, "Where were you last night?", 0.0f, kNoRules));
}

// A sentence wrapped over two lines is one reading: its first half is no speaker name, whether it
// is too long for one, goes on after a comma, or is followed by a lower-case word.
TEST(BlockMatchTest, WrappedLinesWithAndWithoutASpeaker) {
    const CorpusMatcher m = corpus({{"w1", "The city so the truth wind but if so before the storm came home again to the old harbour of the bell.",
                                     "Thành phố trước cơn bão."},
                                    {"w2", "Ask Ives, then the whole harbour will know it by the evening bell.",
                                     "Hỏi Ai-vơ đi."},
                                    {"w3", "Where were you last night, and who was with you?", "Đêm qua cậu ở đâu?"},
                                    {"s_ives", "Ives", "Ai-vơ"}});
    struct Case {
        std::vector<std::string> lines;
        std::string key;
        std::optional<std::string> speaker;
    };
    // The first half of w1 has 43 characters, too many for a name. "Where were you" is short
    // enough, and the lower-case "last" is what marks it as unfinished. After "Ives:" a lower-case
    // word does not matter, because the colon already marks the name.
    const Case cases[] = {
        {{"The city so the truth wind but if so before", "the storm came home again to the old harbour of the bell."}, "w1", std::nullopt},
        {{"Ask Ives,", "then the whole harbour will know it by the evening bell."}, "w2", std::nullopt},
        {{"Where were you", "last night, and who was with you?"}, "w3", std::nullopt},
        // A name line still names the speaker of a wrapped sentence.
        {{"IVES", "The city so the truth wind but if so before", "the storm came home again to the old harbour of the bell."}, "w1", "Ai-vơ"},
        {{"Ives:", "where were you last night, and who was with you?"}, "w3", "Ai-vơ"},
    };
    for (const Case& c : cases) {
        std::string text;
        for (std::size_t i = 0; i < c.lines.size(); ++i) text += (i ? " " : "") + c.lines[i];
        // The low threshold lets a wrongly split block match on its second half alone. The Exact
        // check below is what catches that, since only the joined lines equal the whole key.
        auto r = match_ocr_block(m, c.lines, text, 0.5f, kNoRules);
        ASSERT_TRUE(r.has_value()) << text;
        EXPECT_EQ(r->key, c.key) << text;
        EXPECT_EQ(r->speaker, c.speaker) << text;
        if (!c.speaker) EXPECT_EQ(r->kind, MatchKind::Exact) << text;
    }
}

TEST(BlockMatchTest, DisplaySpeakerSplits) {
    const CorpusMatcher m = dialogue_corpus();
    struct Case {
        std::string name, shown;
    };
    // In "IveslClara" the "l" is taken as a misread bar because both sides are known names.
    // "MacDonald" is not cut at its inner capital, and two names with only a space between them
    // stay one unknown name.
    const Case cases[] = {
        {"Ives:", "Ai-vơ"},          {"IveslClara", "Ai-vơ | Cla-ra"}, {"Clara, Ives", "Cla-ra | Ai-vơ"},
        {"MacDonald", "MacDonald"},  {"Clara Ives", "Clara Ives"},   {"Xyz |", "Xyz | "},
        {"Captain Ives", "Đại úy Ai-vơ"}, {"  Mira :: ", "Mira"},
    };
    for (const Case& c : cases) EXPECT_EQ(display_speaker(m, c.name), c.shown) << c.name;
}

TEST(BlockMatchTest, NoiseAndTrim) {
    // Noise depends on the exact characters and on length: "l" counts but "L" does not, and "l|"
    // counts while "|||" is already too long.
    for (const char* t : {"|", "l", "1", "I", "::", "\u2019", "[]", "l|"}) EXPECT_TRUE(is_ocr_noise(t)) << t;
    for (const char* t : {"", "|||", "b", "a", "x|", "L"}) EXPECT_FALSE(is_ocr_noise(t)) << t;
    EXPECT_EQ(trim_name_part(" |Ives, "), "Ives");
    EXPECT_EQ(trim_name_part("lIves1"), "lIves1");  // 1, I and l are not name separators
}

// ---- scan-log forms -------------------------------------------------------------------------

TEST(LogFormatTest, OcrLinesReadBackAsJson) {
    const std::vector<std::string> lines = {"Say \"hi\" \\ now", "tab\there\r\n", "\x01\x7f\u200b\u00ad",
                                            "emoji \U0001F600 and \u1ea1", ""};
    const std::string text = format_ocr_lines_for_log(lines);
    EXPECT_EQ(text.find('\x01'), std::string::npos);
    EXPECT_NE(text.find("\\u0001\\u007f\\u200b\\u00ad"), std::string::npos);
    EXPECT_NE(text.find("\U0001F600"), std::string::npos);  // printable: written as it is
    // Characters above U+FFFF need a surrogate pair in JSON: E0001 less 10000 is D0001, whose
    // upper and lower ten bits give DB40 and DC01.
    EXPECT_EQ(quote_for_log("\U000E0001"), "\"\\udb40\\udc01\"");  // a format character above U+FFFF
    // Reading back with the strict parser shows that the log line is real JSON and that escaping
    // loses nothing.
    auto node = json::parse_strict(text);
    ASSERT_TRUE(node.ok()) << text;
    ASSERT_EQ(node->items.size(), lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(node->items[i].string, lines[i]);
    auto astral = json::parse_strict("[" + quote_for_log("\U000E0001") + "]");
    ASSERT_TRUE(astral.ok());
    EXPECT_EQ(astral->items[0].string, "\U000E0001");
    EXPECT_EQ(format_ocr_lines_for_log({}), "[]");
}

TEST(LogFormatTest, TraceAndTestOutput) {
    MatchResult r{MatchKind::Fuzzy, 0.7254f, "k1", std::string("Ives \"I\""), "Hello", "Xin chào"};
    EXPECT_EQ(format_match_trace(r), "MATCH Fuzzy 0.725 key=k1 sp=Some(\"Ives \\\"I\\\"\") en=\"Hello\" vi=\"Xin chào\"");
    // The formats checked from here on depend on the speaker being gone: "sp=None", "(none)" and
    // "[-]".
    r.speaker.reset();
    EXPECT_NE(format_match_trace(r).find(" sp=None "), std::string::npos);
    EXPECT_EQ(format_ocr_test_match(r),
              "MATCH_KIND=Khớp mờ OCR\nMATCH_CONFIDENCE=0.725\nMATCH_KEY=k1\nMATCH_SPEAKER=(none)\n"
              "MATCH_EN=Hello\nMATCH_VI=Xin chào\n");
    EXPECT_EQ(format_ocr_test_match(std::nullopt), "MATCH=NONE\n");
    // 0.875 is exact in binary, so this is a true tie at the third decimal, and it goes to 0.88.
    EXPECT_EQ(format_replay_confidence(0.875f), "0.88");
    EXPECT_EQ(format_replay_text(r), "[-] Hello => Xin chào");
}

}  // namespace
}  // namespace qv::matcher
