/*
 * Builds and decodes the small pieces of a pak index: path hashes, length-prefixed strings and
 * encoded entry records. append_encoded_entry and encoded_entry_size must agree on every field
 * width, so that sizes computed ahead match the bytes written. decode_encoded_entry reads such a
 * record back, letting the flag bits decide each width.
 */
#include "native/pak/pak_format.h"

#include "util/unicode.h"

namespace qv::pak {

// \Client\A.txt and /Client/A.txt both become client/a.txt and so share a hash. A path of slashes
// alone becomes empty and hashes to the offset basis plus `seed`.
std::uint64_t pak_path_hash(std::string_view path, std::uint64_t seed) {
    std::string normal(path);
    for (char& c : normal)
        if (c == '\\') c = '/';
    std::size_t lead = normal.find_first_not_of('/');
    normal.erase(0, lead == std::string::npos ? normal.size() : lead);
    const std::u16string units = unicode::to_utf16(unicode::to_lower(normal));
    std::uint64_t h = 0xcbf29ce484222325ull + seed;
    constexpr std::uint64_t prime = 0x100000001b3ull;
    for (char16_t u : units) {
        // Low byte first: 'a' (0x0061) feeds 0x61 and then 0x00.
        h = (h ^ (static_cast<std::uint16_t>(u) & 0xFF)) * prime;
        h = (h ^ (static_cast<std::uint16_t>(u) >> 8)) * prime;
    }
    return h;
}

void append_fstring(std::string& out, std::string_view text) {
    append_u32(out, static_cast<std::uint32_t>(text.size() + 1));
    out.append(text);
    out += '\0';
}

// Flags, offset, then two sizes: 4 + 4 + 8 = 16 bytes when both values are under 4 GiB, 4 + 8 + 16
// = 28 when neither is.
std::size_t encoded_entry_size(std::uint64_t entry_offset, std::uint64_t payload_size) {
    const bool small_size = payload_size < (1ull << 32);
    return 4 + (entry_offset < (1ull << 32) ? 4 : 8) + (small_size ? 8 : 16);
}

void append_encoded_entry(std::string& out, std::uint64_t entry_offset, std::uint64_t payload_size) {
    std::uint32_t flags = 0;
    const bool small_offset = entry_offset < (1ull << 32);
    const bool small_size = payload_size < (1ull << 32);
    if (small_offset) flags |= kEntryOffset32Bit;
    if (small_size) flags |= kEntryUncompressedSize32Bit | kEntrySize32Bit;
    append_u32(out, flags);
    if (small_offset)
        append_u32(out, static_cast<std::uint32_t>(entry_offset));
    else
        append_u64(out, entry_offset);
    // Uncompressed size, then size: both the payload length, since nothing is compressed.
    for (int i = 0; i < 2; ++i) {
        if (small_size)
            append_u32(out, static_cast<std::uint32_t>(payload_size));
        else
            append_u64(out, payload_size);
    }
}

Result<EncodedEntry> decode_encoded_entry(std::string_view blob, std::size_t position) {
    // The first test keeps the subtraction from wrapping.
    if (position > blob.size() || blob.size() - position < 4) return Error("EOF decoding PakEntry flags");
    std::size_t pos = position;
    auto take = [&](bool four, std::uint64_t& out) -> bool {
        const std::size_t width = four ? 4 : 8;
        if (blob.size() - pos < width) return false;
        out = four ? get_u32(blob.data() + pos) : get_u64(blob.data() + pos);
        pos += width;
        return true;
    };
    EncodedEntry e;
    e.flags = get_u32(blob.data() + pos);
    pos += 4;
    e.compression_method = (e.flags >> 23) & 0x3F;
    e.block_count = (e.flags >> 6) & 0xFFFF;
    if (!take(e.flags & kEntryOffset32Bit, e.offset)) return Error("EOF decoding PakEntry offset");
    if (!take(e.flags & kEntryUncompressedSize32Bit, e.uncompressed_size))
        return Error("EOF decoding PakEntry uncompressed size");
    if (e.compression_method != 0) {
        if (!take(e.flags & kEntrySize32Bit, e.size)) return Error("EOF decoding PakEntry size");
    } else {
        // The writer stores a second size here as well; it is left unread, which works because
        // each record is found by its own position.
        e.size = e.uncompressed_size;
    }
    return e;
}

}  // namespace qv::pak
