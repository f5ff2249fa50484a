/*
 * Checks digests against known values and file helpers against real files in a temporary folder
 * made by each test. Atomic writes and copies are judged by the bytes under the target name and by
 * counting the entries left beside it. One test installs a hook that throws partway through a
 * write, to act out a writer that dies, and then runs the cleanup.
 */
#include <gtest/gtest.h>

#include "support/test_support.h"
#include "util/file.h"
#include "util/hash.h"

namespace qv {
namespace {

TEST(HashTest, KnownDigests) {
    EXPECT_EQ(to_hex(sha1("abc")), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // Feeding "a" and then "bc" must give the digest of "abc", so the split into updates does not
    // matter.
    Sha256Stream s;
    s.update("a");
    s.update("bc");
    EXPECT_EQ(to_hex(s.finish()), sha256_hex("abc"));
}

TEST(HashTest, FileDigestEqualsDigestOfItsBytesAndNamesAnUnreadablePath) {
    test::TempDir dir;
    // The explicit length 3 keeps the NUL byte and the "y" after it; without it the string would
    // end at "x".
    test::write_text(dir / "a.bin", std::string("x\0y", 3));
    auto digest = sha256_file_hex(dir / "a.bin");
    ASSERT_TRUE(digest.ok());
    EXPECT_EQ(*digest, sha256_hex(std::string("x\0y", 3)));
    auto missing = sha256_file_hex(dir / "none.bin");
    ASSERT_FALSE(missing.ok());
    // rfind with position 0 matches only at the start, so this is a prefix test and the system's
    // own message may follow.
    EXPECT_EQ(missing.error().to_string().rfind("read " + path_text(dir / "none.bin") + ": ", 0), 0u);
}

TEST(FileTest, AtomicWriteReplacesAndLeavesNoTemporaries) {
    test::TempDir dir;
    auto target = dir / "Thư mục/config.json";
    std::filesystem::create_directories(target.parent_path());
    ASSERT_TRUE(write_file_atomic(target, "one").ok());
    ASSERT_TRUE(write_file_atomic(target, "two").ok());
    auto back = read_file(target);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, "two");
    // A temporary file left in the folder would raise this count to 2.
    int entries = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(target.parent_path())) ++entries;
    EXPECT_EQ(entries, 1);
}

TEST(FileTest, AtomicCopyReplacesTheNameNotTheBytesBehindIt) {
    test::TempDir dir;
    test::write_text(dir / "source.bin", "new bytes");
    test::write_text(dir / "game/target.bin", "old bytes");
    // The hard link gives the old file a second name. Writing into the target in place would
    // change twin.bin too, while swapping the name leaves it with the old bytes.
    std::filesystem::create_hard_link(dir / "game/target.bin", dir / "twin.bin");
    ASSERT_TRUE(copy_file_atomic(dir / "source.bin", dir / "game/target.bin").ok());  // the target exists
    EXPECT_EQ(test::read_text(dir / "game/target.bin"), "new bytes");
    EXPECT_EQ(test::read_text(dir / "twin.bin"), "old bytes");
    int entries = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir / "game")) ++entries;
    EXPECT_EQ(entries, 1);
    EXPECT_FALSE(copy_file_atomic(dir / "none.bin", dir / "game/target.bin").ok());
    EXPECT_EQ(test::read_text(dir / "game/target.bin"), "new bytes");
}

// Steps left before the hook throws. With 2, the first call passes and the second throws.
int g_steps_left = 0;
struct Stopped {};
void stop_when_counted_down() {
    if (--g_steps_left == 0) throw Stopped{};
}

