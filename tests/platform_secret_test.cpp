/*
 * Checks that protect_secret and unprotect_secret undo each other only with the same intact key
 * file. The fixture points XDG_CONFIG_HOME at a temporary folder, so each test starts without a
 * key and its first protect_secret call creates one there. The tests then damage the value, switch
 * to another folder or loosen the file's permissions before reading the value back.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/secret.h"
#include "support/test_support.h"

namespace qv::platform {
namespace {
namespace fs = std::filesystem;

class SecretTest : public ::testing::Test {
protected:
    // Has to stay above xdg, whose initializer reads its path.
    test::TempDir tmp;
    test::ScopedEnv xdg{"XDG_CONFIG_HOME", tmp.path().string()};
    fs::path key_file() const { return tmp.path() / "quorvale-vi-tools" / "secret.key"; }
};

TEST_F(SecretTest, RoundTripsWithAPrivateKeyFileCreatedOnFirstUse) {
    EXPECT_FALSE(fs::exists(key_file()));
    auto a = protect_secret("sk-live-Đ-123");
    ASSERT_TRUE(a.ok()) << a.error().to_string();
    EXPECT_EQ(a->find("sk-live"), std::string::npos);
    // Only printable ASCII without spaces passes. Where char is signed, bytes from 0x80 up are
    // negative and fail the first comparison.
    for (char c : *a) EXPECT_TRUE(c > ' ' && c < 0x7f) << *a;
    ASSERT_TRUE(fs::is_regular_file(key_file()));
    EXPECT_EQ(fs::status(key_file()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(key_file().parent_path()).permissions() & (fs::perms::group_all | fs::perms::others_all),
              fs::perms::none);

    auto b = protect_secret("sk-live-Đ-123");
    ASSERT_TRUE(b.ok());
    EXPECT_NE(*a, *b);  // a fresh nonce each time
    auto back = unprotect_secret(*a);
    ASSERT_TRUE(back.ok()) << back.error().to_string();
    EXPECT_EQ(*back, "sk-live-Đ-123");
    EXPECT_EQ(unprotect_secret(*b).value(), "sk-live-Đ-123");
}

TEST_F(SecretTest, DamagedValuesAndAnotherUsersKeyAreRefused) {
    auto token = protect_secret("secret");
    ASSERT_TRUE(token.ok());
    std::string flipped = *token;
    // Picks B when the character is already A, so the value always changes, and it changes to
    // another base64 letter.
    flipped[flipped.size() / 2] = flipped[flipped.size() / 2] == 'A' ? 'B' : 'A';
    EXPECT_FALSE(unprotect_secret(flipped).ok());
    EXPECT_FALSE(unprotect_secret("").ok());
    EXPECT_FALSE(unprotect_secret("not base64 !").ok());
    EXPECT_FALSE(unprotect_secret(token->substr(0, 8)).ok());

    // Another user (another key file) cannot read it, and reading does not create a key.
    test::TempDir other;
    test::ScopedEnv other_xdg{"XDG_CONFIG_HOME", other.path().string()};
    EXPECT_FALSE(unprotect_secret(*token).ok());
    EXPECT_FALSE(fs::exists(other.path() / "quorvale-vi-tools" / "secret.key"));
}

TEST_F(SecretTest, KeyFileOpenedByOthersIsMadePrivateAgain) {
    auto token = protect_secret("x");
    ASSERT_TRUE(token.ok());
    fs::permissions(key_file(), fs::perms::group_read | fs::perms::others_read, fs::perm_options::add);
    // Reading is what repairs the file: the added bits made it 0644, and after this call it is
    // 0600 again.
    EXPECT_EQ(unprotect_secret(*token).value(), "x");
    EXPECT_EQ(fs::status(key_file()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

}  // namespace
}  // namespace qv::platform
