/*
 * Turns the rows of a text table into protobuf bytes and back. Both encoders build a schema text
 * and a payload of items through write_length_delimited_field; the decoder takes apart file,
 * payload and item in turn, calling scan_protobuf_fields at each level. prove_table_bytes joins
 * the halves: it first walks the bytes against the rows in place and decodes in full only when
 * that walk fails. Scanned fields are views, so the input bytes must outlive them.
 */
#include "native/datatable/table_file.h"

#include <system_error>

#include "util/file.h"
#include "util/quote.h"
#include "util/unicode.h"

namespace qv::datatable {

namespace {

// Seven bits go out at a time, lowest first, with the high bit set while more follow: 300 becomes
// AC 02. Zero still writes one byte, since the last append is outside the loop.
void append_varint(std::string& out, std::uint64_t v) {
    while (v >= 0x80) {
        out += static_cast<char>(static_cast<std::uint8_t>(v) | 0x80);
        v >>= 7;
    }
    out += static_cast<char>(v);
}

std::string schema_text(std::string_view table_name) {
    const std::string name = table_message_name(table_name);
    std::string s;
    s.reserve(3 * name.size() + 120);
    s += "message ";
    s += name;
    s += " {\n    optional int64 ID = 1;\n    optional bytes TransInfo = 2;\n}\nmessage ";
    s += name;
    s += "_ARRAY {\n    repeated ";
    s += name;
    s += " items = 1;\n}\n";
    return s;
}

// The last length-delimited field with the given number, if any.
const ProtoField* last_bytes_field(const std::vector<ProtoField>& fields, std::uint32_t number) {
    const ProtoField* found = nullptr;
    for (const ProtoField& f : fields)
        if (f.field_number == number && f.kind == ProtoWireKind::length_delimited) found = &f;
    return found;
}

}  // namespace

// Works by scalar, not by byte, so "é" (two bytes) gives one underscore. Different table names can
// share a message name: a-b and a_b both give A_B.
std::string table_message_name(std::string_view table_name) {
    std::string out;
    out.reserve(table_name.size());
    std::size_t pos = 0;
    while (pos < table_name.size()) {
        char32_t c = unicode::next_scalar(table_name, pos);
        if (c >= 'a' && c <= 'z')
            out += static_cast<char>(c - 'a' + 'A');
        else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
            out += static_cast<char>(c);
        else
            out += '_';
    }
    return out;
}

void write_length_delimited_field(std::string& out, std::uint32_t field_number, std::string_view content) {
    // The tag fits one byte only up to field number 15. Fields 1 and 2 give 0A and 12, the tag
    // bytes that take_field looks for when the bytes are proved.
    out += static_cast<char>((field_number << 3) | 2);
    append_varint(out, content.size());
    out.append(content);
}

std::string encode_table_publicmessage(std::string_view table_name, const TableRows& rows) {
    const std::string schema = schema_text(table_name);
    std::string payload;
    payload.reserve(rows.size() * 48);
    std::string item;
    item.reserve(128);
    // Each row is built in `item` first because its length must stand before its content. Id 5
    // with text "A" gives the item 08 05 12 01 41, and the payload gains 0A 05 in front of it.
    for (const auto& [id, text] : rows) {
        item.clear();
        item += '\x08';
        // A negative id is cast to its 64-bit two's complement and takes ten bytes; the decoder
        // casts it back.
        append_varint(item, static_cast<std::uint64_t>(id));
        write_length_delimited_field(item, 2, text);
        write_length_delimited_field(payload, 1, item);
    }
    std::string out;
    out.reserve(schema.size() + payload.size() + 16);
    write_length_delimited_field(out, 1, schema);
    write_length_delimited_field(out, 2, payload);
    return out;
}

std::string encode_table_publicmessage_merged(std::string_view table_name, const TableRows& base,
                                              const TableRows& over, std::size_t* row_count) {
    const std::string schema = schema_text(table_name);
    std::string payload;
    payload.reserve((base.size() + over.size()) * 48);
    std::string item;
    item.reserve(128);
    std::size_t count = 0;
    auto put = [&](std::int64_t id, const std::string& text) {
        item.clear();
        item += '\x08';
        append_varint(item, static_cast<std::uint64_t>(id));
        write_length_delimited_field(item, 2, text);
        write_length_delimited_field(payload, 1, item);
        ++count;
    };
    // Both in ascending id order: one walk, the row of `over` taken where both have an id.
    auto b = base.begin(), o = over.begin();
    while (b != base.end() || o != over.end()) {
        // With ids 1 and 3 in `base` and 3 and 4 in `over`, this takes 1 from `base`, then 3 and 4
        // from `over`, and counts 3 rows.
        if (o == over.end() || (b != base.end() && b->first < o->first)) {
            put(b->first, b->second);
            ++b;
        } else {
            // Passes the base row that is being replaced; left in place, it would be written next,
            // as a second item with the same id.
            if (b != base.end() && b->first == o->first) ++b;
            put(o->first, o->second);
            ++o;
        }
    }
    if (row_count) *row_count = count;
    std::string out;
    out.reserve(schema.size() + payload.size() + 16);
    write_length_delimited_field(out, 1, schema);
    write_length_delimited_field(out, 2, payload);
    return out;
}

Result<std::uint64_t> read_varint(std::string_view bytes, std::size_t& position) {
    std::uint64_t value = 0;
    // A 64-bit value needs at most ten bytes. `position` moves with each byte read, so after an
    // error it may no longer stand at the start of the varint.
    for (int k = 0; k < 10; ++k) {
        if (position >= bytes.size()) return Error("Unexpected EOF while decoding protobuf varint");
        const auto b = static_cast<std::uint8_t>(bytes[position++]);
        // Nine bytes have filled 63 bits, so only the lowest bit of the tenth has room, as bit 63;
        // a tenth byte that announces another is refused.
        if (k == 9) {
            if (b & 0x80) return Error("Malformed protobuf varint (> 64 bits)");
            return value | (static_cast<std::uint64_t>(b & 1) << 63);
        }
        value |= static_cast<std::uint64_t>(b & 0x7F) << (7 * k);
        if (!(b & 0x80)) return value;
    }
    return value;  // not reached: the tenth byte always ends the loop
}

// Looks only at framing: nested messages stay as plain bytes that the caller scans again. An empty
// input gives an empty list, not an error.
Result<std::vector<ProtoField>> scan_protobuf_fields(std::string_view bytes) {
    std::vector<ProtoField> fields;
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        QV_ASSIGN_OR_RETURN(std::uint64_t key, read_varint(bytes, pos));
        ProtoField f;
        f.field_number = static_cast<std::uint32_t>(key >> 3);
        const std::uint64_t wire = key & 7;
        // Good for the fixed-width kinds only. Reading a length moves `pos`, so that case measures
        // the rest anew.
        const std::size_t left = bytes.size() - pos;
        switch (wire) {
            case 0: {
                f.kind = ProtoWireKind::varint;
                QV_ASSIGN_OR_RETURN(f.varint, read_varint(bytes, pos));
                break;
            }
            case 1:
                if (left < 8) return Error("Truncated fixed64 field");
                f.kind = ProtoWireKind::fixed64;
                f.bytes = bytes.substr(pos, 8);
                pos += 8;
                break;
            case 2: {
                QV_ASSIGN_OR_RETURN(std::uint64_t len, read_varint(bytes, pos));
                // Compared against what is left, so a huge length cannot overflow the position.
                if (len > bytes.size() - pos) return Error("Truncated length-delimited field");
                f.kind = ProtoWireKind::length_delimited;
                f.bytes = bytes.substr(pos, static_cast<std::size_t>(len));
                pos += static_cast<std::size_t>(len);
                break;
            }
            case 5:
                if (left < 4) return Error("Truncated fixed32 field");
                f.kind = ProtoWireKind::fixed32;
                f.bytes = bytes.substr(pos, 4);
                pos += 4;
                break;
            // The size of any other kind is unknown here, so the scan cannot step over it and
            // gives up the whole message. The offset reported lies just after the key.
            default:
                return Error("Unsupported protobuf wire type " + std::to_string(wire) + " at offset " +
                             std::to_string(pos));
        }
        fields.push_back(f);
    }
    return fields;
}