TEST(FileTest, TemporariesThatADeadWriterLeftAreKnownByNameAndRemoved) {
    // Accepted names have text before ".tmp-", then two runs of digits joined by a dash.
    for (const char* name : {"config.json.tmp-123-0", "a.tmp-1-2", "Thư.pak.tmp-18446744073709551615-7"})
        EXPECT_TRUE(is_stale_temp_name(name)) << name;
    // Each name breaks one part of the pattern: no text in front, a missing or non-digit number,
    // something after the last digit, or upper case.
    for (const char* name : {".tmp-1-2", "config.json.tmp-", "x.tmp-12", "x.tmp-1-", "x.tmp--1", "x.tmp-a-1",
                             "x.tmp-1-2.bak", "game.pak", "x.TMP-1-2"})
        EXPECT_FALSE(is_stale_temp_name(name)) << name;

    test::TempDir dir;
    test::write_text(dir / "config.json", "kept");
    test::write_text(dir / "config.json.tmp-5-1", "stale");
    test::write_text(dir / "other.ini.tmp-7-0", "stale");
    test::write_text(dir / "notes.tmp-x", "not ours");
    test::write_text(dir / "sub/a.tmp-1-1", "not in this folder");
    std::filesystem::create_directories(dir / "folder.tmp-1-1");
    // Given a file name, the cleanup takes only that file's temporaries; the next call, without
    // one, takes what other.ini left.
    EXPECT_EQ(remove_stale_temp_files(dir.path(), "config.json"), 1u);
    EXPECT_EQ(remove_stale_temp_files(dir.path()), 1u);
    EXPECT_TRUE(std::filesystem::exists(dir / "config.json"));
    EXPECT_TRUE(std::filesystem::exists(dir / "notes.tmp-x"));
    EXPECT_TRUE(std::filesystem::exists(dir / "sub/a.tmp-1-1"));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "folder.tmp-1-1"));
    EXPECT_EQ(remove_stale_temp_files(dir / "none"), 0u);

    // A writer that stops for good at each of its steps leaves the old file whole, and at most a
    // temporary file of its own that the next cleanup takes.
    for (int stop_at = 1; stop_at <= 3; ++stop_at) {
        SCOPED_TRACE(stop_at);
        g_steps_left = stop_at;
        set_fs_step_hook(stop_when_counted_down);
        EXPECT_THROW((void)write_file_atomic(dir / "config.json", std::string(1 << 20, 'n')), Stopped);
        // EXPECT_THROW catches the exception and goes on, so the hook is always removed before the
        // next round.
        set_fs_step_hook(nullptr);
        EXPECT_EQ(test::read_text(dir / "config.json"), "kept");
        // Zero is allowed, since a stop may come before the temporary exists; the second cleanup
        // must then find nothing.
        EXPECT_LE(remove_stale_temp_files(dir.path()), 1u);
        EXPECT_EQ(remove_stale_temp_files(dir.path()), 0u);
    }
    ASSERT_TRUE(write_file_atomic(dir / "config.json", "new").ok());
    EXPECT_EQ(test::read_text(dir / "config.json"), "new");
}

TEST(FileTest, LinksAndResolvedPaths) {
    test::TempDir dir;
    test::write_text(dir / "a/b/file.txt", "x");
    auto root = resolved_path(dir.path());
    auto deep = resolved_path(dir / "a/b/file.txt");
    ASSERT_TRUE(root.ok()) << root.error().to_string();
    ASSERT_TRUE(deep.ok()) << deep.error().to_string();
    // Both sides are resolved, so a temporary folder that is itself reached through a link still
    // compares correctly.
    EXPECT_EQ(deep->lexically_relative(*root), std::filesystem::path("a") / "b" / "file.txt")
        << path_text(*deep) << " within " << path_text(*root);
    EXPECT_FALSE(resolved_path(dir / "none").ok());
    for (const char* rel : {"a", "a/b/file.txt", "none"}) EXPECT_FALSE(is_link_at(dir / rel)) << rel;
#ifndef _WIN32
    std::filesystem::create_directory_symlink(dir / "a/b", dir / "link");
    EXPECT_TRUE(is_link_at(dir / "link"));
    EXPECT_EQ(*resolved_path(dir / "link/file.txt"), *deep);
#endif
}

TEST(FileTest, ReadErrorsAndLimit) {
    test::TempDir dir;
    auto missing = read_file(dir / "nope");
    ASSERT_FALSE(missing.ok());
    // Code 2 means a missing file on both POSIX systems and Windows.
    EXPECT_NE(missing.error().message.find("os error 2"), std::string::npos);
    test::write_text(dir / "big", std::string(100, 'x'));
    // The limit is inclusive: 100 bytes fail at 99 and pass at 100.
    EXPECT_FALSE(read_file(dir / "big", 99).ok());
    EXPECT_TRUE(read_file(dir / "big", 100).ok());
    EXPECT_FALSE(write_file_atomic(dir / "no/such/dir/file", "x").ok());
}

}  // namespace
}  // namespace qv
