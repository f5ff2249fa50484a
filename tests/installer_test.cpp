/*
 * Runs the installer, uninstaller, verification, status and launch code against a small made-up
 * game folder and compares the whole tree, names and digests, before and after. Fixture lays out
 * the game, a mod build with its manifest, and a folder outside the game that must stay untouched;
 * a test then spoils one thing and calls the code under test. The usual order is spoil, snapshot,
 * act, compare: a snapshot taken before the spoiling would count the test's own change as the
 * installer's. Failure texts go through error_of, which gives an empty string on success.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>

#include "native/builder/mod_manifest.h"
#include "native/installer/game_folder.h"
#include "native/installer/install.h"
#include "native/installer/status.h"
#include "native/installer/uninstall.h"
#include "support/test_support.h"
#include "util/file.h"
#include "util/hash.h"

namespace qv::installer {
namespace {

namespace fs = std::filesystem;

// A path as the program shows it: with the system's own separators.
std::string shown(const fs::path& p) { return path_text(fs::path(p).make_preferred()); }
using test::read_text;
using test::write_text;

const std::string kClient = "Quorvale/Binaries/Win64/QuorvaleClient-Win64-Shipping.exe";
// Differs from the text the installer writes (True here, False there), so reading the file shows
// at once whose copy is in place.
const std::string kGameIni = "[DataManager]\nDisableVersionUpdate=True\n";
const std::string kReplaced = "Quorvale/Content/TableData/Binary/Client/c_login_en.data";
// In byte order kPak sorts before kReplaced and kReplaced before kPatch (Paks < TableData, Client
// < Patch). The tests that index installed_files by number rely on this.
const std::string kPak = "Quorvale/Content/Paks/pakchunk9999-ViMod-WindowsClient_99_P.pak";
const std::string kPatch = "Quorvale/Content/TableData/Binary/Patch/9.99.99.99/c_login_en.data";
const std::string kVersion = "0.10.82.1-vi.3";

// Every file (with its digest) and every folder of a tree: what "the tree as it was" means.
std::map<std::string, std::string> snapshot(const fs::path& root) {
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        // fs::relative resolves symbolic links, so a link in the tree is keyed by the place it
        // leads to: one to the outside file appears as ../outside/victim.txt.
        std::string rel = fs::relative(it->path(), root).generic_string();
        // Folders get a trailing slash and an empty value. A folder left behind empty, or a file
        // that turned into a folder of the same name, therefore makes two snapshots differ.
        if (it->is_directory())
            out[rel + "/"] = "";
        else
            out[rel] = sha256_hex(read_text(it->path()));
    }
    return out;
}

// The game holds two files the default build collides with (kReplaced, and the ini the installer
// writes itself) and others it must leave alone. kPak and kPatch have no game file at their place,
// so both kinds of record, with and without a backup, come up in a plain install.
struct Fixture {
    // Must stay the first member: the paths below are initialised from it, and members are
    // initialised in the order they are declared.
    test::TempDir tmp;
    fs::path game = tmp / "game";
    fs::path build = tmp / "build";
    fs::path outside = tmp / "outside";

    Fixture() {
        write_text(game / kClient, "client");
        write_text(game / "Quorvale/Content/Paks/pakchunk0-WindowsClient.pak", "game pak");
        write_text(game / "Quorvale/Config/DataManager.ini", kGameIni);
        write_text(game / kReplaced, "game table");
        // A neighbour of kReplaced that the mod does not name. It keeps the Client folder in use,
        // so an uninstall that cleared too much would show up here.
        write_text(game / "Quorvale/Content/TableData/Binary/Client/c_other_en.data", "other game table");
        // The target of the paths and links that lead out of the game folder; its bytes must be
        // the same after each such test.
        write_text(outside / "victim.txt", "not the game's");
        make_build({{kPak, "mod pak"}, {kReplaced, "mod client table"}, {kPatch, "mod patch table"}});
    }

    // Writes the build's files and a manifest listing them (sorted, digests of their bytes).
    void make_build(const std::map<std::string, std::string>& files,
                    const std::map<std::string, std::string>& digest_override = {}) {
        // A test may call this a second time with fewer files; without the removal, payloads of
        // the first build would stay beside a manifest that no longer lists them.
        fs::remove_all(build);
        builder::ModManifest m;
        m.mod_name = "quorvale-vi-l10n";
        m.game_version = "0.10.82.1";
        m.patch_version = "9.99.99.99";
        m.target_lang = "en";
        m.total_strings = 12;
        for (const auto& [rel, bytes] : files) {
            write_text(build / rel, bytes);
            // An override makes the manifest state a digest other than that of the bytes written.
            // The size stays the true one, so only the digest can be at fault.
            auto d = digest_override.find(rel);
            m.files.push_back({rel, bytes.size(), d != digest_override.end() ? d->second : sha256_hex(bytes)});
        }
        write_manifest(m);
    }

    void write_manifest(const builder::ModManifest& m) {
        write_text(build / "mod_manifest.json", *builder::write_mod_manifest(m) + "\n");
    }

    // Adds entries to the manifest now on disk and returns the result without writing it; the
    // caller passes it to write_manifest. No payload is made for the new entries, so a test that
    // expects a path error also shows that the paths are judged before the payloads are looked
    // for.
    builder::ModManifest manifest_with_paths(const std::vector<std::string>& rels) {
        builder::ModManifest m = *builder::read_mod_manifest(read_text(build / "mod_manifest.json"));
        for (const auto& rel : rels) m.files.push_back({rel, 1, sha256_hex("x")});
        return m;
    }

    // Joined as the installer joins it, so that messages naming it compare on every system.
    fs::path receipt() const { return game_path(game, kReceiptRel); }
    // A backup lies under the same relative path as the file it came from, below the backup
    // folder.
    fs::path backup(const std::string& rel) const { return game / "Quorvale/.vi_mod_backup" / rel; }
};

// Since success gives an empty string, comparing with a non-empty text or prefix also fails when
// the operation unexpectedly succeeds.
std::string error_of(const Status& st) { return st.ok() ? "" : st.error().to_string(); }
template <class T>
std::string error_of(const Result<T>& r) {
    return r.ok() ? "" : r.error().to_string();
}

// Three ways to fail: no such path, a file given as the game folder, and a folder that lacks what
// a game needs.
TEST(InstallerTest, GameFolderCheckNamesWhatIsMissing) {
    Fixture f;
    EXPECT_TRUE(validate_game_dir(f.game).ok());
    EXPECT_EQ(error_of(validate_game_dir(f.tmp / "none")), "Thư mục game không tồn tại: " + shown(f.tmp / "none"));
    EXPECT_EQ(error_of(validate_game_dir(f.game / kClient)),
              "Thư mục game không tồn tại: " + path_text(f.game / kClient));  // named as given
    fs::remove_all(f.game / "Quorvale/Content/Paks");
    // The name Paks still exists but is a file, so a check for mere existence would pass; the
    // folder check has to ask for a directory.
    write_text(f.game / "Quorvale/Content/Paks", "a file, not a folder");
    EXPECT_EQ(error_of(validate_game_dir(f.game)),
              "Thư mục không hợp lệ (" + shown(f.game) +
                  "). Cần chứa Quorvale\\Binaries\\Win64\\QuorvaleClient-Win64-Shipping.exe và Quorvale\\Content\\Paks");
}

// The full round trip: what the install returns, what it leaves on disk, what verification and
// status make of it, and that the uninstall leads back to the first snapshot.
TEST(InstallerTest, InstallThenUninstallGivesBackEveryGameFile) {
    Fixture f;
    const auto before = snapshot(f.game);
    auto r = install_native_mod(f.game, f.build, kVersion);
    ASSERT_TRUE(r.ok()) << error_of(r);

    // Manifest order, then the ini written by the installer itself with the game's ini backed up.
    ASSERT_EQ(r->installed_files.size(), 4u);
    EXPECT_EQ(r->installed_files[0].rel_path, kPak);
    // The game has no file at the pak's path, so there is nothing to back up and the uninstall
    // just deletes it.
    EXPECT_FALSE(r->installed_files[0].backup_rel_path);
    EXPECT_EQ(r->installed_files[1].rel_path, kReplaced);
    EXPECT_EQ(r->installed_files[1].backup_rel_path, kReplaced);
    EXPECT_EQ(r->installed_files[1].sha256, sha256_hex("mod client table"));
    EXPECT_EQ(r->installed_files[3].rel_path, "Quorvale/Config/DataManager.ini");
    // The first line takes 14 bytes with its newline and DisableVersionUpdate=False takes 27,
    // together 41. The game's own text, with True, is one byte shorter.
    EXPECT_EQ(r->installed_files[3].size_bytes, 41u);
    EXPECT_EQ(r->installed_files[3].backup_rel_path, "Quorvale/Config/DataManager.ini");
    EXPECT_EQ(read_text(f.game / "Quorvale/Config/DataManager.ini"), "[DataManager]\nDisableVersionUpdate=False\n");
    EXPECT_EQ(read_text(f.backup(kReplaced)), "game table");
    EXPECT_EQ(read_text(f.backup("Quorvale/Config/DataManager.ini")), kGameIni);
    EXPECT_EQ(r->schema_version, 1u);
    EXPECT_EQ(r->total_strings, 12u);
    EXPECT_EQ(r->translation_version, kVersion);
    // rfind with position 0 can match only at the start, so a result of 0 means "begins with". The
    // same idiom is used for error texts below.
    EXPECT_EQ(r->installed_at_utc.rfind("unix:", 0), 0u);

    std::string receipt_text = read_text(f.receipt());
    EXPECT_EQ(receipt_text.back(), '\n');
    // A record without a backup is written with an explicit null, not by leaving the key out; the
    // reader accepts both, as the receipt reading test shows.
    EXPECT_NE(receipt_text.find("\"backup_rel_path\": null"), std::string::npos);
    auto back = read_install_receipt(receipt_text);
    ASSERT_TRUE(back.ok());
    // The receipt on disk must read back equal to the one returned, since the uninstall is given
    // only the game folder and has to work from what it finds there.
    EXPECT_EQ(*back, *r);

    auto verified = verify_installed_mod(f.game);
    ASSERT_TRUE(verified.ok()) << error_of(verified);
    EXPECT_EQ(verified->size(), 4u);
    InstallStatus status = read_install_status(f.game);
    EXPECT_TRUE(status.game_dir_ok);
    EXPECT_TRUE(status.installed);
    EXPECT_TRUE(status.game_exe_found);

    auto summary = uninstall_native_mod(f.game);
    ASSERT_TRUE(summary.ok()) << error_of(summary);
    // Four removed: the three payloads and the ini. Two restored: the client table and the ini,
    // the two paths where the game had a file.
    EXPECT_EQ(summary->removed_files, 4u);
    EXPECT_EQ(summary->restored_backups, 2u);
    // Same files with the same bytes, the empty Patch folders gone, Quorvale/Content kept.
    EXPECT_EQ(snapshot(f.game), before);
    EXPECT_FALSE(read_install_status(f.game).installed);
}

// The game's own setting file may hold the very bytes the mod writes: it is still the game's.
TEST(InstallerTest, AGameIniLikeTheModsOwnIsKeptThroughTheUninstall) {
    // An installer that decided by comparing bytes would take this ini for its own and skip the
    // backup, and the uninstall would then delete a game file. Here the backup must be recorded
    // although the contents are equal.
    Fixture f;
    const std::string mod_ini = "[DataManager]\nDisableVersionUpdate=False\n";
    write_text(f.game / "Quorvale/Config/DataManager.ini", mod_ini);
    const auto before = snapshot(f.game);
    auto r = install_native_mod(f.game, f.build, kVersion);
    ASSERT_TRUE(r.ok()) << error_of(r);
    // The ini is the last record because the installer writes it after the build's payloads.
    EXPECT_EQ(r->installed_files.back().backup_rel_path, "Quorvale/Config/DataManager.ini");
    ASSERT_TRUE(uninstall_native_mod(f.game).ok());
    EXPECT_EQ(snapshot(f.game), before);
}

TEST(InstallerTest, ReceiptTakesTheTranslationVersionOfTheSettings) {
    Fixture f;
    test::TempDir local;
    // Points the settings lookup at a folder of this test, so the result does not depend on the
    // settings of the user who runs it.
    test::ScopedEnv env("LOCALAPPDATA", shown(local.path()));
    write_text(local / "QuorvaleViTools/config.json", R"({"update": {"translation_version": "9.9.9-vi.1"}})");
    write_text(local / "QuorvaleViTools/data/textmap_vi_full.json", "{}");  // keeps the version as stored
    // Called without a version, so the installer has to take it from the config file written
    // above.
    auto r = install_native_mod(f.game, f.build);
    ASSERT_TRUE(r.ok()) << error_of(r);
    EXPECT_EQ(r->translation_version, "9.9.9-vi.1");
    EXPECT_EQ(read_install_receipt(read_text(f.receipt()))->translation_version, "9.9.9-vi.1");
}

TEST(InstallerTest, BuildWithItsOwnIniAndTableDataLeftWithoutGameFiles) {
    Fixture f;
    // With TableData and Config gone, the install must create these folders itself, and the
    // uninstall must take them away again while leaving Paks, which still holds the game's pak.
    fs::remove_all(f.game / "Quorvale/Content/TableData");
    fs::remove_all(f.game / "Quorvale/Config");
    const auto before = snapshot(f.game);
    f.make_build({{kPak, "mod pak"}, {kPatch, "patch"}, {"Quorvale/Config/DataManager.ini", "[DataManager]\n"}});
    auto r = install_native_mod(f.game, f.build, kVersion);
    ASSERT_TRUE(r.ok()) << error_of(r);
    ASSERT_EQ(r->installed_files.size(), 3u);  // the build's ini is an ordinary payload, not written twice
    EXPECT_EQ(read_text(f.game / "Quorvale/Config/DataManager.ini"), "[DataManager]\n");
    // Config sorts before Content, so record 0 is the build's ini here, not the pak. It has no
    // backup because the game's ini was removed above.
    EXPECT_FALSE(r->installed_files[0].backup_rel_path);
    ASSERT_TRUE(uninstall_native_mod(f.game).ok());
    EXPECT_EQ(snapshot(f.game), before);  // TableData and Config, made by the install, are gone
    EXPECT_TRUE(fs::is_directory(f.game / "Quorvale"));
}

// At the second install the mod's files stand where the game's were. Backing up whatever is found
// there would replace the game's originals with the first mod's bytes, and the last snapshot could
// no longer match.
TEST(InstallerTest, SecondInstallOverFirstKeepsTheGameOriginalsInTheBackup) {
    Fixture f;
    const auto before = snapshot(f.game);
    ASSERT_TRUE(install_native_mod(f.game, f.build, kVersion).ok());
    // Leaves out kPatch, so the second install has to remove a file that the new build does not
    // name.
    f.make_build({{kPak, "mod pak 2"}, {kReplaced, "mod client table 2"}});
    auto r = install_native_mod(f.game, f.build, kVersion);
    ASSERT_TRUE(r.ok()) << error_of(r);
    EXPECT_EQ(read_text(f.backup(kReplaced)), "game table");
    EXPECT_EQ(read_text(f.backup("Quorvale/Config/DataManager.ini")), kGameIni);
    EXPECT_FALSE(fs::exists(f.game / kPatch));  // the first install's file was removed
    ASSERT_TRUE(uninstall_native_mod(f.game).ok());
    EXPECT_EQ(snapshot(f.game), before);
}

TEST(InstallerTest, FailedInstallLeavesTheGameFolderAsItWas) {
    struct Case {
        const char* name;
        std::function<void(Fixture&)> spoil;
        // What the error must begin with. An empty text matches any error; for such a case the
        // test asks only that the install fails and the tree is unchanged.
        std::string error_start;
    };
    const Case cases[] = {
        {"digest in upper case",
         [](Fixture& f) {
             std::string upper = sha256_hex("mod patch table");
             // The value is the same and only the letter case differs, yet it must be refused:
             // digests are compared as lower-case text.
             for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             f.make_build({{kPak, "mod pak"}, {kReplaced, "mod client table"}, {kPatch, "mod patch table"}},
                          {{kPatch, upper}});
         },
         "Checksum payload không khớp trước khi cài: "},
        {"payload missing", [](Fixture& f) { fs::remove(f.build / kPatch); }, "Thiếu tệp payload trong bản build: "},
        {"payload is a folder",
         [](Fixture& f) {
             fs::remove(f.build / kPatch);
             // Something exists under the payload's name but it is no file, and this must be
             // reported in the same words as a payload that is not there.
             fs::create_directories(f.build / kPatch);
         },
         "Thiếu tệp payload trong bản build: "},
        // A game file where the mod needs a folder: the copy fails after two files went in.
        {"target folder blocked",
         [](Fixture& f) { write_text(f.game / "Quorvale/Content/TableData/Binary/Patch", "game file"); }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        c.spoil(f);
        // Taken after spoil, because the last case puts a file of its own into the game folder.
        const auto before = snapshot(f.game);
        auto r = install_native_mod(f.game, f.build, kVersion);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(error_of(r).rfind(c.error_start, 0), 0u) << error_of(r);
        EXPECT_EQ(snapshot(f.game), before);
    }
}

// There is no receipt here, so the state on disk is all the installer can go by. If it copied the
// current target into the backup, the old mod table would overwrite the last copy of the game's
// table.
TEST(InstallerTest, ExistingBackupIsNeverOverwritten) {
    Fixture f;
    const std::string original = "game table";
    // What an interrupted earlier attempt leaves: the mod's file in place, the game's in the backup.
    write_text(f.backup(kReplaced), original);
    write_text(f.game / kReplaced, "mod client table (old)");
    auto r = install_native_mod(f.game, f.build, kVersion);
    ASSERT_TRUE(r.ok()) << error_of(r);
    EXPECT_EQ(read_text(f.backup(kReplaced)), original);
    ASSERT_TRUE(uninstall_native_mod(f.game).ok());
    EXPECT_EQ(read_text(f.game / kReplaced), original);
}

TEST(InstallerTest, HostileManifestPathsAreRefusedBeforeAnythingChanges) {
    // The forms differ in how they go wrong: steps up, absolute and network paths, drive letters
    // with and without a slash, empty or dot segments, a trailing slash or dot, a stream name
    // after a colon, backslashes, and the installer's own backup and receipt, also in other letter
    // case. Windows file names ignore case and drop a trailing dot, so a plain text comparison
    // would miss some of these.
    const std::vector<std::string> hostile = {
        "../outside/victim.txt", "Quorvale/../../outside/victim.txt", "Quorvale\\..\\..\\outside\\victim.txt",
        "/tmp/qv-absolute.txt", "\\\\server\\share\\x", "C:/x", "C:x", "", "Quorvale//x", "Quorvale/./x",
        "Quorvale/x/", "Quorvale/x.", "Quorvale/file.ini:stream", "Quorvale\\Content\\Paks\\x.pak",
        "Quorvale/.vi_mod_backup/Quorvale/Config/DataManager.ini", "quorvale/.VI_MOD_INSTALLED.json",
        kReplaced,  // named a second time
        "quorvale/config/datamanager.ini",  // names the ini the installer writes itself
    };
    for (const auto& rel : hostile) {
        SCOPED_TRACE(rel);
        Fixture f;
        ASSERT_TRUE(install_native_mod(f.game, f.build, kVersion).ok());  // a receipt the refusal must not remove
        // The bad path comes after the valid entries, so checking each path just before its copy
        // would already have changed the game when it reached this one.
        f.write_manifest(f.manifest_with_paths({rel}));
        const auto game_before = snapshot(f.game);
        const auto outside_before = snapshot(f.outside);
        auto r = install_native_mod(f.game, f.build, kVersion);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(error_of(r).rfind("Đường dẫn không an toàn trong " + shown(f.build / "mod_manifest.json"), 0),
                  0u)
            << error_of(r);
        // This snapshot includes the first install with its receipt. Equality therefore shows that
        // the old mod is not removed until the new manifest has passed.
        EXPECT_EQ(snapshot(f.game), game_before);
        EXPECT_EQ(snapshot(f.outside), outside_before);
    }
}

// Folding only ASCII letters would let these pairs through: Ä is C3 84 in UTF-8 and ä is C3 A4,
// different bytes for what a file system that ignores case takes as one file. The second entry
// would then overwrite the first. The last pair mixes ASCII and other letters.
TEST(InstallerTest, PathsThatDifferOnlyInCaseBeyondAsciiAreNamedTwice) {
    const std::vector<std::pair<std::string, std::string>> pairs = {
        {"Quorvale/Ä.txt", "Quorvale/ä.txt"},
        {"Quorvale/ΣΟΦΙΑ.txt", "Quorvale/σοφια.txt"},
        {"Quorvale/Content/Paks/Đ.pak", "quorvale/content/paks/đ.pak"},
    };
    for (const auto& [a, b] : pairs) {
        SCOPED_TRACE(a);
        Fixture f;
        f.write_manifest(f.manifest_with_paths({a, b}));
        const auto before = snapshot(f.game);
        std::string err = error_of(install_native_mod(f.game, f.build, kVersion));
        EXPECT_NE(err.find("named twice"), std::string::npos) << err;
        EXPECT_EQ(snapshot(f.game), before);
    }
}

TEST(InstallerTest, ErrorsNameTheFileAndTheStep) {
    {
        Fixture f;
        write_text(f.build / "mod_manifest.json", "{");
        std::string err = error_of(install_native_mod(f.game, f.build, kVersion));
        EXPECT_EQ(err.rfind("read " + shown(f.build / "mod_manifest.json") + ": ", 0), 0u) << err;
    }
    {
        Fixture f;  // a file where the patch folder must go
        write_text(f.game / "Quorvale/Content/TableData/Binary/Patch", "in the way");
        std::string err = error_of(install_native_mod(f.game, f.build, kVersion));
        const fs::path folder = game_path(f.game, "Quorvale/Content/TableData/Binary/Patch/9.99.99.99");
        EXPECT_EQ(err.rfind("create folder " + path_text(folder), 0), 0u) << err;
    }
    {
        Fixture f;
        ASSERT_TRUE(install_native_mod(f.game, f.build, kVersion).ok());
        // The uninstall has to create Config anew to put the game's ini back, and a file of that
        // name stands in the way, so the error must name the folder and the step.
        fs::remove_all(f.game / "Quorvale/Config");
        write_text(f.game / "Quorvale/Config", "blocker");
        std::string err = error_of(uninstall_native_mod(f.game));
        EXPECT_EQ(err.rfind("create folder " + path_text(game_path(f.game, "Quorvale/Config")), 0), 0u) << err;
    }
}

// The receipt tells the uninstall what to delete and which backup goes where, so both of its path
// fields are held to the rules for manifest paths. In each pair the second text is the backup
// path, and an empty one stands for a record without a backup.
TEST(InstallerTest, HostileReceiptPathsAreRefusedByUninstallAndVerification) {
    const std::vector<std::pair<std::string, std::string>> hostile = {
        {"../outside/victim.txt", ""},
        {"/tmp/qv-absolute.txt", ""},
        {"C:/x", ""},
        {"C:x", ""},
        {"Quorvale\\Config\\DataManager.ini", ""},
        {"Quorvale/.vi_mod_backup/Quorvale/Config/DataManager.ini", ""},
        {kReplaced, "../../outside/victim.txt"},
        {kReplaced, "C:x"},
    };
    for (const auto& [rel, backup] : hostile) {
        SCOPED_TRACE(rel + " / " + backup);
        Fixture f;
        ASSERT_TRUE(install_native_mod(f.game, f.build, kVersion).ok());
        InstallReceipt receipt = *read_install_receipt(read_text(f.receipt()));
        InstalledFileRecord bad{rel, 1, sha256_hex("x"), std::nullopt};
        if (!backup.empty()) bad.backup_rel_path = backup;
        // Added after the valid records, so a check made record by record during the removal would
        // come too late to keep the game folder unchanged.
        receipt.installed_files.push_back(bad);
        write_text(f.receipt(), *write_install_receipt(receipt) + "\n");
        const auto game_before = snapshot(f.game);
        const auto outside_before = snapshot(f.outside);
        // The list is evaluated from left to right, so the three operations run one after another
        // on the same folder, and the snapshots below cover them all. The install is among them
        // because it must read the old receipt before it can replace the old mod.
        for (std::string err : {error_of(uninstall_native_mod(f.game)), error_of(verify_installed_mod(f.game)),
                                error_of(install_native_mod(f.game, f.build, kVersion))}) {
            EXPECT_EQ(err.rfind("Đường dẫn không an toàn trong " + shown(f.receipt()), 0), 0u) << err;
        }
        EXPECT_EQ(snapshot(f.game), game_before);
        EXPECT_EQ(snapshot(f.outside), outside_before);
    }
}

TEST(InstallerTest, UninstallEdgeCases) {
    Fixture f;
    ASSERT_TRUE(install_native_mod(f.game, f.build, kVersion).ok());
    fs::remove(f.game / kReplaced);                           // target already gone: its backup still comes back
    fs::remove(f.backup("Quorvale/Config/DataManager.ini"));  // backup missing: the target just goes
    write_text(f.backup("stray.txt"), "not ours");
    auto summary = uninstall_native_mod(f.game);
    ASSERT_TRUE(summary.ok()) << error_of(summary);
    // Of the four records the client table was already gone, which leaves the pak, the patch table
    // and the ini as removed. Of the two backups the ini's was deleted above, so only the client
    // table is restored.
    EXPECT_EQ(summary->removed_files, 3u);
    EXPECT_EQ(summary->restored_backups, 1u);
    EXPECT_EQ(read_text(f.game / kReplaced), "game table");
    // With its backup gone there is nothing to put back, and the mod's ini must not stay behind.
    EXPECT_FALSE(fs::exists(f.game / "Quorvale/Config/DataManager.ini"));
    // The backup folder keeps what it did not restore; TableData still holds game files.
    EXPECT_EQ(read_text(f.backup("stray.txt")), "not ours");
    EXPECT_TRUE(fs::exists(f.game / "Quorvale/Content/TableData/Binary/Client/c_other_en.data"));
    EXPECT_FALSE(fs::exists(f.game / "Quorvale/Content/TableData/Binary/Patch"));
    EXPECT_TRUE(fs::is_directory(f.game / "Quorvale/Content/Paks"));

    // The first uninstall took the receipt away, so a second one fails with a message of its own,
    // and verification with another.
    EXPECT_EQ(error_of(uninstall_native_mod(f.game)),
              "Chưa có biên nhận cài đặt Việt hóa tại " + shown(f.receipt()));
    EXPECT_EQ(error_of(verify_installed_mod(f.game)), "Mod chưa được cài đặt trong " + shown(f.game));
}

TEST(InstallerTest, UninstallStoppedPartWayKeepsTheRestForTheNextRunAndInstallStops) {
    Fixture f;
    ASSERT_TRUE(install_native_mod(f.game, f.build, kVersion).ok());
    // The ini's folder replaced by a file: putting the game's ini back fails after the others.
    fs::remove_all(f.game / "Quorvale/Config");
    write_text(f.game / "Quorvale/Config", "blocker");
    ASSERT_FALSE(uninstall_native_mod(f.game).ok());
    // The client table comes before the ini in the receipt and is already back when the ini fails.
    EXPECT_EQ(read_text(f.game / kReplaced), "game table");
    // The receipt stays as it was; the journal beside it knows what is still to do.
    EXPECT_TRUE(read_install_receipt(read_text(f.receipt())).ok());
    EXPECT_TRUE(fs::is_regular_file(f.game / "Quorvale/.vi_mod_journal.json"));

    // An install over it stops at the failed removal and copies nothing.
    const auto before = snapshot(f.game);
    EXPECT_FALSE(install_native_mod(f.game, f.build, kVersion).ok());
    EXPECT_EQ(snapshot(f.game), before);

    // Clears the obstacle so that the next uninstall can finish what the first one began.
    fs::remove(f.game / "Quorvale/Config");
    ASSERT_TRUE(uninstall_native_mod(f.game).ok());
    // A run that followed the receipt from its start would still see this path listed as a mod
    // file and delete the game's table just restored. The journal is what prevents it.
    EXPECT_EQ(read_text(f.game / kReplaced), "game table");  // not deleted by the second run
    EXPECT_EQ(read_text(f.game / "Quorvale/Config/DataManager.ini"), kGameIni);
}

// Without a readable receipt the list of installed files is lost. What had a backup can still be
// restored, but the patch table had none and can be found only through the last build, which is
// why the two rounds end differently.
TEST(InstallerTest, AReceiptThatCannotBeReadStillLetsTheModGo) {
    for (bool build_still_there : {true, false}) {
        SCOPED_TRACE(build_still_there ? "the last build is still there" : "no build left");
        Fixture f;
        test::TempDir local;
        // Set in both rounds, so that "no build left" holds even on a machine where the tool has a
        // build of its own.
        test::ScopedEnv env("LOCALAPPDATA", shown(local.path()));
        const auto before = snapshot(f.game);
        ASSERT_TRUE(install_native_mod(f.game, f.build, kVersion).ok());
        if (build_still_there) {
            fs::create_directories(local / "QuorvaleViTools");
            fs::copy(f.build, local / "QuorvaleViTools/mod_build", fs::copy_options::recursive);
        }
        write_text(f.receipt(), "[1,");
        auto summary = uninstall_native_mod(f.game);
        ASSERT_TRUE(summary.ok()) << error_of(summary);
        EXPECT_EQ(summary->note.rfind("Biên nhận cài đặt không đọc được (", 0), 0u) << summary->note;
        EXPECT_NE(summary->note.find(shown(f.game / "Quorvale/.vi_mod_installed.json.bad")), std::string::npos);
        EXPECT_EQ(summary->restored_backups, 2u);
        EXPECT_EQ(read_text(f.game / "Quorvale/.vi_mod_installed.json.bad"), "[1,");
        // The unreadable receipt is kept aside on purpose, as the note tells the user; it is
        // removed here because the first snapshot does not contain it.
        fs::remove(f.game / "Quorvale/.vi_mod_installed.json.bad");
        auto after = snapshot(f.game);
        if (build_still_there) {
            EXPECT_EQ(after, before);  // the patch table, known from the build, went too
        } else {
            // Without the build nothing names the patch table, so it stays, and with it the two
            // folders that hold it. Once these three entries are taken out, the tree must match;
            // the pak must be gone in this round too.
            after.erase(kPatch);
            after.erase("Quorvale/Content/TableData/Binary/Patch/9.99.99.99/");
            after.erase("Quorvale/Content/TableData/Binary/Patch/");
            EXPECT_EQ(after, before);
        }
        EXPECT_FALSE(read_install_status(f.game).installed);
    }
    // An install over such a receipt takes the same way out and goes on.
    Fixture f;
    const auto before = snapshot(f.game);
    ASSERT_TRUE(install_native_mod(f.game, f.build, kVersion).ok());
    // This parses as JSON but lacks the required fields, so it is a second kind of unreadable
    // receipt beside the broken text above.
    write_text(f.receipt(), "{}");
    ASSERT_TRUE(install_native_mod(f.game, f.build, kVersion).ok());
    EXPECT_EQ(read_text(f.backup(kReplaced)), "game table");
    ASSERT_TRUE(uninstall_native_mod(f.game).ok());
    fs::remove(f.game / "Quorvale/.vi_mod_installed.json.bad");
    EXPECT_EQ(snapshot(f.game), before);
}

#ifndef _WIN32
TEST(InstallerTest, AHardLinkedGameFileKeepsItsOtherNameUntouched) {
    Fixture f;
    fs::remove(f.game / kReplaced);
    // Both names now share one file. Writing into it in place would change the outside name as
    // well, so the installer has to put a new file at the game's name, and so must the uninstall
    // when it restores.
    fs::create_hard_link(f.outside / "victim.txt", f.game / kReplaced);
    const auto game_before = snapshot(f.game);
    const auto outside_before = snapshot(f.outside);
    auto r = install_native_mod(f.game, f.build, kVersion);
    ASSERT_TRUE(r.ok()) << error_of(r);
    EXPECT_EQ(read_text(f.game / kReplaced), "mod client table");
    EXPECT_EQ(snapshot(f.outside), outside_before);
    ASSERT_TRUE(uninstall_native_mod(f.game).ok());
    EXPECT_EQ(snapshot(f.outside), outside_before);
    EXPECT_EQ(snapshot(f.game), game_before);
}

TEST(InstallerTest, LinksLeadingOutOrAtTheTargetAreRefusedBeforeAnythingChanges) {
    // Each case turns one path of the game folder into a link before the install. The error must
    // name the link itself: for the TableData case that is the folder, not the table below it.
    struct Case {
        std::string name;
        std::string link_rel;   // made a link in the game folder
        std::string points_to;  // "outside/..." or "game/..."
        std::string named;      // the path the error names, relative to the game folder
    };
    const std::vector<Case> cases = {
        {"file link leading out", kReplaced, "outside/victim.txt", kReplaced},
        {"file link staying inside", kReplaced, "game/Quorvale/Content/TableData/Binary/Client/c_other_en.data",
         kReplaced},
        {"folder link on the way", "Quorvale/Content/TableData", "outside/tabledata", "Quorvale/Content/TableData"},
        {"backup folder link", "Quorvale/.vi_mod_backup", "outside/backup", "Quorvale/.vi_mod_backup"},
        {"dangling folder link", "Quorvale/Content/TableData/Binary/Patch", "outside/none",
         "Quorvale/Content/TableData/Binary/Patch"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        fs::create_directories(f.outside / "tabledata/Binary/Client");
        fs::create_directories(f.outside / "backup");
        // Makes room for the link. Where nothing is there yet, as with the backup folder,
        // remove_all does nothing and reports no error.
        fs::remove_all(f.game / c.link_rel);
        // Used for links to files too: on POSIX systems it does the same as create_symlink, and
        // this part is not built on Windows.
        fs::create_directory_symlink(f.tmp / c.points_to, f.game / c.link_rel);
        const auto game_before = snapshot(f.game);
        const auto outside_before = snapshot(f.outside);
        std::string err = error_of(install_native_mod(f.game, f.build, kVersion));
        EXPECT_NE(err.find(shown(f.game / c.named)), std::string::npos) << err;
        EXPECT_EQ(snapshot(f.game), game_before);
        EXPECT_EQ(snapshot(f.outside), outside_before);
    }
}

// A folder link is judged by where it leads: this one ends inside the game folder and is allowed,
// while the TableData link above leads out and is refused. A link at the place of the file itself
// is refused even if it stays inside.
TEST(InstallerTest, AFolderLinkInsideTheGameFolderIsFollowed) {
    Fixture f;
    fs::create_directories(f.game / "Quorvale/PatchStore");
    fs::create_directory_symlink(f.game / "Quorvale/PatchStore", f.game / "Quorvale/Content/TableData/Binary/Patch");
    const auto outside_before = snapshot(f.outside);
    ASSERT_TRUE(install_native_mod(f.game, f.build, kVersion).ok());
    EXPECT_EQ(read_text(f.game / "Quorvale/PatchStore/9.99.99.99/c_login_en.data"), "mod patch table");
    ASSERT_TRUE(uninstall_native_mod(f.game).ok());
    EXPECT_EQ(snapshot(f.outside), outside_before);
}

// The link appears after the install, so the checks made then do not help; the uninstall has to
// look again.
TEST(InstallerTest, UninstallRefusesATargetTurnedIntoALink) {
    Fixture f;
    ASSERT_TRUE(install_native_mod(f.game, f.build, kVersion).ok());
    fs::remove(f.game / kReplaced);
    fs::create_symlink(f.outside / "victim.txt", f.game / kReplaced);
    const auto game_before = snapshot(f.game);
    const auto outside_before = snapshot(f.outside);
    std::string err = error_of(uninstall_native_mod(f.game));
    EXPECT_NE(err.find(shown(f.game / kReplaced)), std::string::npos) << err;
    // The pak comes before the client table in the receipt and must still be there, so the targets
    // are checked before the first deletion.
    EXPECT_EQ(snapshot(f.game), game_before);
    EXPECT_EQ(snapshot(f.outside), outside_before);
}
#endif

// An answer of true allows a folder tree to be removed, so doubtful cases must give false: a
// folder that cannot be listed, and one holding a link, even if the link leads to an empty folder.
TEST(InstallerTest, DirTreeHasNoFilesOnlyForTreesOfFolders) {
    test::TempDir t;
    fs::create_directories(t / "empty/a/b");
    EXPECT_TRUE(dir_tree_has_no_files(t / "empty"));
    write_text(t / "full/a/b/file", "x");
    EXPECT_FALSE(dir_tree_has_no_files(t / "full"));
    EXPECT_FALSE(dir_tree_has_no_files(t / "missing"));  // cannot be listed
    fs::create_directories(t / "linked/a");
    // Skips only the link case; the expectations above have already run by now.
    if (!test::can_make_links()) GTEST_SKIP() << "this system makes no symbolic links";
    fs::create_directory_symlink(t / "empty", t / "linked/a/link");
    EXPECT_FALSE(dir_tree_has_no_files(t / "linked"));
}

TEST(InstallerTest, VerificationNamesAChangedAndAMissingFile) {
    Fixture f;
    ASSERT_TRUE(install_native_mod(f.game, f.build, kVersion).ok());
    write_text(f.game / kReplaced, "changed");
    // The digest found comes first, then the one the receipt expects.
    EXPECT_EQ(error_of(verify_installed_mod(f.game)), "SHA-256 không khớp cho " + kReplaced + ": " +
                                                          sha256_hex("changed") + " != " +
                                                          sha256_hex("mod client table"));
    // The client table is still changed, yet the error names the pak: verification goes through
    // the receipt in order and stops at the first fault.
    fs::remove(f.game / kPak);
    EXPECT_EQ(error_of(verify_installed_mod(f.game)), "Thiếu tệp đã cài: " + path_text(game_path(f.game, kPak)));
}

TEST(InstallerTest, ReceiptReadingDefaultsAndRequiredKeys) {
    // Has neither translation_version nor backup_rel_path, which are optional, and carries a
    // schema version other than the installer's 1, which is read and kept as it is.
    const std::string base =
        R"({"schema_version": 7, "mod_name": "m", "game_version": "g", "patch_version": "p", "target_lang": "en",
            "total_strings": 1, "installed_at_utc": "unix:5",
            "installed_files": [{"rel_path": "a", "size_bytes": 1, "sha256": "s"}]})";
    auto r = read_install_receipt(base);
    ASSERT_TRUE(r.ok()) << error_of(r);
    EXPECT_EQ(r->translation_version, "");
    EXPECT_FALSE(r->installed_files[0].backup_rel_path);
    EXPECT_EQ(r->schema_version, 7u);
    // Cuts the text before the comma that leads to installed_files and closes the object again.
    // The search text repeats the line break and the 12 spaces of the literal above, so both must
    // be changed together; if it were not found, substr would keep the whole text.
    std::string without_files = base.substr(0, base.find(",\n            \"installed_files\"")) + "}";
    EXPECT_EQ(error_of(read_install_receipt(without_files)), "missing field `installed_files`");
    std::string twice = base;
    // Position 1 is just after the opening brace, so mod_name now occurs twice, the added one
    // first.
    twice.insert(1, R"("mod_name": "x", )");
    EXPECT_EQ(error_of(read_install_receipt(twice)), "duplicate field `mod_name`");
    EXPECT_EQ(unix_timestamp_text().rfind("unix:", 0), 0u);
}

TEST(InstallerTest, StatusOfAnInvalidFolderStillSeesItsReceipt) {
    Fixture f;
    // Unset, so that no settings cache of the machine can supply a language value.
    test::ScopedEnv env("LOCALAPPDATA", std::nullopt);
    ASSERT_TRUE(install_native_mod(f.game, f.build, kVersion).ok());
    fs::remove(f.game / kClient);
    InstallStatus s = read_install_status(f.game);
    EXPECT_FALSE(s.game_dir_ok);
    // The receipt is looked at even though the client is gone, so a damaged game can still be seen
    // to hold the mod.
    EXPECT_TRUE(s.installed);
    EXPECT_FALSE(s.game_exe_found);
    EXPECT_FALSE(s.game_lang_value);
    write_text(f.receipt(), "{");
    EXPECT_FALSE(read_install_status(f.game).installed);
}

// Puts the given entry where the reader should find it, among others it must step over: another
// system, a number in place of a version, a parameter of another name holding 99, and a null
// value. The text ends with the bracket of the outer array, which the test below relies on to add
// elements.
std::string cache_with(const std::string& settings) {
    return R"([{"system": "Other"}, {"system": "GameSetting", "versions": [7, {"params": [
        {"param": "Other", "paramValue": [{"setting_list": {"140000": {"value": 99}}}]},
        {"param": "LocalCommonSetting", "paramValue": [null, )" +
           settings + "]}]}]}]";
}

TEST(InstallerTest, GameTextLanguageFromTheSettingsCache) {
    struct Case {
        std::string cache;
        std::optional<std::int64_t> value;
        std::optional<std::string> code;
    };
    const std::string second_game_setting =
        R"(, {"system": "GameSetting", "versions": [{"params": [{"param": "LocalCommonSetting",
            "paramValue": [{"setting_list": {"140000": {"value": 4}}}]}]}]})";
    std::string no_value_then_second = cache_with(R"({"setting_list": {"140000": {}}})");
    // Inserting before the last character puts the second GameSetting inside the outer array; its
    // text starts with the comma that separates them.
    no_value_then_second.insert(no_value_then_second.size() - 1, second_game_setting);
    std::string first_wins = cache_with(R"({"setting_list": {"140000": {"value": 1}}})");
    first_wins.insert(first_wins.size() - 1, second_game_setting);
    // A whole number without a known code is still reported, with no code (7 and -3). A fraction,
    // a string and 9223372036854775808, one above the largest signed 64-bit value, give no value.
    // An entry without a value lets the search go on to the next GameSetting, but the first value
    // found wins.
    const Case cases[] = {
        {cache_with(R"({"setting_list": {"140000": {"value": 3}}})"), 3, "en"},
        {cache_with(R"({"setting_list": {"140000": {"value": 2}}})"), 2, "zhtw"},
        {cache_with(R"({"setting_list": {"140000": {"value": 7}}})"), 7, std::nullopt},
        {cache_with(R"({"setting_list": {"140000": {"value": -3}}})"), -3, std::nullopt},
        {cache_with(R"({"setting_list": {"140000": {"value": 3.5}}})"), std::nullopt, std::nullopt},
        {cache_with(R"({"setting_list": {"140000": {"value": 9223372036854775808}}})"), std::nullopt, std::nullopt},
        {cache_with(R"({"setting_list": {"140000": {"value": "3"}}})"), std::nullopt, std::nullopt},
        {no_value_then_second, 4, "ja"},
        {first_wins, 1, "zh"},
        {R"({"system": "GameSetting"})", std::nullopt, std::nullopt},
        {"not json", std::nullopt, std::nullopt},
    };
    Fixture f;
    test::TempDir local;
    test::ScopedEnv env("LOCALAPPDATA", shown(local.path()));
    const fs::path cache = local / "Quorvale/Saved/LocalCache/Common.json";
    EXPECT_FALSE(read_install_status(f.game).game_lang_value);  // no cache file
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cache);
        write_text(cache, c.cache);
        // The file is rewritten in each round, so this also requires that the status reads it
        // afresh instead of remembering an earlier answer.
        InstallStatus s = read_install_status(f.game);
        EXPECT_EQ(s.game_lang_value, c.value);
        EXPECT_EQ(s.game_lang, c.code);
    }
}

// A stub game: waits (briefly) until the test has seen the launch return, then writes its working
// folder and its own name, which is returned. On Windows the test helper program is the stub, and
// its name is the file's.
std::string write_stub(const fs::path& exe, const std::string& name) {
#ifdef _WIN32
    std::error_code ec;
    // copy_file fails if the target exists, and Fixture has already written a client file at this
    // place. Errors are ignored since there may be nothing to remove.
    fs::remove(exe, ec);
    fs::copy_file(QV_WIN_CHILD_PATH, exe);
    (void)name;
    return shown(exe.stem());
#else
    // Waits at most 100 times 0.05 s, 5 seconds. The relative paths lead from Win64 up to the
    // Quorvale folder, so they work only if the launch set the working folder. The output is
    // written to a .part file and renamed, so the test cannot read half of it.
    write_text(exe, "#!/bin/sh\ni=0\nwhile [ ! -f ../../go ] && [ $i -lt 100 ]; do sleep 0.05; i=$((i+1)); done\n"
                    "pwd > ../../cwd.txt.part\necho " +
                        name + " >> ../../cwd.txt.part\nmv ../../cwd.txt.part ../../cwd.txt\n");
    fs::permissions(exe, fs::perms::owner_all, fs::perm_options::add);
    return name;
#endif
}

std::string wait_for_file(const fs::path& p) {
    // Looks up to 200 times, 25 ms apart, about 5 seconds in all; if the file does not appear, the
    // empty result makes the comparison in the caller fail.
    for (int i = 0; i < 200 && !fs::exists(p); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    return fs::exists(p) ? read_text(p) : "";
}

TEST(InstallerTest, LaunchStartsTheGameInItsFolderWithoutWaiting) {
    Fixture f;
    const fs::path win64 = f.game / "Quorvale/Binaries/Win64";
    const std::string client = write_stub(f.game / kClient, "client");
    fs::create_directories(win64 / "gray_finch.exe");  // a folder: the client is started
    auto r = launch_game(f.game);
    ASSERT_TRUE(r.ok()) << error_of(r);
    EXPECT_EQ(*r, shown(f.game / kClient));
    write_text(f.game / "Quorvale/go", "");  // the stub is still waiting: the launch did not wait for it
    EXPECT_EQ(wait_for_file(f.game / "Quorvale/cwd.txt"), fs::canonical(win64).string() + "\n" + client + "\n");

    // Both files must go before the second launch: a left-over go file would let the stub run on
    // at once, and the old cwd.txt would be taken for its output.
    fs::remove(f.game / "Quorvale/go");
    fs::remove(f.game / "Quorvale/cwd.txt");
    fs::remove(win64 / "gray_finch.exe");
    const std::string gray_finch = write_stub(win64 / "gray_finch.exe", "gray_finch");
    r = launch_game(f.game);
    ASSERT_TRUE(r.ok()) << error_of(r);
    // With a regular file of this name beside it, the client is passed over; the folder of the
    // same name in the first half was not enough for that.
    EXPECT_EQ(*r, shown(win64 / "gray_finch.exe"));
    write_text(f.game / "Quorvale/go", "");
    EXPECT_EQ(wait_for_file(f.game / "Quorvale/cwd.txt"), fs::canonical(win64).string() + "\n" + gray_finch + "\n");

    write_text(win64 / "gray_finch.exe", "not a program");
    // Takes back the right to execute that write_stub gave the file at this path, so that the
    // start itself fails on POSIX systems and the error has to come from the launch.
    fs::permissions(win64 / "gray_finch.exe", fs::perms::owner_exec, fs::perm_options::remove);
    auto bad = launch_game(f.game);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(error_of(bad).rfind("launch " + shown(win64 / "gray_finch.exe") + ": ", 0), 0u) << error_of(bad);
    EXPECT_FALSE(launch_game(f.tmp / "none").ok());
}

}  // namespace
}  // namespace qv::installer
