#include <gtest/gtest.h>

#include "support/http_test_server.h"
#include "support/test_support.h"
#include "update/app_update.h"
#include "util/file.h"
#include "util/hash.h"

namespace qv::update {
namespace {
namespace fs = std::filesystem;

TEST(SafeUpdateFileNameTest, KeepsOnlyAPlainLastComponent) {
    struct Case {
        const char* name;
        const char* result;  // nullptr: refused
        const char* message;
    };
    const char* kNoName = "Tên tệp cập nhật không hợp lệ";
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
        {"a\x01.json", nullptr, "Tên tệp không hợp lệ: a\x01.json"},
        {"NUL.json", nullptr, "Tên tệp không hợp lệ: NUL.json"},
        {"com1", nullptr, "Tên tệp không hợp lệ: com1"},
        {"en.json.", nullptr, "Tên tệp không hợp lệ: en.json."},
        {"en.json ", nullptr, "Tên tệp không hợp lệ: en.json "},
    };
    for (const Case& c : cases) {
        auto r = safe_update_file_name(c.name);
        if (c.result) {
            ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().to_string();
            EXPECT_EQ(*r, c.result) << c.name;
        } else {
            ASSERT_FALSE(r.ok()) << c.name << " gave " << *r;
            EXPECT_EQ(r.error().to_string(), c.message) << c.name;
        }
    }
    EXPECT_EQ(safe_update_file_name("console.json").value(), "console.json");  // not a device name
}

TEST(DownloadDigestTest, MatchesTrimmedDigestIgnoringCaseAndRefusesMissingOnes) {
    const std::string bytes = "new build";
    const std::string got = sha256_hex(bytes);
    std::string upper = got;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_TRUE(check_download_digest(bytes, "  " + upper + " \n", DownloadRoad::program).ok());
    EXPECT_TRUE(digest_matches(got, got));
    EXPECT_FALSE(digest_matches(got, got.substr(1)));

    auto wrong = check_download_digest(bytes, " " + std::string(64, '0'), DownloadRoad::installer);
    ASSERT_FALSE(wrong.ok());
    EXPECT_EQ(wrong.error().to_string(), "SHA-256 bộ cài không khớp: nhận " + got + ", kỳ vọng  " + std::string(64, '0'));
    auto wrong_app = check_download_digest(bytes, "abc", DownloadRoad::program);
    EXPECT_EQ(wrong_app.error().to_string(), "SHA-256 phần mềm không khớp: nhận " + got + ", kỳ vọng abc");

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
    EXPECT_EQ(installer_mode_switch("c:\\program files (x86)\\Quorvale", "C:\\PROGRAM FILES"), "/ALLUSERS");
    EXPECT_EQ(installer_mode_switch("D:\\Tools\\Quorvale", "C:\\Program Files"), "/CURRENTUSER");
    EXPECT_EQ(installer_mode_switch("C:\\Program Files\\Quorvale", ""), "/CURRENTUSER");
    EXPECT_EQ(installer_mode_switch("C:\\Program Files\\Quorvale", std::nullopt), "/CURRENTUSER");
}

TEST(UpdateScriptTest, ScriptTextsAreExactAndQuotePaths) {
    EXPECT_EQ(installer_script_text(4242, "/tmp/up/setup 1.exe", "/CURRENTUSER", "/opt/Quorvale Tools").value(),
              "@echo off\r\n"
              ":waitloop\r\n"
              "tasklist /FI \"PID eq 4242\" 2>NUL | find /I \"4242\" >NUL\r\n"
              "if not errorlevel 1 (\r\n"
              "    timeout /t 1 /nobreak >NUL\r\n"
              "    goto waitloop\r\n"
              ")\r\n"
              "\"/tmp/up/setup 1.exe\" /SILENT /SUPPRESSMSGBOXES /NORESTART /CURRENTUSER /DIR=\"/opt/Quorvale Tools\"\r\n"
              "del \"%~f0\"");
    EXPECT_EQ(self_update_script_text(7, "/opt/A&B 100%/quorvale-vi-tools.new.exe", "/opt/A&B 100%/q.exe").value(),
              "@echo off\r\n"
              ":waitloop\r\n"
              "tasklist /FI \"PID eq 7\" 2>NUL | find /I \"7\" >NUL\r\n"
              "if not errorlevel 1 (\r\n"
              "timeout /t 1 /nobreak >NUL\r\n"
              "goto waitloop\r\n"
              ")\r\n"
              "move /Y \"/opt/A&B 100%%/quorvale-vi-tools.new.exe\" \"/opt/A&B 100%%/q.exe\"\r\n"
              "start \"\" \"/opt/A&B 100%%/q.exe\"\r\n"
              "del \"%~f0\"\r\n");

    for (const char* bad : {"/opt/a\"b/q.exe", "/opt/a\nb/q.exe", "/opt/a\rb/q.exe"}) {
        EXPECT_FALSE(cmd_script_path(bad).ok()) << bad;
        EXPECT_FALSE(self_update_script_text(1, "/opt/new.exe", bad).ok()) << bad;
        EXPECT_FALSE(installer_script_text(1, "/tmp/setup.exe", "/ALLUSERS", bad).ok()) << bad;
    }
    EXPECT_TRUE(check_cmd_argument_path("/tmp/user name/quorvale_vi_self_update.cmd").ok());
    for (const char* bad : {"/tmp/a&b/x.cmd", "/tmp/a(b)/x.cmd", "/tmp/a%b/x.cmd", "/tmp/a^b/x.cmd", "/tmp/a!b/x.cmd"})
        EXPECT_FALSE(check_cmd_argument_path(bad).ok()) << bad;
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
        env.process_id = 321;
        env.program_files = path_text(tmp.path());
        env.start_script = [this](const fs::path& script) {
            started.push_back(script);
            return Status();
        };
        server.route("/app.exe", {200, "new build", {}, 0});
        server.route("/setup.exe", {200, "installer", {}, 0});
        env.fetch.extra_authority_pem = test::test_authority_pem();
    }
    void SetUp() override { QV_SKIP_WITHOUT_TLS(); }

