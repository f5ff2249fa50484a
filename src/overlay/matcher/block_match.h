// OCR block matching: one reading of the dialogue box (its lines and their joined text) tried as
// "Name: text", as a name glued to the first word, as a name on the first line, and whole; the
// matched speaker then shown in its Vietnamese corpus form, several names joined by " | ".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "overlay/matcher/line_match.h"

namespace qv::matcher {

// The first try of the reading that matches, its speaker in display form; none when nothing does.
std::optional<MatchResult> match_ocr_block(const CorpusMatcher& matcher, const std::vector<std::string>& lines,
                                           std::string_view text, float threshold,
                                           const custom::OverrideSet& overrides);

// Not empty, at most 2 characters, all of them OCR noise («|», «l», «1», «:», ...).
bool is_ocr_noise(std::string_view token);
// The text without name separators and white space at either end.
std::string trim_name_part(std::string_view text);
// Each part's Vietnamese corpus form where there is one, else the part; same order and count.
std::vector<std::string> translate_speaker_names(const CorpusMatcher& matcher, const std::vector<std::string>& parts);
// The shown form of a speaker name read off the screen or taken from the scene file.
std::string display_speaker(const CorpusMatcher& matcher, std::string_view name);

}  // namespace qv::matcher
