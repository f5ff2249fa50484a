/*
 * Runs the built executable with --build-mod as a child process and checks its exit code, its two
 * output streams and the files it leaves behind. Every test works in its own TempDir and points
 * LOCALAPPDATA into it, so the per-user folder belongs to the test. The cases go from a full
 * build, through refused and blank arguments, to builds that are terminated part-way and then run
 * again into the same folder.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <regex>
#include <thread>

#include "native/builder/mod_build.h"
#include "native/builder/mod_manifest.h"
#include "platform/process.h"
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
    // The expected line is put together from the manifest read back from disk, so this checks that
    // the printed summary and the written file agree. The counts themselves are pinned by the two
    // checks after it.
    std::string expected = "BUILT_MOD tables=" + std::to_string(manifest->tables.size()) +
                           " strings=" + std::to_string(manifest->total_strings) +
                           " pak_entries=" + std::to_string(manifest->pak_entry_count) +
                           " pak_bytes=" + std::to_string(manifest->pak_size_bytes) +
                           " pak_sha256=" + manifest->pak_sha256 + "\n";
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(manifest->tables.size(), 6u);
    // With 6 tables this comes to 2 * 6 + 2 = 14 entries.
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
    // rfind with position 0 can match only at the very start, so a result of 0 means that stderr
    // begins with this prefix. The rest of the message is left open.
    EXPECT_EQ(refused.err.rfind("build_mod: ", 0), 0u) << refused.err;
    EXPECT_EQ(test::read_text(dir / "home/notes.txt"), "keep me");
}

TEST(BuildModModeTest, ABlankOutputFolderIsAUsageErrorAndTouchesNothing) {
    // Run from inside a game folder, the working folder must keep its bytes.
    test::TempDir dir;
    test::ScopedEnv appdata("LOCALAPPDATA", path_text(dir / "appdata"));
    const fs::path game = dir / "game";
    test::write_text(game / "Quorvale/Config/DataManager.ini", "[Game]\n");
    fs::copy(fs::path(QV_SOURCE_DIR) / "examples/quorvale-vi-l10n", game, fs::copy_options::recursive);
    for (const char* blank : {"", " ", "\t"}) {
        auto r = test::run_program(QV_EXE_PATH, {"--build-mod", blank}, game);
        // Exit code 2 marks a usage error, as opposed to the 101 of a build that failed.
        EXPECT_EQ(r.exit_code, 2) << "[" << blank << "] " << r.err;
        EXPECT_EQ(r.err, "Usage: --build-mod [output_dir]\n");
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(test::read_text(game / "Quorvale/Config/DataManager.ini"), "[Game]\n");
    // A blank path taken as the working folder would put the output straight into `game`; these
    // two checks would show it.
    EXPECT_FALSE(fs::exists(game / "Quorvale/Content"));
    EXPECT_FALSE(fs::exists(game / "mod_manifest.json"));
}

TEST(BuildModModeTest, ABuildKilledMidWayIsRedoneByTheNextRunIntoTheSameFolder) {
    test::TempDir dir;
    test::ScopedEnv appdata("LOCALAPPDATA", path_text(dir / "appdata"));
    // The sample workspace with a translation map large enough that kills land inside the build.
    const fs::path ws = dir / "quorvale-vi-l10n";
    fs::copy(fs::path(QV_SOURCE_DIR) / "examples/quorvale-vi-l10n", ws, fs::copy_options::recursive);
    std::string map = "{\"scenario_chapter000\": {";
    // Entry 0 gets no leading comma, since JSON allows none before the first member.
    for (int i = 0; i < 200000; ++i)
        map += (i ? ",\"" : "\"") + std::to_string(i) + "\": \"Dòng thoại số " + std::to_string(i) + " của bản dịch\"";
    map += "}, \"login\": {\"1\": \"Đăng nhập\"}}";
    test::write_text(ws / "output/textmap_vi_full.json", map);
    const fs::path out = dir / "mod";
    const fs::path exe = QV_EXE_PATH;

    // Kills spread over the time one whole run takes here.
    const auto t0 = std::chrono::steady_clock::now();
    // Besides giving the time to spread the kills over, this run leaves a finished build in `out`,
    // so the first killed run already starts on top of one.
    ASSERT_EQ(test::run_program(exe, {"--build-mod", path_text(out)}, ws).exit_code, 0);
    const auto whole = std::chrono::steady_clock::now() - t0;
    constexpr int kRounds = 12;
    int cut = 0;
    for (int round = 1; round <= kRounds; ++round) {
        platform::SpawnOptions opt;
        opt.program = exe;
        opt.args = {"--build-mod", path_text(out)};
        opt.working_dir = ws;
        opt.out = platform::Stdio::null_device();
        opt.err = platform::Stdio::null_device();
        auto child = platform::spawn(opt);
        ASSERT_TRUE(child.ok()) << child.error().to_string();
        // Round 1 waits 1/13 of the whole time and round 12 waits 12/13, so no kill is aimed at
        // the very start or end.
        std::this_thread::sleep_for(whole * round / (kRounds + 1));
        ASSERT_TRUE(child->terminate().ok());
        (void)child->wait();
        // The manifest alone can't tell, as an earlier finished run leaves one too; the
        // in-progress file also marks a build as cut short.
        if (!fs::exists(out / "mod_manifest.json") || fs::exists(out / builder::kBuildInProgressFileName)) ++cut;

        // `out` is not cleaned first: the run must succeed on whatever the kill left there.
        auto r = test::run_program(exe, {"--build-mod", path_text(out)}, ws);
        ASSERT_EQ(r.exit_code, 0) << "round " << round << ": " << r.err;
        EXPECT_TRUE(fs::exists(out / "mod_manifest.json"));
        EXPECT_FALSE(fs::exists(out / builder::kBuildInProgressFileName));
    }
    std::cout << "kills that cut a build short: " << cut << " of " << kRounds << "\n";
    // Kill times depend on the machine, so one hit in 12 is enough, but with none the loop would
    // have shown nothing about recovery.
    EXPECT_GT(cut, 0);
}

}  // namespace
}  // namespace qv