// The last one wins throughout: the last schema and payload, the last id and text within an item,
// and the last item with a given id.
Result<TableRows> decode_table_publicmessage(std::string_view bytes) {
    QV_ASSIGN_OR_RETURN(std::vector<ProtoField> fields, scan_protobuf_fields(bytes));
    const ProtoField* schema = last_bytes_field(fields, 1);
    const ProtoField* payload = last_bytes_field(fields, 2);
    if (!schema || schema->bytes.empty()) return Error("Invalid publicmessage: missing schema");
    if (!unicode::is_valid_utf8(schema->bytes)) return Error("Invalid UTF-8 in publicmessage schema");

    TableRows rows;
    if (!payload) return rows;
    QV_ASSIGN_OR_RETURN(std::vector<ProtoField> items, scan_protobuf_fields(payload->bytes));
    for (const ProtoField& entry : items) {
        if (entry.field_number != 1 || entry.kind != ProtoWireKind::length_delimited) continue;
        QV_ASSIGN_OR_RETURN(std::vector<ProtoField> parts, scan_protobuf_fields(entry.bytes));
        bool has_id = false;
        std::uint64_t id = 0;
        const ProtoField* text = nullptr;
        for (const ProtoField& p : parts) {
            if (p.field_number == 1 && p.kind == ProtoWireKind::varint) {
                has_id = true;
                id = p.varint;
            } else if (p.field_number == 2 && p.kind == ProtoWireKind::length_delimited) {
                text = &p;
            }
        }
        // An item without an id has no key for the map and is dropped; one without a text is kept
        // with an empty string.
        if (!has_id) continue;
        // If sanitize_utf8 changes a text, the decoded row differs from the one encoded and
        // prove_table_bytes reports a mismatch.
        rows.insert_or_assign(static_cast<std::int64_t>(id),
                              text ? unicode::sanitize_utf8(text->bytes) : std::string());
    }
    return rows;
}

