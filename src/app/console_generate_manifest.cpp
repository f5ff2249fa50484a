// --generate-manifest <out.json> <base_url>: writes the release manifest for this machine's
// executable and translation data files.
#include <iostream>

#include "app/roles.h"
#include "config/settings_file.h"
#include "data_files/data_files.h"
#include "platform/paths.h"
#include "update/manifest_generator.h"
#include "util/file.h"

namespace qv::app {

// Both arguments must be present: `args[0]` is the output path and `args[1]` the base URL.
int run_generate_manifest_mode(const Args& args) {
    data_files::DataPaths paths = data_files::discover_data_paths();
    // Stays empty when the platform cannot tell the path; the manifest is then still generated,
    // with no executable passed in.
    std::optional<std::filesystem::path> exe;
    if (auto p = platform::executable_path(); p.ok()) exe = *p;

    std::vector<update::ReleaseFile> files;
    // Pairs each fixed release name with a pointer into `paths`, so `paths` must outlive this
    // table. The name does not depend on what the discovered file is called on disk.
    const std::pair<const char*, const std::optional<std::filesystem::path>*> found[] = {
        {"textmap_vi_full.json", &paths.textmap_vi_full}, {"en.json", &paths.en_json},
        {"glossary.json", &paths.glossary},               {"character_matrix.json", &paths.character_matrix},
        {"chapter000_scenes.json", &paths.scenes},
    };
    // Files that discovery did not find are left out and cause no error here.
    for (const auto& [name, where] : found)
        if (*where) files.emplace_back(name, **where);

    config::AppConfig settings = config::load_config();
    auto manifest = update::generate_manifest(path_from_utf8(args[0]), args[1], exe, files,
                                              settings.update.translation_version);
    if (!manifest.ok()) return report_step_failure("generate manifest", manifest.error().to_string());
    // The manifest may have no translation part, which counts as 0 files.
    const std::size_t count = manifest->translation ? manifest->translation->files.size() : 0;
    std::cout << "Generated manifest at " << args[0] << " (" << count << " translation files)\n";
    std::cout.flush();
    return 0;
}

}  // namespace qv::app
