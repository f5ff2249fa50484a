// The install receipt `Quorvale/.vi_mod_installed.json`: what an install copied into the game
// folder and which game files it backed up, with its JSON form and time stamp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"
#include "util/json.h"

namespace qv::installer {

struct InstalledFileRecord {
    std::string rel_path;  // relative to the game folder, "/" separators
    std::uint64_t size_bytes = 0;
    std::string sha256;  // of the installed copy, lower-case hex
    // Same relative path under the backup folder when a game file was backed up.
    std::optional<std::string> backup_rel_path;

    bool operator==(const InstalledFileRecord&) const = default;
};

struct InstallReceipt {
    std::uint32_t schema_version = 1;
    std::string mod_name;
    std::string game_version;
    std::string patch_version;
    std::string target_lang;
    std::uint64_t total_strings = 0;
    std::string installed_at_utc;  // "unix:{seconds}"
    std::vector<InstalledFileRecord> installed_files;  // install order
    std::string translation_version;  // optional on reading, default empty

    bool operator==(const InstallReceipt&) const = default;
};

// "unix:" + whole seconds since 1970 of the system clock; "unix:0" before 1970.
std::string unix_timestamp_text();

// Pretty JSON (two-space indent) without a final line feed; `backup_rel_path` written as null
// when absent.
Result<std::string> write_install_receipt(const InstallReceipt& receipt);
void write_installed_file_record(json::Writer& w, const InstalledFileRecord& record);

// Required keys as the record says; unknown keys skipped, repeated keys refused.
Result<InstallReceipt> read_install_receipt(std::string_view json_text);
Status read_installed_file_record(const json::Node& node, InstalledFileRecord& out);

inline Status read_value(const json::Node& node, InstalledFileRecord& out) {
    return read_installed_file_record(node, out);
}

}  // namespace qv::installer
