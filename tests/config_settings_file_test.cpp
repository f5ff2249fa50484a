/*
 * Exercises the settings file on disk: where it is looked for, how it is loaded, migrated and
 * saved, and what survives when something goes wrong. The fixture points the working folder and
 * the per-user folders into a temporary folder, so the plain calls without a path act there. Most
 * tests write a file, load or save, and then compare the record, the raw text and the time stamp,
 * since a load may itself save after a migration. Later tests add competing threads, a child
 * process killed during its saves, and a service key that cannot be protected.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <filesystem>
#include <thread>

#include "config/settings_file.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "support/test_support.h"
#include "util/file.h"

namespace qv::config {
namespace {
namespace fs = std::filesystem;
using test::read_text;
using test::write_text;

// Runs the working folder, LOCALAPPDATA and the per-user key inside one temporary folder.
class SettingsFileTest : public ::testing::Test {
protected:
    // The working folder is shared by the entire process, so the old one is remembered and put
    // back. The destructor body runs before the members are destroyed, so the process has left the
    // temporary folder by the time that folder's object goes.
    SettingsFileTest() : old_cwd_(fs::current_path()) { fs::current_path(tmp.path()); }
    ~SettingsFileTest() override { fs::current_path(old_cwd_); }

    // Must stay above the two environment members, whose initial values use its path.
    test::TempDir tmp;
    test::ScopedEnv local_app_data{"LOCALAPPDATA", (tmp.path() / "lad").string()};
    // The key that protects the service key lives below this folder on systems other than Windows.
    // Pointing it elsewhere makes a test look like another user.
    test::ScopedEnv xdg_config{"XDG_CONFIG_HOME", (tmp.path() / "xdg").string()};
    fs::path dir() const { return tmp.path() / "lad" / "QuorvaleViTools"; }
    fs::path file() const { return dir() / "config.json"; }

    // Marks the file as old, so that a later save shows in its time stamp.
    void age_file() { fs::last_write_time(file(), fs::file_time_type::clock::now() - std::chrono::hours(24)); }
    // A file aged by 24 hours and a limit of one hour leave a wide margin, so coarse file time
    // stamps cannot change the answer.
    bool saved_since_aged() const {
        return fs::last_write_time(file()) > fs::file_time_type::clock::now() - std::chrono::hours(1);
    }

private:
    fs::path old_cwd_;
};

TEST_F(SettingsFileTest, SettingsFolderIsPortableBesideTheExecutableElsePerUser) {
    fs::path exe = tmp / "app";
    fs::create_directories(exe);
    const fs::path base = tmp / "base";
    // The three arguments are the program's folder, the LOCALAPPDATA value and the fallback base.
    // An empty value still counts as set and gives a relative path; only an absent one leads to
    // the base.
    EXPECT_EQ(locate_settings_dir_in(exe, "L", base), fs::path("L") / "QuorvaleViTools");
    EXPECT_EQ(locate_settings_dir_in(exe, "", base), fs::path("QuorvaleViTools"));  // relative to the working folder
    EXPECT_EQ(locate_settings_dir_in(exe, std::nullopt, base), base / "QuorvaleViTools");
    EXPECT_EQ(locate_settings_dir_in(std::nullopt, std::nullopt, base), base / "QuorvaleViTools");

    // A plain config.json beside the program does not make the installation portable. Only the
    // special name does, and only as a regular file, which is why a folder of that name is tried
    // before the file.
    write_text(exe / "config.json", "{}");
    EXPECT_EQ(locate_settings_dir_in(exe, "L", base), fs::path("L") / "QuorvaleViTools");
    fs::create_directory(exe / "quorvale_vi_config.json");
    EXPECT_EQ(locate_settings_dir_in(exe, "L", base), fs::path("L") / "QuorvaleViTools");
    fs::remove(exe / "quorvale_vi_config.json");
    write_text(exe / "quorvale_vi_config.json", "{}");
    EXPECT_EQ(locate_settings_dir_in(exe, "L", base), exe);
    EXPECT_EQ(locate_settings_file_in(exe), exe / "quorvale_vi_config.json");

    // The plain forms read LOCALAPPDATA; the sub-folders hang below and nothing is created.
    EXPECT_EQ(locate_settings_dir(), dir());
    EXPECT_EQ(locate_settings_file(), file());
    EXPECT_EQ(locate_user_data_dir(), dir() / "data");
    EXPECT_EQ(locate_backup_dir(), dir() / "backup");
    EXPECT_EQ(locate_mod_build_dir(), dir() / "mod_build");
    // Looking up a path must have no side effect, so the folder is still absent after all these
    // calls.
    EXPECT_FALSE(fs::exists(dir()));
#ifdef _WIN32
    // The C runtime keeps no empty variable (setting "" removes it); unset, the system's own
    // per-user folder serves.
    {
        test::ScopedEnv unset{"LOCALAPPDATA", std::nullopt};
        EXPECT_EQ(locate_settings_dir(), platform::local_app_data_dir() / "QuorvaleViTools");
        EXPECT_TRUE(locate_settings_dir().is_absolute());
    }
#else
    {
        // An empty variable is not treated as missing here, so the path is relative to the working
        // folder and does not fall back to XDG_DATA_HOME.
        test::ScopedEnv empty{"LOCALAPPDATA", ""};
        EXPECT_EQ(locate_settings_dir(), fs::path("QuorvaleViTools"));
    }
    {
        test::ScopedEnv unset{"LOCALAPPDATA", std::nullopt};
        test::ScopedEnv xdg_data{"XDG_DATA_HOME", (tmp / "xdg-data").string()};
        EXPECT_EQ(locate_settings_dir(), tmp / "xdg-data" / "QuorvaleViTools");
    }
#endif
}

// Inside the settings folder the portable name wins over config.json, for loading and for saving
// alike. If the two used different files, a saved change would vanish at the next start.
TEST_F(SettingsFileTest, SettingsFilePrefersThePortableNameWhenItIsAFile) {
    fs::create_directories(dir());
    EXPECT_EQ(locate_settings_file_in(dir()), file());
    fs::create_directory(dir() / "quorvale_vi_config.json");
    EXPECT_EQ(locate_settings_file_in(dir()), file());
    fs::remove(dir() / "quorvale_vi_config.json");

    AppConfig a = default_app_config();
    a.target_lang = "ja";
    write_text(file(), write_app_config(a));
    // The two files hold different languages, so each result shows which one was used: "ko" is
    // loaded from the portable file.
    write_text(dir() / "quorvale_vi_config.json", R"({"target_lang": "ko"})");
    EXPECT_EQ(load_config().target_lang, "ko");
    AppConfig b = load_config();
    b.target_lang = "zh";
    ASSERT_TRUE(save_config(b).ok());
    EXPECT_EQ(read_app_config(read_text(dir() / "quorvale_vi_config.json")).value().target_lang, "zh");
    // The save went to the portable file and left the losing file with its old value.
    EXPECT_EQ(read_app_config(read_text(file())).value().target_lang, "ja");
}

// A first start that only reads must leave no trace. The second folder checked is the one that a
// relative path would create in the working folder.
TEST_F(SettingsFileTest, NoFileGivesDefaultsAndCreatesNothing) {
    AppConfig c = load_config();
    EXPECT_EQ(c, default_app_config());
    EXPECT_EQ(c.game_dir, guess_game_dir());
    EXPECT_FALSE(fs::exists(tmp / "lad"));
    EXPECT_FALSE(fs::exists(tmp / "QuorvaleViTools"));
}

// A file is used completely or not at all. Most of these texts set setup_done to true before or
// beside the fault, so a reader that kept what it had understood so far would differ from the
// defaults.
TEST_F(SettingsFileTest, UnusableFilesFallBackToDefaultsAndAreLeftUntouched) {
    const std::string cases[] = {
        "\xEF\xBB\xBF{}",
        R"({"setup_done": true,})",
        R"({"setup_done": true} {})",
        R"({"setup_done": true, "active_mode": "mod"})",
        "{\"game_dir\": \"\xFF\xFE\", \"setup_done\": true}",
        "",
    };
    for (const std::string& text : cases) {
        write_text(file(), text);
        // The old time stamp shows a rewrite even if the text written were identical. The file has
        // to stay as it is, because the user may still want to repair it.
        age_file();
        EXPECT_EQ(load_config(), default_app_config()) << text;
        EXPECT_EQ(read_text(file()), text);
        EXPECT_FALSE(saved_since_aged());
    }
    // A folder in place of the file cannot be read either and gives the defaults in the same way.
    fs::remove(file());
    fs::create_directory(file());
    EXPECT_EQ(load_config(), default_app_config());
}

// A load that has to change something writes the result back at once. The present file has several
// reasons for it, and the values that the user chose must come through unchanged.
TEST_F(SettingsFileTest, OlderFileIsMigratedAndSavedOnce) {
    // Unknown keys, missing keys, the old download address inside a longer text, an old version.
    write_text(file(), R"({
      "active_mode": "overlay_ocr",
      "game_dir": "D:\\Games\\Quorvale",
      "window_width": 1280,
      "overlay": {"scan_interval_ms": 700, "legacy_hotkey": "F7", "fallback_api_key": "sk-plain-old"},
      "update": {"manifest_url": "https://quorvale-vi.example.net/downloads/vi-tools/manifest.json?x=1",
                 "translation_version": "0.10.80.0-vi.1", "last_checked_utc": "unix:5"},
      "setup_done": true
    })");
    age_file();
    AppConfig c = load_config();
    EXPECT_EQ(c.active_mode, ActiveMode::overlay_ocr);
    EXPECT_EQ(c.game_dir, "D:\\Games\\Quorvale");
    EXPECT_EQ(c.overlay.scan_interval_ms, 700u);
    EXPECT_EQ(c.overlay.ocr_lang, "en-US");
    EXPECT_EQ(c.overlay.fallback_api_key, "sk-plain-old");
    // The old address is followed by "?x=1" in the file. The whole text is replaced by the default
    // address, and nothing of the tail is kept.
    EXPECT_EQ(c.update.manifest_url, kDefaultManifestUrl);
    EXPECT_EQ(c.update.translation_version, kBuiltinTranslationVersion);
    EXPECT_EQ(c.update.last_checked_utc, "unix:5");
    EXPECT_TRUE(c.setup_done);

    ASSERT_TRUE(saved_since_aged());
    std::string text = read_text(file());
    EXPECT_EQ(text.find("window_width"), std::string::npos);
    EXPECT_EQ(text.find("sk-plain-old"), std::string::npos);  // the plain key is gone from the disk
    // The key is stored again in protected form, recognisable by its mark, while the loaded record
    // holds the plain text for use.
    EXPECT_NE(text.find(std::string("\"fallback_api_key\": \"") + kProtectedKeyMark), std::string::npos);
    EXPECT_EQ(text.back(), '\n');
    // The saved file is exactly what write_app_config gives for its own contents, plus one line
    // end that the save adds.
    EXPECT_EQ(text, write_app_config(read_app_config(text).value()) + "\n");

    // The second start finds nothing to migrate and writes nothing.
    age_file();
    // An equal record and an old time stamp together show that the migrated file needs no further
    // change. Otherwise each start would write the file again.
    EXPECT_EQ(load_config(), c);
    EXPECT_FALSE(saved_since_aged());
}

// The built-in version number replaces the stored one only while the built-in translation is in
// use. Once a downloaded map exists, the stored number describes that map and must stay.
TEST_F(SettingsFileTest, TranslationVersionIsRaisedOnlyWithoutADownloadedMap) {
    struct Case {
        std::string stored;
        bool raised;
    };
    // The rule is not a comparison of size: 1.0.0 and the -vi.9 text are replaced too. Outer
    // spaces and a leading v do not count as a difference, so the fifth text is left alone.
    const Case cases[] = {
        {"", true},
        {"0.10.80.0-vi.1", true},
        {"1.0.0", true},
        {"0.10.82.1-vi.9", true},
        {" v0.10.82.1-vi.3 ", false},
        {"0.10.82.1-vi.3", false},
    };
    for (bool downloaded : {false, true}) {
        // The map file stays in the folder once written, so the round without it has to run first.
        if (downloaded) write_text(dir() / "data" / "textmap_vi_full.json", "{}");
        for (const Case& c : cases) {
            AppConfig stored = default_app_config();
            stored.update.translation_version = c.stored;
            write_text(file(), write_app_config(stored));
            age_file();
            bool expect_raise = c.raised && !downloaded;
            AppConfig loaded = load_config();
            // A version that is not raised comes back exactly as stored, with its spaces and its
            // v.
            EXPECT_EQ(loaded.update.translation_version, expect_raise ? kBuiltinTranslationVersion : c.stored)
                << "'" << c.stored << "' downloaded=" << downloaded;
            EXPECT_EQ(saved_since_aged(), expect_raise) << "'" << c.stored << "' downloaded=" << downloaded;
        }
    }
}

// An error has to tell the user which path is in the way, so the last context entry names the step
// and the path. The two halves block different steps: first the making of the folder, then the
// writing of the file.
TEST_F(SettingsFileTest, SaveErrorsNameTheFolderOrFileAndChangeNothing) {
    write_text(tmp / "lad" / "QuorvaleViTools", "a file in the way");
    AppConfig c = default_app_config();
    c.setup_done = true;
    const AppConfig before = c;
    Status st = save_config(c);
    ASSERT_FALSE(st.ok());
    ASSERT_FALSE(st.error().context.empty());
    EXPECT_EQ(st.error().context.back(), "create config dir " + path_text(dir()));
    // Saving stores the key in another form than the caller holds, so the caller's record is
    // checked to be unchanged.
    EXPECT_EQ(c, before);
    EXPECT_EQ(load_config(), default_app_config());

    fs::remove(tmp / "lad" / "QuorvaleViTools");
    // The settings folder itself now exists, so the first step succeeds and the failure comes from
    // the write.
    fs::create_directories(file());  // a folder where the file should be
    st = save_config(c);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().context.back(), "write config " + path_text(file()));
}

// The plain key may exist in memory but not on disk. A key that cannot be read back becomes empty
// without affecting the other settings.
TEST_F(SettingsFileTest, ServiceKeyIsStoredProtectedAndUnreadableElsewhere) {
    AppConfig c = default_app_config();
    c.overlay.fallback_api_key = "sk-test-Đ-42";
    ASSERT_TRUE(save_config(c).ok());
    std::string text = read_text(file());
    EXPECT_EQ(text.find("sk-test"), std::string::npos);
    EXPECT_EQ(load_config().overlay.fallback_api_key, "sk-test-Đ-42");

    c.overlay.fallback_api_key.clear();
    ASSERT_TRUE(save_config(c).ok());
    // An empty key is written as an empty text without the mark, so clearing the field really
    // removes the stored key.
    EXPECT_NE(read_text(file()).find("\"fallback_api_key\": \"\""), std::string::npos);

    // A damaged value and a file taken to another user: the key is empty, the rest loads.
    c.overlay.fallback_api_key = "k";
    c.target_lang = "ko";
    ASSERT_TRUE(save_config(c).ok());
#ifndef _WIN32
    // (On Windows the key is tied to the Windows user, whom a test cannot change.)
    {
        test::TempDir other;
        // A different per-user folder has no matching key, as if the file had been copied to
        // another account. The service key is lost there, but the language still loads.
        test::ScopedEnv other_user{"XDG_CONFIG_HOME", other.path().string()};
        AppConfig elsewhere = load_config();
        EXPECT_EQ(elsewhere.overlay.fallback_api_key, "");
        EXPECT_EQ(elsewhere.target_lang, "ko");
    }
#endif
    AppConfig damaged = default_app_config();
    // The mark says that the value is protected, but what follows cannot be opened. The result is
    // an empty key and not the raw stored text, which would otherwise be taken for a real one.
    damaged.overlay.fallback_api_key = std::string(kProtectedKeyMark) + "AAAA";
    damaged.target_lang = "ja";
    write_text(file(), write_app_config(damaged));
    AppConfig loaded = load_config();
    EXPECT_EQ(loaded.overlay.fallback_api_key, "");
    EXPECT_EQ(loaded.target_lang, "ja");
}

// Loading a broken file gives defaults, and the next save would overwrite whatever the user had in
// it. The save therefore first puts the old text into config.json.bad.
TEST_F(SettingsFileTest, AFileThatDoesNotParseIsKeptBesideItBeforeASave) {
    const std::string broken = R"({"game_dir": "E:\\Mine", "setup_done": true,})";
    write_text(file(), broken);
    AppConfig c = load_config();
    EXPECT_EQ(c, default_app_config());
    c.target_lang = "zhtw";
    ASSERT_TRUE(save_config(c).ok());
    EXPECT_EQ(read_text(dir() / "config.json.bad"), broken);
    EXPECT_EQ(load_config().target_lang, "zhtw");
    // A good file is replaced without a copy.
    fs::remove(dir() / "config.json.bad");
    // The copy from before was removed first, so a new one could only come from this save. The
    // file it replaces parses, so no copy is made.
    ASSERT_TRUE(save_config(c).ok());
    EXPECT_FALSE(fs::exists(dir() / "config.json.bad"));
}

// One level of recursion per bracket would need a million stack frames. With a stack of 1,048,576
// bytes that is about one byte per level, so such a reader would crash instead of returning an
// error.
TEST_F(SettingsFileTest, AMillionNestedArraysLoadAsTheDefaultsAndAreKept) {
    const std::string deep = std::string(1000000, '[') + std::string(1000000, ']');
    write_text(file(), deep);
    AppConfig loaded;
    Status saved;
    // The Windows main thread has a 1 MB stack.
    test::run_with_stack(1 << 20, [&] {
        // The save runs on the small stack as well, because it has to look at the existing file to
        // decide whether to keep a copy.
        loaded = load_config();
        saved = save_config(loaded);
    });
    EXPECT_EQ(loaded, default_app_config());
    ASSERT_TRUE(saved.ok()) << saved.error().to_string();
    EXPECT_EQ(read_text(dir() / "config.json.bad"), deep);
}

// A text with broken encoding would make the file unreadable at the next start, and all settings
// would fall back to defaults. Refusing the save keeps the last good file.
TEST_F(SettingsFileTest, TextThatIsNotUtf8IsNeverWritten) {
    AppConfig good = default_app_config();
    good.setup_done = true;
    ASSERT_TRUE(save_config(good).ok());
    const std::string before = read_text(file());
    AppConfig bad = good;
    // The byte F2 starts a four-byte UTF-8 sequence, but a space follows it, so the path is not
    // valid UTF-8.
    bad.game_dir = "/home/p/Tr\xf2 ch\xe1i";
    Status saved = save_config(bad);
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error().to_string().rfind("write config " + path_text(file()), 0), 0u) << saved.error().to_string();
    EXPECT_EQ(read_text(file()), before);
    EXPECT_EQ(load_config(), good);
}

// A load with migration reads, changes and writes. If a save came between the read and the write,
// the migrated old record would cover it and the language "ja" would be gone.
TEST_F(SettingsFileTest, ASaveDuringALoadWithMigrationIsNotLost) {
    // Each round: a file that needs the migration, loaded on one thread while another saves.
    for (int round = 0; round < 50; ++round) {
        AppConfig old = default_app_config();
        old.update.manifest_url = "https://quorvale-vi.example.net/downloads/vi-tools/manifest.json";
        // The previous round left a current file, so the old address is written again to give the
        // loader something to migrate.
        ASSERT_TRUE(save_config(old).ok());
        AppConfig mine = default_app_config();
        mine.target_lang = "ja";
        std::thread loader([&] { (void)load_config(); });
        std::thread saver([&] { ASSERT_TRUE(save_config(mine).ok()); });
        loader.join();
        saver.join();
        // Either order must end in "ja": a migration that comes first is overwritten by the save,
        // and a loader that comes second finds nothing left to migrate.
        ASSERT_EQ(load_config().target_lang, "ja") << "round " << round;
    }
}

// Two writers and one reader work on the same file. The records differ much in size and content,
// so a mixture of both or a cut text would fail to parse or match neither of them.
TEST_F(SettingsFileTest, ConcurrentSavesNeverMixAndReadersNeverSeeHalfAFile) {
    AppConfig a = default_app_config();
    a.game_dir = std::string(5000, 'a');
    a.overlay.fallback_api_key = "key-a";
    AppConfig b = default_app_config();
    b.game_dir = "b";
    b.custom.disabled_glossary_terms.assign(300, "term-b");
    ASSERT_TRUE(save_config(a).ok());
    std::atomic<bool> done{false};
    std::atomic<int> bad_reads{0};
    std::thread reader([&] {
        while (!done) {
            // A complete file was saved before the reader started, so even a short moment without
            // the file counts as a bad read.
            auto text = read_file(file());
            if (!text.ok() || !read_app_config(*text).ok()) ++bad_reads;
        }
    });
    std::atomic<int> held{0};
    auto saver = [&](const AppConfig& c) {
        for (int i = 0; i < 150; ++i) {
            const Status saved = save_config(c);
            // On Windows a reader that has the file open holds the replace off, and a save
            // never waits for it for long: that save is said to be held and leaves the file be.
            if (!saved.ok() && is_settings_file_held(saved.error())) {
                ++held;
                continue;
            }
            EXPECT_TRUE(saved.ok()) << saved.error().to_string();
        }
    };
    std::thread t1(saver, a), t2(saver, b);
    t1.join();
    t2.join();
    // The flag is set only after both savers have finished, so the reader covers the whole time of
    // writing.
    done = true;
    reader.join();
    EXPECT_EQ(bad_reads, 0);
#ifndef _WIN32
    EXPECT_EQ(held, 0);
#endif
    // The two savers make 2 * 150 = 300 saves. At least one must have gone through, or the final
    // comparison would show only the record from the start.
    EXPECT_LT(held, 300);
    AppConfig last = load_config();
    // The winner is not fixed, but the file must be one complete record, including the presence or
    // absence of the service key.
    EXPECT_TRUE(last == a || last == b);
}

// Child side of the kill test: saves in a loop until it is killed. No fixture: it takes the
// parent's environment and must leave nothing of its own behind when it is killed.
TEST(SettingsFileChild, DISABLED_SaveLoop) {
    // Without this variable the test skips itself, so running the disabled tests by hand does not
    // end in an endless loop.
    const char* target = std::getenv("QV_TEST_SAVE_LOOP_DIR");
    if (!target) GTEST_SKIP() << "runs only as the child of the kill test";
    AppConfig big = default_app_config();
    // 24 << 20 is 25,165,824 characters.
    big.game_dir.assign(24u << 20, 'q');  // a long write, so that kills often land inside it
    big.overlay.fallback_api_key = "sk-child";
    AppConfig small = default_app_config();
    // The marker is written after both records are ready, so the parent's delay counts from the
    // start of the saving and not from the start of the process.
    write_text(fs::path(target) / "child-started", "");
    // Even rounds save the small record, so the first save is a short one and a complete file
    // exists early. Switching between the sizes makes each save a real change.
    for (unsigned i = 0;; ++i) (void)save_config_in(target, i % 2 ? big : small);
}

// The test starts its own program again with a filter for the endless save test, kills it at
// different moments and then reads the file. Whatever the moment, config.json must hold a complete
// record.
TEST_F(SettingsFileTest, KillingAProcessMidSaveLeavesAFileThatParses) {
    auto exe = platform::executable_path();
    ASSERT_TRUE(exe.ok());
    fs::path target = tmp / "killed";
    fs::create_directories(target);
    test::ScopedEnv child_env{"QV_TEST_SAVE_LOOP_DIR", target.string()};
    int cut_mid_write = 0;
    for (int round = 0; round < 10; ++round) {
        // The marker of the previous round has to go, or the wait below would end before the new
        // child is ready.
        fs::remove(target / "child-started");
        platform::SpawnOptions opt;
        opt.program = *exe;
        opt.args = {"--gtest_filter=SettingsFileChild.DISABLED_SaveLoop", "--gtest_also_run_disabled_tests"};
        opt.out = platform::Stdio::null_device();
        auto child = platform::spawn(opt);
        ASSERT_TRUE(child.ok()) << child.error().to_string();
        for (int i = 0; i < 500 && !fs::exists(target / "child-started"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(fs::exists(target / "child-started"));
        // The delay grows from 60 ms to 60 + 23 * 9 = 267 ms, so the kills fall at different
        // points of the save loop.
        std::this_thread::sleep_for(std::chrono::milliseconds(60 + 23 * round));
        ASSERT_TRUE(child->terminate().ok());
        (void)child->wait();
        auto text = read_file(target / "config.json");
        ASSERT_TRUE(text.ok()) << "round " << round;
        auto parsed = read_app_config(*text);
        EXPECT_TRUE(parsed.ok()) << "round " << round << ": " << parsed.error().to_string();
    }
    auto temp_files = [&] {
        std::vector<fs::path> found;
        // Only names with this exact beginning are counted, which leaves out the temporary files
        // of the .bad copy.
        for (const auto& entry : fs::directory_iterator(target))
            if (entry.path().filename().string().starts_with("config.json.tmp-")) found.push_back(entry.path());
        return found;
    };
    // A killed write leaves its temporary file behind, so their number tells how many kills landed
    // inside one. It is printed but not checked, since it depends on the speed of the machine.
    cut_mid_write = static_cast<int>(temp_files().size());
    std::cout << "kills that cut a write short: " << cut_mid_write << " of 10\n";

    // A later save removes what the killed ones left; a temporary file written a moment ago
    // may be another process's save under way, and stays.
    for (const fs::path& left : temp_files())
        fs::last_write_time(left, fs::file_time_type::clock::now() - std::chrono::minutes(5));
    // Three files mark the limits of the clean-up: a fresh one with a matching name, an old one
    // that belongs to the .bad copy, and an old one with a foreign name. Only the second may be
    // removed.
    write_text(target / "config.json.tmp-2-9", "{");
    write_text(target / "config.json.bad.tmp-1-1", "{");
    fs::last_write_time(target / "config.json.bad.tmp-1-1", fs::file_time_type::clock::now() - std::chrono::minutes(5));
    write_text(target / "notes.tmp-1-1", "mine");
    fs::last_write_time(target / "notes.tmp-1-1", fs::file_time_type::clock::now() - std::chrono::minutes(5));
    ASSERT_TRUE(save_config_in(target, default_app_config()).ok());
    // The five-minute-old leftovers are gone and the fresh file is the only match that remains.
    EXPECT_EQ(temp_files(), std::vector<fs::path>{target / "config.json.tmp-2-9"});
    EXPECT_FALSE(fs::exists(target / "config.json.bad.tmp-1-1"));
    EXPECT_TRUE(fs::exists(target / "notes.tmp-1-1"));
}

// A failure to protect the key must not cost the user the other settings, and it must not put the
// plain key on disk. The save keeps the stored protected value, writes the rest and leaves a
// notice.
TEST_F(SettingsFileTest, AKeyThatCannotBeProtectedKeepsTheStoredKeyAndSavesTheRest) {
#ifdef _WIN32
    GTEST_SKIP() << "the Windows user's protection cannot be made to fail from a test";
#else
    (void)take_settings_notices();
    AppConfig c = default_app_config();
    c.overlay.fallback_api_key = "sk-first";
    ASSERT_TRUE(save_config(c).ok());
    // Reads the raw file without load_config, so the result is the protected text and can be
    // compared to see whether it was replaced.
    const auto stored_key = [&] { return read_app_config(read_text(file())).value().overlay.fallback_api_key; };
    const std::string first_token = stored_key();
    ASSERT_EQ(first_token.rfind(kProtectedKeyMark, 0), 0u);

    {
        // The per-user key cannot be read or made: a file stands where its folder goes.
        write_text(tmp / "blocked", "");
        test::ScopedEnv blocked{"XDG_CONFIG_HOME", (tmp / "blocked").string()};
        c.overlay.fallback_api_key = "sk-second";
        c.target_lang = "ko";
        // The save reports success although the new key was not stored; the notice is the only
        // sign of that.
        Status saved = save_config(c);
        ASSERT_TRUE(saved.ok()) << saved.error().to_string();
        c.setup_done = true;
        // A second save with the same problem must not add a second notice, which the count of one
        // below confirms.
        ASSERT_TRUE(save_config(c).ok());
        EXPECT_EQ(stored_key(), first_token);
        EXPECT_EQ(read_text(file()).find("sk-second"), std::string::npos);
        const auto notices = take_settings_notices();
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices[0].rfind("[Cảnh báo] Không bảo vệ được khóa API", 0), 0u) << notices[0];
    }
    // The environment is back to normal after the block, so the old protected value can be opened
    // again and gives the first key.
    AppConfig loaded = load_config();
    EXPECT_EQ(loaded.target_lang, "ko");
    EXPECT_TRUE(loaded.setup_done);
    EXPECT_EQ(loaded.overlay.fallback_api_key, "sk-first");
    // Once the key can be protected again, it is saved as usual.
    ASSERT_TRUE(save_config(c).ok());
    // The record in memory held the second key all along, so one ordinary save was enough to store
    // it.
    EXPECT_EQ(load_config().overlay.fallback_api_key, "sk-second");
    EXPECT_TRUE(take_settings_notices().empty());
#endif
}

// The order of the folders decides only between equals: a later folder that contains the game wins
// over an earlier one without it. With no game anywhere the first folder is the guess, and an
// empty list gives an empty text.
TEST_F(SettingsFileTest, GuessGameDirTakesTheFirstFolderWithTheGameElseTheFirstFolder) {
    const fs::path a = tmp / "a", b = tmp / "b", c = tmp / "c";
    EXPECT_EQ(guess_game_dir_in({a, b, c}), path_text(a));
    EXPECT_EQ(guess_game_dir_in({}), "");
    // In the second folder the program's name belongs to a folder, which does not count as the
    // game, so the third one is chosen.
    fs::create_directories(b / "Quorvale" / "Binaries" / "Win64" / "QuorvaleClient-Win64-Shipping.exe");
    write_text(c / "Quorvale" / "Binaries" / "Win64" / "QuorvaleClient-Win64-Shipping.exe", "");
    EXPECT_EQ(guess_game_dir_in({a, b, c}), path_text(c));
}

}  // namespace
}  // namespace qv::config
