#include <gtest/gtest.h>

#include "util/text.h"

namespace qv {
namespace {

TEST(TextTest, TrimRemovesUnicodeWhiteSpace) {
    EXPECT_EQ(trim("  a b \t\n"), "a b");
    EXPECT_EQ(trim("\xE3\x80\x80Việt\xC2\xA0"), "Việt");  // ideographic space, no-break space
    EXPECT_EQ(trim("   "), "");
    EXPECT_EQ(trim(""), "");
    EXPECT_EQ(trim("ệ"), "ệ");
}

}  // namespace
}  // namespace qv
