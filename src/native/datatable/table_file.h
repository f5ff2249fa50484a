// The game's "publicmessage" table file: one protobuf message holding its own schema as text and
// then every row of one text table. We only write these files and read back what we just wrote.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace qv::datatable {

// Rows of one table: id -> UTF-8 text, iterated in ascending id order (negative ids first).
using TableRows = std::map<std::int64_t, std::string>;
// Table name -> rows, both ascending (names by bytes); the mod build's per-language tables.
using TextmapTables = std::map<std::string, TableRows>;

enum class ProtoWireKind { varint, fixed64, length_delimited, fixed32 };

// One field of a scanned message. `bytes` views the scanned input (fixed64, fixed32,
// length-delimited); `varint` holds the value of a varint field.
struct ProtoField {
    std::uint32_t field_number = 0;
    ProtoWireKind kind = ProtoWireKind::varint;
    std::uint64_t varint = 0;
    std::string_view bytes;
};

// The four numbers of a patch version such as "9.99.99.99", in the order written.
struct PatchVersion {
    std::array<std::uint32_t, 4> parts{};
    friend bool operator==(const PatchVersion&, const PatchVersion&) = default;
};

// 'c_login_en' -> 'C_LOGIN_EN': a-z upper-cased, A-Z and 0-9 kept, every other scalar "_".
std::string table_message_name(std::string_view table_name);
// The whole table file: schema field, then payload field with one item per row. Never fails.
std::string encode_table_publicmessage(std::string_view table_name, const TableRows& rows);
// The bytes of encode_table_publicmessage for `base` with every row of `over` put in (replacing
// the row of the same id), without making that table; `row_count` receives its number of rows.
std::string encode_table_publicmessage_merged(std::string_view table_name, const TableRows& base,
                                              const TableRows& over, std::size_t* row_count = nullptr);
// Encodes, writes the file (parent folders created), decodes the bytes again and compares them
// with `rows`; returns the encoded bytes.
Result<std::string> write_table_file(const std::filesystem::path& path, std::string_view table_name,
                                     const TableRows& rows);
// Decodes table file bytes again and compares them with `rows` ("Round-trip mismatch for ..."),
// the proof that write_table_file gives, for bytes that the caller writes itself.
Status prove_table_bytes(std::string_view table_name, const TableRows& rows, std::string_view bytes);

// Reads one base-128 varint at `position` and moves `position` past what it consumed.
Result<std::uint64_t> read_varint(std::string_view bytes, std::size_t& position);
// Appends tag (field 1 or 2, wire type 2), varint length and content.
void write_length_delimited_field(std::string& out, std::uint32_t field_number, std::string_view content);
// Splits one message into its fields in file order; every read is bounds-checked.
Result<std::vector<ProtoField>> scan_protobuf_fields(std::string_view bytes);
// Rows of a table file (the decoding half of write_table_file).
Result<TableRows> decode_table_publicmessage(std::string_view bytes);

// Four dot-separated decimal numbers, white space around them allowed.
Result<PatchVersion> parse_patch_version(std::string_view text);
// The text of DataFilesVersion.json for one patch version (used as key exactly as passed) and
// table name -> file name, final line feed included.
Result<std::string> render_data_files_version(std::string_view patch_version,
                                              const std::map<std::string, std::string>& files);

}  // namespace qv::datatable
