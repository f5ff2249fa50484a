/*
 * Runs the build and the installer together on a copy of the sample game. One test goes through
 * build, install, verify and uninstall and expects the game tree to end exactly as it began. The
 * other feeds differently spelled patch versions to the build and requires that whatever it
 * accepts can also be installed. The build folder is the only link between the two halves: the
 * installer reads what the build left there.
 */
#include <gtest/gtest.h>

#include <map>

#include "native/builder/mod_build.h"
#include "native/installer/install.h"
#include "native/installer/status.h"
#include "native/installer/uninstall.h"
#include "support/test_support.h"
#include "util/file.h"
#include "util/hash.h"

namespace qv {
namespace {
namespace fs = std::filesystem;

// Describes a tree by relative path, with a SHA-256 for files and "<dir>" for folders, so an empty
// folder left behind counts as a difference too.
std::map<std::string, std::string> tree_digests(const fs::path& root) {
    std::map<std::string, std::string> out;
    for (auto& e : fs::recursive_directory_iterator(root)) {
        std::string rel = path_text(e.path().lexically_relative(root));
        out[rel] = e.is_regular_file() ? sha256_hex(read_file(e.path()).value()) : "<dir>";
    }
    return out;
}

TEST(ModInstallEndToEndTest, SampleBuildInstallsVerifiesAndUninstallsToTheOriginalTree) {
    test::TempDir dir;
    // Points LOCALAPPDATA into the temporary folder. It is declared after `dir` and so destroyed
    // before it, while the folder still exists.
    test::ScopedEnv appdata("LOCALAPPDATA", path_text(dir / "appdata"));
    const fs::path examples = fs::path(QV_SOURCE_DIR) / "examples";
    const fs::path game = dir / "game";
    // The install changes the game folder, so it works on a copy and the shared sample stays as it
    // is.
    fs::copy(examples / "sample_game", game, fs::copy_options::recursive);
    const auto before = tree_digests(game);

    builder::BuildInputs in;
    in.textmap = examples / "quorvale-vi-l10n/output/textmap_vi_full.json";
    in.en_json = examples / "quorvale-vi-l10n/data/raw/textmaps/en.json";
    in.build_dir = dir / "mod_build";
    in.patch_version = "9.99.99.99";
    in.target_lang = "en";
    auto manifest = builder::build_native_mod(in);
    ASSERT_TRUE(manifest.ok()) << manifest.error().to_string();

    auto receipt = installer::install_native_mod(game, in.build_dir, "0.10.82.1-vi.3");
    ASSERT_TRUE(receipt.ok()) << receipt.error().to_string();
    auto verified = installer::verify_installed_mod(game);
    ASSERT_TRUE(verified.ok()) << verified.error().to_string();
    // Verification must cover as many files as the manifest lists; a smaller number would mean
    // some were passed over.
    EXPECT_EQ(verified->size(), manifest->files.size());
    // The game's own DataManager.ini was replaced by the mod's and is backed up.
    EXPECT_EQ(test::read_text(game / "Quorvale/Config/DataManager.ini"), std::string(builder::kDataManagerIni));
    EXPECT_TRUE(installer::read_install_status(game).installed);

    auto removed = installer::uninstall_native_mod(game);
    ASSERT_TRUE(removed.ok()) << removed.error().to_string();
    // Equality with the first snapshot needs both the game's own ini restored and all added files
    // and folders gone.
    EXPECT_EQ(tree_digests(game), before);
}

// The patch version names a folder: what the build takes, the install takes too.
TEST(ModInstallEndToEndTest, APatchVersionEitherBuildsAndInstallsOrIsRefusedByTheBuild) {
    const fs::path examples = fs::path(QV_SOURCE_DIR) / "examples";
    for (const char* version : {" 1.2.3.4 ", "1.2.3.4 ", "\t1.2.3.4", "1.2.3.4\n", " 1.2.3.4", "01.2.3.4"}) {
        SCOPED_TRACE(version);
        // Each version gets a fresh game copy and build folder, so an earlier install cannot
        // influence the next.
        test::TempDir dir;
        test::ScopedEnv appdata("LOCALAPPDATA", path_text(dir / "appdata"));
        const fs::path game = dir / "game";
        fs::copy(examples / "sample_game", game, fs::copy_options::recursive);
        builder::BuildInputs in;
        in.textmap = examples / "quorvale-vi-l10n/output/textmap_vi_full.json";
        in.build_dir = dir / "mod_build";
        in.patch_version = version;
        in.target_lang = "en";
        auto manifest = builder::build_native_mod(in);
        // The expected outcome comes from the path rule itself instead of a fixed list. The "x/"
        // in front makes the version a component inside a path, as it is when it names the patch
        // folder.
        const bool plain_name = check_rel_path(std::string("x/") + version).ok();
        if (!plain_name) {
            ASSERT_FALSE(manifest.ok());
            EXPECT_EQ(manifest.error().to_string().rfind("Invalid patch version ", 0), 0u) << manifest.error().to_string();
            // The refusal has to come before the output folder is created.
            EXPECT_FALSE(fs::exists(in.build_dir));
            continue;
        }
        ASSERT_TRUE(manifest.ok()) << manifest.error().to_string();
        auto receipt = installer::install_native_mod(game, in.build_dir, "0.10.82.1-vi.3");
        EXPECT_TRUE(receipt.ok()) << receipt.error().to_string();
    }
}

}  // namespace
}  // namespace qv
