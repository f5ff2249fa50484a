// The pronoun tab: how the twins address each other, the player's pronoun rules per speaker, and
// the project's read-only pronoun matrix.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/app_config.h"
#include "data_files/data_files.h"

namespace qv::ui::settings_pages {

// The text the combo box shows for a twin style.
const char* twin_preset_text(config::TwinPreset preset);
// The rule the editor row adds, or none when the trimmed find text is empty.
std::optional<config::CustomPronounRule> new_pronoun_rule(std::string_view speaker, std::string_view find,
                                                          std::string_view replace);

void show_pronoun_tab(config::TwinPreset& twin_preset, std::vector<config::CustomPronounRule>& pronoun_rules,
                      bool& changed, std::string& new_pronoun_speaker, std::string& new_pronoun_find,
                      std::string& new_pronoun_replace);
void pick_twin_preset(config::TwinPreset& twin_preset, bool& changed);
void add_pronoun_rule_row(std::string& new_pronoun_speaker, std::string& new_pronoun_find,
                          std::string& new_pronoun_replace, std::vector<config::CustomPronounRule>& pronoun_rules,
                          bool& changed);
void show_pronoun_rule_row(bool& changed, config::CustomPronounRule& rule, std::size_t index,
                           std::optional<std::size_t>& remove_index);
void show_pronoun_matrix_card(const std::vector<data_files::PronounMatrixEntry>& pronoun_matrix);

}  // namespace qv::ui::settings_pages
