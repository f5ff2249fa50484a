#include <gtest/gtest.h>

#include <random>

#include "util/unicode.h"

namespace qv::unicode {
namespace {

TEST(UnicodeTest, NfcComposesVietnamese) {
    const std::string decomposed = "Vie\xCC\xA3\xCC\x82t";  // e + dot below + circumflex
    EXPECT_FALSE(is_nfc(decomposed));
    EXPECT_EQ(to_nfc(decomposed), "Việt");
    EXPECT_TRUE(is_nfc("Việt Nam"));
    EXPECT_EQ(to_nfc("plain"), "plain");
}

TEST(UnicodeTest, FullCaseMapping) {
    EXPECT_EQ(to_lower("ΟΔΟΣ"), "οδος");  // final sigma
    EXPECT_EQ(to_upper("straße"), "STRASSE");
    EXPECT_EQ(to_lower("ĐỨC Anh"), "đức anh");
    EXPECT_EQ(to_upper("đức"), "ĐỨC");
    EXPECT_EQ(lower_scalar(U'İ'), "i\xCC\x87");
    EXPECT_EQ(upper_scalar(U'ß'), "SS");
}

TEST(UnicodeTest, Properties) {
    EXPECT_TRUE(is_alphabetic(U'ệ'));
    EXPECT_TRUE(is_alphabetic(U'A'));
    EXPECT_FALSE(is_alphabetic(0x0323));  // combining dot below is a mark
    EXPECT_FALSE(is_alphabetic(U'_'));
    EXPECT_TRUE(is_numeric(U'7'));
    EXPECT_TRUE(is_numeric(U'½'));
    EXPECT_TRUE(is_numeric(U'Ⅻ'));
    EXPECT_FALSE(is_numeric(U'x'));
    EXPECT_TRUE(is_uppercase(U'Đ'));
    EXPECT_FALSE(is_uppercase(U'đ'));
}

TEST(UnicodeTest, DecodingAndUtf16) {
    EXPECT_EQ(decode("a\xFF" "b"), (std::vector<char32_t>{U'a', kReplacement, U'b'}));
    EXPECT_EQ(decode("\xE1\xBB"), (std::vector<char32_t>{kReplacement}));
    EXPECT_FALSE(is_valid_utf8("\xC0\x80"));
    EXPECT_TRUE(is_valid_utf8("Việt 😀"));
    EXPECT_EQ(scalar_count("Việt 😀"), 6u);
    std::u16string w = to_utf16("a😀");
    ASSERT_EQ(w.size(), 3u);
    EXPECT_EQ(w[1], 0xD83D);
    EXPECT_EQ(from_utf16(w), "a😀");
    EXPECT_EQ(sanitize_utf8("x\x80"), "x\xEF\xBF\xBD");

    // Validity agrees with decoding: a text is valid exactly when decoding and encoding it gives it
    // back (every bad byte becomes the three bytes of U+FFFD). Bytes at the edges of each form.
    const unsigned char bytes[] = {0x41, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC2, 0xDF, 0xE0,
                                   0xE1, 0xEC, 0xED, 0xEE, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF};
    std::mt19937 rng(99);
    for (int iter = 0; iter < 20000; ++iter) {
        std::string t;
        for (std::size_t i = 0, n = rng() % 14; i < n; ++i) t += static_cast<char>(bytes[rng() % std::size(bytes)]);
        ASSERT_EQ(is_valid_utf8(t), encode(decode(t)) == t) << testing::PrintToString(t);
    }
    // Whole files take another road: the same answers behind a long valid prefix.
    std::string prefix;
    while (prefix.size() < 5000) prefix += "Tôi là Marisol, người thấy tin tuyển trợ lý. ";
    for (int iter = 0; iter < 3000; ++iter) {
        std::string t = prefix;
        for (std::size_t i = 0, n = rng() % 14; i < n; ++i) t += static_cast<char>(bytes[rng() % std::size(bytes)]);
        ASSERT_EQ(is_valid_utf8(t), encode(decode(t)) == t) << testing::PrintToString(t.substr(prefix.size()));
    }
}

TEST(UnicodeTest, AppendLowerScalarIsTheFullMapping) {
    std::string fast;
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        fast.clear();
        append_lower_scalar(fast, c);
        ASSERT_EQ(fast, lower_scalar(c)) << "U+" << std::hex << static_cast<unsigned>(c);
    }
}

TEST(UnicodeTest, IsValidNfc) {
    for (std::string_view yes : {"", "plain ascii text", "Tiếng Việt có dấu: ạ ầ ẫ ỹ đ ơ ư", "“Xin chào…”", "日本語",
                                 "😀 emoji", "\xEA\xB0\x80"}) {
        EXPECT_TRUE(is_valid_nfc(yes)) << yes;
        EXPECT_TRUE(is_nfc(yes)) << yes;
        EXPECT_EQ(to_nfc(yes), yes);
    }
    // Decomposed, a singleton (EN QUAD), Hangul L+V, a lone mark after a starter that composes.
    for (std::string_view no : {"Vie\xCC\xA3\xCC\x82t", "a\xE2\x80\x80" "b", "\xE1\x84\x80\xE1\x85\xA1",
                                "e\xCC\x81"}) {
        EXPECT_FALSE(is_valid_nfc(no)) << no;
        EXPECT_FALSE(is_nfc(no)) << no;
        EXPECT_NE(to_nfc(no), no);
    }
    EXPECT_TRUE(is_valid_nfc("\xCC\x81 lone mark at start"));  // NFC, though not a starter
    EXPECT_FALSE(is_valid_nfc("ok\xFF"));
    EXPECT_FALSE(is_valid_nfc("\xED\xA0\x80"));  // an encoded surrogate
    EXPECT_FALSE(is_valid_nfc("\xE0\x80\xAF"));  // overlong
    EXPECT_EQ(to_nfc("ok\xFF"), "ok\xEF\xBF\xBD");
    // Starters only: composed Vietnamese yes; marks, invalid bytes and the supplementary planes are
    // "not known", even where the text is NFC.
    EXPECT_TRUE(is_starters_only("Tiếng Việt có dấu: ạ ầ ẫ ỹ đ ơ ư"));
    EXPECT_TRUE(is_starters_only(""));
    for (std::string_view unknown : {"\xCC\x81 lone mark at start", "e\xCC\x81", "ok\xFF", "😀", "\xED\xA0\x80"})
        EXPECT_FALSE(is_starters_only(unknown)) << unknown;
}

}  // namespace
}  // namespace qv::unicode
