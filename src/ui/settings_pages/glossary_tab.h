// The glossary tab: the player's term replacement rules, and the project glossary's table in
// which single terms are switched off or given the player's own Vietnamese text.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/app_config.h"
#include "data_files/data_files.h"

namespace qv::ui::settings_pages {

using TermList = std::vector<data_files::GlossaryTerm>;
using ViOverrides = std::vector<std::pair<std::string, std::string>>;

// --- The list edits behind the controls (no drawing).

// The rule the editor row adds, or none when the trimmed source is empty.
std::optional<config::CustomTermRule> new_glossary_rule(std::string_view source, std::string_view target,
                                                        bool case_sensitive);
// Whether a list entry belongs to a term: equal to the lower-cased English term, ignoring ASCII case.
bool entry_belongs_to(std::string_view entry, std::string_view term_key);
// Whether a term passes the filter key (lower-cased en, vi or category contains it).
bool term_matches_filter(const data_files::GlossaryTerm& term, std::string_view filter_key);
// Switches a term on (removes every entry that belongs to it) or off (appends `en` once).
void set_term_enabled(std::vector<std::string>& disabled, const data_files::GlossaryTerm& term, bool enabled);
// The player's text for a term: the first pair that belongs to it, empty when none.
std::string term_override_text(const ViOverrides& overrides, const data_files::GlossaryTerm& term);
// Replaces the term's pairs by (en, text), or removes them when the trimmed text is empty.
void set_term_override(ViOverrides& overrides, const data_files::GlossaryTerm& term, const std::string& text);

// --- The sections.

void show_glossary_rules_section(std::string& new_term_source, std::string& new_term_target,
                                 bool& new_term_case_sensitive, std::vector<config::CustomTermRule>& custom_terms,
                                 bool& changed);
void add_glossary_rule_row(std::string& new_term_source, std::string& new_term_target, bool& new_term_case_sensitive,
                           std::vector<config::CustomTermRule>& custom_terms, bool& changed);
void show_glossary_rule_row(bool& changed, config::CustomTermRule& rule, std::size_t index,
                            std::optional<std::size_t>& remove_index);

void show_glossary_table_card(const TermList& terms, std::string& glossary_filter, std::vector<std::string>& disabled,
                              ViOverrides& overrides, bool& changed);
void show_glossary_table_title(const TermList& terms, std::string& glossary_filter);
void edit_glossary_filter(std::string& glossary_filter);
void show_glossary_table(const TermList& terms, std::string_view filter_key, std::vector<std::string>& disabled,
                         ViOverrides& overrides, bool& changed);

}  // namespace qv::ui::settings_pages
