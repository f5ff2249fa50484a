// The rule set and the corpus that --ocr-test and --ocr-replay match against, made the same way
// for both: data discovery, the glossary and the settings' rules, the scene speakers, the corpus.
#pragma once

#include "config/app_config.h"
#include "custom/custom_rules.h"
#include "overlay/matcher/corpus_index.h"
#include "util/error.h"

namespace qv::app {

struct RulesAndCorpus {
    custom::OverrideSet overrides;
    matcher::CorpusMatcher corpus;
};

// Fails only when the corpus cannot be loaded; missing data files give an empty corpus.
Result<RulesAndCorpus> prepare_rules_and_corpus(const config::AppConfig& settings);

}  // namespace qv::app