Result<std::string> write_table_file(const std::filesystem::path& path, std::string_view table_name,
                                     const TableRows& rows) {
    std::string bytes = encode_table_publicmessage(table_name, rows);
    if (path.has_parent_path()) {
        std::error_code ec;
        std::filesystem::create_directories(path.parent_path(), ec);
        if (ec) return error_from(ec);
    }
    QV_TRY(write_file(path, bytes));
    QV_TRY(prove_table_bytes(table_name, rows, bytes));
    return bytes;
}

namespace {

// One length-delimited field with the given tag byte at `pos`, as the encoder writes it.
bool take_field(std::string_view bytes, std::size_t& pos, char tag, std::string_view& content) {
    if (pos >= bytes.size() || bytes[pos] != tag) return false;
    ++pos;
    auto len = read_varint(bytes, pos);
    if (!len.ok() || *len > bytes.size() - pos) return false;
    content = bytes.substr(pos, static_cast<std::size_t>(*len));
    pos += static_cast<std::size_t>(*len);
    return true;
}

// True when `bytes` are laid out exactly as encode_table_publicmessage writes them (schema, then
// payload; each item an id, then a text) and decode to `rows`. False says nothing: the caller
// then decodes in full.
bool decodes_to_rows_as_encoded(std::string_view bytes, const TableRows& rows) {
    // Walks bytes and rows side by side without building a map, relying on both being in ascending
    // id order. Stricter than the decoder: another field order or an extra field makes it false,
    // though a full decode might still match.
    std::size_t pos = 0;
    std::string_view schema, payload;
    if (!take_field(bytes, pos, '\x0A', schema) || !take_field(bytes, pos, '\x12', payload) || pos != bytes.size())
        return false;
    if (schema.empty() || !unicode::is_valid_utf8(schema)) return false;
    auto row = rows.begin();
    std::size_t at = 0;
    while (at < payload.size()) {
        std::string_view item, text;
        if (!take_field(payload, at, '\x0A', item) || row == rows.end()) return false;
        std::size_t i = 0;
        if (i >= item.size() || item[i++] != '\x08') return false;
        auto id = read_varint(item, i);
        if (!id.ok() || !take_field(item, i, '\x12', text) || i != item.size()) return false;
        // Texts that are valid UTF-8 decode to themselves.
        if (static_cast<std::int64_t>(*id) != row->first || text != row->second || !unicode::is_valid_utf8(text))
            return false;
        ++row;
    }
    return row == rows.end();
}

}  // namespace

Status prove_table_bytes(std::string_view table_name, const TableRows& rows, std::string_view bytes) {
    if (decodes_to_rows_as_encoded(bytes, rows)) return {};
    QV_ASSIGN_OR_RETURN(TableRows decoded, decode_table_publicmessage(bytes));
    if (decoded != rows)
        return Error("Round-trip mismatch for " + std::string(table_name) + ": " + std::to_string(decoded.size()) +
                     " != " + std::to_string(rows.size()));
    return {};
}

Result<PatchVersion> parse_patch_version(std::string_view text) {
    // Trim Unicode white space at both ends, scalar by scalar.
    std::size_t begin = text.size(), end = 0, pos = 0;
    while (pos < text.size()) {
        std::size_t start = pos;
        char32_t c = unicode::next_scalar(text, pos);
        if (unicode::is_whitespace(c)) continue;
        if (begin == text.size()) begin = start;
        end = pos;
    }
    std::string_view trimmed = begin < end ? text.substr(begin, end - begin) : std::string_view();

    std::array<std::string_view, 4> parts;
    std::size_t count = 0;
    bool well_formed = true;
    std::size_t from = 0;
    while (true) {
        std::size_t dot = trimmed.find('.', from);
        std::string_view part = trimmed.substr(from, dot == std::string_view::npos ? std::string_view::npos : dot - from);
        // Parts beyond the fourth are counted but not stored, so "1.2.3.4.5" is refused with a
        // count of 5 and the array is never overrun.
        if (count < 4) parts[count] = part;
        ++count;
        if (part.empty() || part.find_first_not_of("0123456789") != std::string_view::npos) well_formed = false;
        if (dot == std::string_view::npos) break;
        from = dot + 1;
    }
    if (count != 4 || !well_formed)
        return Error("Invalid patch version " + quote_debug(text) +
                     ": must have 4 dot-separated non-negative integers (e.g. '9.99.99.99')");

    PatchVersion version;
    for (std::size_t i = 0; i < 4; ++i) {
        std::uint64_t v = 0;
        for (char c : parts[i]) {
            v = v * 10 + static_cast<std::uint64_t>(c - '0');
            // Tested after each digit, so `v` is at most 4294967295 before the next multiplication
            // and cannot overflow 64 bits. 4294967295 passes, 4294967296 is refused, and leading
            // zeros are allowed.
            if (v > 0xFFFFFFFFull) return Error("number too large to fit in target type");
        }
        version.parts[i] = static_cast<std::uint32_t>(v);
    }
    return version;
}

}  // namespace qv::datatable
