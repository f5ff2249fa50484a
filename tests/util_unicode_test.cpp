#include <gtest/gtest.h>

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
}

}  // namespace
}  // namespace qv::unicode
