// One try at a file that another program may hold open (a virus scan, a sync client, an
// editor): never waits, and tells a sharing or lock conflict, which passes by itself, from any
// other failure, so that the caller can come back later instead of blocking.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "util/error.h"

namespace qv::platform {

struct FileTry {
    Status status;
    bool held = false;  // failed only because another program holds the file (Windows)
};

struct FileReadTry {
    Result<std::string> bytes = std::string();
    bool held = false;
};

// Reads the whole file once, sharing it fully; a file larger than `max_bytes` is an error.
FileReadTry read_file_once(const std::filesystem::path& path, std::uint64_t max_bytes);

// Writes a new file whole and flushes it to the disk before it returns.
FileTry write_file_flushed(const std::filesystem::path& path, std::string_view bytes);

// Moves `from` over `to` in one step, once: rename and a flush of the folder on Linux;
// MoveFileExW with replace and write-through on Windows.
FileTry replace_file_once(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace qv::platform
