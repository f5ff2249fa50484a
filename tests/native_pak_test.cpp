/*
 * Tests the pak writer and reader against each other and against fixed byte positions. A pak
 * consists of the entries, the Primary Index, the PathHashIndex, the FullDirectoryIndex and a
 * footer; the footer locates the first index, and that one locates the other two, each with a SHA1
 * digest. Writer tests compare the produced bytes directly. Reader tests take a good pak, patch it
 * at positions found by Layout, renew the digests with refix where the fault should get past them,
 * and expect one exact error.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "native/pak/pak_format.h"
#include "native/pak/pak_reader.h"
#include "native/pak/pak_writer.h"
#include "support/test_support.h"
#include "util/file.h"
#include "util/hash.h"

namespace qv::pak {
namespace {
namespace fs = std::filesystem;

// These four helpers hand on a bare pointer, so the caller has to make sure that the 4 or 8 bytes
// at `at` lie inside the string.
std::uint32_t u32_at(const std::string& s, std::size_t at) { return get_u32(s.data() + at); }
std::uint64_t u64_at(const std::string& s, std::size_t at) { return get_u64(s.data() + at); }
void set_u32(std::string& s, std::size_t at, std::uint32_t v) { put_u32(s.data() + at, v); }
void set_u64(std::string& s, std::size_t at, std::uint64_t v) { put_u64(s.data() + at, v); }
// Gives the digest as 20 raw bytes, the form stored in the pak, so that it can be compared with or
// copied into the file directly.
std::string sha_bytes(std::string_view bytes) {
    const Sha1Digest d = sha1(bytes);
    return std::string(reinterpret_cast<const char*>(d.data()), d.size());
}

// Reports a failed build as a test failure and returns an empty string. Layout needs at least a
// whole footer, so it must not be given that empty result.
std::string build(const PakEntryMap& entries) {
    auto r = build_pak(entries);
    EXPECT_TRUE(r.ok()) << r.error().to_string();
    return r.ok() ? *r : std::string();
}

// Positions of the regions and Primary Index fields of a pak made by the writer.
struct Layout {
    // The order of declaration matters, since members are initialised in this order and not in
    // that of the initialiser list: `pi` needs `footer`, and the remaining positions need `pi`.
    std::size_t footer, pi, pi_len, phi, phi_len, fdi, fdi_len;
    // The footer holds 17 bytes, the magic and the version before the masked index offset at 25; a
    // second XOR with the mask restores the value. The index positions assume the mount point
    // "../../../", which takes 4 + 10 bytes: adding the count (4), the seed (8) and a flag (4)
    // gives 30 for the PathHashIndex offset. Length, digest and the next flag lead to 70 in the
    // same way.
    explicit Layout(const std::string& f)
        : footer(f.size() - kPakFooterSize),
          pi(u64_at(f, footer + 25) ^ kPakIndexMask),
          pi_len(u64_at(f, footer + 33) ^ kPakIndexMask),
          phi(u64_at(f, pi + 30)),
          phi_len(u64_at(f, pi + 38)),
          fdi(u64_at(f, pi + 70)),
          fdi_len(u64_at(f, pi + 78)) {}
    // The encoded records start after the second index's digest, which ends at 106, and the 4-byte
    // size of the record area.
    std::size_t blob() const { return pi + 110; }
};

// Recomputes the three index digests after a patch, innermost first, so that a test reaches the
// check it aims at.
enum Fix { none, outer, all };
// The digest in the footer covers the Primary Index, which itself contains the other two digests,
// so it has to be computed last. `outer` renews only that one and leaves a patched inner digest or
// region as it is. With `none` the function returns before Layout is built, because some cases are
// shorter than a footer. Layout is read from the patched file, so changed offsets and lengths are
// followed.
void refix(std::string& f, Fix fix = all) {
    if (fix == none) return;
    const Layout l(f);
    if (fix == all) f.replace(l.pi + 46, 20, sha_bytes(std::string_view(f).substr(l.phi, l.phi_len)));
    if (fix == all) f.replace(l.pi + 86, 20, sha_bytes(std::string_view(f).substr(l.fdi, l.fdi_len)));
    if (fix != none) f.replace(l.footer + 41, 20, sha_bytes(std::string_view(f).substr(l.pi, l.pi_len)));
}

// A separate FNV-1a over UTF-16 to compare with pak_path_hash. The seed is added to the start
// value, and each unit is hashed low byte first. It changes neither case nor separators, so
// callers pass the path in its final lower-case form.
std::string fnv_utf16(std::u16string_view units, std::uint64_t seed) {
    std::uint64_t h = 0xcbf29ce484222325ull + seed;
    for (char16_t u : units) {
        h = (h ^ (u & 0xFF)) * 0x100000001b3ull;
        h = (h ^ (u >> 8)) * 0x100000001b3ull;
    }
    return std::to_string(h);
}

TEST(PakWriterTest, SingleEntryGolden) {
    const std::string f = build({{"a.txt", "abc"}});
    // The size adds up as 53 + 3 for the entry, 130 for the Primary Index, 16 for the
    // PathHashIndex, 28 for the FullDirectoryIndex and 221 for the footer.
    ASSERT_EQ(f.size(), 451u);
    // Data region: FPakEntry + payload = 56 bytes.
    EXPECT_EQ(u64_at(f, 0), 0u);
    EXPECT_EQ(u64_at(f, 8), 3u);
    EXPECT_EQ(u64_at(f, 16), 3u);
    EXPECT_EQ(u32_at(f, 24), 0u);
    EXPECT_EQ(f.substr(28, 20), sha_bytes("abc"));
    EXPECT_EQ(f.substr(48, 5), std::string(5, '\0'));
    EXPECT_EQ(f.substr(53, 3), "abc");

    const Layout l(f);
    EXPECT_EQ(l.pi, 56u);
    // Fixed fields take 110 bytes, the single encoded record 16 and the closing count 4.
    EXPECT_EQ(l.pi_len, 130u);
    // The stored length 10 counts the nine characters and the closing NUL.
    EXPECT_EQ(f.substr(56, 14), std::string("\x0A\0\0\0../../../\0", 14));
    EXPECT_EQ(u32_at(f, 56 + 14), 1u);
    EXPECT_EQ(f.substr(56 + 18, 8), "1DOMIVVQ");  // the seed "QVVIMOD1", little-endian
    EXPECT_EQ(u32_at(f, 56 + 26), 1u);
    // The regions follow each other without gaps: 56 + 130 = 186, then 186 + 16 = 202, and the
    // footer starts at 202 + 28 = 230.
    EXPECT_EQ(l.phi, 186u);
    // A count of 4 bytes and one record of 12: an 8-byte hash and the 4-byte offset of the encoded
    // record.
    EXPECT_EQ(l.phi_len, 16u);
    EXPECT_EQ(u32_at(f, 56 + 66), 1u);
    EXPECT_EQ(l.fdi, 202u);
    EXPECT_EQ(l.fdi_len, 28u);
    EXPECT_EQ(u32_at(f, 56 + 106), 16u);
    // The one encoded record: flags, offset, uncompressed size, size.
    EXPECT_EQ(u32_at(f, 56 + 110), 0xE0000000u);
    EXPECT_EQ(u32_at(f, 56 + 114), 0u);
    EXPECT_EQ(u32_at(f, 56 + 118), 3u);
    EXPECT_EQ(u32_at(f, 56 + 122), 3u);
    EXPECT_EQ(u32_at(f, 56 + 126), 0u);  // entries outside the encoded form
    // PathHashIndex.
    EXPECT_EQ(u32_at(f, 186), 1u);
    EXPECT_EQ(std::to_string(u64_at(f, 190)), fnv_utf16(u"a.txt", kPakPathHashSeed));
    EXPECT_EQ(u32_at(f, 198), 0u);
    // FullDirectoryIndex: one directory "/" holding a.txt.
    EXPECT_EQ(f.substr(202, 28), std::string("\x01\0\0\0\x02\0\0\0/\0\x01\0\0\0\x06\0\0\0a.txt\0\0\0\0\0", 28));
    // Footer.
    EXPECT_EQ(f.substr(230, 17), std::string(17, '\0'));
    // The magic 0x12E15A6F in little-endian order. The reader compares against this value and
    // refuses any other.
    EXPECT_EQ(f.substr(247, 4), "\x6F\x5A\xE1\x12");
    EXPECT_EQ(u32_at(f, 251), 11u);
    // Offset and length are stored XORed with the mask, so they have to be unmasked before they
    // can be compared with real positions.
    EXPECT_EQ(u64_at(f, 255) ^ kPakIndexMask, 56u);
    EXPECT_EQ(u64_at(f, 263) ^ kPakIndexMask, 130u);
    EXPECT_EQ(f.substr(271, 20), sha_bytes(f.substr(56, 130)));
    EXPECT_EQ(f.substr(291), std::string(160, '\0'));
    EXPECT_EQ(f.substr(l.pi + 46, 20), sha_bytes(f.substr(186, 16)));
    EXPECT_EQ(f.substr(l.pi + 86, 20), sha_bytes(f.substr(202, 28)));

    // The checked-in seed of the fuzz target is this golden.
    auto fixture = read_file(QV_FIXTURES_DIR "/fuzz/pak/single_entry.pak");
    ASSERT_TRUE(fixture.ok());
    EXPECT_EQ(*fixture, f);
}

TEST(PakWriterTest, WritesFileAndSummary) {
    test::TempDir dir;
    const auto out = dir / "Quorvale/Content/Paks/x.pak";
    auto summary = write_pak({{"a.txt", "abc"}}, out);
    ASSERT_TRUE(summary.ok()) << summary.error().to_string();
    EXPECT_EQ(summary->mount_point, "../../../");
    EXPECT_EQ(summary->entry_count, 1u);
    EXPECT_EQ(summary->size_bytes, 451u);
    EXPECT_EQ(*read_file(out), build({{"a.txt", "abc"}}));
    // Replaces an existing file; an unwritable target names the path.
    ASSERT_TRUE(write_pak({{"b", ""}}, out).ok());
    // Seven bytes fewer than before: three for the payload, and four for the name "b" in place of
    // "a.txt" in the directory index. The hash record has the same size for both names.
    EXPECT_EQ(read_file(out)->size(), 444u);
    // The target is an existing folder, so it cannot be written as a file.
    auto bad = write_pak({{"a", "x"}}, dir.path());
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().context.at(0), "write pak " + path_text(dir.path()));
}

TEST(PakWriterTest, APakPastTheReadLimitIsRefusedBeforeAnythingIsWritten) {
    test::TempDir dir;
    const auto out = dir / "Paks/x.pak";
    // 451 bytes for this entry: the limit itself passes, one byte less does not.
    ASSERT_TRUE(write_pak({{"a.txt", "abc"}}, out, 451).ok());
    // The folder left by the first write is removed, so the check at the end shows that the
    // refused call did not even create it.
    fs::remove_all(dir / "Paks");
    auto refused = write_pak({{"a.txt", "abc"}}, out, 450);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().to_string(),
              "write pak " + path_text(out) +
                  ": Gói pak sẽ nặng 451 byte, vượt giới hạn 450 byte mà trình đọc pak chấp nhận; hãy bớt tệp "
                  "trong thư mục phông chữ tùy chỉnh (không ghi gì).");
    EXPECT_FALSE(fs::exists(dir / "Paks"));
    // The two limits have to stay equal, or the writer could accept a pak that the reader refuses
    // by default.
    EXPECT_EQ(kMaxPakBytes, kDefaultReadLimit);
}

TEST(PakWriterTest, NormalisesPaths) {
    // "\Quorvale\x" sorts after "Quorvale/x" and wins.
    const std::string f = build({{"Quorvale/x", "slash"}, {"\\Quorvale\\x", "backslash"}, {"//b", "b"}});
    auto back = read_pak_bytes(f, "mem");
    ASSERT_TRUE(back.ok()) << back.error().to_string();
    // Backslashes become slashes and leading separators are dropped, so the first two paths are
    // one entry and the later value is kept.
    EXPECT_EQ(back->entries, (PakEntryMap{{"Quorvale/x", "backslash"}, {"b", "b"}}));

    // Paths made only of separators normalise to nothing. One such path fails the whole build,
    // even next to a good entry.
    for (const char* bad : {"", "/", "\\/\\"}) {
        auto r = build_pak({{"ok", "1"}, {bad, "2"}});
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().message, "Invalid empty pak entry path");
    }
    EXPECT_EQ(build_pak({}).error().message, "Cannot build pak with zero entries");
    test::TempDir dir;
    EXPECT_FALSE(write_pak({{"/", "x"}}, dir / "sub/x.pak").ok());
    EXPECT_FALSE(std::filesystem::exists(dir / "sub"));  // nothing touched the disk
}

TEST(PakWriterTest, DirectoryIndexHoldsOnlyFoldersWithFiles) {
    const std::string f = build({{"Quorvale/Content/Paks/x", "2"}, {"Quorvale/Config/DataManager.ini", "1"}});
    const Layout l(f);
    const std::string fdi = f.substr(l.fdi, l.fdi_len);
    std::size_t pos = 0;
    // Just the two folders that hold files are counted. Their parents, such as "Quorvale/" and
    // "Quorvale/Content/", get no record of their own.
    ASSERT_EQ(u32_at(fdi, pos), 2u);
    pos += 4;
    std::vector<std::string> names;
    // read_fstring moves `pos` past the string it reads. Each folder is a name, a file count and
    // then the files, and each file is a name followed by a 4-byte record offset that is skipped
    // here. The loop ends properly only if the records fill the region exactly.
    while (pos < fdi.size()) {
        auto dir_name = read_fstring(fdi, pos);
        ASSERT_TRUE(dir_name.ok());
        names.push_back(*dir_name);
        const std::uint32_t files = u32_at(fdi, pos);
        pos += 4;
        for (std::uint32_t i = 0; i < files; ++i) {
            names.push_back("  " + *read_fstring(fdi, pos));
            pos += 4;
        }
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Quorvale/Config/", "  DataManager.ini", "Quorvale/Content/Paks/", "  x"}));
}

TEST(PakWriterTest, PathHashRecordsFollowEntryOrder) {
    const PakEntryMap entries{{"a", "1"}, {"b", "22"}, {"c/d", "333"}, {"c/e", ""}};
    const std::string f = build(entries);
    const Layout l(f);
    // Four bytes of count, then 12 bytes for each of the four entries.
    ASSERT_EQ(l.phi_len, 4u + 12 * 4);
    std::uint32_t expected_offset = 0;
    std::size_t at = l.phi + 4;
    for (const auto& [path, payload] : entries) {
        EXPECT_EQ(u64_at(f, at), pak_path_hash(path, kPakPathHashSeed)) << path;
        EXPECT_EQ(u32_at(f, at + 8), expected_offset) << path;
        at += 12;
        // Each encoded record is 16 bytes because these offsets and sizes fit in 32 bits. The
        // empty payload of "c/e" gets a full record too.
        expected_offset += 16;
    }
}

TEST(PakWriterTest, NonAsciiNamesAndHash) {
    const std::string name = "Fonts/Chữ Ä.ufont";
    const std::string f = build({{name, "x"}});
    // The length 15 counts bytes, not characters: "Chữ Ä.ufont" has 11 characters but 14 bytes in
    // UTF-8, plus the NUL.
    EXPECT_NE(f.find(std::string("\x0F\0\0\0Chữ Ä.ufont\0", 19)), std::string::npos);  // UTF-8, positive length
    EXPECT_EQ(std::to_string(pak_path_hash(name, 0)), fnv_utf16(u"fonts/chữ ä.ufont", 0));
    // Full case mapping with the final sigma; characters beyond U+FFFF as two surrogates.
    EXPECT_EQ(std::to_string(pak_path_hash("\\ΣΑΣ/\U0001D400", 7)), fnv_utf16(u"σας/\U0001D400", 7));
    // Leading separators, the kind of slash and letter case must not influence the hash, while the
    // seed must.
    EXPECT_EQ(pak_path_hash("/A/B.txt", 1), pak_path_hash("a\\b.TXT", 1));
    EXPECT_NE(pak_path_hash("a", 1), pak_path_hash("a", 2));
}

TEST(PakWriterTest, EncodedRecordWidths) {
    struct Case {
        std::uint64_t offset, size;
        std::uint32_t flags;
        std::size_t length;
    };
    // The top three flag bits say that the offset, the uncompressed size and the size are stored
    // in 4 bytes; a cleared bit means 8. The limit is exact: 2^32 - 1 still fits, 2^32 does not.
    // The length is 4 bytes of flags plus the three fields, so an 8-byte offset with 4-byte sizes
    // gives 4 + 8 + 4 + 4 = 20.
    const Case cases[] = {
        {0, 3, 0xE0000000u, 16},
        {(1ull << 32) - 1, (1ull << 32) - 1, 0xE0000000u, 16},
        {1ull << 32, 5, 0x60000000u, 20},
        {7, 1ull << 32, 0x80000000u, 24},
        {1ull << 40, (1ull << 33) + 9, 0x00000000u, 28},
    };
    for (const Case& c : cases) {
        // The three bytes in front show that the record is appended and that decoding can start at
        // a position other than 0. They also explain the position 7 below: 3 for the prefix and 4
        // for the flags.
        std::string out = "pre";
        append_encoded_entry(out, c.offset, c.size);
        ASSERT_EQ(out.size() - 3, c.length);
        EXPECT_EQ(encoded_entry_size(c.offset, c.size), c.length);
        EXPECT_EQ(u32_at(out, 3), c.flags);
        // The writer's third field is there, but the reader reads the size only when compressed.
        const std::size_t off_w = c.offset < (1ull << 32) ? 4 : 8;
        const std::size_t size_w = c.size < (1ull << 32) ? 4 : 8;
        EXPECT_EQ(off_w == 4 ? u32_at(out, 7) : u64_at(out, 7), c.offset);
        EXPECT_EQ(size_w == 4 ? u32_at(out, 7 + off_w) : u64_at(out, 7 + off_w), c.size);
        EXPECT_EQ(size_w == 4 ? u32_at(out, 7 + off_w + size_w) : u64_at(out, 7 + off_w + size_w), c.size);
        auto e = decode_encoded_entry(out, 3);
        ASSERT_TRUE(e.ok());
        EXPECT_EQ(e->offset, c.offset);
        EXPECT_EQ(e->uncompressed_size, c.size);
        EXPECT_EQ(e->size, c.size);
        EXPECT_EQ(e->compression_method, 0u);
        // Each of these cuts ends before the uncompressed size is complete, so decoding must fail.
        // The third field does not matter, since it is not read for an uncompressed record.
        for (std::size_t cut = 3; cut < 3 + off_w + 4 + size_w - 4; ++cut)
            EXPECT_FALSE(decode_encoded_entry(std::string_view(out).substr(0, cut), 3).ok());
    }
    // A compressed record carries its own size field.
    std::string rec;
    // Bit 23 upwards holds the compression method, here 1, and bit 6 upwards the block count, here
    // 2. Since the method is not 0, the size has to come from the third field, 40, and not from
    // the uncompressed size of 100.
    append_u32(rec, kEntryOffset32Bit | kEntryUncompressedSize32Bit | kEntrySize32Bit | (1u << 23) | (2u << 6));
    append_u32(rec, 9);
    append_u32(rec, 100);
    append_u32(rec, 40);
    auto e = decode_encoded_entry(rec, 0);
    ASSERT_TRUE(e.ok());
    EXPECT_EQ(e->compression_method, 1u);
    EXPECT_EQ(e->block_count, 2u);
    EXPECT_EQ(e->size, 40u);
    // The record is 16 bytes long, so at 14 only two of the four flag bytes are left; 100 lies
    // outside it altogether.
    EXPECT_EQ(decode_encoded_entry(rec, 14).error().message, "EOF decoding PakEntry flags");
    EXPECT_EQ(decode_encoded_entry(rec, 100).error().message, "EOF decoding PakEntry flags");
}

TEST(PakReaderTest, ReadsBackWhatTheWriterMade) {
    test::TempDir dir;
    // A text file, a binary file with a non-ASCII name and an empty file in the root folder, whose
    // name must come back without the "/" of its directory record.
    PakEntryMap entries{{"Quorvale/Config/DataManager.ini", "[DataManager]\nDisableVersionUpdate=False\n"},
                        {"Quorvale/Content/Fonts/Chữ.ufont", std::string(1000, '\x7F')},
                        {"root.txt", ""}};
    const auto path = dir / "p.pak";
    ASSERT_TRUE(write_pak(entries, path).ok());
    auto back = read_pak(path);
    ASSERT_TRUE(back.ok()) << back.error().to_string();
    EXPECT_EQ(back->mount_point, "../../../");
    EXPECT_EQ(back->entries, entries);  // root entry as its bare name

    auto missing = read_pak(dir / "none.pak");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().context.at(0), "read pak " + path_text(dir / "none.pak"));
}

TEST(PakReaderTest, ReadFString) {
    // The length is passed separately from the units, so a case can claim more data than it holds.
    // Units are written low byte first, and a negative length is stored in two's complement.
    auto utf16 = [](std::u16string_view units, std::int32_t len) {
        std::string s;
        append_u32(s, static_cast<std::uint32_t>(len));
        for (char16_t u : units) {
            s += static_cast<char>(u & 0xFF);
            s += static_cast<char>(u >> 8);
        }
        return s;
    };
    struct Case {
        std::string bytes;
        const char* text;
        const char* error;
    };
    // The sign of the length picks the encoding: positive counts UTF-8 bytes, negative counts
    // UTF-16 units. One closing NUL is dropped if there is one. Invalid bytes and a lone surrogate
    // turn into U+FFFD and are not errors. INT32_MIN is a case of its own because its positive
    // counterpart does not fit in 32 bits.
    const Case cases[] = {
        {std::string("\0\0\0\0", 4), "", nullptr},
        {std::string("\x03\0\0\0ab\0", 7), "ab", nullptr},
        {std::string("\x02\0\0\0ab", 6), "ab", nullptr},  // no NUL to drop
        {std::string("\x02\0\0\0\xFF" "a", 6), "\xEF\xBF\xBD" "a", nullptr},
        {utf16(std::u16string_view(u"Ữa\0", 3), -3), "Ữa", nullptr},
        {utf16(u"\xD800x", -2), "\xEF\xBF\xBDx", nullptr},
        {utf16(u"\U0001F600", -2), "\U0001F600", nullptr},
        {std::string("\x03\0\0", 3), nullptr, "EOF reading FString length"},
        {std::string("\x04\0\0\0ab\0", 7), nullptr, "EOF reading UTF-8 FString"},
        {utf16(u"ab", -3), nullptr, "EOF reading UTF-16LE FString"},
        {utf16(u"ab", INT32_MIN), nullptr, "EOF reading UTF-16LE FString"},
    };
    for (const Case& c : cases) {
        std::size_t cursor = 0;
        auto r = read_fstring(c.bytes, cursor);
        if (c.error) {
            ASSERT_FALSE(r.ok()) << c.error;
            EXPECT_EQ(r.error().message, c.error);
        } else {
            ASSERT_TRUE(r.ok()) << r.error().message;
            EXPECT_EQ(*r, c.text);
            // A successful read has to consume the length and all of its characters, NUL included,
            // since the next field starts there.
            EXPECT_EQ(cursor, c.bytes.size());
        }
    }
}

// The three-entry pak that the corruption cases patch: entries in "/", "Quorvale/Config/" and
// "Quorvale/Content/Paks/".
const PakEntryMap kEntries{{"Quorvale/Config/DataManager.ini", "ini bytes"},
                           {"Quorvale/Content/Paks/x", "payload of x"},
                           {"a.txt", "abc"}};

TEST(PakReaderTest, CorruptionsGiveTheirErrorsInOrder) {
    const std::string golden = build(kEntries);
    ASSERT_TRUE(read_pak_bytes(golden, "mem").ok());
    // The patches below write at positions of the unpatched pak. That works because each case
    // starts from a new copy of it. The data region holds "ini bytes" (9 bytes), "payload of x"
    // (12) and "abc", each behind a 53-byte inline entry, so the second one starts at 62 and the
    // third at 127.
    const Layout g(golden);
    // Position of the inline FPakEntry of each entry in path order.
    const std::size_t e1 = 53 + 9, e2 = e1 + 53 + 12;
    // FullDirectoryIndex: just the first entry listed under its directory.
    std::string short_fdi;
    // This index lists one folder with one file at record 0, while the other indexes still speak
    // of three entries.
    append_u32(short_fdi, 1);
    append_fstring(short_fdi, "Quorvale/Config/");
    append_u32(short_fdi, 1);
    append_fstring(short_fdi, "DataManager.ini");
    append_u32(short_fdi, 0);

    struct Case {
        const char* name;
        std::function<void(std::string&)> patch;
        // Which digests are renewed after the patch. With too few, the reader stops at a digest
        // and does not reach the intended check; a test of a digest itself must leave that digest
        // stale.
        Fix fix;
        std::string error;
    };
    // The cases roughly follow the reader's order of checks: footer, Primary Index, the two other
    // indexes, then the entries. With the last byte cut, the footer is read one byte too early, so
    // the magic comes from 00 6F 5A E1 and shows as 0xe15a6f00. The record area is 3 * 16 = 48
    // bytes with 4 more behind it, so a claimed size of 53 is the first that does not fit. Entries
    // are visited in directory order, and "/" comes first, so a.txt precedes the others although
    // its payload is stored last.
    const std::vector<Case> cases = {
        {"220 bytes", [](std::string& f) { f.resize(220); }, none, "Pak too small (220 bytes): mem"},
        {"footer only", [](std::string& f) { f.erase(0, f.size() - 221); }, none, "Truncated Primary Index"},
        {"last byte cut", [](std::string& f) { f.pop_back(); }, none, "Invalid Pak magic 0xe15a6f00 != 0x12e15a6f"},
        {"stock magic", [&](std::string& f) { set_u32(f, g.footer + 17, 0x5A6F12E1); }, none,
         "Invalid Pak magic 0x5a6f12e1 != 0x12e15a6f"},
        {"version 8", [&](std::string& f) { set_u32(f, g.footer + 21, 8); }, none, "Unsupported Pak version 8 != 11"},
        {"index encrypted", [&](std::string& f) { f[g.footer + 16] = 1; }, none, "Expected unencrypted mod pak"},
        {"key guid", [&](std::string& f) { f[g.footer + 3] = 1; }, none, "Expected unencrypted mod pak"},
        {"offset unmasked", [&](std::string& f) { set_u64(f, g.footer + 25, g.pi); }, none, "Truncated Primary Index"},
        {"length overflows", [&](std::string& f) { set_u64(f, g.footer + 33, ~0ull ^ kPakIndexMask); }, none,
         "Truncated Primary Index"},
        {"index reaches into footer", [&](std::string& f) { set_u64(f, g.footer + 33, (g.pi_len + 221) ^ kPakIndexMask); },
         none, "Primary Index SHA1 mismatch"},
        {"primary index sha", [&](std::string& f) { f[g.footer + 41] ^= 1; }, none, "Primary Index SHA1 mismatch"},
        {"primary index byte", [&](std::string& f) { f[g.pi + 20] ^= 1; }, none, "Primary Index SHA1 mismatch"},
        {"mount point length", [&](std::string& f) { set_u32(f, g.pi, 5000); }, all, "EOF reading UTF-8 FString"},
        {"no path hash index", [&](std::string& f) { set_u32(f, g.pi + 26, 0); }, all, "Missing PathHashIndex"},
        {"no directory index", [&](std::string& f) { set_u32(f, g.pi + 66, 2); }, all, "Missing FullDirectoryIndex"},
        {"negative blob", [&](std::string& f) { set_u32(f, g.pi + 106, 0xFFFFFFFF); }, all, "Truncated EncodedPakEntries"},
        {"blob too long", [&](std::string& f) { set_u32(f, g.pi + 106, 53); }, all, "Truncated EncodedPakEntries"},
        {"phi beyond file", [&](std::string& f) { set_u64(f, g.pi + 30, golden.size() - 10); }, outer,
         "Truncated PathHashIndex"},
        {"phi overflow", [&](std::string& f) { set_u64(f, g.pi + 38, ~0ull - 5); }, outer, "Truncated PathHashIndex"},
        {"phi sha", [&](std::string& f) { f[g.pi + 50] ^= 1; }, outer, "PathHashIndex SHA1 mismatch"},
        {"phi byte", [&](std::string& f) { f[g.phi + 6] ^= 1; }, none, "PathHashIndex SHA1 mismatch"},
        {"phi count +1", [&](std::string& f) { set_u32(f, g.phi, 4); }, all, "PathHashIndex count 4 != 3"},
        {"entry count -1", [&](std::string& f) { set_u32(f, g.pi + 14, 2); }, all, "PathHashIndex count 3 != 2"},
        {"phi too short for count", [&](std::string& f) { set_u32(f, g.phi, 4); set_u32(f, g.pi + 14, 4); }, all,
         "Unexpected end of PathHashIndex reading records"},
        {"fdi beyond file", [&](std::string& f) { set_u64(f, g.pi + 78, 10'000); }, outer, "Truncated FullDirectoryIndex"},
        {"fdi byte", [&](std::string& f) { f[g.fdi + 30] ^= 1; }, none, "FullDirectoryIndex SHA1 mismatch"},
        {"fdi sha", [&](std::string& f) { f[g.pi + 90] ^= 1; }, outer, "FullDirectoryIndex SHA1 mismatch"},
        {"other seed", [&](std::string& f) { f[g.pi + 18] ^= 1; }, all,
         "PathHashIndex mismatch for a.txt"},  // "/" sorts first
        {"hash record points elsewhere", [&](std::string& f) { set_u32(f, g.phi + 4 + 12 + 8, 32); }, all,
         "PathHashIndex mismatch for Quorvale/Content/Paks/x"},
        {"directory offset elsewhere", [&](std::string& f) { set_u32(f, g.fdi + g.fdi_len - 4, 0); }, all,
         "PathHashIndex mismatch for Quorvale/Content/Paks/x"},
        {"record past the blob", [&](std::string& f) {
             // Both indexes get the same wrong offset, as a difference between them would be
             // reported first. From 46 only two of the 48 record bytes remain, fewer than the
             // flags need.
             set_u32(f, g.phi + 4 + 24 + 8, 46); set_u32(f, g.fdi + 24, 46); }, all,
         "EOF decoding PakEntry flags"},
        {"negative encoded offset", [&](std::string& f) {
             // Again both indexes agree, so the sign check is reached: 0xFFFFFFF0 read as a signed
             // number is -16.
             set_u32(f, g.phi + 4 + 24 + 8, 0xFFFFFFF0); set_u32(f, g.fdi + 24, 0xFFFFFFF0); }, all,
         "Negative encoded entry offset -16 for a.txt"},
        {"compressed blocks", [&](std::string& f) { set_u32(f, g.blob(), 0xE0000000u | (1u << 23) | (3u << 6)); }, all,
         "Unexpected compressed blocks=3 in unencrypted mod pak"},
        {"compressed entry, equal sizes", [&](std::string& f) { set_u32(f, g.blob() + 16, 0xE0000000u | (1u << 23)); },
         all, "Unexpected compressed entry: Quorvale/Content/Paks/x"},
        {"inline entry past end", [&](std::string& f) { set_u32(f, g.blob() + 4, 0xFFFFFF00u); }, all,
         "Truncated inline FPakEntry"},
        {"payload past end", [&](std::string& f) { set_u32(f, g.blob() + 8, 0xFFFFFF00u); }, all, "Truncated payload"},
        {"8-byte offset overflows", [&](std::string& f) {
             // Record 0 rewritten as 8-byte offset ~0 (the record grows into record 1's bytes).
             set_u32(f, g.blob(), 0x60000000u); set_u64(f, g.blob() + 4, ~0ull - 10); }, all,
         "Truncated inline FPakEntry"},
        {"payload byte", [&](std::string& f) { f[e2 + 53] ^= 1; }, none, "Payload SHA1 mismatch for a.txt"},
        {"entry digest", [&](std::string& f) { f[e1 + 30] ^= 1; }, none,
         "Payload SHA1 mismatch for Quorvale/Content/Paks/x"},
        {"file left out of the directory index", [&](std::string& f) {
             // The shorter index moves the footer forward, so positions are taken from a new
             // Layout and no longer from `g`. The Primary Index and the PathHashIndex lie in front
             // of it and keep their places.
             f.replace(g.fdi, g.fdi_len, short_fdi); set_u64(f, g.pi + 78, short_fdi.size());
             const Layout l(f); f.replace(l.pi + 86, 20, sha_bytes(short_fdi)); }, all, "Extracted count 1 != 3"},
        // The payload digests are checked after the walk, but a fault is still the first in order.
        {"payload byte, then a later index fault", [&](std::string& f) {
             // The index fault sits in the last file of the walk and the payload fault in the
             // first, so the payload error has to be reported.
             f[e2 + 53] ^= 1; set_u32(f, g.fdi + g.fdi_len - 4, 0); }, all, "Payload SHA1 mismatch for a.txt"},
        {"index fault, then a later payload fault", [&](std::string& f) { f[g.pi + 18] ^= 1; f[e1 + 30] ^= 1; }, all,
         "PathHashIndex mismatch for a.txt"},
        {"two payload faults", [&](std::string& f) { f[e2 + 53] ^= 1; f[e1 + 30] ^= 1; }, none,
         "Payload SHA1 mismatch for a.txt"},
    };
    for (const Case& c : cases) {
        std::string f = golden;
        c.patch(f);
        refix(f, c.fix);
        auto r = read_pak_bytes(f, "mem");
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error().message, c.error) << c.name;
        // Verifying must report the same first error as reading, so callers can use either one and
        // get the same message.
        auto v = verify_pak_bytes(f, "mem");
        ASSERT_FALSE(v.ok()) << c.name;
        EXPECT_EQ(v.error().message, c.error) << c.name;
    }
    // On success, verifying gives the number of entries.
    EXPECT_EQ(verify_pak_bytes(golden, "mem").value(), 3u);
}

TEST(PakReaderTest, EveryTruncationFails) {
    const std::string golden = build(kEntries);
    // The loop stops before the full size, because the whole file is the one length that reads
    // correctly.
    for (std::size_t n = 0; n < golden.size(); ++n) {
        EXPECT_FALSE(read_pak_bytes(std::string_view(golden).substr(0, n), "mem").ok()) << n;
        // Here bytes are missing at the front. The footer stays whole once 221 bytes are kept, so
        // the failure then has to come from offsets that no longer match the shortened file.
        EXPECT_FALSE(read_pak_bytes(std::string_view(golden).substr(golden.size() - n), "mem").ok()) << n;
    }
}

TEST(PakReaderTest, PathsSharingOnePayloadAreRefused) {
    // Two paths through one record would copy the payload twice; in a file this small that is
    // more payload than the file holds.
    const std::string big(1000, 'z');
    // Reading both names through one record would yield 2000 bytes from a file of 1536.
    std::string f = build({{"a", big}, {"b", "x"}});
    const Layout g(f);
    // Both indexes are changed in the same way, so the comparison between them passes and the
    // shared payload is what gets noticed. The second hash record starts at 4 + 12, with its
    // offset 8 bytes in.
    set_u32(f, g.phi + 4 + 12 + 8, 0);            // b's hash record -> a's entry
    set_u32(f, g.fdi + g.fdi_len - 4, 0);         // b's directory record -> a's entry
    refix(f);
    auto r = read_pak_bytes(f, "mem");
    ASSERT_FALSE(r.ok());
    // Searching backwards from position 0 can match only at the start, so this checks the
    // beginning of the message and leaves the rest free.
    EXPECT_EQ(r.error().message.rfind("Pak entries share payload bytes", 0), 0u) << r.error().message;
}

}  // namespace
}  // namespace qv::pak
