/*
 * Pins down the binary table format and the patch version rules. Rows go through the encoder, are
 * compared with hand-made bytes, and come back through the decoder, which the other checks lean
 * on: the proof function must agree with it, and writing a table file fails when the rows do not
 * come back equal. Malformed input is built byte by byte, so each error message is tied to one
 * exact fault. The last tests cover parsing a patch version and rendering the version list that
 * names the data files.
 */
#include <gtest/gtest.h>

#include <random>

#include "native/datatable/table_file.h"
#include "support/test_support.h"
#include "util/file.h"

namespace qv::datatable {
namespace {

// Builds a string from numbers, so that zero bytes and values above 0x7F can be written without
// string escapes or a terminator cutting the data short.
std::string bytes_of(std::initializer_list<int> list) {
    std::string s;
    for (int b : list) s += static_cast<char>(b);
    return s;
}

TEST(TableFileTest, WorkedExampleIsByteExact) {
    // Id -1 is encoded as a ten-byte varint, which makes its item 1 + 10 + 2 = 13 bytes (0x0D);
    // the item for "Hi" takes 6. With two bytes of tag and length each, the payload is 15 + 8 = 23
    // bytes (0x17). The schema length 148 is written as 0x94 0x01, since 0x14 + 1 * 128 = 148, and
    // the whole file is 3 + 148 + 2 + 23 = 176 bytes.
    const TableRows rows{{-1, ""}, {1, "Hi"}};
    const std::string file = encode_table_publicmessage("c_login_en", rows);
    const std::string schema =
        "message C_LOGIN_EN {\n    optional int64 ID = 1;\n    optional bytes TransInfo = 2;\n}\n"
        "message C_LOGIN_EN_ARRAY {\n    repeated C_LOGIN_EN items = 1;\n}\n";
    ASSERT_EQ(schema.size(), 148u);
    const std::string payload = bytes_of({0x0A, 0x0D, 0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                          0x01, 0x12, 0x00, 0x0A, 0x06, 0x08, 0x01, 0x12, 0x02, 0x48, 0x69});
    const std::string expected = bytes_of({0x0A, 0x94, 0x01}) + schema + bytes_of({0x12, 0x17}) + payload;
    ASSERT_EQ(file.size(), 176u);
    EXPECT_EQ(file, expected);

    test::TempDir dir;
    // The test does not create the two folders in this path, so the write has to. The returned
    // bytes must equal both the expected ones and what is on disk.
    const auto path = dir / "Patch/9.99.99.99/c_login_en.data";
    auto written = write_table_file(path, "c_login_en", rows);
    ASSERT_TRUE(written.ok()) << written.error().to_string();
    EXPECT_EQ(*written, expected);
    EXPECT_EQ(*read_file(path), expected);
    auto decoded = decode_table_publicmessage(expected);
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(*decoded, rows);
}

TEST(TableFileTest, RoundTripsEdgeRows) {
    // The ids take in both ends of the signed 64-bit range and zero, in ascending order.
    const TableRows rows{{INT64_MIN, "min"}, {0, ""}, {7, "Xin chào, thế giới ở đây"}, {INT64_MAX, "max"}};
    const std::string file = encode_table_publicmessage("c_scenario_chapter000_zhtw", rows);
    EXPECT_NE(file.find("message C_SCENARIO_CHAPTER000_ZHTW {"), std::string::npos);
    // The row {0, ""} is still written out in full: a 4-byte item with an explicit id 0 and an
    // explicit empty text, so the decoder does not have to guess that the row exists.
    EXPECT_NE(file.find(bytes_of({0x0A, 0x04, 0x08, 0x00, 0x12, 0x00})), std::string::npos);
    EXPECT_NE(file.find("Xin chào, thế giới ở đây"), std::string::npos);  // UTF-8 unchanged
    auto decoded = decode_table_publicmessage(file);
    ASSERT_TRUE(decoded.ok()) << decoded.error().to_string();
    EXPECT_EQ(*decoded, rows);
    // No rows: an empty payload field.
    const std::string empty = encode_table_publicmessage("t", {});
    EXPECT_EQ(empty.substr(empty.size() - 2), bytes_of({0x12, 0x00}));
    EXPECT_TRUE(decode_table_publicmessage(empty)->empty());
}

TEST(TableFileTest, MessageName) {
    EXPECT_EQ(table_message_name("c_login_en"), "C_LOGIN_EN");
    EXPECT_EQ(table_message_name("c_scenario_chapter000_zhtw"), "C_SCENARIO_CHAPTER000_ZHTW");
    EXPECT_EQ(table_message_name("a-b.é"), "A_B__");  // one "_" per scalar, not per byte
}

TEST(TableFileTest, ReadVarint) {
    struct Case {
        std::string bytes;
        std::uint64_t value;
        const char* error;
        std::size_t end;
    };
    // Nine 0xFF bytes carry 9 * 7 = 63 set bits. The tenth byte can add just bit 63, so 0x01
    // completes UINT64_MAX, while 0x81 asks for an eleventh byte and is refused. The shorter value
    // works the same way: 0xAC 0x02 is 44 + 2 * 128 = 300.
    const std::string nine_ff(9, '\xFF');
    const Case cases[] = {
        {bytes_of({0x00}), 0, nullptr, 1},
        {bytes_of({0xAC, 0x02}), 300, nullptr, 2},
        {nine_ff + "\x01", UINT64_MAX, nullptr, 10},
        {nine_ff + "\x7F", UINT64_MAX, nullptr, 10},  // only bit 0 of the tenth byte counts
        {nine_ff + "\x81", 0, "Malformed protobuf varint (> 64 bits)", 0},
        {bytes_of({0xFF}), 0, "Unexpected EOF while decoding protobuf varint", 0},
        {"", 0, "Unexpected EOF while decoding protobuf varint", 0},
    };
    for (const Case& c : cases) {
        // The position is passed by reference and must end up just behind the varint. It is
        // checked for successful reads only, so the end values of the failing cases mean nothing.
        std::size_t pos = 0;
        auto r = read_varint(c.bytes, pos);
        if (c.error) {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error().message, c.error);
        } else {
            ASSERT_TRUE(r.ok()) << r.error().message;
            EXPECT_EQ(*r, c.value);
            EXPECT_EQ(pos, c.end);
        }
    }
    // A start position already behind the end of the data must give an error, not a read outside
    // the buffer.
    std::size_t past = 5;
    EXPECT_FALSE(read_varint(bytes_of({0x01}), past).ok());
}

TEST(TableFileTest, ScanAndDecodeErrors) {
    struct Case {
        std::string bytes;
        const char* error;
    };
    const std::string schema_field = bytes_of({0x0A, 0x01, 'm'});
    // A tag is the field number times 8 plus the wire type, so 0x0B is field 1 with type 3, 0x09
    // is fixed64 and 0x0D is fixed32. The length made of nine 0xFF and 0x01 is UINT64_MAX, which
    // would wrap around if it were simply added to the position. An empty schema counts as a
    // missing one. In the last case the offset 1 is counted from the start of the item's own
    // content, not from the start of the file.
    const Case cases[] = {
        {bytes_of({0x0B}), "Unsupported protobuf wire type 3 at offset 1"},
        {bytes_of({0x0A, 0x05, 0x41}), "Truncated length-delimited field"},
        {bytes_of({0x0A, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}), "Truncated length-delimited field"},
        {bytes_of({0x09, 0x01, 0x02}), "Truncated fixed64 field"},
        {bytes_of({0x0D, 0x01}), "Truncated fixed32 field"},
        {bytes_of({0x08}), "Unexpected EOF while decoding protobuf varint"},
        {bytes_of({0x12, 0x00}), "Invalid publicmessage: missing schema"},
        {bytes_of({0x0A, 0x00, 0x12, 0x00}), "Invalid publicmessage: missing schema"},
        {bytes_of({0x0A, 0x01, 0xFF}), "Invalid UTF-8 in publicmessage schema"},
        // A broken item inside the payload ends the decode.
        {schema_field + bytes_of({0x12, 0x03, 0x0A, 0x01, 0x0B}), "Unsupported protobuf wire type 3 at offset 1"},
    };
    for (const Case& c : cases) {
        auto r = decode_table_publicmessage(c.bytes);
        ASSERT_FALSE(r.ok()) << c.error;
        EXPECT_EQ(r.error().message, c.error);
    }
    EXPECT_TRUE(scan_protobuf_fields("")->empty());
    // The first two bytes are tag 0, meaning field 0 as a varint, with the value 5. The tag 0x0D
    // then makes the next four bytes a fixed32, which is kept as raw bytes and not turned into a
    // number.
    const std::string scanned = bytes_of({0x00, 0x05, 0x0D, 1, 2, 3, 4});  // field number 0 accepted
    auto fields = scan_protobuf_fields(scanned);
    ASSERT_TRUE(fields.ok());
    ASSERT_EQ(fields->size(), 2u);
    EXPECT_EQ((*fields)[0].field_number, 0u);
    EXPECT_EQ((*fields)[0].varint, 5u);
    EXPECT_EQ((*fields)[1].kind, ProtoWireKind::fixed32);
    EXPECT_EQ((*fields)[1].bytes, bytes_of({1, 2, 3, 4}));
}

TEST(TableFileTest, DecodeToleratesWhatItIgnores) {
    // Schema not valid protobuf text is fine; items: one without id (dropped), one without text,
    // a repeated id (later wins), invalid UTF-8 (U+FFFD), fields of other kinds ignored.
    std::string payload;
    auto item = [&](const std::string& content) { write_length_delimited_field(payload, 1, content); };
    item(bytes_of({0x12, 0x01, 'x'}));
    item(bytes_of({0x08, 0x05}));
    item(bytes_of({0x08, 0x06, 0x12, 0x01, 'a'}));
    // The tail 0x18 0x01 is field 3 as a varint, a field that a row does not have; it must neither
    // fail the item nor change its text "b".
    item(bytes_of({0x08, 0x06, 0x12, 0x01, 'b', 0x18, 0x01}));
    item(bytes_of({0x08, 0x07, 0x12, 0x01, 0xFF}));
    item(bytes_of({0x0A, 0x00, 0x08, 0x09}));  // field 1 as bytes is not the id; the varint is
    payload += bytes_of({0x10, 0x01});         // payload field 2 ignored
    std::string file;
    write_length_delimited_field(file, 1, "anything");
    // An unknown field 3 with the value 42 stands between the schema and the payload, so the
    // decoder cannot rely on the two being neighbours.
    file += bytes_of({0x18, 0x2A});
    write_length_delimited_field(file, 2, payload);
    auto rows = decode_table_publicmessage(file);
    ASSERT_TRUE(rows.ok()) << rows.error().to_string();
    const TableRows expected{{5, ""}, {6, "b"}, {7, "\xEF\xBF\xBD"}, {9, ""}};
    EXPECT_EQ(*rows, expected);
}

TEST(TableFileTest, WriteTableFileReportsOsErrors) {
    test::TempDir dir;
    // "blocker" is a plain file, so no folder of that name can be made and the operating system
    // itself refuses the path.
    test::write_text(dir / "blocker", "x");
    auto r = write_table_file(dir / "blocker/t.data", "t", {{1, "a"}});
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().message.find("os error"), std::string::npos);
    // Rows that are not valid UTF-8 cannot come back equal.
    auto bad = write_table_file(dir / "t.data", "c_x", {{1, "\xFF"}, {2, "ok"}});
    ASSERT_FALSE(bad.ok());
    // The message gives only the two row counts. Both are 2 here, because the byte 0xFF comes back
    // as U+FFFD: the row is still there, but its text differs.
    EXPECT_EQ(bad.error().message, "Round-trip mismatch for c_x: 2 != 2");
}

