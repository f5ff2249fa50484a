// The readers of the glossary, the character matrix and the scene file. A file is taken whole or
// not at all: any fault gives the loader's empty value, reported nowhere.
#include "data_files/data_files.h"

#include "util/file.h"
#include "util/json.h"
#include "util/unicode.h"

namespace qv::data_files {
// Readers of the public records (found by argument-dependent lookup).
Status read_value(const json::Node& n, GlossaryTerm& out) {
    QV_ASSIGN_OR_RETURN(json::ObjectReader r, json::ObjectReader::open(n, "struct GlossaryTerm"));
    GlossaryTerm v;
    QV_TRY(r.read("en", v.en));
    QV_TRY(r.read("zh", v.zh));
    QV_TRY(r.read("vi", v.vi));
    QV_TRY(r.read("category", v.category));
    QV_TRY(r.read("strict", v.strict));
    QV_TRY(r.read("note", v.note));
    out = std::move(v);
    return {};
}

Status read_value(const json::Node& n, GlossaryFile& out) {
    QV_ASSIGN_OR_RETURN(json::ObjectReader r, json::ObjectReader::open(n, "struct GlossaryFile"));
    GlossaryFile v;
    QV_TRY(r.read("version", v.version));
    QV_TRY(r.read("rules", v.rules));
    QV_TRY(r.read("terms", v.terms));
    out = std::move(v);
    return {};
}

Status read_value(const json::Node& n, CharacterProfile& out) {
    QV_ASSIGN_OR_RETURN(json::ObjectReader r, json::ObjectReader::open(n, "struct CharacterProfile"));
    CharacterProfile v;
    QV_TRY(r.read("id", v.id));
    QV_TRY(r.read("speaker_en", v.speaker_en));
    QV_TRY(r.read("speaker_zh", v.speaker_zh));
    QV_TRY(r.read("role", v.role));
    QV_TRY(r.read("tone", v.tone));
    out = std::move(v);
    return {};
}

namespace {

// The data files are a few megabytes at most; a cap keeps a wrong path from eating memory.
constexpr std::uint64_t kDataFileReadLimit = 512ull << 20;

struct RawPronounMatrixEntry {
    std::string speaker, listener, self, address, note;
};

struct RawCharacterMatrixFile {
    std::string version;
    std::vector<std::string> world_relationship_notes;
    std::vector<CharacterProfile> characters;
    std::vector<RawPronounMatrixEntry> pronoun_matrix;
};

struct SceneLine {
    std::string key;
    std::string speaker_en;
};
struct Scene {
    std::vector<SceneLine> lines;
};
struct ScenesDoc {
    std::vector<Scene> scenes;
};

Status read_value(const json::Node& n, RawPronounMatrixEntry& out) {
    QV_ASSIGN_OR_RETURN(json::ObjectReader r, json::ObjectReader::open(n, "struct RawPronounMatrixEntry"));
    RawPronounMatrixEntry v;
    QV_TRY(r.read("speaker", v.speaker));
    QV_TRY(r.read("listener", v.listener));
    QV_TRY(r.read("self", v.self));
    QV_TRY(r.read("address", v.address));
    QV_TRY(r.read("note", v.note));
    out = std::move(v);
    return {};
}

Status read_value(const json::Node& n, RawCharacterMatrixFile& out) {
    QV_ASSIGN_OR_RETURN(json::ObjectReader r, json::ObjectReader::open(n, "struct RawCharacterMatrixFile"));
    RawCharacterMatrixFile v;
    QV_TRY(r.read("version", v.version));
    QV_TRY(r.read("world_relationship_notes", v.world_relationship_notes));
    QV_TRY(r.read("characters", v.characters));
    QV_TRY(r.read("pronoun_matrix", v.pronoun_matrix));
    out = std::move(v);
    return {};
}

Status read_value(const json::Node& n, SceneLine& out) {
    QV_ASSIGN_OR_RETURN(json::ObjectReader r, json::ObjectReader::open(n, "struct Line"));
    SceneLine v;
    QV_TRY(r.read("key", v.key));
    QV_TRY(r.read("speaker_en", v.speaker_en));
    out = std::move(v);
    return {};
}

Status read_value(const json::Node& n, Scene& out) {
    QV_ASSIGN_OR_RETURN(json::ObjectReader r, json::ObjectReader::open(n, "struct Scene"));
    Scene v;
    QV_TRY(r.read("lines", v.lines));
    out = std::move(v);
    return {};
}

Status read_value(const json::Node& n, ScenesDoc& out) {
    QV_ASSIGN_OR_RETURN(json::ObjectReader r, json::ObjectReader::open(n, "struct ScenesDoc"));
    ScenesDoc v;
    QV_TRY(r.read("scenes", v.scenes));
    out = std::move(v);
    return {};
}

// The whole file as one record, or nothing.
template <class T>
std::optional<T> read_data_file(const std::optional<path>& file) {
    if (!file) return std::nullopt;
    auto text = read_file(*file, kDataFileReadLimit);
    if (!text.ok() || !unicode::is_valid_utf8(*text)) return std::nullopt;
    auto record = json::read_record<T>(*text);
    if (!record.ok()) return std::nullopt;
    return std::move(record).value();
}

}  // namespace

GlossaryFile load_glossary(const std::optional<path>& file) {
    return read_data_file<GlossaryFile>(file).value_or(GlossaryFile{});
}

CharacterMatrix load_character_matrix(const std::optional<path>& file) {
    auto raw = read_data_file<RawCharacterMatrixFile>(file);
    if (!raw) return {};
    CharacterMatrix matrix;
    matrix.version = std::move(raw->version);
    matrix.world_relationship_notes = std::move(raw->world_relationship_notes);
    matrix.characters = std::move(raw->characters);
    matrix.pronoun_matrix.reserve(raw->pronoun_matrix.size());
    for (auto& e : raw->pronoun_matrix)
        matrix.pronoun_matrix.push_back({std::move(e.speaker), std::move(e.listener), std::move(e.self),
                                         std::move(e.address), std::move(e.note)});
    return matrix;
}

SceneSpeakerMap load_scene_speakers(const std::optional<path>& file) {
    auto doc = read_data_file<ScenesDoc>(file);
    SceneSpeakerMap map;
    if (!doc) return map;
    for (auto& scene : doc->scenes)
        for (auto& line : scene.lines)
            if (!line.key.empty() && !line.speaker_en.empty()) map[line.key] = std::move(line.speaker_en);
    return map;
}

}  // namespace qv::data_files
