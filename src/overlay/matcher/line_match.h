// Line matching: the corpus entry whose English text best explains one recognised line, by an
// exact hit on the match key, a fuzzy score over the entries sharing the most trigrams with the
// line, and a pass over template entries; plus the corpus lookup of speaker names.
//
// Candidates with equal votes, and entries scored for a speaker name, are taken in ascending
// entry index, so results are reproducible. Calls reuse per-thread work buffers: after the first
// calls on a thread, matching allocates only the result it returns.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "custom/custom_rules.h"
#include "overlay/matcher/corpus_index.h"

namespace qv::matcher {

enum class MatchKind { Exact, Template, Fuzzy, FallbackAi };

struct MatchResult {
    MatchKind kind = MatchKind::Exact;
    float confidence = 0.0f;  // 1.0 for Exact, else the winning score
    std::string key;
    std::optional<std::string> speaker;
    std::string source_en;      // clean_corpus_text of the entry's English text
    std::string translated_vi;  // custom rules over the cleaned Vietnamese text, with `speaker`
};

// "Exact", "Template", "Fuzzy", "FallbackAi": the scan-log name.
std::string_view fmt_match_kind(MatchKind kind);
// "Khớp chuẩn 100%", "Khớp mẫu tên biến", "Khớp mờ OCR", "Dịch bổ sung AI": the label shown.
std::string_view match_kind_label(MatchKind kind);

// The best entry for `text` whose confidence reaches `threshold` (an exact hit always does).
// `speaker` is the name read off the screen, if any.
std::optional<MatchResult> match_line(const CorpusMatcher& matcher, std::string_view text,
                                      std::optional<std::string_view> speaker, float threshold,
                                      const custom::OverrideSet& overrides);

// The Vietnamese form of a speaker name: the entry whose English text is that name, exactly or
// within 80 % similarity, trimmed of edge punctuation.
std::optional<std::string> translate_speaker_name(const CorpusMatcher& matcher, std::string_view text);

// Edit distance in characters (insert, delete, substitute each 1).
std::uint32_t levenshtein_chars(std::string_view a, std::string_view b);
// Same over decoded characters, bit-parallel; equal to levenshtein_chars on every input.
std::uint32_t levenshtein_fast(const std::u32string& a, const std::u32string& b);

// clean_corpus_text, trimmed of white space and of "!,.:;?…" at both ends.
std::string trim_display_text(std::string_view text);

}  // namespace qv::matcher
