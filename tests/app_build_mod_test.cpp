#include <gtest/gtest.h>

#include <regex>

#include "native/builder/mod_manifest.h"
#include "support/test_support.h"
#include "util/file.h"

namespace qv {
namespace {
namespace fs = std::filesystem;

TEST(BuildModModeTest, BuildsTheSampleWorkspaceAndPrintsItsManifest) {
    test::TempDir dir;
    test::ScopedEnv appdata("LOCALAPPDATA", path_text(dir / "appdata"));
    fs::path out = dir / "mod";
    auto r = test::run_program(QV_EXE_PATH, {"--build-mod", path_text(out)},
                               fs::path(QV_SOURCE_DIR) / "examples/quorvale-vi-l10n");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    auto manifest = builder::read_mod_manifest(read_file(out / "mod_manifest.json").value());
    ASSERT_TRUE(manifest.ok());
    std::string expected = "BUILT_MOD tables=" + std::to_string(manifest->tables.size()) +
                           " strings=" + std::to_string(manifest->total_strings) +
                           " pak_entries=" + std::to_string(manifest->pak_entry_count) +
                           " pak_bytes=" + std::to_string(manifest->pak_size_bytes) +
                           " pak_sha256=" + manifest->pak_sha256 + "\n";
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(manifest->tables.size(), 6u);
    EXPECT_EQ(manifest->pak_entry_count, 2 * manifest->tables.size() + 2);
}

TEST(BuildModModeTest, FailuresEndWith101) {
    test::TempDir dir;
    test::ScopedEnv appdata("LOCALAPPDATA", path_text(dir / "appdata"));
    fs::create_directories(dir / "empty");
    auto missing = test::run_program(QV_EXE_PATH, {"--build-mod", path_text(dir / "mod")}, dir / "empty");
    EXPECT_EQ(missing.exit_code, 101);
    EXPECT_EQ(missing.err, "textmap_vi_full.json not found\n");

    // An output folder holding someone else's files is refused and kept.
    test::write_text(dir / "home/notes.txt", "keep me");
    auto refused = test::run_program(QV_EXE_PATH, {"--build-mod", path_text(dir / "home")},
                                     fs::path(QV_SOURCE_DIR) / "examples/quorvale-vi-l10n");
    EXPECT_EQ(refused.exit_code, 101);
    EXPECT_EQ(refused.err.rfind("build_mod: ", 0), 0u) << refused.err;
    EXPECT_EQ(test::read_text(dir / "home/notes.txt"), "keep me");
}

}  // namespace
}  // namespace qv
