/*
 * Checks that each context added to an error is printed before what it already says, and that a
 * Result or Status made from an Error reports failure.
 */
#include <gtest/gtest.h>

#include "util/error.h"

namespace qv {
namespace {

Result<int> parse_positive(int v) {
    if (v <= 0) return Error("not positive");
    return v;
}

Result<int> doubled(int v) {
    QV_ASSIGN_OR_RETURN(int x, parse_positive(v).context("parse"));
    return x * 2;
}

TEST(ErrorTest, PrintsOutermostContextFirst) {
    Error e("No such file or directory (os error 2)");
    e.with_context("read file /a/b.json").with_context("load glossary");
    EXPECT_EQ(e.to_string(), "load glossary: read file /a/b.json: No such file or directory (os error 2)");
    EXPECT_EQ(Error("bare").to_string(), "bare");
}

TEST(ErrorTest, ResultCarriesValueOrErrorThroughMacros) {
    auto good = doubled(4);
    ASSERT_TRUE(good.ok());
    EXPECT_EQ(*good, 8);
    // parse_positive refuses -1, doubled adds "parse" before returning early, and "outer" is added
    // last, so it prints first.
    auto bad = std::move(doubled(-1)).context("outer");
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().to_string(), "outer: parse: not positive");

    Status st = Error("x");
    EXPECT_FALSE(st.ok());
    EXPECT_TRUE(ok_status().ok());
}

}  // namespace
}  // namespace qv
