/*
 * Parses a pak held in memory and checks that its parts agree before handing out the contents.
 * view_pak_bytes goes from the footer to the Primary Index, from there to the two further indexes,
 * and then through the directory listing, matching each path against the hash table and its
 * encoded entry. The SHA-1 of each index is checked before its fields are parsed. The result is
 * views into the input bytes, which must outlive it; read_pak_bytes builds PakContents from them,
 * while verify_pak_bytes keeps just the count.
 */
#include "native/pak/pak_reader.h"

#include <cstring>
#include <limits>
#include <map>
#include <unordered_map>
#include <vector>

#include "util/file.h"
#include "util/hash.h"
#include "util/parallel.h"
#include "util/unicode.h"

namespace qv::pak {

namespace {

// Digits are put in front, lowest first: 0x1f adds 'f', then '1'. The do loop makes zero come out
// as 0x0.
std::string hex(std::uint64_t v) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    do {
        s.insert(s.begin(), digits[v & 15]);
        v >>= 4;
    } while (v);
    return "0x" + s;
}

// A bounds-checked reader over one section of the file; running past its end is an error that
// names the section and the field.
class Cursor {
public:
    Cursor(std::string_view bytes, std::string_view section) : bytes_(bytes), section_(section) {}

    std::size_t position() const { return pos_; }
    // Cannot wrap, as pos_ never passes the end: each read tests the length before it advances.
    std::size_t remaining() const { return bytes_.size() - pos_; }
    std::string_view bytes() const { return bytes_; }

    Result<std::uint32_t> u32(std::string_view field) {
        if (remaining() < 4) return truncated(field);
        std::uint32_t v = get_u32(bytes_.data() + pos_);
        pos_ += 4;
        return v;
    }
    Result<std::uint64_t> u64(std::string_view field) {
        if (remaining() < 8) return truncated(field);
        std::uint64_t v = get_u64(bytes_.data() + pos_);
        pos_ += 8;
        return v;
    }
    Result<std::int32_t> i32(std::string_view field) {
        QV_ASSIGN_OR_RETURN(std::uint32_t v, u32(field));
        return static_cast<std::int32_t>(v);
    }
    Result<Sha1Digest> sha(std::string_view field) {
        if (remaining() < 20) return truncated(field);
        Sha1Digest d;
        std::memcpy(d.data(), bytes_.data() + pos_, d.size());
        pos_ += 20;
        return d;
    }
    Result<std::string> fstring() { return read_fstring(bytes_, pos_); }

private:
    Error truncated(std::string_view field) const {
        return Error("Unexpected end of " + std::string(section_) + " reading " + std::string(field));
    }
    std::string_view bytes_;
    std::string_view section_;
    std::size_t pos_ = 0;
};

// offset + length, or nothing when it overflows 64 bits or passes the end of the file.
bool span_fits(std::uint64_t offset, std::uint64_t length, std::uint64_t file_size) {
    // Testing against the maximum minus `length` avoids a sum that wraps: offset 2^64 - 1 with
    // length 2 would add up to 1 and seem to fit.
    return offset <= std::numeric_limits<std::uint64_t>::max() - length && offset + length <= file_size;
}

bool digest_of(std::string_view bytes, const std::uint8_t* expected) {
    const Sha1Digest d = sha1(bytes);
    return std::memcmp(d.data(), expected, d.size()) == 0;
}

}  // namespace

// The sign of the length picks the encoding: 4 means four bytes of UTF-8, -4 means four UTF-16
// units in eight bytes, 0 an empty string with nothing after it. On an error `cursor` may already
// have moved past the length, so it is of no use for a retry.
Result<std::string> read_fstring(std::string_view bytes, std::size_t& cursor) {
    if (cursor > bytes.size() || bytes.size() - cursor < 4) return Error("EOF reading FString length");
    const auto len = static_cast<std::int32_t>(get_u32(bytes.data() + cursor));
    cursor += 4;
    const std::size_t left = bytes.size() - cursor;
    if (len == 0) return std::string();
    if (len > 0) {
        const auto n = static_cast<std::size_t>(len);
        if (left < n) return Error("EOF reading UTF-8 FString");
        std::string_view text = bytes.substr(cursor, n);
        cursor += n;
        // The count includes the terminator, so "abc" arrives as 4 bytes. One NUL is dropped and
        // no more; back() is valid since n is at least 1.
        if (text.back() == '\0') text.remove_suffix(1);
        return unicode::sanitize_utf8(text);
    }
    // Widened before the minus sign, because negating the lowest int32 would overflow.
    const auto units = static_cast<std::size_t>(-static_cast<std::int64_t>(len));
    // Dividing `left` avoids doubling `units`: 5 bytes left hold 2 units, so 3 are refused.
    if (left / 2 < units) return Error("EOF reading UTF-16LE FString");
    std::u16string text(units, u'\0');
    for (std::size_t i = 0; i < units; ++i)
        text[i] = static_cast<char16_t>(static_cast<std::uint8_t>(bytes[cursor + 2 * i]) |
                                        (static_cast<std::uint8_t>(bytes[cursor + 2 * i + 1]) << 8));
    cursor += 2 * units;
    if (text.back() == u'\0') text.pop_back();
    return unicode::from_utf16(text);
}

