// Whole-file helpers. Errors carry the operating system's message alone; callers add the
// context that names the path ("read file {}", "write config {}", ...).
#pragma once

#include <cstdint>
#include <chrono>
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

// Replaces `path` atomically: the bytes go to a temporary file in the same folder, are flushed to
// the disk, and the file is then renamed over the target (and the folder flushed on Linux). A
// crash or power cut at any point leaves either the old or the new file whole.
Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes);

// Copies the file `from` to `to` the same way: into a temporary file beside `to`, flushed, then
// renamed over it. The bytes of whatever `to` named before are never written, so a link at `to`,
// or a file with other hard-linked names, is replaced as a name and what it reached keeps its bytes.
Status copy_file_atomic(const std::filesystem::path& from, const std::filesystem::path& to);

// Flushes a written file's bytes to the disk (fsync; FlushFileBuffers on Windows).
Status flush_file(const std::filesystem::path& path);
// Makes the names in a folder (a rename, a removal) durable: fsync of the folder on Linux;
// nothing on Windows, where renames are written through.
Status flush_folder(const std::filesystem::path& folder);
// Creates a folder with its missing parents and flushes each new name into its parent, so that
// a file written into it durably is still reachable after a power cut.
Status create_folders_durably(const std::filesystem::path& folder);
// Removes a file (not a folder) and flushes its folder. False when nothing was there.
Result<bool> remove_file_durably(const std::filesystem::path& path);

// Ok for a relative path (from a manifest, a receipt, a build) of non-empty parts separated by
// "/", none of them "." or "..", none holding '\', ':' (drive or stream) or a control character,
// none ending in '.' or ' ' (which Windows drops from a name).
Status check_rel_path(std::string_view rel);

// A name beside `path` for a write that is renamed over it, which no other writer of this process
// or another one picks: "<name>.tmp-<digits>-<digits>".
std::filesystem::path temp_name_beside(const std::filesystem::path& path);
// True for the names of the temporary files that the atomic writers leave when the process dies
// before the rename.
bool is_stale_temp_name(std::string_view file_name);
// Removes such files from `folder` (not its sub-folders); when `base_name` is given, only the
// temporary files of that one file; files younger than `min_age` are left (a write of another
// process may still be going on). The number removed; a folder that cannot be listed has none.
std::size_t remove_stale_temp_files(const std::filesystem::path& folder, std::string_view base_name = {},
                                    std::chrono::seconds min_age = std::chrono::seconds(0));

// A seam for the tests that kill a process at each step of its file-system work: when set, it is
// called before every file-system change the helpers above and the installer make. The program
// itself never sets it.
using FsStepHook = void (*)();
void set_fs_step_hook(FsStepHook hook);
void fs_step();

// Moves the file `from` over `to` in one step (same volume): `to` is then either the old file
// or the new one, never missing or half-written. Rename on Linux; MoveFileExW with replace and
// write-through on Windows.
Status replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

// True when `path` itself is a symbolic link, or on Windows a junction; false when it is
// anything else or cannot be looked at.
bool is_link_at(const std::filesystem::path& path);
// The absolute path that an existing `path` reaches once every link and junction on it is
// followed (realpath on Linux; the final path of an opened handle on Windows).
Result<std::filesystem::path> resolved_path(const std::filesystem::path& path);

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
