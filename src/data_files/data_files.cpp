// Empty readers until the translation data readers land.
#include "data_files/data_files.h"

namespace qv::data_files {

DataPaths discover_data_paths() { return {}; }
GlossaryFile load_glossary(const std::optional<path>&) { return {}; }
CharacterMatrix load_character_matrix(const std::optional<path>&) { return {}; }
SceneSpeakerMap load_scene_speakers(const std::optional<path>&) { return {}; }

}  // namespace qv::data_files