// The proof must give decode_table_publicmessage's verdict whatever the bytes hold.
TEST(TableFileTest, ProofAgreesWithTheFullDecode) {
    const TableRows rows{{-1, ""}, {1, "Hi"}, {7, "Xin chào"}};
    const std::string good = encode_table_publicmessage("c_x", rows);
    EXPECT_TRUE(prove_table_bytes("c_x", rows, good).ok());
    // This payload is legal but not what the encoder would write: ids are out of order, 7 and 127
    // occur twice, and the last item has its text before its id of -1. The proof therefore has to
    // handle more than bytes in the encoder's own layout.
    std::string payload;
    auto item = [&](const std::string& content) { write_length_delimited_field(payload, 1, content); };
    item(bytes_of({0x08, 0x07, 0x12, 0x01, 'a'}));
    item(bytes_of({0x08, 0x01, 0x12, 0x02, 'H', 'i'}));
    item(bytes_of({0x08, 0x7F, 0x12, 0x01, 'z'}));
    item(bytes_of({0x08, 0x7F}));                           // a repeated id: the later row wins
    item(bytes_of({0x08, 0x07, 0x12, 0x09}) + "Xin chào");  // out of order
    item(bytes_of({0x12, 0x00, 0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}));  // text first
    std::string other;
    write_length_delimited_field(other, 1, "schema");
    write_length_delimited_field(other, 2, payload);
    // What remains once later items win: 7 loses "a" to "Xin chào", and 127 loses "z" to an item
    // without text, which counts as empty text.
    const TableRows other_rows{{-1, ""}, {1, "Hi"}, {7, "Xin chào"}, {127, ""}};
    struct Case {
        TableRows rows;
        std::string bytes;
    };
    // The cases cover a harmless extra field, a cut file, a missing row, and a changed text or id
    // with the row count still equal. Reading `other` against `rows` gives 4 != 3. The last case
    // has no rows and no bytes, and still fails, because the schema is missing.
    const Case cases[] = {
        {rows, good},
        {rows, good + bytes_of({0x18, 0x01})},
        {rows, good.substr(0, good.size() - 1)},
        {{{-1, ""}, {1, "Hi"}}, good},
        {{{-1, ""}, {1, "Hi"}, {7, "Xin chao"}}, good},
        {{{-1, ""}, {1, "Hi"}, {8, "Xin chào"}}, good},
        {other_rows, other},
        {rows, other},
        {{{1, "\xFF"}}, encode_table_publicmessage("c_x", {{1, "\xFF"}})},
        {{}, encode_table_publicmessage("c_x", {})},
        {{}, ""},
    };
    for (const Case& c : cases) {
        // The full decode acts as the reference. If it fails, the proof must fail with the same
        // text; if it yields the same rows, the proof must pass; otherwise the proof must report
        // both row counts.
        auto decoded = decode_table_publicmessage(c.bytes);
        Status proof = prove_table_bytes("c_x", c.rows, c.bytes);
        if (!decoded.ok()) {
            ASSERT_FALSE(proof.ok());
            EXPECT_EQ(proof.error().to_string(), decoded.error().to_string());
        } else if (*decoded == c.rows) {
            EXPECT_TRUE(proof.ok()) << proof.error().to_string();
        } else {
            ASSERT_FALSE(proof.ok());
            EXPECT_EQ(proof.error().to_string(), "Round-trip mismatch for c_x: " + std::to_string(decoded->size()) +
                                                     " != " + std::to_string(c.rows.size()));
        }
    }
}

