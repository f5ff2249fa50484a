/*
 * Checks with a table of argument lists which role role_for picks.
 */
#include <gtest/gtest.h>

#include "app/entry.h"

namespace qv::app {
namespace {

TEST(EntryTest, RoleTableIsExact) {
    struct Case {
        std::vector<std::string> args;
        Role role;
    };
    // Flags match exactly: "--OVERLAY" and "--overlay=1" fall back to window_program, as do an
    // empty list and a plain path.
    const Case cases[] = {
        {{}, Role::window_program},
        {{"--help"}, Role::window_program},
        {{"--OVERLAY"}, Role::window_program},
        {{"--overlay=1"}, Role::window_program},
        {{"C:\\Games\\file.txt"}, Role::window_program},
        {{"--overlay", "x"}, Role::overlay},
        {{"--frame-editor", "roi"}, Role::frame_editor},
        {{"--ocr-test"}, Role::ocr_test},
        {{"--ocr-replay"}, Role::ocr_replay},
        {{"--build-mod"}, Role::build_mod},
        {{"--generate-manifest"}, Role::generate_manifest},
        {{"--render-test"}, Role::render_test},
        {{"--e2e-mod-consent"}, Role::e2e_mod_consent},
    };
    // The first case has no args[0], so the failure label must test for an empty list.
    for (const Case& c : cases) EXPECT_EQ(role_for(c.args), c.role) << (c.args.empty() ? "" : c.args[0]);
}

}  // namespace
}  // namespace qv::app