Result<PakContents> read_pak(const std::filesystem::path& path) {
    const std::string label = path_text(path);
    QV_ASSIGN_OR_RETURN(std::string file,
                        read_file(path, std::numeric_limits<std::uint64_t>::max()).context("read pak " + label));
    return read_pak_bytes(file, label);
}

namespace {

// Every check of read_pak_bytes, with the payloads left where they are in `file`.
struct PakView {
    std::string mount_point;
    // Views into the `file` argument of view_pak_bytes, valid only while those bytes live.
    std::map<std::string, std::string_view> entries;
};

Result<PakView> view_pak_bytes(std::string_view file, std::string_view path_label) {
    const std::uint64_t file_size = file.size();
    // At least 221 bytes are needed, or the footer pointer would start before the file.
    if (file_size <= kPakFooterSize - 1)
        return Error("Pak too small (" + std::to_string(file_size) + " bytes): " + std::string(path_label));

    // Footer.
    const char* footer = file.data() + (file.size() - kPakFooterSize);
    const std::uint32_t magic = get_u32(footer + 17);
    if (magic != kPakMagic) return Error("Invalid Pak magic " + hex(magic) + " != " + hex(kPakMagic));
    const std::uint32_t version = get_u32(footer + 21);
    if (version != kPakVersion)
        return Error("Unsupported Pak version " + std::to_string(version) + " != " + std::to_string(kPakVersion));
    for (int i = 0; i <= 16; ++i)
        if (footer[i] != 0) return Error("Expected unencrypted mod pak");
    // The mask is undone first; span_fits must then pass before substr, because nothing has
    // vouched for these two numbers yet.
    const std::uint64_t pi_offset = get_u64(footer + 25) ^ kPakIndexMask;
    const std::uint64_t pi_length = get_u64(footer + 33) ^ kPakIndexMask;
    if (!span_fits(pi_offset, pi_length, file_size)) return Error("Truncated Primary Index");
    const std::string_view primary = file.substr(static_cast<std::size_t>(pi_offset), static_cast<std::size_t>(pi_length));
    if (!digest_of(primary, reinterpret_cast<const std::uint8_t*>(footer + 41)))
        return Error("Primary Index SHA1 mismatch");

    // Primary Index.
    Cursor pi(primary, "Primary Index");
    PakView out;
    QV_ASSIGN_OR_RETURN(out.mount_point, pi.fstring());
    QV_ASSIGN_OR_RETURN(const std::int32_t entry_count, pi.i32("entry count"));
    QV_ASSIGN_OR_RETURN(const std::uint64_t seed, pi.u64("path hash seed"));
    QV_ASSIGN_OR_RETURN(const std::uint32_t has_phi, pi.u32("PathHashIndex flag"));
    if (has_phi != 1) return Error("Missing PathHashIndex");
    QV_ASSIGN_OR_RETURN(const std::uint64_t phi_offset, pi.u64("PathHashIndex offset"));
    QV_ASSIGN_OR_RETURN(const std::uint64_t phi_length, pi.u64("PathHashIndex length"));
    QV_ASSIGN_OR_RETURN(const Sha1Digest phi_sha, pi.sha("PathHashIndex digest"));
    QV_ASSIGN_OR_RETURN(const std::uint32_t has_fdi, pi.u32("FullDirectoryIndex flag"));
    if (has_fdi != 1) return Error("Missing FullDirectoryIndex");
    QV_ASSIGN_OR_RETURN(const std::uint64_t fdi_offset, pi.u64("FullDirectoryIndex offset"));
    QV_ASSIGN_OR_RETURN(const std::uint64_t fdi_length, pi.u64("FullDirectoryIndex length"));
    QV_ASSIGN_OR_RETURN(const Sha1Digest fdi_sha, pi.sha("FullDirectoryIndex digest"));
    QV_ASSIGN_OR_RETURN(const std::int32_t blob_length, pi.i32("EncodedPakEntries length"));
    if (blob_length < 0 || static_cast<std::size_t>(blob_length) > pi.remaining())
        return Error("Truncated EncodedPakEntries");
    const std::string_view blob = primary.substr(pi.position(), static_cast<std::size_t>(blob_length));

    // PathHashIndex.
    if (!span_fits(phi_offset, phi_length, file_size)) return Error("Truncated PathHashIndex");
    const std::string_view phi_bytes =
        file.substr(static_cast<std::size_t>(phi_offset), static_cast<std::size_t>(phi_length));
    if (!digest_of(phi_bytes, phi_sha.data())) return Error("PathHashIndex SHA1 mismatch");
    Cursor phi(phi_bytes, "PathHashIndex");
    QV_ASSIGN_OR_RETURN(const std::uint32_t phi_count, phi.u32("count"));
    // Compared in 64 bits: as 32-bit values, a count of -1 and one of 4294967295 would look equal.
    if (static_cast<std::int64_t>(phi_count) != entry_count)
        return Error("PathHashIndex count " + std::to_string(phi_count) + " != " + std::to_string(entry_count));
    // Sized from the count only once the section is known to hold that many records.
    if (phi.remaining() / 12 < phi_count) return Error("Unexpected end of PathHashIndex reading records");
    // A record is 12 bytes, 8 of hash and 4 of offset, so 30 bytes hold 2 and a count of 3 has
    // been refused by now.
    std::unordered_map<std::uint64_t, std::int32_t> by_hash;
    by_hash.reserve(phi_count);
    for (std::uint32_t i = 0; i < phi_count; ++i) {
        QV_ASSIGN_OR_RETURN(const std::uint64_t hash, phi.u64("record hash"));
        QV_ASSIGN_OR_RETURN(const std::int32_t encoded_offset, phi.i32("record offset"));
        // A repeated hash keeps its last offset; a path listed with another one then fails the
        // comparison in the walk.
        by_hash.insert_or_assign(hash, encoded_offset);
    }

    // FullDirectoryIndex.
    if (!span_fits(fdi_offset, fdi_length, file_size)) return Error("Truncated FullDirectoryIndex");
    const std::string_view fdi_bytes =
        file.substr(static_cast<std::size_t>(fdi_offset), static_cast<std::size_t>(fdi_length));
    if (!digest_of(fdi_bytes, fdi_sha.data())) return Error("FullDirectoryIndex SHA1 mismatch");
    Cursor fdi(fdi_bytes, "FullDirectoryIndex");
    // The payload digests, most of the work, are checked together and in parallel once the walk
    // is over; a failure is still the one a check in walking order meets first.
    struct PayloadCheck {
        std::string_view payload;
        const std::uint8_t* digest;
        std::string path;
    };
    std::vector<PayloadCheck> checks;
    auto first_mismatch = [&]() -> Status {
        // char and not bool: vector<bool> packs its elements into shared bytes, which parallel
        // writes to neighbouring indexes would corrupt.
        std::vector<char> good(checks.size(), 0);
        parallel_for(checks.size(), 0, [&](std::size_t i) { good[i] = digest_of(checks[i].payload, checks[i].digest); });
        for (std::size_t i = 0; i < checks.size(); ++i)
            if (!good[i]) return Error("Payload SHA1 mismatch for " + checks[i].path);
        return {};
    };
    // Run at once, with its error kept in `walked` so that the payloads collected before it can be
    // checked first.
    Status walked = [&]() -> Status {
        QV_ASSIGN_OR_RETURN(const std::uint32_t dir_count, fdi.u32("directory count"));
        // Payload bytes held by the result: a legitimate pak stores each payload once, so more than
        // the file holds means several paths share one payload, which could exhaust memory.
        std::uint64_t extracted_bytes = 0;
        for (std::uint32_t d = 0; d < dir_count; ++d) {
            QV_ASSIGN_OR_RETURN(const std::string dir, fdi.fstring());
            QV_ASSIGN_OR_RETURN(const std::uint32_t file_count, fdi.u32("file count"));
            // A view into `dir`, valid for this pass of the loop. No separator is added later:
            // "Client/" and "a.txt" give Client/a.txt, so the directory has to bring its own
            // trailing slash.
            std::string_view dir_prefix = dir;
            if (dir == "/") {
                dir_prefix = {};
            } else {
                const std::size_t lead = dir.find_first_not_of('/');
                dir_prefix.remove_prefix(lead == std::string::npos ? dir.size() : lead);
            }
            for (std::uint32_t f = 0; f < file_count; ++f) {
                QV_ASSIGN_OR_RETURN(const std::string name, fdi.fstring());
                QV_ASSIGN_OR_RETURN(const std::int32_t encoded_offset, fdi.i32("encoded entry offset"));
                std::string path;
                path.reserve(dir_prefix.size() + name.size());
                path.append(dir_prefix).append(name);

                // A path absent from the hash table is refused, as is one whose offset differs
                // there.
                const auto found = by_hash.find(pak_path_hash(path, seed));
                if (found == by_hash.end() || found->second != encoded_offset)
                    return Error("PathHashIndex mismatch for " + path);
                if (encoded_offset < 0)
                    return Error("Negative encoded entry offset " + std::to_string(encoded_offset) + " for " + path);
                QV_ASSIGN_OR_RETURN(const EncodedEntry entry,
                                    decode_encoded_entry(blob, static_cast<std::size_t>(encoded_offset)));
                if (entry.block_count != 0)
                    return Error("Unexpected compressed blocks=" + std::to_string(entry.block_count) +
                                 " in unencrypted mod pak");
                if (entry.compression_method != 0 || entry.size != entry.uncompressed_size)
                    return Error("Unexpected compressed entry: " + path);
                if (!span_fits(entry.offset, kPakEntryHeaderSize, file_size)) return Error("Truncated inline FPakEntry");
                // The sum cannot wrap, since the test before showed that it lies within the file.
                if (!span_fits(entry.offset + kPakEntryHeaderSize, entry.size, file_size))
                    return Error("Truncated payload");
                const std::string_view payload = file.substr(
                    static_cast<std::size_t>(entry.offset + kPakEntryHeaderSize), static_cast<std::size_t>(entry.size));
                // The digest sits 28 bytes into the inline header; 28 + 20 = 48 is inside its 53
                // bytes, which are known to be in the file. `path` is copied here because the map
                // takes it over next.
                checks.push_back({payload, reinterpret_cast<const std::uint8_t*>(file.data() + entry.offset + 28), path});

                // Finds the path or adds it with an empty view. For a repeated path the old size
                // is taken off before the new one is added, so the sum counts just what the map
                // holds.
                auto it = out.entries.try_emplace(std::move(path)).first;
                extracted_bytes -= it->second.size();
                extracted_bytes += payload.size();
                // Two paths sharing one payload of 600 bytes in a file of 1000 add up to 1200 and
                // are refused.
                if (extracted_bytes > file_size)
                    return Error("Pak entries share payload bytes: " + std::to_string(extracted_bytes) +
                                 " bytes of payload in a file of " + std::to_string(file_size) + " bytes");
                it->second = payload;
            }
        }
        return {};
    }();
    // The order matters: a mismatch in a payload collected before the walk failed came earlier and
    // is reported in place of the walk's error.
    QV_TRY(first_mismatch());
    QV_TRY(std::move(walked));
    // Catches repeated paths, which collapse into one map key: a count of 3 with one path listed
    // twice leaves 2.
    if (static_cast<std::int64_t>(out.entries.size()) != entry_count)
        return Error("Extracted count " + std::to_string(out.entries.size()) + " != " + std::to_string(entry_count));
    return out;
}

}  // namespace

Result<PakContents> read_pak_bytes(std::string_view file, std::string_view path_label) {
    QV_ASSIGN_OR_RETURN(PakView view, view_pak_bytes(file, path_label));
    PakContents out;
    out.mount_point = std::move(view.mount_point);
    // The views come in ascending path order, so the end is the right hint for each insertion.
    for (const auto& [path, payload] : view.entries) out.entries.emplace_hint(out.entries.end(), path, payload);
    return out;
}

// Runs the same checks as read_pak_bytes, the payload digests included, without building a
// PakContents.
Result<std::size_t> verify_pak_bytes(std::string_view file, std::string_view path_label) {
    QV_ASSIGN_OR_RETURN(PakView view, view_pak_bytes(file, path_label));
    return view.entries.size();
}

}  // namespace qv::pak
