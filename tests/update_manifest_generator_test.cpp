/*
 * Checks how a release manifest is produced, first through the library call and then through the
 * program's console mode. The generator strips trailing slashes from the base address, hashes the
 * executable and those listed files that exist, and writes JSON that the manifest reader must
 * accept. Missing inputs only shorten the result, while a bad base address or an output that
 * cannot be written is an error naming what failed. The console tests start the real executable
 * and depend on the fixture's LOCALAPPDATA to keep it inside the temporary folder.
 */
#include <gtest/gtest.h>

#include "config/app_config.h"
#include "support/test_support.h"
#include "update/manifest_generator.h"
#include "util/file.h"
#include "util/hash.h"

namespace qv::update {
namespace {
namespace fs = std::filesystem;
using test::read_text;
using test::write_text;

class ManifestGeneratorTest : public ::testing::Test {
protected:
    test::TempDir tmp;
    // Also reaches the programs started by the console test, so they look for their data folder
    // under tmp. It must come after tmp, which its value uses.
    test::ScopedEnv local_app_data{"LOCALAPPDATA", path_text(tmp / "lad")};
};

TEST_F(ManifestGeneratorTest, ListsTheExecutableAndTheFilesThatExist) {
    write_text(tmp / "bin/quorvale-vi-tools.exe", "program bytes");
    write_text(tmp / "d/textmap_vi_full.json", "{\"k\":\"v\"}");
    write_text(tmp / "d/en.json", "{}");
    const std::vector<ReleaseFile> files = {
        {"textmap_vi_full.json", tmp / "d/textmap_vi_full.json"},
        {"glossary.json", tmp / "d/glossary.json"},  // not there: left out
        {"en.json", tmp / "d/en.json"},
        {"chapter000_scenes.json", tmp / "d"},  // a folder: left out
    };
    // Neither "new" nor "new/dir" exists yet; the generator has to create them.
    const fs::path out = tmp / "new/dir/manifest.json";
    auto m = generate_manifest(out, "https://cdn.example.test/rel//", tmp / "bin/quorvale-vi-tools.exe", files,
                               "0.10.82.1-vi.4");
    ASSERT_TRUE(m.ok()) << m.error().to_string();

    EXPECT_EQ(m->schema_version, 1u);
    EXPECT_EQ(m->generated_at_utc.rfind("unix:", 0), 0u);
    EXPECT_FALSE(m->installer);
    ASSERT_TRUE(m->app);
    // The version is the tool's own, since "program bytes" contains none. Both trailing slashes of
    // the base are gone, leaving one before the file name.
    EXPECT_EQ(*m->app, (AppUpdateChannel{"0.1.9", kAppNotes, "https://cdn.example.test/rel/quorvale-vi-tools.exe",
                                         sha256_hex("program bytes")}));
    ASSERT_TRUE(m->translation);
    EXPECT_EQ(m->translation->version, "0.10.82.1-vi.4");
    EXPECT_EQ(m->translation->game_version, "0.10.82.1");
    // Not counted from the files, as the text map written above has a single entry.
    EXPECT_EQ(m->translation->string_count, 37720u);
    EXPECT_EQ(m->translation->notes, kTranslationNotes);
    ASSERT_EQ(m->translation->files.size(), 2u);
    // Translation files get a "data/" folder under the base, while the executable sits directly in
    // it. The size is in bytes: {"k":"v"} has 9.
    EXPECT_EQ(m->translation->files[0],
              (TranslationFileItem{"textmap_vi_full.json", "https://cdn.example.test/rel/data/textmap_vi_full.json",
                                   sha256_hex("{\"k\":\"v\"}"), 9}));
    // en.json moves up to index 1 because the missing glossary leaves no gap; the order of the
    // list is kept.
    EXPECT_EQ(m->translation->files[1].url, "https://cdn.example.test/rel/data/en.json");

    const std::string text = read_text(out);
    // The file is the writer's text plus one line break, and the value returned to the caller is
    // the same one that was written.
    EXPECT_EQ(text, write_update_manifest(*m) + "\n");
    EXPECT_EQ(text.substr(text.size() - 2), "}\n");
    EXPECT_EQ(read_update_manifest(text).value(), *m);

    // With the double slash above, this covers zero, one and two trailing slashes; all must give
    // the same addresses. It also overwrites the existing output each time.
    for (const char* base : {"https://cdn.example.test/rel", "https://cdn.example.test/rel/"}) {
        auto again = generate_manifest(out, base, tmp / "bin/quorvale-vi-tools.exe", files, "0.10.82.1-vi.4");
        ASSERT_TRUE(again.ok());
        EXPECT_EQ(again->app->url, m->app->url);
        EXPECT_EQ(again->translation->files, m->translation->files);
    }
}

TEST_F(ManifestGeneratorTest, MissingInputsShortenTheManifestAndWriteFailuresWriteNothing) {
    // Without an executable there is no app channel, but the translation channel stays, with an
    // empty file list.
    auto bare = generate_manifest(tmp / "m.json", "https://x.test", std::nullopt, {}, "");
    ASSERT_TRUE(bare.ok());
    EXPECT_FALSE(bare->app);
    ASSERT_TRUE(bare->translation);
    EXPECT_TRUE(bare->translation->files.empty());
    // An absent channel is written as null, so its key is still in the file.
    EXPECT_NE(read_text(tmp / "m.json").find("\"app\": null"), std::string::npos);
    // A path to an executable that does not exist counts as no executable, not as an error.
    EXPECT_FALSE(generate_manifest(tmp / "m.json", "https://x.test", tmp / "no.exe", {}, "").value().app);

    write_text(tmp / "blocker", "a file where a folder should be");
    EXPECT_FALSE(generate_manifest(tmp / "blocker/m.json", "https://x.test", std::nullopt, {}, "").ok());
    EXPECT_EQ(read_text(tmp / "blocker"), "a file where a folder should be");

    // A base address that is not UTF-8 would make a manifest no reader takes back.
    write_text(tmp / "kept.json", "old");
    write_text(tmp / "en.json", "{}");
    // The byte 0xFF never occurs in UTF-8. One existing file is listed so that the base ends up in
    // an address of the manifest.
    auto bad = generate_manifest(tmp / "kept.json", "https://x.test/\xff", std::nullopt, {{"en.json", tmp / "en.json"}}, "");
    ASSERT_FALSE(bad.ok());
    EXPECT_NE(bad.error().to_string().find("UTF-8"), std::string::npos);
    // The refusal comes before the output is opened, so the earlier manifest is still whole.
    EXPECT_EQ(read_text(tmp / "kept.json"), "old");
}

// Every client refuses a manifest from the web that names another scheme than https, so the
// generator does not write one; a folder on this machine (or a file address) stays a base.
TEST_F(ManifestGeneratorTest, RefusesABaseAddressThatIsNotHttpsOrLocal) {
    write_text(tmp / "m.json", "old");
    for (const char* base : {"http://cdn.example.test/rel", "ftp://cdn.example.test", "HTTP://x.test/"}) {
        auto r = generate_manifest(tmp / "m.json", base, std::nullopt, {}, "");
        ASSERT_FALSE(r.ok()) << base;
        std::string shown(base);
        while (shown.back() == '/') shown.pop_back();
        EXPECT_EQ(r.error().to_string(), "Địa chỉ gốc phải là địa chỉ HTTPS hoặc một thư mục trên máy: " + shown);
        EXPECT_EQ(read_text(tmp / "m.json"), "old") << base;
    }
    // An upper-case HTTPS passes, and so do a file address, an absolute folder and a relative one.
    // The folder need not exist: tmp/rel is never created.
    for (std::string base : {std::string("HTTPS://x.test"), std::string("file:///srv/rel"), path_text(tmp / "rel"), std::string("rel")}) {
        auto r = generate_manifest(tmp / "m.json", base, std::nullopt, {}, "");
        EXPECT_TRUE(r.ok()) << base << ": " << r.error().to_string();
    }
}

// What fails names the file or folder it failed on.
TEST_F(ManifestGeneratorTest, FailuresNameTheirPath) {
    write_text(tmp / "blocker", "a file where a folder should be");
    auto folder = generate_manifest(tmp / "blocker/sub/m.json", "https://x.test", std::nullopt, {}, "");
    ASSERT_FALSE(folder.ok());
    // Names the parent folder that was to be created, not the output file and not the blocker
    // itself.
    EXPECT_EQ(folder.error().to_string().rfind("create folder " + path_text(tmp / "blocker/sub") + ": ", 0), 0u)
        << folder.error().to_string();
    fs::create_directories(tmp / "out/m.json");  // a folder where the file should be
    // The parent folder exists here, so creating it succeeds and the failure comes from the write
    // step, with its own prefix.
    auto write = generate_manifest(tmp / "out/m.json", "https://x.test", std::nullopt, {}, "");
    ASSERT_FALSE(write.ok());
    EXPECT_EQ(write.error().to_string().rfind("write " + path_text(tmp / "out/m.json") + ": ", 0), 0u)
        << write.error().to_string();
}

TEST(SampleUpdateCheckTest, OffersTheTranslationUpdateOnly) {
    // The sample is fixed data: its time is a plain clock text, not a "unix:" stamp, and its
    // translation channel has no files to install.
    UpdateCheck check = sample_update_check();
    EXPECT_EQ(check.checked_at, "02:30");
    EXPECT_FALSE(check.app_update_available);
    EXPECT_TRUE(check.translation_update_available);
    EXPECT_EQ(check.manifest.generated_at_utc, "2026-12-08T00:00:00Z");
    EXPECT_FALSE(check.manifest.app || check.manifest.installer);
    ASSERT_TRUE(check.manifest.translation);
    EXPECT_EQ(*check.manifest.translation, (TranslationUpdateChannel{"0.10.82.1-vi.4", "CBT2 0.10.82.1", 37912,
                                                                     "Sửa xưng hô chương 3, thêm thoại sự kiện", {}}));
}

// The console mode, run as its own process with the settings folder inside a temporary folder.
TEST_F(ManifestGeneratorTest, ConsoleModeWritesTheManifestOfThisMachine) {
    const fs::path data = tmp / "lad/QuorvaleViTools/data";
    write_text(data / "textmap_vi_full.json", "{\"k\":\"v\"}");
    write_text(data / "en.json", "{}");
    write_text(data / "character_matrix.json", "{}");
    write_text(data / "chapter000_scenes.json", "[]");
    // Must exist before the runs below, which use it as their working directory.
    fs::create_directories(tmp / "cwd");

    const std::string out = path_text(tmp / "release/manifest.json");
    // The fourth argument is ignored; two values after the switch are enough.
    auto r = test::run_program(QV_EXE_PATH, {"--generate-manifest", out, "https://cdn.example.test/v/", "extra"},
                               tmp / "cwd");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "Generated manifest at " + out + " (4 translation files)\n");
    auto m = read_update_manifest(read_text(out));
    ASSERT_TRUE(m.ok()) << m.error().to_string();
    ASSERT_TRUE(m->app);
    // In console mode the app entry describes the running executable itself.
    EXPECT_EQ(m->app->sha256, sha256_file_hex(QV_EXE_PATH).value());
    EXPECT_EQ(m->translation->version, config::kBuiltinTranslationVersion);
    std::vector<std::string> names;
    for (const auto& f : m->translation->files) names.push_back(f.name);
    // The order matters to readers of this list and to the index used below. It is not
    // alphabetical, which would put character_matrix.json first.
    EXPECT_EQ(names, (std::vector<std::string>{"textmap_vi_full.json", "en.json", "character_matrix.json",
                                               "chapter000_scenes.json"}));
    EXPECT_EQ(m->translation->files[1].url, "https://cdn.example.test/v/data/en.json");

