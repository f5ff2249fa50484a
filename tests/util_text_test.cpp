/*
 * Checks that control characters become visible escapes while other text stays unchanged, and that
 * trimming covers Unicode white space.
 */
#include <gtest/gtest.h>

#include "util/text.h"

namespace qv {
namespace {

TEST(TextTest, ControlCharactersAreWrittenOut) {
    EXPECT_EQ(escape_control_characters("a\r\nb\tc\x01\x7F\x1f"), "a\\r\\nb\\tc\\x01\\x7F\\x1F");
    EXPECT_EQ(escape_control_characters("Việt hóa \\ 100%"), "Việt hóa \\ 100%");
}

TEST(TextTest, TrimRemovesUnicodeWhiteSpace) {
    EXPECT_EQ(trim("  a b \t\n"), "a b");
    EXPECT_EQ(trim("\xE3\x80\x80Việt\xC2\xA0"), "Việt");  // ideographic space, no-break space
    EXPECT_EQ(trim("   "), "");
    EXPECT_EQ(trim(""), "");
    // This letter takes three bytes, and trimming must keep them all.
    EXPECT_EQ(trim("ệ"), "ệ");
}

}  // namespace
}  // namespace qv
