/*
 * Checks the update path from a manifest entry to a started batch script, first piece by piece and
 * then as a whole. The early tests feed names, digests, folders and paths to the helper functions
 * and compare exact texts. The fixture tests then run apply_app_update_in against a local HTTP
 * server, with a recording callback in place of cmd, and compare the saved files and the recorded
 * script with what the script builders return. A further test covers the start that follows an
 * unfinished self-update. Outside Windows, the last fixture runs the generated scripts under wine,
 * where a marker file shows what was executed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <cstdlib>
#include <chrono>

#include "support/http_test_server.h"
#include "support/test_support.h"
#include "update/app_update.h"
#include "util/file.h"
#include "util/hash.h"

namespace qv::update {
namespace {
namespace fs = std::filesystem;

// The separator that joining a path puts in: "\\" on Windows.
const std::string kSep = path_text(fs::path("/").make_preferred());

// Both slash kinds and a drive prefix count as separators, and trailing separators and "." parts
// are dropped before the last component is taken: "data/en.json/./" comes down to "en.json". That
// component is then either accepted unchanged or refused; it is not repaired into a usable name.
TEST(SafeUpdateFileNameTest, KeepsOnlyAPlainLastComponent) {
    struct Case {
        const char* name;
        const char* result;  // nullptr: refused
        const char* message;
    };
    const char* kNoName = "Tên tệp cập nhật không hợp lệ";
    // Refusals come in two forms. When no component is left, or it is "..", the general kNoName
    // text is expected. When a component is left but not allowed, the message quotes the complete
    // input, folders included, with control characters written as escapes so that a name with a
    // line break cannot begin a log line of its own. The device name rows mark the limits: COM
    // with superscript 1 is refused, while superscript 0 and the two-digit "com10" pass.
    const Case cases[] = {
        {"setup.exe", "setup.exe", nullptr},
        {"dl/v2\\setup.exe", "setup.exe", nullptr},
        {"C:setup.exe", "setup.exe", nullptr},
        {"C:\\Temp\\en.json", "en.json", nullptr},
        {"data/en.json/", "en.json", nullptr},
        {"data/en.json/./", "en.json", nullptr},
        {"", nullptr, kNoName},
        {"..", nullptr, kNoName},
        {"a/..", nullptr, kNoName},
        {".", nullptr, kNoName},
        {"/", nullptr, kNoName},
        {"C:", nullptr, kNoName},
        {"C:\\", nullptr, kNoName},
        {"dl/setup..exe", nullptr, "Tên tệp không hợp lệ: dl/setup..exe"},
        {"..hidden", nullptr, "Tên tệp không hợp lệ: ..hidden"},
        {"en.json:stream", nullptr, "Tên tệp không hợp lệ: en.json:stream"},
        {"a?.json", nullptr, "Tên tệp không hợp lệ: a?.json"},
        {"a\x01.json", nullptr, "Tên tệp không hợp lệ: a\\x01.json"},
        {"a\r\n[Cập nhật] x.json", nullptr, "Tên tệp không hợp lệ: a\\r\\n[Cập nhật] x.json"},
        {"NUL.json", nullptr, "Tên tệp không hợp lệ: NUL.json"},
        {"com1", nullptr, "Tên tệp không hợp lệ: com1"},
        {"COM\u00b9.json", nullptr, "Tên tệp không hợp lệ: COM\u00b9.json"},
        {"com\u00b3", nullptr, "Tên tệp không hợp lệ: com\u00b3"},
        {"LPT\u2079.txt", nullptr, "Tên tệp không hợp lệ: LPT\u2079.txt"},
        {"conin$", nullptr, "Tên tệp không hợp lệ: conin$"},
        {"CONOUT$.log", nullptr, "Tên tệp không hợp lệ: CONOUT$.log"},
        {"com\u2070.json", "com\u2070.json", nullptr},
        {"com10.json", "com10.json", nullptr},
        {"conin.json", "conin.json", nullptr},
        {"en.json.", nullptr, "Tên tệp không hợp lệ: en.json."},
        {"en.json ", nullptr, "Tên tệp không hợp lệ: en.json "},
    };
    for (const Case& c : cases) {
        auto r = safe_update_file_name(c.name);
        // A null result selects the refusal branch, so a new row needs either a result or a
        // message. The ASSERT lines end the test before a value or an error that is not there
        // would be read.
        if (c.result) {
            ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().to_string();
            EXPECT_EQ(*r, c.result) << c.name;
        } else {
            ASSERT_FALSE(r.ok()) << c.name << " gave " << *r;
            EXPECT_EQ(r.error().to_string(), c.message) << c.name;
        }
    }
    // "console" begins with "con", so this fails if device names are ever compared as a prefix
    // instead of as the full stem.
    EXPECT_EQ(safe_update_file_name("console.json").value(), "console.json");  // not a device name
}

TEST(DownloadDigestTest, MatchesTrimmedDigestIgnoringCaseAndRefusesMissingOnes) {
    const std::string bytes = "new build";
    const std::string got = sha256_hex(bytes);
    std::string upper = got;
    // The cast to unsigned char is needed because std::toupper is undefined for negative values,
    // which a plain char may hold.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_TRUE(check_download_digest(bytes, "  " + upper + " \n", DownloadRoad::program).ok());
    EXPECT_TRUE(digest_matches(got, got));
    // The digest without its first character is still a suffix of the full one, so a comparison
    // that accepts partial matches would fail here.
    EXPECT_FALSE(digest_matches(got, got.substr(1)));

    // The comparison trims the expected digest, but the message shows it as the manifest gave it.
    // That is why the expected text has two spaces after "kỳ vọng": one belongs to the message,
    // the other to the value.
    auto wrong = check_download_digest(bytes, " " + std::string(64, '0'), DownloadRoad::installer);
    ASSERT_FALSE(wrong.ok());
    EXPECT_EQ(wrong.error().to_string(), "SHA-256 bộ cài không khớp: nhận " + got + ", kỳ vọng  " + std::string(64, '0'));
    // A digest of the wrong length is reported as a mismatch, not as missing, and the road decides
    // whether the message speaks of the program or the installer.
    auto wrong_app = check_download_digest(bytes, "abc", DownloadRoad::program);
    EXPECT_EQ(wrong_app.error().to_string(), "SHA-256 phần mềm không khớp: nhận " + got + ", kỳ vọng abc");

    // A digest of nothing but spaces counts as missing, just like an empty one. The download is
    // then refused with a message naming the channel, rather than accepted unchecked.
    for (const char* none : {"", "   "}) {
        auto app = check_download_digest(bytes, none, DownloadRoad::program);
        ASSERT_FALSE(app.ok());
        EXPECT_NE(app.error().to_string().find("Kênh phần mềm trong manifest không có SHA-256"), std::string::npos);
        auto setup = check_download_digest(bytes, none, DownloadRoad::installer);
        ASSERT_FALSE(setup.ok());
        EXPECT_NE(setup.error().to_string().find("Kênh bộ cài trong manifest không có SHA-256"), std::string::npos);
    }
}

TEST(InstallerModeSwitchTest, ComparesAPlainCaseFreePrefix) {
    EXPECT_EQ(installer_mode_switch("C:\\Program Files\\Quorvale Tools", "C:\\Program Files"), "/ALLUSERS");
    // With letter case ignored, "c:\program files (x86)\Quorvale" starts with "C:\PROGRAM FILES".
    // No separator is required after the prefix, and this lets one value cover the x86 folder too.
    EXPECT_EQ(installer_mode_switch("c:\\program files (x86)\\Quorvale", "C:\\PROGRAM FILES"), "/ALLUSERS");
    EXPECT_EQ(installer_mode_switch("D:\\Tools\\Quorvale", "C:\\Program Files"), "/CURRENTUSER");
    // An empty string is a prefix of any path, so an empty Program Files value has to be treated
    // like an absent one; otherwise each installation would get /ALLUSERS.
    EXPECT_EQ(installer_mode_switch("C:\\Program Files\\Quorvale", ""), "/CURRENTUSER");
    EXPECT_EQ(installer_mode_switch("C:\\Program Files\\Quorvale", std::nullopt), "/CURRENTUSER");
}

TEST(UpdateScriptTest, ScriptTextsAreExactAndPathsGoThroughTheEnvironment) {
    const UpdateScript setup =
        installer_script(4242, "C:\\Windows\\system32", path_from_utf8("/tmp/Việt hóa/setup 1.exe"), "/CURRENTUSER",
                         "/opt/Quorvale Tools")
            .value();
    // The loop waits for the program to exit. find gives errorlevel 0 while the tasklist output
    // still holds 4242, so the script sleeps a second and asks again; once the process is gone,
    // find gives 1 and the installer runs. kSep appears where the builder joins the system folder
    // with a tool name, which keeps the expected text right on both path styles.
    EXPECT_EQ(setup.text,
              "@echo off\r\n"
              "\"C:\\Windows\\system32" + kSep + "chcp.com\" 65001 >nul\r\n"
              ":waitloop\r\n"
              "\"C:\\Windows\\system32" + kSep + "tasklist.exe\" /FI \"PID eq 4242\" 2>NUL | \"C:\\Windows\\system32" + kSep + "find.exe\" /I "
              "\"4242\" >NUL\r\n"
              "if not errorlevel 1 (\r\n"
              "    \"C:\\Windows\\system32" + kSep + "timeout.exe\" /t 1 /nobreak >NUL\r\n"
              "    goto waitloop\r\n"
              ")\r\n"
              "\"%QV_UPDATE_SETUP%\" /SILENT /SUPPRESSMSGBOXES /NORESTART /CURRENTUSER /DIR=\"%QV_UPDATE_DIR%\"\r\n"
              "del \"%~f0\"");
    // The Vietnamese path is found here and not in the script text, which holds only
    // %QV_UPDATE_SETUP% and %QV_UPDATE_DIR%. The order of the pairs is part of the comparison.
    EXPECT_EQ(setup.environment, (ScriptEnvironment{{"QV_UPDATE_SETUP", "/tmp/Việt hóa/setup 1.exe"},
                                                    {"QV_UPDATE_DIR", "/opt/Quorvale Tools"}}));

    // A program folder at a drive root: its closing "\" does not escape the quote after it.
    const UpdateScript root = installer_script(1, "C:\\Windows\\system32", "C:\\T\\setup.exe", "/CURRENTUSER", "D:\\").value();
    EXPECT_EQ(root.environment[1], (std::pair<std::string, std::string>{"QV_UPDATE_DIR", "D:\\\\"}));

    const UpdateScript self =
        self_update_script(7, "/sys 100%", "/opt/A&B 100%/quorvale-vi-tools.new.exe", "/opt/A&B 100%/q.exe").value();
    // The system folder is written into the text, so its "%" is doubled: a batch file reads "%%"
    // as one literal "%". The program paths keep a single "%" because they travel as variable
    // values. The move has to follow the wait, since Windows does not let a running executable be
    // overwritten. The empty "" after start is the window title; without it, start would take the
    // quoted path as the title.
    EXPECT_EQ(self.text,
              "@echo off\r\n"
              "\"/sys 100%%" + kSep + "chcp.com\" 65001 >nul\r\n"
              ":waitloop\r\n"
              "\"/sys 100%%" + kSep + "tasklist.exe\" /FI \"PID eq 7\" 2>NUL | \"/sys 100%%" + kSep + "find.exe\" /I \"7\" >NUL\r\n"
              "if not errorlevel 1 (\r\n"
              "\"/sys 100%%" + kSep + "timeout.exe\" /t 1 /nobreak >NUL\r\n"
              "goto waitloop\r\n"
              ")\r\n"
              "move /Y \"%QV_UPDATE_NEW_EXE%\" \"%QV_UPDATE_EXE%\"\r\n"
              "start \"\" \"%QV_UPDATE_EXE%\"\r\n"
              "del \"%~f0\"\r\n");
    EXPECT_EQ(self.environment, (ScriptEnvironment{{"QV_UPDATE_NEW_EXE", "/opt/A&B 100%/quorvale-vi-tools.new.exe"},
                                                   {"QV_UPDATE_EXE", "/opt/A&B 100%/q.exe"}}));

    // A quote would end the quoted argument early and a line break would end the command, and
    // neither can be escaped inside the quotes. Each of the builders therefore has to return an
    // error when such a character appears in the program path, and installer_script also when it
    // is in the system folder.
    for (const char* bad : {"/opt/a\"b/q.exe", "/opt/a\nb/q.exe", "/opt/a\rb/q.exe"}) {
        EXPECT_FALSE(cmd_script_path(bad).ok()) << bad;
        EXPECT_FALSE(self_update_script(1, "/sys", "/opt/new.exe", bad).ok()) << bad;
        EXPECT_FALSE(installer_script(1, "/sys", "/tmp/setup.exe", "/ALLUSERS", bad).ok()) << bad;
        EXPECT_FALSE(installer_script(1, bad, "/tmp/setup.exe", "/ALLUSERS", "/opt/q").ok()) << bad;
    }
    // A "%" in the script's own file name is refused although the builders accept it in folders:
    // this name is placed in cmd's command line, where %OS% would be expanded.
    for (const char* bad : {"/tmp/a\"b.cmd", "/tmp/a%OS%.cmd", "/tmp/a\rb.cmd"}) EXPECT_FALSE(cmd_script_arguments(bad).ok()) << bad;
}

// Whatever the temp folder's name holds (cmd expands %NAME% and treats & ( ) ^ ! specially in
// its command line), only the script's own name is in cmd's line: cmd is started in its folder.
TEST(UpdateScriptTest, CmdLineHoldsTheScriptNameOnly) {
    for (const char* folder : {"/tmp/user name", "/tmp/a&b", "/tmp/a(b)", "/tmp/100%", "/tmp/%OS%", "/tmp/a^b",
                               "/tmp/a!b", "/tmp/Vi\u1EC7t h\u00F3a"}) {
        const std::string script = std::string(folder) + "/quorvale_vi_self_update.cmd";
        // /S makes cmd strip the outermost pair of quotes, which leaves
        // ".\quorvale_vi_self_update.cmd" still quoted. /V:OFF turns off delayed expansion, so "!"
        // keeps its plain meaning. The relative name works only if cmd is started in the script's
        // folder.
        EXPECT_EQ(cmd_script_arguments(path_from_utf8(script)).value(),
                  "/V:OFF /S /C \"\".\\quorvale_vi_self_update.cmd\"\"")
            << folder;
    }
}

// A test process whose executable lives in a temporary program folder and whose scripts are
// recorded instead of started.
class AppUpdateTest : public ::testing::Test {
protected:
    AppUpdateTest() {
        fs::create_directories(tmp / "prog");
        fs::create_directories(tmp / "temp");
        test::write_text(tmp / "prog/quorvale-vi-tools.exe", "old build");
        env.exe_path = tmp / "prog/quorvale-vi-tools.exe";
        env.temp_dir = tmp / "temp";
        env.system_dir = tmp / "system32";
        env.process_id = 321;
        // The whole temporary folder plays the part of Program Files, so the program in tmp/prog
        // lies under it and the installer tests get /ALLUSERS.
        env.program_files = path_text(tmp.path());
        // Records the script and its variables and reports success, so the code under test goes on
        // as if cmd had been started. started grows with each call, while started_with keeps the
        // last environment only.
        env.start_script = [this](const fs::path& script, const ScriptEnvironment& environment) {
            started.push_back(script);
            started_with = environment;
            return Status();
        };
        server.route("/app.exe", {200, "new build", {}, 0});
        server.route("/setup.exe", {200, "installer", {}, 0});
        // Lets the fetch code accept the certificate of the local test server.
        env.fetch.extra_authority_pem = test::test_authority_pem();
    }
    void SetUp() override { QV_SKIP_WITHOUT_TLS(); }

    // Takes the digest as a parameter so that a test can pair the same download with a matching,
    // padded, blank or wrong one.
    AppUpdateChannel app_channel(std::string sha) const { return {"0.2.0", "", server.url("/app.exe"), sha}; }

    // tmp has to stay the first member: local_app_data is initialised from it, and since members
    // are destroyed in reverse order, the folder outlives the others.
    test::TempDir tmp;
    test::ScopedEnv local_app_data{"LOCALAPPDATA", path_text(tmp / "lad")};
    test::HttpTestServer server{test::tls_or_plain()};
    AppUpdateEnv env;
    std::vector<fs::path> started;
    ScriptEnvironment started_with;
};

TEST_F(AppUpdateTest, SelfUpdateSavesTheCheckedBuildAndStartsItsScript) {
    // The spaces around the digest check that trimming also works on the full path, not just in
    // check_download_digest.
    auto saved = apply_app_update_in(app_channel(" " + sha256_hex("new build") + " "), std::nullopt, env);
    ASSERT_TRUE(saved.ok()) << saved.error().to_string();
    EXPECT_EQ(*saved, tmp / "prog/quorvale-vi-tools.new.exe");
    EXPECT_EQ(test::read_text(*saved), "new build");
    // The current executable is left as it was; replacing it is the script's job once process 321
    // has ended.
    EXPECT_EQ(test::read_text(tmp / "prog/quorvale-vi-tools.exe"), "old build");
    const fs::path script = tmp / "temp/quorvale_vi_self_update.cmd";
    ASSERT_EQ(started, std::vector<fs::path>{script});
    // Built from the fixture's own values, so a wrong process id, system folder or path handed to
    // the builder shows up as a difference in the text or the variables.
    const UpdateScript expected = self_update_script(321, env.system_dir, *saved, env.exe_path).value();
    EXPECT_EQ(test::read_text(script), expected.text);
    EXPECT_EQ(started_with, expected.environment);

    // A second run replaces the first run's files.
    server.route("/app.exe", {200, "newer build", {}, 0});
    ASSERT_TRUE(apply_app_update_in(app_channel(sha256_hex("newer build")), std::nullopt, env).ok());
    EXPECT_EQ(test::read_text(*saved), "newer build");
}

TEST_F(AppUpdateTest, AWebManifestCannotNameALocalBuild) {
    test::write_text(tmp / "elsewhere/build.exe", "local build");
    const std::string local = path_text(tmp / "elsewhere/build.exe");
    env.fetch.scope = SourceScope::web_only;
    for (const std::string& url : {local, "file://" + local}) {
        auto r = apply_app_update_in({"0.2.0", "", url, sha256_hex("local build")}, std::nullopt, env);
        ASSERT_FALSE(r.ok()) << url;
        EXPECT_EQ(r.error().to_string(), "GET " + url + ": Địa chỉ không phải HTTPS");
    }
    EXPECT_TRUE(started.empty());
    EXPECT_FALSE(fs::exists(tmp / "prog/quorvale-vi-tools.new.exe"));
    // The same local address succeeds once the scope allows it, which shows that the refusals
    // above came from the scope and not from an unreadable file.
    env.fetch.scope = SourceScope::local_or_web;
    EXPECT_TRUE(apply_app_update_in({"0.2.0", "", local, sha256_hex("local build")}, std::nullopt, env).ok());
}

TEST_F(AppUpdateTest, RefusedDownloadsWriteAndStartNothing) {
    // Covers a missing digest, one made of spaces and a well-formed one that belongs to other
    // bytes. Each is tried on both roads.
    for (const std::string& sha : {std::string(), std::string("  "), sha256_hex("other build")}) {
        auto r = apply_app_update_in(app_channel(sha), std::nullopt, env);
        ASSERT_FALSE(r.ok()) << sha;
        InstallerChannel setup{"setup.exe", server.url("/setup.exe"), sha, 0};
        // The program channel is valid here, so the call would succeed if a refused installer fell
        // back to it.
        EXPECT_FALSE(apply_app_update_in(app_channel(sha256_hex("new build")), setup, env).ok()) << sha;
    }
    EXPECT_TRUE(started.empty());
    EXPECT_FALSE(fs::exists(tmp / "prog/quorvale-vi-tools.new.exe"));
    // Neither a script nor an update folder may be left behind, so the digest has to be checked
    // before anything is written to the temp folder.
    EXPECT_TRUE(fs::is_empty(tmp / "temp"));

    AppUpdateEnv no_parent = env;
    // A bare file name has an empty parent path, which leaves no folder to save the new build in.
    // The download and its digest are good, so the error comes from this alone.
    no_parent.exe_path = "quorvale-vi-tools.exe";
    EXPECT_EQ(apply_app_update_in(app_channel(sha256_hex("new build")), std::nullopt, no_parent).error().to_string(),
              "exe parent");
}

TEST_F(AppUpdateTest, InstallerRoadIgnoresTheAppChannel) {
    // Whatever an earlier run or someone else left in the update folder is gone before the
    // (possibly elevated) installer runs from it.
    test::write_text(tmp / "temp/quorvale_vi_update/version.dll", "planted");
    test::write_text(tmp / "temp/quorvale_vi_update/sub/x.txt", "left over");
    // The saved file is named after the last component of the channel's name, QuorvaleSetup.exe,
    // and not after the address, which ends in setup.exe.
    InstallerChannel setup{"releases/v2/QuorvaleSetup.exe", server.url("/setup.exe"), sha256_hex("installer"), 0};
    // Neither this address nor its blank digest could pass, so success below means that the
    // program channel was not consulted when an installer was given.
    AppUpdateChannel unusable{"0.2.0", "", "file:///nowhere", ""};
    auto saved = apply_app_update_in(unusable, setup, env);
    ASSERT_TRUE(saved.ok()) << saved.error().to_string();
    const fs::path folder = tmp / "temp/quorvale_vi_update";
    EXPECT_EQ(*saved, folder / "QuorvaleSetup.exe");
    EXPECT_EQ(test::read_text(*saved), "installer");
    ASSERT_EQ(started, std::vector<fs::path>{folder / "run_setup.cmd"});
    // The install folder is the parent of the running executable, tmp/prog, so the installer
    // updates the copy that is in use.
    const UpdateScript expected = installer_script(321, env.system_dir, *saved, "/ALLUSERS", tmp / "prog").value();
    EXPECT_EQ(test::read_text(folder / "run_setup.cmd"), expected.text);
    EXPECT_EQ(started_with, expected.environment);
    EXPECT_FALSE(fs::exists(tmp / "prog/quorvale-vi-tools.new.exe"));
    std::vector<std::string> in_folder;
    for (const auto& e : fs::directory_iterator(folder)) in_folder.push_back(path_text(e.path().filename()));
    // directory_iterator gives entries in no particular order, so they are sorted before the exact
    // comparison. Both planted entries, the file and the subfolder, must be gone.
    std::sort(in_folder.begin(), in_folder.end());
    EXPECT_EQ(in_folder, (std::vector<std::string>{"QuorvaleSetup.exe", "run_setup.cmd"}));

    // The digest and download are still good, so the refusal comes from the name, and its message
    // arrives without a prefix.
    setup.name = "..";
    EXPECT_EQ(apply_app_update_in(unusable, setup, env).error().to_string(), "Tên tệp cập nhật không hợp lệ");
}

TEST_F(AppUpdateTest, WithoutCmdTheScriptIsNotStartedAndTheFailureSaysSo) {
#ifdef _WIN32
    GTEST_SKIP() << "would start cmd for real on Windows";
#endif
    // Puts the real start function in place of the recorder, so the error has to come up through
    // apply_app_update_in.
    env.start_script = [this](const fs::path& script, const ScriptEnvironment& environment) {
        return start_cmd_script(env.system_dir, script, environment);
    };
    auto r = apply_app_update_in(app_channel(sha256_hex("new build")), std::nullopt, env);
    ASSERT_FALSE(r.ok());
    // rfind with position 0 can match only at the start, so this tests for a prefix: the failed
    // step comes first and the cause follows it.
    EXPECT_EQ(r.error().to_string().rfind("spawn self-update script: ", 0), 0u);
    EXPECT_NE(r.error().to_string().find("not available on this system"), std::string::npos);
}

// A self-update whose move failed leaves the download beside the program, which the script then
// starts in its old build: that start finds it, removes it and says so.
TEST(UnfinishedSelfUpdateTest, TheNextStartFindsAndRemovesTheLeftoverBuild) {
    test::TempDir tmp;
    const fs::path exe = tmp / "Chương trình/quorvale-vi-tools.exe";
    test::write_text(exe, "old build");
    // No leftover gives an empty result, so an ordinary start has nothing to log.
    EXPECT_FALSE(clean_unfinished_self_update(exe)) << "nothing left over";

    test::write_text(tmp / "Chương trình/quorvale-vi-tools.new.exe", "new build");
    auto found = clean_unfinished_self_update(exe);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->leftover, tmp / "Chương trình/quorvale-vi-tools.new.exe");
    EXPECT_FALSE(found->not_removed);
    EXPECT_FALSE(fs::exists(found->leftover));
    EXPECT_EQ(test::read_text(exe), "old build");
    // The complete line is fixed here, version included, so a change to the wording or to the
    // version it shows has to be made here as well.
    EXPECT_EQ(unfinished_self_update_log_line(*found),
              "[Cập nhật Lỗi] Lần cập nhật phần mềm trước chưa hoàn tất: không thay được tệp chạy cũ (có thể nó "
              "đang được mở), nên phần mềm vẫn là bản v0.1.9. Hãy đóng mọi cửa sổ của phần mềm rồi cập nhật lại.");
    // The first call removed the file, and the file is the only sign of the unfinished update, so
    // the second call finds nothing.
    EXPECT_FALSE(clean_unfinished_self_update(exe)) << "said once";

    // The program run as the new file itself does not remove itself.
    test::write_text(tmp / "Chương trình/quorvale-vi-tools.new.exe", "new build");
    // Here the given executable and the leftover are the same path, which must count as no
    // leftover.
    EXPECT_FALSE(clean_unfinished_self_update(tmp / "Chương trình/quorvale-vi-tools.new.exe"));

    // What cannot be removed is named in the line.
    fs::remove(tmp / "Chương trình/quorvale-vi-tools.new.exe");
    // Writing x below that name turns quorvale-vi-tools.new.exe into a folder with content, which
    // makes the removal fail. The result is still returned, with not_removed set, so the log line
    // can give the path and the reason.
    test::write_text(tmp / "Chương trình/quorvale-vi-tools.new.exe/x", "a folder in its place");
    auto stuck = clean_unfinished_self_update(exe);
    ASSERT_TRUE(stuck);
    ASSERT_TRUE(stuck->not_removed);
    EXPECT_NE(unfinished_self_update_log_line(*stuck).find(" Không xóa được " + path_text(stuck->leftover) + ": "),
              std::string::npos);
}

#ifndef _WIN32
// The scripts run for real by wine's cmd, on folders whose names hold Vietnamese letters and
// the characters cmd treats specially: the move, the start and the installer really happen.
class UpdateScriptUnderWineTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::system("command -v wine >/dev/null 2>&1") != 0) GTEST_SKIP() << "wine is not installed";
    }
    // gtest calls this after a skipped SetUp too, and then no prefix folder exists and there is
    // nothing to stop. Otherwise the wineserver of this prefix is ended before the tmp member
    // deletes the folder it works in.
    void TearDown() override {
        if (!fs::exists(prefix)) return;
        const std::string stop = "WINEPREFIX='" + path_text(prefix) + "' wineserver -k </dev/null >/dev/null 2>&1";
        (void)std::system(stop.c_str());
    }

    // This machine's path as wine sees it on its Z: drive.
    static std::string windows_path(const fs::path& p) {
        // For example, /tmp/a/q.cmd becomes Z:\tmp\a\q.cmd.
        std::string text = "Z:" + path_text(p);
        for (char& c : text)
            if (c == '/') c = '\\';
        return text;
    }

    // Runs `wine cmd /c {script}` with the script's variables, the way the program starts it.
    int run_cmd(const fs::path& script, const ScriptEnvironment& environment, const fs::path& working_dir = {}) {
        std::string command = working_dir.empty() ? "" : "cd '" + path_text(working_dir) + "' && ";
        command += "env WINEPREFIX='" + path_text(prefix) + "' WINEDEBUG=-all LC_ALL=C.UTF-8";
        for (const auto& [name, value] : environment) command += " " + name + "='" + value + "'";
        command += " timeout 120 wine cmd /c '" + windows_path(script) + "' </dev/null >'" + path_text(tmp / "wine.log") +
                   "' 2>&1";
        return std::system(command.c_str());
    }

    // Starts cmd on `script` with exactly the arguments and variables the program gives it, in
    // the script's folder. They pass through a launcher batch file, which reads its line once
    // more, so the characters that reading treats specially are escaped there.
    int launch(const fs::path& script, const ScriptEnvironment& environment) {
        const std::string arguments = cmd_script_arguments(script).value();
        std::string escaped;
        for (char c : arguments) {
            // "%" is escaped by doubling and the others by a "^" in front, with the character
            // itself added afterwards in both cases: a%b&c becomes a%%b^&c.
            if (c == '%') escaped += '%';
            else if (std::string_view("&()^!").find(c) != std::string_view::npos) escaped += '^';
            escaped += c;
        }
        test::write_text(tmp / "launch.cmd", "@\"" + system_dir + "\\cmd.exe\" " + escaped + "\r\n");
        // The working folder matters because the arguments name the script only as .\name.
        return run_cmd(tmp / "launch.cmd", environment, script.parent_path());
    }

    // Polls for up to 600 times 100 ms, about a minute. This is needed because start does not wait
    // for what it launches, so the marker can appear after cmd has returned.
    static bool wait_for(const fs::path& file) {
        for (int i = 0; i < 600 && !fs::exists(file); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return fs::exists(file);
    }

    test::TempDir tmp;
    // A wine prefix inside tmp keeps these runs away from the user's own one. It is initialised
    // from tmp, so it has to be declared after it.
    fs::path prefix = tmp / "wineprefix";
    const std::string system_dir = "C:\\windows\\system32";
    const int gone_pid = 999999;  // no such process: the wait ends at once
};

TEST_F(UpdateScriptUnderWineTest, SelfUpdateMovesAndStartsTheNewBuild) {
    struct Case {
        std::string temp;
        std::string prog;
        // wine's cmd expands the "%OS%" in what %~f0 gave once more (Windows does not), so under
        // wine that script cannot find itself to delete.
        bool deletes_itself;
    };
    const std::vector<Case> cases = {
        // The user's temp folder holds & ( ) ^ !; the program folder Vietnamese letters as well.
        {"Temp & (1) ^ !", "Chương trình Việt hóa & (2) ^ !", true},
        // A temp folder named after variables cmd knows is not read as those variables.
        {"%OS% 100%USERNAME%", "prog", false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.temp);
        const fs::path temp = tmp / c.temp;
        const fs::path prog = tmp / c.prog;
        const fs::path started = tmp / ("started-" + std::to_string(i) + ".txt");
        const std::string marker = windows_path(started);
        test::write_text(prog / "q.cmd", "old build");
        // Batch files take the place of the executables: they can be run by start and compared as
        // text. The new one writes the marker, so the marker appears only if the new content was
        // run.
        test::write_text(prog / "q.new.cmd", "@echo started> \"" + marker + "\"\r\n");
        // The script is executed inside wine, so the builder gets Z: paths here, while the checks
        // below use this machine's own paths.
        const UpdateScript script =
            self_update_script(gone_pid, system_dir, windows_path(prog / "q.new.cmd"), windows_path(prog / "q.cmd"))
                .value();
        test::write_text(temp / "quorvale_vi_self_update.cmd", script.text);

        // cmd is started with exactly the arguments the program gives it; from a batch file these
        // go through one more reading, so its special characters are escaped there.
        EXPECT_EQ(launch(temp / "quorvale_vi_self_update.cmd", script.environment), 0)
            << test::read_text(tmp / "wine.log");

        ASSERT_TRUE(wait_for(started)) << test::read_text(tmp / "wine.log");
        // The old name now holds the new content and the .new file is gone, so the build was moved
        // and not started from where it had been saved.
        EXPECT_EQ(test::read_text(prog / "q.cmd"), "@echo started> \"" + marker + "\"\r\n");
        EXPECT_FALSE(fs::exists(prog / "q.new.cmd"));
        if (c.deletes_itself)
            EXPECT_FALSE(fs::exists(temp / "quorvale_vi_self_update.cmd")) << "the script deletes itself";
    }
}

TEST_F(UpdateScriptUnderWineTest, InstallerRunsFromAVietnameseTempFolder) {
    // Uses the program's own constants for the folder and script names, so the test follows if
    // they change.
    const fs::path folder = tmp / "Tạm Việt hóa" / kUpdateFolderName;
    const fs::path prog = tmp / "Chương trình Việt hóa";
    const std::string marker = windows_path(tmp / "setup-args.txt");
    fs::create_directories(prog);
    // %* writes out the arguments as received, which makes the installer's command line visible in
    // the marker.
    test::write_text(folder / "setup.cmd", "@echo %*> \"" + marker + "\"\r\n");
    const UpdateScript script =
        installer_script(gone_pid, system_dir, windows_path(folder / "setup.cmd"), "/CURRENTUSER", windows_path(prog))
            .value();
    test::write_text(folder / kInstallerScriptName, script.text);
    // A batch file as the installer takes the script's place for good, so its exit code is the
    // installer's; the marker tells what ran.
    (void)run_cmd(folder / kInstallerScriptName, script.environment);
    ASSERT_TRUE(wait_for(tmp / "setup-args.txt")) << test::read_text(tmp / "wine.log");
    // Compares up to the opening quote of /DIR and leaves the folder after it unchecked; on
    // failure the complete line is printed.
    EXPECT_NE(test::read_text(tmp / "setup-args.txt").find("/SILENT /SUPPRESSMSGBOXES /NORESTART /CURRENTUSER /DIR=\""),
              std::string::npos)
        << test::read_text(tmp / "setup-args.txt");
}
#endif

}  // namespace
}  // namespace qv::update