    // With the whole data folder gone the run still succeeds and reports zero files.
    fs::remove_all(data);
    const std::string empty_out = path_text(tmp / "empty.json");
    auto none = test::run_program(QV_EXE_PATH, {"--generate-manifest", empty_out, "https://x.test"}, tmp / "cwd");
    ASSERT_EQ(none.exit_code, 0) << none.err;
    EXPECT_EQ(none.out, "Generated manifest at " + empty_out + " (0 translation files)\n");

    write_text(tmp / "blocker", "x");
    // The base "u" is taken as a folder name, like "rel" above, so the blocked output folder is
    // what fails.
    auto failed = test::run_program(QV_EXE_PATH, {"--generate-manifest", path_text(tmp / "blocker/m.json"), "u"},
                                    tmp / "cwd");
    // Exit codes tell the two kinds of failure apart: 101 when generating failed, 2 when the
    // arguments were incomplete.
    EXPECT_EQ(failed.exit_code, 101);
    EXPECT_EQ(failed.err.rfind("generate manifest: ", 0), 0u) << failed.err;

    // The base address is missing. The usage text goes to the error stream, and the manifest
    // written earlier is not touched by this check.
    auto usage = test::run_program(QV_EXE_PATH, {"--generate-manifest", out}, tmp / "cwd");
    EXPECT_EQ(usage.exit_code, 2);
    EXPECT_EQ(usage.err, "Usage: --generate-manifest <out.json> <base_url>\n");
}

}  // namespace
}  // namespace qv::update
