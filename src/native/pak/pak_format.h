// The version-11 pak archive as the game loads it: constants shared by the writer and the
// reader, the entry map, the path hash and the encoded entry record. Every number in the file is
// little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "util/error.h"

namespace qv::pak {

// Entry path ('/' separators, relative to the mount point) -> payload, in byte order of path.
using PakEntryMap = std::map<std::string, std::string>;

constexpr std::uint32_t kPakMagic = 0x12E15A6F;
constexpr std::uint32_t kPakVersion = 11;
constexpr std::size_t kPakFooterSize = 221;
constexpr std::size_t kPakEntryHeaderSize = 53;     // inline FPakEntry in front of each payload
constexpr std::size_t kPrimaryIndexFixedSize = 114;  // Primary Index without EncodedPakEntries
constexpr std::string_view kPakMountPoint = "../../../";
// "QVVIMOD1" read from the most significant byte; stored little-endian like every field.
constexpr std::uint64_t kPakPathHashSeed = 0x515656494D4F4431ull;
// The footer stores the Primary Index offset and length XOR this mask; the game's loader and our
// reader expect exactly this value.
constexpr std::uint64_t kPakIndexMask = 0xA5C3E1F00F1E3C5Aull;

// Flag bits of an encoded entry record.
constexpr std::uint32_t kEntryOffset32Bit = 1u << 31;
constexpr std::uint32_t kEntryUncompressedSize32Bit = 1u << 30;
constexpr std::uint32_t kEntrySize32Bit = 1u << 29;

// FNV-1a 64 over the lower-cased path ('\' as '/', leading '/' removed) as UTF-16LE bytes, with
// `seed` added to the offset basis.
std::uint64_t pak_path_hash(std::string_view path, std::uint64_t seed);

// Appends an 8-bit FString: length (text bytes + 1), the UTF-8 bytes, NUL.
void append_fstring(std::string& out, std::string_view text);

// One entry of EncodedPakEntries as the writer stores it: 4- or 8-byte fields by the flag bits.
void append_encoded_entry(std::string& out, std::uint64_t entry_offset, std::uint64_t payload_size);
std::size_t encoded_entry_size(std::uint64_t entry_offset, std::uint64_t payload_size);

struct EncodedEntry {
    std::uint32_t flags = 0;
    std::uint64_t offset = 0;
    std::uint64_t uncompressed_size = 0;
    std::uint64_t size = 0;
    std::uint32_t compression_method = 0;  // bits 23..28
    std::uint32_t block_count = 0;         // bits 6..21
};
// Decodes the record at `position` of `blob` by the engine's rule (the size field only for a
// compressed entry); every read is bounds-checked.
Result<EncodedEntry> decode_encoded_entry(std::string_view blob, std::size_t position);

// Little-endian stores and loads.
inline void put_u32(char* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<char>(v >> (8 * i));
}
inline void put_u64(char* p, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<char>(v >> (8 * i));
}
inline void append_u32(std::string& out, std::uint32_t v) {
    char b[4];
    put_u32(b, v);
    out.append(b, 4);
}
inline void append_u64(std::string& out, std::uint64_t v) {
    char b[8];
    put_u64(b, v);
    out.append(b, 8);
}
inline std::uint32_t get_u32(const char* p) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(p[i]);
    return v;
}
inline std::uint64_t get_u64(const char* p) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(p[i]);
    return v;
}

}  // namespace qv::pak