TEST(TableFileTest, MergedEncodingEqualsTheMergedTable) {
    // The seed is fixed, so a failing round can be repeated. Ids run from -5 to 34 and each side
    // gets at most 29 draws, so the two tables often share ids, and either may be empty.
    std::mt19937 rng(31);
    for (int round = 0; round < 200; ++round) {
        TableRows base, over;
        for (int i = 0, n = static_cast<int>(rng() % 30); i < n; ++i)
            base[static_cast<std::int64_t>(rng() % 40) - 5] = "en " + std::to_string(rng() % 100);
        for (int i = 0, n = static_cast<int>(rng() % 30); i < n; ++i)
            over[static_cast<std::int64_t>(rng() % 40) - 5] = "vi " + std::to_string(rng() % 100);
        TableRows merged = base;
        // A row in `over` replaces the base row with the same id. The count must be the number of
        // distinct ids, not the sum of the two tables.
        for (const auto& [id, text] : over) merged[id] = text;
        std::size_t count = 0;
        EXPECT_EQ(encode_table_publicmessage_merged("c_x", base, over, &count),
                  encode_table_publicmessage("c_x", merged));
        EXPECT_EQ(count, merged.size());
    }
}

TEST(PatchVersionTest, Parse) {
    // White space around the version is dropped, including the em space U+2003 in the last entry.
    // That literal is split in two because the hex escape would otherwise take in the digit 1 that
    // follows.
    for (const char* good : {"9.99.99.99", " 1.2.3.4 ", "01.2.3.4", "\xE2\x80\x83" "1.2.3.4\n"}) {
        EXPECT_TRUE(parse_patch_version(good).ok()) << good;
    }
    EXPECT_EQ(*parse_patch_version("01.2.3.4294967295"), (PatchVersion{{1, 2, 3, 4294967295u}}));
    const std::string tail = ": must have 4 dot-separated non-negative integers (e.g. '9.99.99.99')";
    // A sign, an empty part or a wrong number of parts is refused. "1.2.3.4." fails because the
    // last dot opens a fifth, empty part.
    for (const char* bad : {"1.2.3", "1.2.3.4.5", "1..3.4", "1.2.3.a", "+1.2.3.4", "", "1.2.3.4."}) {
        auto r = parse_patch_version(bad);
        ASSERT_FALSE(r.ok()) << bad;
        EXPECT_EQ(r.error().message, "Invalid patch version \"" + std::string(bad) + "\"" + tail);
    }
    EXPECT_EQ(parse_patch_version("a\"b\\\n.1").error().message,
              "Invalid patch version \"a\\\"b\\\\\\n.1\"" + tail);
    EXPECT_EQ(parse_patch_version("\x01\x7F\xFF").error().message,
              "Invalid patch version \"\\u{1}\\u{7f}\xEF\xBF\xBD\"" + tail);
    // All parts are checked for form before any is converted.
    EXPECT_EQ(parse_patch_version("1.2.3.4294967296").error().message, "number too large to fit in target type");
    EXPECT_EQ(parse_patch_version("99999999999.2.3.x").error().message.substr(0, 22), "Invalid patch version ");
}

TEST(PatchVersionTest, DataFilesVersionText) {
    // The tables are given with c_startup_en first and must come out sorted by name, one
    // single-key object per table. Unlike the manifest, this text ends with a newline.
    auto text = render_data_files_version("9.99.99.99", {{"c_startup_en", "c_startup_en.data"},
                                                         {"c_login_en", "c_login_en.data"}});
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(*text,
              "{\n"
              "  \"9.99.99.99\": [\n"
              "    {\n"
              "      \"c_login_en\": \"c_login_en.data\"\n"
              "    },\n"
              "    {\n"
              "      \"c_startup_en\": \"c_startup_en.data\"\n"
              "    }\n"
              "  ]\n"
              "}\n");
    auto spaced = render_data_files_version(" 1.2.3.4 ", {{"t", "t.data"}});
    ASSERT_TRUE(spaced.ok());
    // Spaces are tolerated when the version is checked, but the key is written exactly as it was
    // passed in, spaces included.
    EXPECT_EQ(spaced->substr(0, 16), "{\n  \" 1.2.3.4 \":");
    EXPECT_FALSE(render_data_files_version("1.2.3", {}).ok());
}

}  // namespace
}  // namespace qv::datatable