    AppUpdateChannel app_channel(std::string sha) const { return {"0.2.0", "", server.url("/app.exe"), sha}; }

    test::TempDir tmp;
    test::ScopedEnv local_app_data{"LOCALAPPDATA", path_text(tmp / "lad")};
    test::HttpTestServer server{test::tls_or_plain()};
    AppUpdateEnv env;
    std::vector<fs::path> started;
};

TEST_F(AppUpdateTest, SelfUpdateSavesTheCheckedBuildAndStartsItsScript) {
    auto saved = apply_app_update_in(app_channel(" " + sha256_hex("new build") + " "), std::nullopt, env);
    ASSERT_TRUE(saved.ok()) << saved.error().to_string();
    EXPECT_EQ(*saved, tmp / "prog/quorvale-vi-tools.new.exe");
    EXPECT_EQ(test::read_text(*saved), "new build");
    EXPECT_EQ(test::read_text(tmp / "prog/quorvale-vi-tools.exe"), "old build");
    const fs::path script = tmp / "temp/quorvale_vi_self_update.cmd";
    ASSERT_EQ(started, std::vector<fs::path>{script});
    EXPECT_EQ(test::read_text(script), self_update_script_text(321, *saved, env.exe_path).value());

    // A second run replaces the first run's files.
    server.route("/app.exe", {200, "newer build", {}, 0});
    ASSERT_TRUE(apply_app_update_in(app_channel(sha256_hex("newer build")), std::nullopt, env).ok());
    EXPECT_EQ(test::read_text(*saved), "newer build");
}

TEST_F(AppUpdateTest, RefusedDownloadsWriteAndStartNothing) {
    for (const std::string& sha : {std::string(), std::string("  "), sha256_hex("other build")}) {
        auto r = apply_app_update_in(app_channel(sha), std::nullopt, env);
        ASSERT_FALSE(r.ok()) << sha;
        InstallerChannel setup{"setup.exe", server.url("/setup.exe"), sha, 0};
        EXPECT_FALSE(apply_app_update_in(app_channel(sha256_hex("new build")), setup, env).ok()) << sha;
    }
    EXPECT_TRUE(started.empty());
    EXPECT_FALSE(fs::exists(tmp / "prog/quorvale-vi-tools.new.exe"));
    EXPECT_TRUE(fs::is_empty(tmp / "temp"));

    AppUpdateEnv no_parent = env;
    no_parent.exe_path = "quorvale-vi-tools.exe";
    EXPECT_EQ(apply_app_update_in(app_channel(sha256_hex("new build")), std::nullopt, no_parent).error().to_string(),
              "exe parent");
}

TEST_F(AppUpdateTest, InstallerRoadIgnoresTheAppChannel) {
    InstallerChannel setup{"releases/v2/QuorvaleSetup.exe", server.url("/setup.exe"), sha256_hex("installer"), 0};
    AppUpdateChannel unusable{"0.2.0", "", "file:///nowhere", ""};
    auto saved = apply_app_update_in(unusable, setup, env);
    ASSERT_TRUE(saved.ok()) << saved.error().to_string();
    const fs::path folder = tmp / "temp/quorvale_vi_update";
    EXPECT_EQ(*saved, folder / "QuorvaleSetup.exe");
    EXPECT_EQ(test::read_text(*saved), "installer");
    ASSERT_EQ(started, std::vector<fs::path>{folder / "run_setup.cmd"});
    EXPECT_EQ(test::read_text(folder / "run_setup.cmd"),
              installer_script_text(321, *saved, "/ALLUSERS", tmp / "prog").value());
    EXPECT_FALSE(fs::exists(tmp / "prog/quorvale-vi-tools.new.exe"));

    setup.name = "..";
    EXPECT_EQ(apply_app_update_in(unusable, setup, env).error().to_string(), "Tên tệp cập nhật không hợp lệ");
}

TEST_F(AppUpdateTest, WithoutCmdTheScriptIsNotStartedAndTheFailureSaysSo) {
#ifdef _WIN32
    GTEST_SKIP() << "would start cmd for real on Windows";
#endif
    env.start_script = start_cmd_script;
    auto r = apply_app_update_in(app_channel(sha256_hex("new build")), std::nullopt, env);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().to_string().rfind("spawn self-update script: ", 0), 0u);
    EXPECT_NE(r.error().to_string().find("not available on this system"), std::string::npos);
}

}  // namespace
}  // namespace qv::update
