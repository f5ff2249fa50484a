// The text forms of readings and matches in the engine's scan log and the console modes. The
// "OCR lines=" list is a JSON array of strings, so that the replay mode reads back exactly the
// lines that were recognised.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "overlay/matcher/line_match.h"

namespace qv::matcher {

// A text in double quotes: backslash before '"' and '\\'; \t, \r, \n; every other
// non-printable character as \uXXXX (a surrogate pair above U+FFFF). Valid JSON.
std::string quote_for_log(std::string_view text);

// "[" + the quoted lines separated by ", " + "]"; an empty list is "[]".
std::string format_ocr_lines_for_log(const std::vector<std::string>& lines);

// "MATCH {kind} {confidence, 3 decimals} key={key} sp={Some("name")|None} en="..." vi="..."".
std::string format_match_trace(const MatchResult& match);

// The --ocr-test result block: MATCH_KIND= (label), MATCH_CONFIDENCE= (3 decimals), MATCH_KEY=,
// MATCH_SPEAKER= ("(none)" without one), MATCH_EN=, MATCH_VI=, each line ended by "\n";
// "MATCH=NONE\n" without a match.
std::string format_ocr_test_match(const std::optional<MatchResult>& match);

// The --ocr-replay line without its line feed: "{confidence, 2 decimals} [{speaker or -}] {en} => {vi}".
std::string format_replay_confidence(float confidence);
std::string format_replay_text(const MatchResult& match);

}  // namespace qv::matcher
