// Per-user protection of the fallback key (DPAPI) and the settings file written atomically
// under folders with Vietnamese names, run under wine in the cross build.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/secret.h"
#include "platform/win32/wine.h"
#include "support/test_support.h"
#include "util/file.h"
#include "util/json.h"

namespace qv {
namespace {
namespace fs = std::filesystem;

TEST(Win32SecretTest, DpapiRoundTripsAKeyForTheCurrentUser) {
    const std::string key = "sk-live-Đặng-0123456789abcdef";
    auto a = platform::protect_secret(key);
    ASSERT_TRUE(a.ok()) << a.error().to_string();
    EXPECT_EQ(a->find("sk-live"), std::string::npos);
    // The token has to be visible ASCII without spaces, so it can be kept as plain text in the
    // settings. A byte of 0x80 or above fails the check whether char is signed or not.
    for (char c : *a) EXPECT_TRUE(c > ' ' && c < 0x7f) << *a;
    auto back = platform::unprotect_secret(*a);
    ASSERT_TRUE(back.ok()) << back.error().to_string();
    EXPECT_EQ(*back, key);
    auto empty = platform::protect_secret("");
    ASSERT_TRUE(empty.ok()) << empty.error().to_string();
    EXPECT_EQ(platform::unprotect_secret(*empty).value(), "");
}

TEST(Win32SecretTest, DamagedValuesAreRefused) {
    auto token = platform::protect_secret("secret");
    ASSERT_TRUE(token.ok()) << token.error().to_string();
    // In order: nothing at all, characters outside base64, a token cut short, one with a character
    // too many, and padding in the middle. Each must come back as an error, not as a wrong secret.
    for (std::string bad : {std::string(), std::string("not base64 !"), token->substr(0, 8), *token + "A",
                            std::string("QUJD=A==")}) {
        EXPECT_FALSE(platform::unprotect_secret(bad).ok()) << bad;
    }
    // A changed byte inside the blob: the system's integrity check refuses it.
    std::string flipped = *token;
    const std::size_t mid = flipped.size() / 2;
    // The replacement is another base64 letter and always differs from the old one, so the text
    // still decodes and the damage reaches the system's decryption instead of stopping at the
    // decoder.
    flipped[mid] = flipped[mid] == 'A' ? 'B' : 'A';
    auto r = platform::unprotect_secret(flipped);
    if (r.ok() && platform::win32::running_under_wine())
        GTEST_SKIP() << "wine's CryptUnprotectData does not check the integrity of the protected blob";
    EXPECT_FALSE(r.ok());
}

TEST(Win32SettingsFileTest, WrittenAtomicallyUnderAVietnameseFolderAndReadBack) {
    test::TempDir tmp;
    // Windows reads a narrow string given to fs::path in the active code page, so the UTF-8 names
    // must be converted explicitly or the folder gets garbled letters.
    const fs::path dir = tmp.path() / path_from_utf8("Người dùng Việt") / path_from_utf8("QuorvaleViTools");
    fs::create_directories(dir);
    const fs::path file = dir / "config.json";

    // A settings file as the program keeps it: pretty JSON, the fallback key protected.
    auto protected_key = platform::protect_secret("sk-khóa-dự-phòng");
    ASSERT_TRUE(protected_key.ok()) << protected_key.error().to_string();
    nlohmann::ordered_json doc;
    doc["game_dir"] = "D:\\Trò chơi\\Quorvale";
    doc["fallback_api_key"] = "protected:" + *protected_key;
    // The first write creates the file, so that the second one below has an existing target to
    // replace.
    ASSERT_TRUE(write_file_atomic(file, doc.dump(2) + "\n").ok());
    doc["game_dir"] = "E:\\Games\\Quorvale — bản mới";
    const std::string text = doc.dump(2) + "\n";
    ASSERT_TRUE(write_file_atomic(file, text).ok()) << "replaces the existing file";

    auto bytes = read_file(file);
    ASSERT_TRUE(bytes.ok()) << bytes.error().to_string();
    // Comparing every byte also shows that line feeds were not turned into CR LF on the way to the
    // disk.
    EXPECT_EQ(*bytes, text);
    auto back = json::parse_generic(*bytes);
    ASSERT_TRUE(back.ok()) << back.error().to_string();
    EXPECT_EQ((*back)["game_dir"], "E:\\Games\\Quorvale — bản mới");
    const std::string stored = (*back)["fallback_api_key"];
    // rfind with position 0 matches only at the very start. The prefix is 10 characters long, so
    // substr(10) below leaves just the token.
    ASSERT_EQ(stored.rfind("protected:", 0), 0u);
    EXPECT_EQ(platform::unprotect_secret(stored.substr(10)).value(), "sk-khóa-dự-phòng");
    // Nothing but the settings file is left in the folder.
    std::vector<fs::path> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
    // A temporary file left over from either write would appear here as a second name.
    EXPECT_EQ(names, std::vector<fs::path>{"config.json"});
}

TEST(Win32SettingsFileTest, ReplaceFileMovesOverTheTargetAndReportsErrors) {
    test::TempDir tmp;
    const fs::path dir = tmp.path() / path_from_utf8("thư mục");
    test::write_text(dir / "new.json", "new");
    test::write_text(dir / "config.json", "old");
    ASSERT_TRUE(replace_file(dir / "new.json", dir / "config.json").ok());
    EXPECT_EQ(test::read_text(dir / "config.json"), "new");
    EXPECT_FALSE(fs::exists(dir / "new.json"));
    auto missing = replace_file(dir / "none.json", dir / "config.json");
    ASSERT_FALSE(missing.ok());
    // Error 2 is the Windows code for a file that was not found. The target must keep its content
    // when the source is missing, which the next check confirms.
    EXPECT_NE(missing.error().to_string().find("(os error 2)"), std::string::npos) << missing.error().to_string();
    EXPECT_EQ(test::read_text(dir / "config.json"), "new");
}

}  // namespace
}  // namespace qv
