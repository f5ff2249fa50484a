// The description of one mod build, `mod_manifest.json` at the top of the build folder: versions,
// language, string count, the pak's size and digest, one record per table, and every file that
// the install copies with its size and SHA-256.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"
#include "util/json.h"

namespace qv::builder {

struct TableBuildMeta {
    std::string filename;                 // table name + ".data"
    std::uint64_t count = 0;              // Vietnamese rows of the patch table
    std::uint64_t client_merged_count = 0;  // rows of the merged client table
    std::uint64_t size_bytes = 0;         // patch table file size
    std::uint64_t client_size_bytes = 0;  // merged client table size (inside the pak only)
    std::string sha256;                   // of the patch table file, lower-case hex

    bool operator==(const TableBuildMeta&) const = default;
};

struct ManifestFileEntry {
    std::string rel_path;  // relative to the build folder (and the game folder), "/" separators
    std::uint64_t size_bytes = 0;
    std::string sha256;  // lower-case hex

    bool operator==(const ManifestFileEntry&) const = default;
};

struct ModManifest {
    std::uint32_t schema_version = 2;
    std::string mod_name;
    std::string game_version;
    std::string patch_version;
    std::string target_lang;
    bool nfc_normalized = true;
    std::uint64_t total_strings = 0;
    std::uint64_t pak_entry_count = 0;
    std::uint64_t pak_size_bytes = 0;
    std::string pak_sha256;
    std::map<std::string, TableBuildMeta> tables;  // byte order of table name
    std::vector<ManifestFileEntry> files;          // as the build sorted them (by rel_path)

    bool operator==(const ModManifest&) const = default;
};

// Pretty JSON (two-space indent), keys in declaration order, no final line feed.
Result<std::string> write_mod_manifest(const ModManifest& manifest);
// The members of one nested record, written into an open writer.
void write_table_build_meta(json::Writer& w, const TableBuildMeta& meta);
void write_manifest_file_entry(json::Writer& w, const ManifestFileEntry& entry);

// Every key required, unknown keys skipped, repeated keys refused; a table named twice in
// `tables` keeps the later member. Values are taken as they stand (not range-checked further).
Result<ModManifest> read_mod_manifest(std::string_view json_text);
Status read_table_build_meta(const json::Node& node, TableBuildMeta& out);
Status read_manifest_file_entry(const json::Node& node, ManifestFileEntry& out);
Status read_manifest_file_entry_list(const json::Node& node, std::vector<ManifestFileEntry>& out);

// Found by the generic JSON readers (argument-dependent lookup).
inline Status read_value(const json::Node& node, TableBuildMeta& out) { return read_table_build_meta(node, out); }
inline Status read_value(const json::Node& node, ManifestFileEntry& out) { return read_manifest_file_entry(node, out); }

}  // namespace qv::builder
