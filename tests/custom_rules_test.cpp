/*
 * Player and glossary settings go through build_override_set, and the resulting OverrideSet is
 * applied to lines by apply_custom_rules, with expected strings written out by hand for the rules
 * on protection, casing, order and speakers. Two seeded random tests then compare the real code
 * with a slow plain model, reference_replace, and with a rule-by-rule walk over the free pieces of
 * a line. The parts build on each other: replace_whole_word is checked against the model first and
 * then serves as the building block for checking whole lines. Sets written by hand, without
 * build_override_set, keep their rules in the listed order.
 */
#include <gtest/gtest.h>

#include <random>

#include "custom/custom_rules.h"
#include "util/unicode.h"

namespace qv::custom {
namespace {

using config::CustomOverrides;
using config::CustomPronounRule;
using config::CustomTermRule;
using config::TwinPreset;
using data_files::GlossaryFile;

// Leaves the enabled flag at its default, which the tests rely on being on: a rule is switched off
// by hand where that is wanted.
CustomTermRule term(std::string find, std::string replace, bool case_sensitive = false) {
    CustomTermRule r;
    r.source_term = std::move(find);
    r.target_term = std::move(replace);
    r.case_sensitive = case_sensitive;
    return r;
}

// The speaker text is passed on raw. A blank one such as "  " ends up as a rule without a speaker
// filter, so it applies even to a line with no speaker.
CustomPronounRule pronoun(std::string speaker, std::string find, std::string replace) {
    CustomPronounRule r;
    r.speaker = std::move(speaker);
    r.find_text = std::move(find);
    r.replace_text = std::move(replace);
    return r;
}

// Rows are brace-initialised by position, so the field order here must match the table. A speaker
// of nullopt means the line has no known speaker, which a rule with a speaker filter does not
// match.
struct ApplyCase {
    const char* name;
    std::vector<CustomTermRule> terms;
    std::vector<CustomPronounRule> pronouns;
    TwinPreset preset;
    std::string text;
    std::optional<std::string> speaker;
    std::string expected;
};

TEST(CustomRulesTest, ApplyCases) {
    // For the rows that look at composing, pronouns or presets with no term rule in the way.
    const std::vector<CustomTermRule> none;
    const std::vector<CustomTermRule> cau{term("cậu", "bạn")};
    // Whole-word probe: letters, digits and the underscore next to "cat" block a match, while a
    // full stop or a bracket does not.
    const std::vector<CustomTermRule> cat{term("cat", "dog")};
    // "#x" is the longer find and runs first. In "#x #x" the leading # is protected, so only the
    // bare x after it is free and becomes Y, while the second "#x" is ordinary text and becomes Z.
    const std::vector<CustomTermRule> hash{term("#x", "Z"), term("x", "Y")};
    // These finds are the very characters that make up printf-style specifiers, so a specifier
    // that was not protected would come out changed: "%5d" stays, but "%5..2f" is no specifier and
    // becomes "%five..two".
    const std::vector<CustomTermRule> pct{term("d", "D"), term("s", "S"), term("x", "X"), term("f", "F"),
                                          term("5", "five"), term("2f", "two")};
    // Rules run by the byte length of their find, longest first, and each sees what the earlier
    // ones wrote. "ông ấy" (9 bytes) becomes "cậu", which the 5-byte "cậu" rule then turns into
    // "bạn". With "anh" (3 bytes) to "cậu" the "cậu" rule has already run, so the result stays
    // "cậu đi". A capital at the start of the match carries over to the first letter of the
    // replacement only, so "CẬU" gives "Bạn ấy", and it carries over only when the find itself
    // does not start with a capital.
    const std::vector<ApplyCase> cases = {
        {"empty set composes", none, {}, TwinPreset::neutral, "Vie\xCC\xA3\xCC\x82t", std::nullopt, "Việt"},
        {"leading hash protected", hash, {}, TwinPreset::neutral, "#x #x", std::nullopt, "#Y Z"},
        {"inner hash ordinary", hash, {}, TwinPreset::neutral, "a #x", std::nullopt, "a Z"},
        {"percent at end ordinary", hash, {}, TwinPreset::neutral, "x %", std::nullopt, "Y %"},
        {"percent space d ordinary", pct, {}, TwinPreset::neutral, "% d", std::nullopt, "% D"},
        {"percent x ordinary", pct, {}, TwinPreset::neutral, "%x", std::nullopt, "%X"},
        {"percent upper D ordinary", pct, {}, TwinPreset::neutral, "%D", std::nullopt, "%D"},
        {"percent double dot ordinary", pct, {}, TwinPreset::neutral, "%5..2f", std::nullopt, "%five..two"},
        {"specifiers protected", pct, {}, TwinPreset::neutral, "%% %s %5d %.2f %3.1f s",
         std::nullopt, "%% %s %5d %.2f %3.1f S"},
        {"tags kept, word between rewritten", cau, {}, TwinPreset::neutral, "<b>cậu</b>", std::nullopt,
         "<b>bạn</b>"},
        {"tag with line feed ordinary", cau, {}, TwinPreset::neutral, "<cậu\n> cậu", std::nullopt, "<bạn\n> bạn"},
        {"placeholder protected", cau, {}, TwinPreset::neutral, "{cậu} cậu", std::nullopt, "{cậu} bạn"},
        {"word after placeholder", cau, {}, TwinPreset::neutral, "{Name}cậu", std::nullopt, "{Name}bạn"},
        {"gender without paren", cau, {}, TwinPreset::neutral, "{A}|(cậu", std::nullopt, "{A}|(bạn"},
        {"gender variants protected", cau, {}, TwinPreset::neutral, "{A}|(cậu|cậu) cậu", std::nullopt,
         "{A}|(cậu|cậu) bạn"},
        {"cats untouched", cat, {}, TwinPreset::neutral, "cats cat_1 bobcat", std::nullopt, "cats cat_1 bobcat"},
        {"cat with punctuation", cat, {}, TwinPreset::neutral, "cat. (cat)", std::nullopt, "dog. (dog)"},
        {"digit is a word character", cat, {}, TwinPreset::neutral, "cat2 2cat", std::nullopt, "cat2 2cat"},
        {"capitalised replacement", {term("thanh tra", "điều tra viên")}, {}, TwinPreset::neutral,
         "Thanh tra đến. thanh tra", std::nullopt, "Điều tra viên đến. điều tra viên"},
        {"case sensitive leaves other case", {term("thanh tra", "điều tra viên", true)}, {}, TwinPreset::neutral,
         "Thanh tra", std::nullopt, "Thanh tra"},
        {"all upper match capitalises first only", {term("cậu", "bạn ấy")}, {}, TwinPreset::neutral, "CẬU",
         std::nullopt, "Bạn ấy"},
        {"ss capitalisation", {term("x", "ßa")}, {}, TwinPreset::neutral, "X x", std::nullopt, "SSa ßa"},
        {"find starting upper keeps replacement", {term("Cậu", "bạn")}, {}, TwinPreset::neutral, "CẬU cậu",
         std::nullopt, "bạn bạn"},
        {"empty replacement deletes", {term("à", "")}, {}, TwinPreset::neutral, "Đi à?", std::nullopt, "Đi ?"},
        {"longer find first", {term("cậu", "A"), term("cậu ấy", "B")}, {}, TwinPreset::neutral, "cậu ấy và cậu",
         std::nullopt, "B và A"},
        {"replacement feeds later rule", {term("anh", "cậu"), term("cậu", "bạn")}, {}, TwinPreset::neutral,
         "anh đi", std::nullopt, "cậu đi"},
        {"shorter rule sees longer rule's output", {term("ông ấy", "cậu"), term("cậu", "bạn")}, {},
         TwinPreset::neutral, "ông ấy đi", std::nullopt, "bạn đi"},
        {"pronoun speaker substring", none, {pronoun("ed", "tôi", "tao")}, TwinPreset::neutral, "tôi đi",
         std::string("Edmund"), "tao đi"},
        {"pronoun speaker substring 2", none, {pronoun("ed", "tôi", "tao")}, TwinPreset::neutral, "Tôi đi",
         std::string("Fred"), "Tao đi"},
        {"pronoun other speaker", none, {pronoun("ed", "tôi", "tao")}, TwinPreset::neutral, "tôi đi",
         std::string("Anna"), "tôi đi"},
        {"pronoun no speaker", none, {pronoun("ed", "tôi", "tao")}, TwinPreset::neutral, "tôi đi", std::nullopt,
         "tôi đi"},
        {"pronoun without speaker filter", none, {pronoun("  ", "tôi", "tao")}, TwinPreset::neutral, "tôi đi",
         std::nullopt, "tao đi"},
        {"intimate detective", none, {}, TwinPreset::intimate, "Tôi đi.", std::string("Detective"), "Mình đi."},
        {"intimate no speaker", none, {}, TwinPreset::intimate, "Tôi đi.", std::nullopt, "Tôi đi."},
        {"intimate other speaker", none, {}, TwinPreset::intimate, "Tôi đi.", std::string("Anna"), "Tôi đi."},
        {"canon sibling partner", none, {}, TwinPreset::canon_sibling, "Cậu ổn chứ, cậu?",
         std::string("My Partner"), "Cậu (chị/em) ổn chứ, cậu (chị/em)?"},
        {"custom swaps nothing", none, {}, TwinPreset::custom, "Tôi, cậu", std::string("Detective"), "Tôi, cậu"},
    };
    // A new set is built for every row with an empty glossary, so only the row's own rules and
    // preset can act. The row name is printed on failure because the table gives no other
    // position.
    for (const auto& c : cases) {
        CustomOverrides custom;
        custom.custom_terms = c.terms;
        custom.pronoun_rules = c.pronouns;
        custom.twin_preset = c.preset;
        OverrideSet set = build_override_set(GlossaryFile{}, custom);
        EXPECT_EQ(apply_custom_rules(set, c.text, c.speaker), c.expected) << c.name;
    }
}

// The sibling preset rewrites the variants inside the two player gender forms and keeps their
// order: (người anh|người em) becomes (chị|em), and the reversed pair becomes (em|chị). Unlike the
// pronoun swaps of the presets, this must happen with or without a speaker, which is why both
// calls share one expected string.
TEST(CustomRulesTest, GenderedPlaceholderUnderEachPreset) {
    const std::string line = "{PlayerGender}|(người anh|người em) và {SecondPlayerGender}|(người em|người anh)";
    const std::string swapped = "{PlayerGender}|(chị|em) và {SecondPlayerGender}|(em|chị)";
    for (TwinPreset preset : {TwinPreset::neutral, TwinPreset::canon_sibling, TwinPreset::intimate, TwinPreset::custom}) {
        CustomOverrides custom;
        custom.twin_preset = preset;
        OverrideSet set = build_override_set(GlossaryFile{}, custom);
        // The other three presets must hand the line back unchanged, since gender variants are
        // otherwise protected text.
        const std::string expected = preset == TwinPreset::canon_sibling ? swapped : line;
        EXPECT_EQ(apply_custom_rules(set, line, std::nullopt), expected) << static_cast<int>(preset);
        EXPECT_EQ(apply_custom_rules(set, line, std::string("Detective")), expected) << static_cast<int>(preset);
    }
    CustomOverrides custom;
    custom.twin_preset = TwinPreset::canon_sibling;
    OverrideSet set = build_override_set(GlossaryFile{}, custom);
    // Only the gendered form is touched, and free text never.
    EXPECT_EQ(apply_custom_rules(set, "{Other}|(người anh) người anh", std::nullopt), "{Other}|(người anh) người anh");
}

// The line has to be composed before matching. A combining acute is not a letter, so in decomposed
// text the "a" under it would pass as a whole word and the second rule would give an X with an
// accent.
TEST(CustomRulesTest, DecomposedInputMatchesComposedRules) {
    CustomOverrides custom;
    custom.custom_terms = {term("Việt", "Nam"), term("a", "X")};
    OverrideSet set = build_override_set(GlossaryFile{}, custom);
    // "Việt" with its marks decomposed, and "á" as a + combining acute.
    const std::string decomposed = "Vie\xCC\xA3\xCC\x82t a\xCC\x81 a";
    // The bare "a" of the decomposed "á" is not a word of its own, so the accent stays on it.
    EXPECT_EQ(apply_custom_rules(set, decomposed, std::nullopt), "Nam á X");
    // The same line already composed must give the same result, so the form of the input does not
    // matter.
    EXPECT_EQ(apply_custom_rules(set, "Việt á a", std::nullopt), "Nam á X");
}

// Matching is confined to the free text between protected segments, so a find that contains a
// placeholder, tag or specifier cannot match even where the line holds exactly that text.
TEST(CustomRulesTest, FindNeverSpansAProtectedSegment) {
    CustomOverrides custom;
    custom.custom_terms = {term("chào {Name} bạn", "X"), term("chào <b>bạn", "Y"), term("a%sb", "Z")};
    OverrideSet set = build_override_set(GlossaryFile{}, custom);
    // The list holds plain character pointers, so taking line by value as a string builds one to
    // pass in and to compare with.
    for (const std::string line : {"chào {Name} bạn", "chào <b>bạn</b>", "a%sb"})
        EXPECT_EQ(apply_custom_rules(set, line, std::nullopt), line);
}

// A glossary override can yield two rules with the same replacement: one finds the Vietnamese term
// in any case, the other finds the English term with exact case. Either is dropped when its find
// already equals the override, since it would change nothing.
TEST(CustomRulesTest, BuildOverrideSet) {
    GlossaryFile glossary;
    glossary.terms = {
        {"Detective", "", "Thám tử", "", false, ""},      // override differs from both: two rules
        {"Inspector", "", "Thanh tra", "", false, ""},    // override equal to en: only the vi rule
        {"Rook", "", "Rook", "", false, ""},              // override equal to both: no rule
        {"Bishop", "", "Giám mục", "", false, ""},        // empty override: no rule
        {"Knight", "", "Hiệp sĩ", "", false, ""},         // disabled in another case
        {"Queen", "", "Nữ hoàng", "", false, ""},         // no override: no rule
        {"", "", "Rỗng", "", false, ""},                  // no en: no rule
    };
    CustomOverrides custom;
    // Disabled terms are matched without regard to case, and disabling wins over an override:
    // Knight has one below and still yields no rule.
    custom.disabled_glossary_terms = {"KNIGHT"};
    // Override keys ignore case too, so the first two entries name the same term, and the value
    // that comes out is "Cảnh sát". An empty override as for bishop means no rule. It does not
    // delete the term, although an empty replacement in a player's own term does.
    custom.glossary_vi_overrides = {{"detective", "Điều tra"}, {"DETECTIVE", "Cảnh sát"}, {"Inspector", "Inspector"},
                                    {"rook", "Rook"}, {"bishop", ""}, {"knight", "Kỵ sĩ"}};
    // Finds are trimmed but replacements are not: "  ab  " becomes "ab" while " x " keeps its
    // spaces. A find that is blank after trimming drops its rule.
    custom.custom_terms = {term("  ab  ", " x "), term("   ", "y"), term("cd", "z", true)};
    custom.custom_terms.push_back(term("off", "w"));
    custom.custom_terms.back().enabled = false;
    // The speaker filter is trimmed and lowercased, so " Fred " becomes "fred". An empty one
    // becomes no filter at all, and a blank find drops the pronoun rule as it does for terms.
    custom.pronoun_rules = {pronoun(" Fred ", " tôi ", "tao"), pronoun("", "em", "mày"), pronoun("x", " ", "y")};
    custom.twin_preset = TwinPreset::intimate;
    OverrideSet set = build_override_set(glossary, custom);

    // Flattens a rule to one string so that a failure prints readable lists. The "-" keeps a
    // missing speaker apart from a speaker that is an empty string.
    auto rule = [](const OverrideRule& r) {
        return r.find + "|" + r.replace + "|" + r.speaker.value_or("-") + "|" + (r.case_sensitive ? "cs" : "ci");
    };
    // Length in bytes matters here: "Thám tử" has 7 characters but 10 bytes, so it comes before
    // the 9-byte "Detective" and "Thanh tra". Those two tie and keep their glossary order, as "ab"
    // and "cd" keep the player's.
    std::vector<std::string> terms;
    for (const auto& r : set.term_rules) terms.push_back(rule(r));
    // Longest find first (bytes), stable: the glossary's rules stay ahead of the player's.
    EXPECT_EQ(terms, (std::vector<std::string>{"Thám tử|Cảnh sát|-|ci", "Detective|Cảnh sát|-|cs",
                                               "Thanh tra|Inspector|-|ci", "ab| x |-|ci", "cd|z|-|cs"}));
    std::vector<std::string> pronouns;
    for (const auto& r : set.pronoun_rules) pronouns.push_back(rule(r));
    EXPECT_EQ(pronouns, (std::vector<std::string>{"tôi|tao|fred|ci", "em|mày|-|ci"}));
    EXPECT_EQ(set.twin_preset, TwinPreset::intimate);

    // With no settings there must be no rules left over and a neutral preset, so that applying
    // such a set does no more than compose the text.
    OverrideSet empty = build_override_set(GlossaryFile{}, CustomOverrides{});
    EXPECT_TRUE(empty.term_rules.empty());
    EXPECT_TRUE(empty.pronoun_rules.empty());
    EXPECT_EQ(empty.twin_preset, TwinPreset::neutral);
}

// prepare_override_set is optional for correctness: a set must apply the rules it holds now,
// whether it was never prepared or was changed after being prepared and copied.
TEST(CustomRulesTest, HandBuiltAndCopiedSetsApplyTheirOwnRules) {
    OverrideSet set;
    set.term_rules.push_back({"mèo", "chó", std::nullopt, false});
    EXPECT_EQ(apply_custom_rules(set, "Mèo ăn", std::nullopt), "Chó ăn");  // never prepared
    prepare_override_set(set);
    // If the copy went on using what was prepared for the original, the edit below would be
    // ignored and the line would still come out with "chó".
    OverrideSet copy = set;
    copy.term_rules[0].replace = "gà";  // a copy edited by hand: its own rules win
    EXPECT_EQ(apply_custom_rules(copy, "mèo ăn", std::nullopt), "gà ăn");
    // Editing the copy must not reach back into the original either.
    EXPECT_EQ(apply_custom_rules(set, "mèo ăn", std::nullopt), "chó ăn");
}

// reads_speaker tells whether the speaker can change the result of a set. Both directions are
// tested: when it says no, the speaker makes no difference, and when it says yes, this line does
// come out differently, so the answer is neither too narrow nor needlessly broad.
TEST(CustomRulesTest, ReadsSpeakerOnlyWhenARuleLooksAtIt) {
    const std::string line = "Tôi gặp cậu, tôi nói với anh.";
    for (TwinPreset preset : {TwinPreset::neutral, TwinPreset::canon_sibling, TwinPreset::intimate, TwinPreset::custom})
        for (bool speaker_rule : {false, true}) {
            CustomOverrides custom;
            custom.twin_preset = preset;
            // Without a filter the rule applies in both calls below and cancels out in the
            // comparison. With "detective" it acts only when the speaker is given.
            custom.pronoun_rules.push_back(pronoun(speaker_rule ? "detective" : "", "anh", "cậu ấy"));
            OverrideSet set = build_override_set(GlossaryFile{}, custom);
            const bool reads = reads_speaker(set);
            EXPECT_EQ(reads, speaker_rule || preset == TwinPreset::canon_sibling || preset == TwinPreset::intimate);
            if (!reads)
                EXPECT_EQ(apply_custom_rules(set, line, std::string("Detective")), apply_custom_rules(set, line, std::nullopt));
            else
                EXPECT_NE(apply_custom_rules(set, line, std::string("Detective")), apply_custom_rules(set, line, std::nullopt));
        }
}

// The whole-word replacement written as plainly as it is described, character by character.
std::string reference_replace(std::string_view text, std::string_view find, std::string_view repl, bool ignore_case) {
    // An empty find would match at a position without moving k forward, so the loop below would
    // never end.
    if (find.empty()) return std::string(text);
    // Working on decoded characters makes one index one character, which is what lets find and
    // text be compared strictly in pairs.
    std::vector<char32_t> t = unicode::decode(text), f = unicode::decode(find);
    auto word = [](char32_t c) { return c == U'_' || unicode::is_alphabetic(c) || unicode::is_numeric(c); };
    std::string out;
    std::size_t k = 0, n = f.size();
    while (k < t.size()) {
        // k is below t.size(), so the subtraction cannot wrap, and this check keeps t[k + i]
        // inside the text in the loop that follows.
        bool match = t.size() - k >= n;
        for (std::size_t i = 0; match && i < n; ++i)
            match = ignore_case ? unicode::lower_scalar(t[k + i]) == unicode::lower_scalar(f[i]) : t[k + i] == f[i];
        // The neighbours are read from the input, never from out, so text just written cannot
        // affect a boundary. For "cat" in "cats", k is 0 and n is 3, and t[3] is the letter s, so
        // the match is refused.
        if (match) match = (k == 0 || !word(t[k - 1])) && (k + n == t.size() || !word(t[k + n]));
        if (!match) {
            unicode::append_utf8(out, t[k]);
            // Moves on by a single character, because a match may still start inside the stretch
            // that was just refused.
            ++k;
            continue;
        }
        std::vector<char32_t> r = unicode::decode(repl);
        // f[0] exists thanks to the early return, but the replacement may be empty, hence the
        // check before r[0] is read.
        if (ignore_case && !r.empty() && unicode::is_uppercase(t[k]) && !unicode::is_uppercase(f[0])) {
            // The uppercase form can be longer than one character, as ß gives SS. It is therefore
            // written straight to out, and the letter is removed from r so that it is not written
            // twice.
            out += unicode::upper_scalar(r[0]);
            r.erase(r.begin());
        }
        out += unicode::encode(r);
        // Jumps over the whole match in the input. The replacement is not scanned again, so a rule
        // from "a" to "a a" still ends.
        k += n;
    }
    return out;
}

TEST(CustomRulesTest, ReplaceWholeWordAgreesWithCharacterByCharacterMatching) {
    // Letters whose mappings change length or count (İ, ß, K the Kelvin sign, Σ), marks, word and
    // non-word characters.
    const std::vector<std::string> alphabet = {"a", "A", "i", "İ", "\xCC\x87", "ß", "s", "S", "k", "K", "\xE2\x84\xAA",
                                               "ệ", "Ệ", "e", "\xCC\x82", "σ", "Σ", "ς", "_", "1", " ", ".", "đ", "Đ"};
    // The fixed seed repeats the same cases on every run, so a reported failure can be reproduced.
    std::mt19937 rng(12345);
    auto random_text = [&](std::size_t max_len) {
        std::string s;
        std::size_t len = rng() % (max_len + 1);
        for (std::size_t i = 0; i < len; ++i) s += alphabet[rng() % alphabet.size()];
        return s;
    };
    for (int iter = 0; iter < 20000; ++iter) {
        // Finds of 0 to 3 entries from a small alphabet hit texts of up to 12 entries often enough
        // to matter, and length 0 covers empty finds and deletions. The texts are not normalised,
        // so loose marks reach the matcher as they are.
        std::string text = random_text(12), find = random_text(3), repl = random_text(3);
        bool ignore_case = rng() % 2 == 0;
        ASSERT_EQ(replace_whole_word(text, find, repl, ignore_case), reference_replace(text, find, repl, ignore_case))
            << "text=" << text << " find=" << find << " repl=" << repl << " ignore_case=" << ignore_case;
    }
    // Characters pair up one to one, so a letter whose mapping is two characters never matches those two.
    EXPECT_EQ(replace_whole_word("İx", "i\xCC\x87x", "y", true), "İx");
    EXPECT_EQ(replace_whole_word("i\xCC\x87x", "İx", "y", true), "i\xCC\x87x");
    // İ pairs with itself and X with x, so this matches. The result is "y" and not "Y" because the
    // find itself starts with a capital.
    EXPECT_EQ(replace_whole_word("İx", "İX", "y", true), "y");
    EXPECT_EQ(replace_whole_word("abc", "", "y", true), "abc");
}

// A whole line against the rules applied one after another to each free piece of it: every later
// rule sees what the earlier ones wrote, and the result is NFC.
TEST(CustomRulesTest, ApplyAgreesWithRulesAppliedOneByOne) {
    const std::vector<std::string> alphabet = {"a", "A", "i", "İ", "\xCC\x87", "ß", "s", "S", "k", "\xE2\x84\xAA", "ệ",
                                               "Ệ", "e", "\xCC\x82", "Σ", "ς", "_", "1", " ", " ", ".", "đ", "Đ",
                                               "tôi", "Tôi", "mình", "ab", "ba"};
    // Tokens whose last character composes with no mark, so composing the line never crosses them.
    const std::vector<std::string> tokens = {"<b>", "{X}", "%%", "</>"};
    {
        // A later find that spans the edge of an earlier replacement; a replacement that needs composing.
        OverrideSet set;
        // In the listed order "s . y" becomes "a . y", then "X y", then X with a decomposed ê that
        // is composed at the end. Sorting by length here would run "a ." before the "a" it needs
        // exists.
        set.term_rules = {{"s", "a", std::nullopt, false}, {"a .", "X", std::nullopt, false},
                          {"y", "e\xCC\x82", std::nullopt, false}};
        prepare_override_set(set);
        EXPECT_EQ(apply_custom_rules(set, "s . y", std::nullopt), "X ê");
    }
    std::mt19937 rng(777);
    auto random_text = [&](std::size_t min_len, std::size_t max_len) {
        std::string s;
        std::size_t len = min_len + rng() % (max_len - min_len + 1);
        for (std::size_t i = 0; i < len; ++i) s += alphabet[rng() % alphabet.size()];
        return s;
    };
    for (int iter = 0; iter < 3000; ++iter) {
        OverrideSet set;
        const bool twins = rng() % 3 == 0;
        if (twins) set.twin_preset = TwinPreset::intimate;
        // Between 1 and 5 rules with finds of at least one entry. The values in a braced list are
        // evaluated left to right, so the random draws fall in a fixed order and the seed stays
        // reproducible.
        for (std::size_t i = 0, n = 1 + rng() % 5; i < n; ++i)
            set.term_rules.push_back({random_text(1, 3), random_text(0, 3), std::nullopt, rng() % 3 == 0});
        for (std::size_t i = 0, n = rng() % 3; i < n; ++i)
            set.pronoun_rules.push_back({random_text(1, 2), random_text(0, 2), std::nullopt, false});
        prepare_override_set(set);

        // between[i - 1] is the token that stands between pieces[i - 1] and pieces[i]. The
        // alphabet has none of the characters that open a token, so no protected segment can arise
        // by accident inside a piece.
        std::vector<std::string> pieces, between;
        std::string line;
        for (std::size_t i = 0, n = 1 + rng() % 3; i < n; ++i) {
            if (i > 0) {
                between.push_back(tokens[rng() % tokens.size()]);
                line += between.back();
            }
            pieces.push_back(random_text(0, 8));
            line += pieces.back();
        }
        // The order under test is terms, then pronouns, then the preset's swap. As the swap comes
        // last, a "tôi" written by an earlier rule also turns into "mình".
        std::vector<OverrideRule> order = set.term_rules;
        order.insert(order.end(), set.pronoun_rules.begin(), set.pronoun_rules.end());
        if (twins) {
            order.push_back({"tôi", "mình", std::nullopt, false});
            order.push_back({"Tôi", "Mình", std::nullopt, true});
        }
        // Stands in for composing the line before matching. Without it the pieces would still hold
        // loose marks that the real code has already joined to their letters.
        for (auto& piece : pieces) piece = unicode::to_nfc(piece);
        // Rules form the outer loop because their order counts, while the pieces are independent
        // of each other.
        for (const auto& rule : order)
            for (auto& piece : pieces) piece = replace_whole_word(piece, rule.find, rule.replace, !rule.case_sensitive);
        std::string expected = pieces[0];
        for (std::size_t i = 1; i < pieces.size(); ++i) expected += between[i - 1] + pieces[i];
        // Needed a second time: a replacement may be decomposed itself, or may end in a letter
        // that composes with the mark after it.
        expected = unicode::to_nfc(expected);
        // The intimate swap acts only for a matching speaker. The random pronoun rules have no
        // filter, so in the other runs the speaker can be left out.
        std::optional<std::string> speaker = twins ? std::optional<std::string>("Detective") : std::nullopt;
        ASSERT_EQ(apply_custom_rules(set, line, speaker), expected) << "line=" << line << " iter=" << iter;
    }
}

}  // namespace
}  // namespace qv::custom
