// The translation data: where its five files are (discovery) and the readers of the glossary,
// the character and pronoun matrix and the scene file. The readers never fail: anything that
// cannot be read gives the empty value.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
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
};

struct PronounMatrixEntry {
    std::string speaker;
    std::string listener;
    std::string self;
    std::string address;
    std::string note;
};

struct CharacterMatrix {
    std::string version;
    std::vector<std::string> world_relationship_notes;
    std::vector<CharacterProfile> characters;
    std::vector<PronounMatrixEntry> pronoun_matrix;
};

// Text key -> English speaker name.
using SceneSpeakerMap = std::unordered_map<std::string, std::string>;

// Finds the five data files (settings data folder, data folder beside the executable, workspace).
DataPaths discover_data_paths();

GlossaryFile load_glossary(const std::optional<path>& file);
CharacterMatrix load_character_matrix(const std::optional<path>& file);
SceneSpeakerMap load_scene_speakers(const std::optional<path>& file);

}  // namespace qv::data_files
