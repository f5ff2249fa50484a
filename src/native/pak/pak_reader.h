// Reads a pak written by write_pak back and proves it: footer, the three indexes with their
// SHA-1 digests, every entry reached through both indexes, every payload against its digest.
// Only what the writer makes is accepted (no encryption, no compression). Every read is
// bounds-checked: a truncated or hostile file gives an error.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "native/pak/pak_format.h"
#include "util/error.h"

namespace qv::pak {

struct PakContents {
    std::string mount_point;  // as stored in the Primary Index
    PakEntryMap entries;      // every entry path with a copy of its payload
};

// Reads and verifies the whole file.
Result<PakContents> read_pak(const std::filesystem::path& path);
// The same checks on bytes already in memory; `path_label` names the file in messages.
Result<PakContents> read_pak_bytes(std::string_view file, std::string_view path_label);
// The same checks with the same errors, without copying the payloads: the number of entries.
Result<std::size_t> verify_pak_bytes(std::string_view file, std::string_view path_label);

// Reads one FString (8-bit or 16-bit form) at `cursor` and moves the cursor past it; invalid
// text becomes U+FFFD.
Result<std::string> read_fstring(std::string_view bytes, std::size_t& cursor);

}  // namespace qv::pak
