// --ocr-replay: the matcher re-run over the OCR readings of an engine scan log, with the same
// settle decisions as the engine.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "custom/custom_rules.h"
#include "overlay/matcher/corpus_index.h"

namespace qv::app {

// The threshold argument when it reads as a finite decimal number; none otherwise (the caller
// then takes the settings' threshold).
std::optional<float> parse_replay_threshold(std::string_view arg);

// What the mode prints for one scan log: one "{confidence} [{speaker}] {en} => {vi}\n" line per
// newly matched settled reading; every line that is not a readable "OCR lines=" entry is skipped.
std::string replay_scan_log(const matcher::CorpusMatcher& matcher, std::string_view log, float threshold,
                            const custom::OverrideSet& overrides);

}  // namespace qv::app
