// Writes the mod's pak archive: data region (inline FPakEntry + payload per entry), Primary
// Index, PathHashIndex, FullDirectoryIndex and footer, built in memory and written at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "native/pak/pak_format.h"
#include "util/error.h"
#include "util/file.h"
#include "util/hash.h"

namespace qv::pak {

struct PakWriteSummary {
    std::string mount_point;       // always "../../../"
    std::uint64_t entry_count = 0;  // entries after path normalisation
    std::uint64_t size_bytes = 0;   // length of the whole file
};

// The largest pak that is read back whole (the build's own check, the install's digests).
inline constexpr std::uint64_t kMaxPakBytes = kDefaultReadLimit;

// Normalises the paths ('\' -> '/', leading '/' removed; a later equal path wins), builds the
// whole archive and writes it to `output_path`, creating the missing folders above it. An
// archive that would be larger than `max_bytes` is refused before anything is written.
Result<PakWriteSummary> write_pak(const PakEntryMap& entries, const std::filesystem::path& output_path,
                                  std::uint64_t max_bytes = kMaxPakBytes);

// The archive bytes that write_pak writes, without touching the disk.
Result<std::string> build_pak(const PakEntryMap& entries);

// The Primary Index record; always 114 bytes plus the length of `encoded_entries`.
std::string write_pak_primary_index(std::int32_t entry_count, std::int64_t path_hash_index_offset,
                                    std::int64_t path_hash_index_length, const Sha1Digest& path_hash_index_sha1,
                                    std::int64_t full_directory_index_offset,
                                    std::int64_t full_directory_index_length,
                                    const Sha1Digest& full_directory_index_sha1, std::string_view encoded_entries);

}  // namespace qv::pak
