// The translation data: where its five files are (discovery) and the readers of the glossary,
// the character and pronoun matrix and the scene file. The readers never fail: anything that
// cannot be read gives the empty value.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qv::data_files {

using std::filesystem::path;

struct DataPaths {
    std::optional<path> workspace_root;
    std::optional<path> textmap_vi_full;
    std::optional<path> en_json;
    std::optional<path> glossary;
    std::optional<path> character_matrix;
    std::optional<path> scenes;
};

struct GlossaryTerm {
    std::string en;
    std::string zh;
    std::string vi;
    std::string category;
    bool strict = false;
    std::string note;

    bool operator==(const GlossaryTerm&) const = default;
};

struct GlossaryFile {
    std::string version;
    std::vector<std::string> rules;
    std::vector<GlossaryTerm> terms;
};

struct CharacterProfile {
    std::string id;
    std::string speaker_en;
    std::string speaker_zh;
    std::string role;
    std::string tone;

    bool operator==(const CharacterProfile&) const = default;
};

struct PronounMatrixEntry {
    std::string speaker;
    std::string listener;
    std::string self;
    std::string address;
    std::string note;

    bool operator==(const PronounMatrixEntry&) const = default;
};

struct CharacterMatrix {
    std::string version;
    std::vector<std::string> world_relationship_notes;
    std::vector<CharacterProfile> characters;
    std::vector<PronounMatrixEntry> pronoun_matrix;
};

// Text key -> English speaker name.
using SceneSpeakerMap = std::unordered_map<std::string, std::string>;

// The places one discovery looks in, first to last.
struct DataPlaces {
    path user_data_dir;                      // data in the settings folder
    std::optional<path> exe_data_dir;        // data beside the executable
    std::optional<path> workspace_root;      // the translation workspace
};

// The folder name of a translation workspace found inside a candidate folder.
inline constexpr const char* kWorkspaceFolderName = "quorvale-vi-l10n";

// Finds the five data files (settings data folder, data folder beside the executable, workspace).
// Never fails; reads only file metadata, the working folder and the executable's path.
DataPaths discover_data_paths();
// The same from given folders: the user data folder, the executable's path and the working
// folder (either may be unknown).
DataPaths discover_data_paths_in(const path& user_data_dir, const std::optional<path>& exe_path,
                                 const std::optional<path>& working_dir);
// The first candidate folder holding output/textmap_vi_full.json or config/glossary.json.
std::optional<path> find_workspace_root(const std::vector<path>& candidates);
// `name` in the user data folder, then in the executable's data folder, then `workspace_path`
// ("/"-separated) under the workspace root: the first that is a regular file.
std::optional<path> resolve_data_file(const DataPlaces& places, std::string_view name, std::string_view workspace_path);

GlossaryFile load_glossary(const std::optional<path>& file);
CharacterMatrix load_character_matrix(const std::optional<path>& file);
SceneSpeakerMap load_scene_speakers(const std::optional<path>& file);

}  // namespace qv::data_files
