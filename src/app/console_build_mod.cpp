// --build-mod [output folder]: builds the Vietnamese mod without the window.
#include <iostream>

#include "app/roles.h"
#include "config/settings_file.h"
#include "custom/custom_rules.h"
#include "data_files/data_files.h"
#include "native/builder/mod_build.h"
#include "util/file.h"
#include "util/text.h"

namespace qv::app {

int run_build_mod_mode(const Args& args) {
    // A blank folder would be the working folder, which may well be the game's own.
    if (!args.empty() && trim(args[0]).empty()) {
        std::cerr << "Usage: --build-mod [output_dir]\n";
        std::cerr.flush();
        return 2;
    }
    const std::filesystem::path own_dir = config::locate_mod_build_dir();
    const std::filesystem::path out_dir = args.empty() ? own_dir : path_from_utf8(args[0]);
    config::AppConfig settings = config::load_config();
    data_files::DataPaths paths = data_files::discover_data_paths();
    if (!paths.textmap_vi_full) {
        std::cerr << "textmap_vi_full.json not found\n";
        return 101;
    }
    data_files::GlossaryFile glossary = data_files::load_glossary(paths.glossary);
    custom::OverrideSet overrides = custom::build_override_set(glossary, settings.custom);
    // The speakers matter only to rules that look at them; otherwise the scene file is not read.
    data_files::SceneSpeakerMap speakers;
    if (custom::reads_speaker(overrides)) speakers = data_files::load_scene_speakers(paths.scenes);

    builder::BuildInputs in;
    in.textmap = *paths.textmap_vi_full;
    in.en_json = paths.en_json;
    in.build_dir = out_dir;
    in.own_build_dir = own_dir;
    in.patch_version = settings.patch_version;
    in.target_lang = settings.target_lang;
    std::string extra = trim(settings.custom_ufont_dir);
    if (!extra.empty()) in.custom_ufont_dir = path_from_utf8(extra);
    in.overrides = &overrides;
    in.speakers = &speakers;

    auto manifest = builder::build_native_mod(in);
    if (!manifest.ok()) return report_step_failure("build_mod", manifest.error().to_string());
    std::cout << "BUILT_MOD tables=" << manifest->tables.size() << " strings=" << manifest->total_strings
              << " pak_entries=" << manifest->pak_entry_count << " pak_bytes=" << manifest->pak_size_bytes
              << " pak_sha256=" << manifest->pak_sha256 << "\n";
    std::cout.flush();
    return 0;
}

}  // namespace qv::app
