// Whole-file helpers. Errors carry the operating system's message alone; callers add the
// context that names the path ("read file {}", "write config {}", ...).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "util/error.h"

namespace qv {

constexpr std::uint64_t kDefaultReadLimit = 1ull << 31;  // 2 GiB

// Reads a whole file; a file larger than `max_bytes` is an error rather than a huge allocation.
Result<std::string> read_file(const std::filesystem::path& path, std::uint64_t max_bytes = kDefaultReadLimit);

// Writes a whole file in place (truncate, write).
Status write_file(const std::filesystem::path& path, std::string_view bytes);

// Replaces `path` atomically: the bytes go to a temporary file in the same folder, which is then
// renamed over the target. A crash at any point leaves either the old or the new file whole.
Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes);

// Moves the file `from` over `to` in one step (same volume): `to` is then either the old file
// or the new one, never missing or half-written. Rename on Linux; MoveFileExW with replace and
// write-through on Windows.
Status replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

// The error of a std::error_code, in the "<message> (os error N)" form.
Error error_from(const std::error_code& ec);

// File-system tests that follow links and answer false when the path cannot be looked at.
bool is_regular_file_at(const std::filesystem::path& path);
bool is_directory_at(const std::filesystem::path& path);

// Path as UTF-8 text, for messages and records.
std::string path_text(const std::filesystem::path& path);
// UTF-8 text as a path.
std::filesystem::path path_from_utf8(std::string_view text);

}  // namespace qv
