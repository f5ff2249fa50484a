// The custom-rules engine: the glossary overrides and the player's term and pronoun rules,
// built once into an OverrideSet and applied to one Vietnamese line at a time. The pieces of a
// line that the game interprets (format specifiers, tags, placeholders) are never rewritten, and
// the result is always NFC.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/app_config.h"
#include "data_files/data_files.h"

namespace qv::custom {

namespace detail {
struct CompiledRules;  // the rules prepared for fast matching (lower-cased finds, filters)
}

struct OverrideRule {
    std::string find;                    // never empty; matched as a whole word
    std::string replace;                 // may be empty (deletes the match)
    std::optional<std::string> speaker;  // lower-cased; the line's speaker must contain it
    bool case_sensitive = false;
};

struct OverrideSet {
    std::vector<OverrideRule> term_rules;     // longest find first, stable
    std::vector<OverrideRule> pronoun_rules;  // longest find first, stable
    config::TwinPreset twin_preset = config::TwinPreset::neutral;
    // The lists prepared for fast application, filled by build_override_set. A set is immutable
    // once built: after filling or editing the lists by hand call prepare_override_set (a set
    // without it, or whose lists were resized, is still applied correctly, only more slowly).
    std::shared_ptr<const detail::CompiledRules> compiled;
};

OverrideSet build_override_set(const data_files::GlossaryFile& glossary, const config::CustomOverrides& custom);

// Prepares a set whose lists were filled or edited by hand for fast application.
void prepare_override_set(OverrideSet& set);

// Applies the set to one line; `speaker` is the line's English speaker when known.
std::string apply_custom_rules(const OverrideSet& set, std::string_view text,
                               const std::optional<std::string>& speaker);

// True when apply_custom_rules may look at the speaker it is given (a speaker rule or a twin
// preset that swaps pronouns); otherwise any speaker gives the same result as none.
bool reads_speaker(const OverrideSet& set);

// Replaces every whole-word occurrence of `find` in `text`.
std::string replace_whole_word(std::string_view text, std::string_view find, std::string_view replacement,
                               bool ignore_case);

}  // namespace qv::custom
