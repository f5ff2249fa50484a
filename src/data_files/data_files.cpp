// The readers of the glossary, the character matrix and the scene file. A file is taken whole or
// not at all: any fault gives the loader's empty value, reported nowhere.
#include "data_files/data_files.h"

#include "util/file.h"
#include "util/json.h"
#include "util/unicode.h"

#if defined(QV_HAVE_SIMDJSON)
#include <simdjson.h>
#endif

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

#if defined(QV_HAVE_SIMDJSON)
namespace {

// The scene file read by the fast parser under the strict reader's rules (an object at each
// level, "scenes", "lines", "key" and "speaker_en" at most once each and of their own type,
// other keys skipped). Outer none: the fast parser refused the text, so the strict reader
// decides; inner none: the file breaks a rule, which empties the map as it does there.
std::optional<std::optional<SceneSpeakerMap>> scene_speakers_fast(const std::string& text) {
    // Far below the strict reader's nesting limit; the file nests five levels.
    constexpr std::size_t kMaxDepth = 64;
    if (!json::check_json_text(text)) return std::nullopt;
    simdjson::dom::parser parser;
    if (parser.allocate(text.size(), kMaxDepth) != simdjson::SUCCESS) return std::nullopt;
    simdjson::dom::element root;
    if (parser.parse(text.data(), text.size(), true).get(root) != simdjson::SUCCESS) return std::nullopt;

    using simdjson::dom::element;
    // The value of `key` in an object, or a null element when absent; false when it repeats.
    auto only = [](simdjson::dom::object object, std::string_view key, element& out, bool& present) {
        present = false;
        for (simdjson::dom::key_value_pair m : object) {
            if (m.key != key) continue;
            if (present) return false;
            present = true;
            out = m.value;
        }
        return true;
    };
    const std::optional<SceneSpeakerMap> broken;
    SceneSpeakerMap map;
    simdjson::dom::object doc;
    if (root.get_object().get(doc) != simdjson::SUCCESS) return broken;
    element scenes;
    bool present = false;
    if (!only(doc, "scenes", scenes, present)) return broken;
    if (!present) return map;
    simdjson::dom::array scene_list;
    if (scenes.get_array().get(scene_list) != simdjson::SUCCESS) return broken;
    // Room for every line at once (array sizes are stored): no rehash while the map fills.
    std::size_t line_count = 0;
    for (element scene : scene_list) {
        simdjson::dom::object scene_object;
        simdjson::dom::array line_list;
        if (scene.get_object().get(scene_object) == simdjson::SUCCESS &&
            scene_object["lines"].get_array().get(line_list) == simdjson::SUCCESS)
            line_count += line_list.size();
    }
    map.reserve(line_count);
    for (element scene : scene_list) {
        simdjson::dom::object scene_object;
        if (scene.get_object().get(scene_object) != simdjson::SUCCESS) return broken;
        element lines;
        if (!only(scene_object, "lines", lines, present)) return broken;
        if (!present) continue;
        simdjson::dom::array line_list;
        if (lines.get_array().get(line_list) != simdjson::SUCCESS) return broken;
        for (element line : line_list) {
            simdjson::dom::object line_object;
            if (line.get_object().get(line_object) != simdjson::SUCCESS) return broken;
            std::string_view key, speaker;
            bool has_key = false, has_speaker = false;
            for (simdjson::dom::key_value_pair m : line_object) {
                const bool is_key = m.key == "key";
                if (!is_key && m.key != "speaker_en") continue;
                bool& seen = is_key ? has_key : has_speaker;
                if (seen) return broken;
                seen = true;
                if (m.value.get_string().get(is_key ? key : speaker) != simdjson::SUCCESS) return broken;
            }
            if (!key.empty() && !speaker.empty()) map.insert_or_assign(std::string(key), std::string(speaker));
        }
    }
    return map;
}

}  // namespace
#endif

SceneSpeakerMap load_scene_speakers(const std::optional<path>& file) {
    if (!file) return {};
    auto text = read_file(*file, kDataFileReadLimit);
    if (!text.ok()) return {};
#if defined(QV_HAVE_SIMDJSON)
    // The fast parser checks the whole text for UTF-8 itself; what it refuses goes the strict way.
    if (auto fast = scene_speakers_fast(*text)) return std::move(*fast).value_or(SceneSpeakerMap{});
#endif
    if (!unicode::is_valid_utf8(*text)) return {};
    auto doc = json::read_record<ScenesDoc>(*text);
    SceneSpeakerMap map;
    if (!doc.ok()) return map;
    for (auto& scene : doc->scenes)
        for (auto& line : scene.lines)
            if (!line.key.empty() && !line.speaker_en.empty()) map[line.key] = std::move(line.speaker_en);
    return map;
}

}  // namespace qv::data_files
