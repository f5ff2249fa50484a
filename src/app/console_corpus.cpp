/*
 * Runs data discovery first, because its paths feed the glossary, speaker and corpus loaders. The
 * speakers are passed to the corpus loader and have no field of their own in the result.
 */
#include "app/console_corpus.h"

#include "data_files/data_files.h"

namespace qv::app {

Result<RulesAndCorpus> prepare_rules_and_corpus(const config::AppConfig& settings) {
    const data_files::DataPaths paths = data_files::discover_data_paths();
    const data_files::GlossaryFile glossary = data_files::load_glossary(paths.glossary);
    RulesAndCorpus out;
    out.overrides = custom::build_override_set(glossary, settings.custom);
    const data_files::SceneSpeakerMap speakers = data_files::load_scene_speakers(paths.scenes);
    QV_ASSIGN_OR_RETURN(out.corpus, matcher::load_corpus_matcher(paths.en_json, paths.textmap_vi_full, speakers));
    return out;
}

}  // namespace qv::app
