/*
 * Sets environment variables and temporary folders, then compares the folders that the platform
 * code picks with the expected ones. A ScopedEnv counts for its block, so an inner block changes
 * one variable while the outer ones stay in force. The environment belongs to the whole process,
 * so these tests must not run beside each other on threads of one process.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <unistd.h>

#include "platform/paths.h"
#include "support/test_support.h"

namespace qv::platform {
namespace {
namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;

TEST(PlatformPathsTest, EnvironmentTellsUnsetFromEmpty) {
    {
        ScopedEnv e("QV_PATHS_TEST_VAR", std::nullopt);
        EXPECT_EQ(get_env("QV_PATHS_TEST_VAR"), std::nullopt);
    }
    {
        ScopedEnv e("QV_PATHS_TEST_VAR", "");
        EXPECT_EQ(get_env("QV_PATHS_TEST_VAR"), std::optional<std::string>(""));
    }
    {
        ScopedEnv e("QV_PATHS_TEST_VAR", "Việt hóa");
        EXPECT_EQ(get_env("QV_PATHS_TEST_VAR"), std::optional<std::string>("Việt hóa"));
    }
}

TEST(PlatformPathsTest, ExecutableWorkingAndTempFolders) {
    auto exe = executable_path();
    ASSERT_TRUE(exe.ok()) << exe.error().to_string();
    EXPECT_TRUE(exe->is_absolute());
    // Ties the test to the name of its own binary, so renaming the test program means changing
    // this too.
    EXPECT_EQ(exe->filename(), "qv_tests");

    auto cwd = current_dir();
    ASSERT_TRUE(cwd.ok());
    EXPECT_EQ(*cwd, fs::current_path());

    TempDir tmp;
    ScopedEnv e("TMPDIR", tmp.path().string());
    EXPECT_EQ(temp_dir(), tmp.path());
}

// The user's own temp folder: the runtime folder when it is private, else a folder of ours in
// the temp folder, closed to others; a link or an open folder planted there is refused.
TEST(PlatformPathsTest, UserTempFolderIsPrivate) {
    TempDir tmp;
    ScopedEnv e("TMPDIR", tmp.path().string());
    // The folder name ends in the effective user id, so users who share one temp folder get
    // different names.
    const fs::path ours = tmp.path() / ("quorvale-vi-tools-" + std::to_string(::geteuid()));
    {
        ScopedEnv x("XDG_RUNTIME_DIR", std::nullopt);
        auto d = user_temp_dir();
        ASSERT_TRUE(d.ok()) << d.error().to_string();
        EXPECT_EQ(*d, ours);
        // The mask keeps the nine permission bits and drops others such as set-group-id, so the
        // comparison is with exactly 0700.
        EXPECT_EQ(fs::status(ours).permissions() & fs::perms::all, fs::perms::owner_all);
        EXPECT_TRUE(user_temp_dir().ok()) << "the folder is reused";
        // The real folder has to go first, as the link needs its name.
        fs::remove(ours);
        fs::create_directory(tmp / "elsewhere");
        // The link leads to a real folder of the same user, so a check that follows links would
        // find nothing to refuse.
        fs::create_directory_symlink(tmp / "elsewhere", ours);
        EXPECT_FALSE(user_temp_dir().ok()) << "a planted link";
        fs::remove(ours);
        fs::create_directory(ours);
        fs::permissions(ours, fs::perms::all);
        EXPECT_FALSE(user_temp_dir().ok()) << "a folder others may write to";
    }
    fs::create_directory(tmp / "run");
    fs::permissions(tmp / "run", fs::perms::owner_all);
    {
        ScopedEnv x("XDG_RUNTIME_DIR", (tmp / "run").string());
        EXPECT_EQ(*user_temp_dir(), tmp / "run");
    }
    fs::permissions(tmp / "run", fs::perms::all);
    // The first block left this folder open to all. It must be closed again, or the fallback
    // checked below would be refused as well.
    fs::permissions(ours, fs::perms::owner_all);
    {
        ScopedEnv x("XDG_RUNTIME_DIR", (tmp / "run").string());
        EXPECT_EQ(*user_temp_dir(), ours) << "an open runtime folder is passed over";
    }
}

TEST(PlatformPathsTest, LocalAppDataFallsBackThroughXdgToHome) {
    TempDir tmp;
    const fs::path home = tmp / "home";
    struct Case {
        std::optional<std::string> local_app_data, xdg;
        fs::path expected;
    };
    // Rows give LOCALAPPDATA, XDG_DATA_HOME and the expected folder. An empty value counts as
    // unset, and a relative XDG path is ignored, so "relative/xdg" ends at .local/share under
    // HOME.
    const Case cases[] = {
        {(tmp / "lad").string(), (tmp / "xdg").string(), tmp / "lad"},
        {"", (tmp / "xdg").string(), tmp / "xdg"},
        {std::nullopt, (tmp / "xdg").string(), tmp / "xdg"},
        {std::nullopt, "relative/xdg", home / ".local" / "share"},
        {std::nullopt, "", home / ".local" / "share"},
        {std::nullopt, std::nullopt, home / ".local" / "share"},
    };
    ScopedEnv h("HOME", home.string());
    for (const Case& c : cases) {
        ScopedEnv a("LOCALAPPDATA", c.local_app_data);
        ScopedEnv x("XDG_DATA_HOME", c.xdg);
        EXPECT_EQ(local_app_data_dir(), c.expected) << c.local_app_data.value_or("(unset)");
    }
}

TEST(PlatformPathsTest, ProgramFilesAndFontsTakeTheirOverrides) {
    TempDir tmp;
    {
        ScopedEnv p("ProgramFiles", (tmp / "pf").string());
        EXPECT_EQ(program_files_dir(), tmp / "pf");
    }
    // Unset and empty both have to lead to the default.
    for (std::optional<std::string> unset : {std::optional<std::string>(), std::optional<std::string>("")}) {
        ScopedEnv p("ProgramFiles", unset);
        EXPECT_EQ(program_files_dir(), fs::path("/opt"));
    }
    {
        ScopedEnv f("QVVI_FONTS_DIR", (tmp / "fonts").string());
        EXPECT_EQ(fonts_dir(), tmp / "fonts");
    }
    {
        // Without the override: the "fonts" folder beside the executable when it exists.
        ScopedEnv f("QVVI_FONTS_DIR", std::nullopt);
        // Whether this folder exists depends on where the test binary lies, so the expected value
        // is worked out at run time.
        fs::path beside = executable_path()->parent_path() / "fonts";
        EXPECT_EQ(fonts_dir(), fs::is_directory(beside) ? beside : fs::path("/usr/share/fonts/truetype"));
    }
}

TEST(PlatformPathsTest, GameCandidatesStartAtProgramFilesAndStayUnderHome) {
    TempDir tmp;
    ScopedEnv p("ProgramFiles", (tmp / "pf").string());
    ScopedEnv h("HOME", (tmp / "home").string());
    auto list = game_dir_candidates();
    // Stops the test if the list is short, because fixed positions are read next.
    ASSERT_GE(list.size(), 3u);
    EXPECT_EQ(list[0], tmp / "pf" / "Quorvale");
    EXPECT_EQ(list[1], tmp / "home" / "Games" / "Quorvale");
    // Starts at 1 because entry 0 lies under the program folder, outside the home folder.
    for (size_t i = 1; i < list.size(); ++i) {
        EXPECT_EQ(list[i].filename(), "Quorvale");
        // Finding the text at position 0 makes this a test that the path begins with the home
        // folder.
        EXPECT_EQ(list[i].string().rfind((tmp / "home").string(), 0), 0u) << list[i];
    }
}

}  // namespace
}  // namespace qv::platform
