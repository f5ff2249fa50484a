// The mod build: the translation map turned into the game's text tables, DataFilesVersion.json,
// DataManager.ini and the pak (read back and verified), with mod_manifest.json written last, in
// a build folder that mirrors the game folder.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "custom/custom_rules.h"
#include "data_files/data_files.h"
#include "native/builder/mod_manifest.h"
#include "native/datatable/table_file.h"
#include "native/pak/pak_format.h"
#include "native/pak/pak_writer.h"
#include "util/error.h"

namespace qv::builder {

inline constexpr const char* kPakFileName = "pakchunk9999-ViMod-WindowsClient_99_P.pak";
inline constexpr std::string_view kDataManagerIni = "[DataManager]\nDisableVersionUpdate=False\n";
inline constexpr const char* kModName = "quorvale-vi-l10n";
inline constexpr const char* kGameVersion = "0.10.82.1";
// Written into the build folder before anything else and removed once mod_manifest.json is
// written: a folder that holds it is a build of ours that did not finish.
inline constexpr const char* kBuildInProgressFileName = ".mod_build_in_progress";

struct BuildInputs {
    std::filesystem::path textmap;                  // textmap_vi_full.json, required
    std::optional<std::filesystem::path> en_json;   // en.json
    std::filesystem::path build_dir;                // removed and made anew (see the guard)
    std::string patch_version;
    std::string target_lang;
    std::optional<std::filesystem::path> custom_ufont_dir;
    const custom::OverrideSet* overrides = nullptr;         // optional
    const data_files::SceneSpeakerMap* speakers = nullptr;  // optional
    // The program's own build folder, which may always be emptied. Any other folder is emptied
    // only when it is empty or holds nothing but an earlier build's output.
    std::optional<std::filesystem::path> own_build_dir;
    // Threads for the rules, the tables and the digests (0: as many as pay). The output is the
    // same byte for byte on any number.
    unsigned threads = 0;
    // The largest pak the build may write (the pak reader's limit; smaller in tests).
    std::uint64_t max_pak_bytes = pak::kMaxPakBytes;
};

Result<ModManifest> build_native_mod(const BuildInputs& in);

// A signed 64-bit decimal id ("+7", "007", "-3"), or none.
std::optional<std::int64_t> parse_row_id(std::string_view key);
// The table name of a section ("login" -> "c_login_en"), or none when the section is no table.
std::optional<std::string> section_table_name(std::string_view section, std::string_view target_lang);

Result<datatable::TextmapTables> collect_textmap_tables(const nlohmann::json& map, std::string_view target_lang,
                                                        const custom::OverrideSet* overrides,
                                                        const data_files::SceneSpeakerMap* speakers);
// The same tables read straight from the textmap's JSON text, without building the document;
// the rules run on up to `threads` threads (0: as many as pay), with the same result on any.
Result<datatable::TextmapTables> read_textmap_tables(std::string_view json_text, std::string_view target_lang,
                                                     const custom::OverrideSet* overrides,
                                                     const data_files::SceneSpeakerMap* speakers,
                                                     unsigned threads = 0);
// Adds the files under `extra_dir` to `entries`; returns how many were added. Folder links are
// followed, each real folder visited once.
Result<std::size_t> collect_extra_pak_files(const std::optional<std::filesystem::path>& extra_dir,
                                            pak::PakEntryMap& entries);
struct KnownDigest {
    std::uintmax_t size = 0;
    std::string sha256;
};
// rel_path -> size and digest of bytes the caller has just written there.
using KnownDigests = std::map<std::string, KnownDigest>;

// Appends every file under `start` (recursively) but mod_manifest.json and the in-progress
// marker, relative to `root`.
// A file listed in `known` with the same size takes the known digest instead of a second read.
Status list_build_files(const std::filesystem::path& root, const std::filesystem::path& start,
                        std::vector<ManifestFileEntry>& out, const KnownDigests* known = nullptr);
// Refuses to empty a folder that is not ours to empty (see BuildInputs::own_build_dir): only an
// empty tree, a finished build (its manifest and the files it lists) or an unfinished one (the
// in-progress marker and files a build makes) may go.
Status check_build_dir_removable(const std::filesystem::path& build_dir,
                                 const std::optional<std::filesystem::path>& own_build_dir);

}  // namespace qv::builder
