#include <gtest/gtest.h>

#include "update/version.h"

namespace qv::update {
namespace {

TEST(IsNewerVersionTest, ComparesSemanticVersionsAndFallsBackToDifference) {
    struct Case {
        const char* candidate;
        const char* reference;
        bool newer;
    };
    const Case cases[] = {
        {"0.1.10", "0.1.9", true},
        {"v0.2.0", "0.1.9", true},
        {"vv0.2.0", "v0.1.9", true},
        {"0.1.9", "0.1.9", false},
        {"0.1.9", "0.1.10", false},
        {"1.0.0", "1.0.0-beta", true},
        {"1.0.0-beta", "1.0.0", false},
        {"1.0.0-alpha.2", "1.0.0-alpha.10", false},
        {"1.0.0-alpha.10", "1.0.0-alpha.2", true},
        {"1.0.0-alpha.beta", "1.0.0-alpha.1", true},  // a word orders after a number
        {"1.0.0-alpha.1", "1.0.0-alpha", true},       // more identifiers win
        {"1.0.0+2", "1.0.0+1", true},
        {"1.0.0", "1.0.0+1", false},
        {"1.0.0+1", "1.0.0", true},
        {"1.0.0+01", "1.0.0+1", true},  // equal value, longer text
        {"2.0.0", "10.0.0", false},
        {"18446744073709551615.0.0", "1.0.0", true},
        // Not semantic versions: different and non-empty means newer, in either direction.
        {"0.10.82.1-vi.3", "0.10.82.1-vi.4", true},
        {" 0.10.82.1-vi.4 ", "0.10.82.1-vi.4", false},
        {"v0.10.82.1-vi.3", " 0.10.82.1-vi.3", false},
        {"V0.10.82.1-vi.3", "0.10.82.1-vi.3", true},  // only lower-case v is dropped
        {"0.10.82.1-vi.3", "1.0.0", true},
        {"0.10.82.1-vi.3", "", true},
        {"", "0.1.9", false},
        {"   ", "0.1.9", false},
        {"01.2.3", "1.2.3", true},  // leading zero: not semantic, texts differ
        {"1.2", "1.2.0", true},
        {"1.0.0-01", "1.0.0-1", true},
        {"1.0.0-", "1.0.0", true},
        {"18446744073709551616.0.0", "1.0.0", true},
        {"\u00a01.0.0\u3000", "1.0.0", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(is_newer_version(c.candidate, c.reference), c.newer) << c.candidate << " vs " << c.reference;
}

}  // namespace
}  // namespace qv::update
