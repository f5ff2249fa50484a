/*
 * Edits three lists in place: the player's replacement rules, the switched-off terms and the
 * player's own texts for terms. The project glossary itself is read-only here; each table row
 * works out its tick and text from the two term lists every frame and writes edits back to them.
 * Terms are matched by the lower-cased English name, so callers lower the key once and pass it to
 * the matching helpers. The drawing functions leave saving to the caller and only raise `changed`.
 */
#include "ui/settings_pages/glossary_tab.h"

#include <imgui.h>

#include <algorithm>

#include "ui/settings_pages/page_kit.h"

namespace qv::ui::settings_pages {

namespace pal = theme::palette;

namespace {

constexpr const char* kUserRuleNote = "Tùy chỉnh người dùng";
// The world material keeps its name in Vietnamese; the hint shows it.
constexpr const char* kTargetHint = "Thay bằng (vd: Vaelium)";

// Draws wrapped text in a table cell of a fixed width. The wrap position is counted from the
// window's left side, hence the cursor is added, and the empty item at the end keeps short texts
// from narrowing the column.
void top_down_cell(float width, const RichText& text) {
    ImGui::BeginGroup();
    ImGui::PushTextWrapPos(ImGui::GetCursorPos().x + width);
    wrapped_label(text);
    ImGui::PopTextWrapPos();
    ImGui::Dummy(ImVec2(width, 0));
    ImGui::EndGroup();
}

}  // namespace

std::optional<config::CustomTermRule> new_glossary_rule(std::string_view source, std::string_view target,
                                                        bool case_sensitive) {
    // Only the source is trimmed. The target is stored as typed and may be empty, which is a valid
    // rule here.
    std::string src = trimmed(source);
    if (src.empty()) return std::nullopt;
    return config::CustomTermRule{true, std::move(src), std::string(target), case_sensitive, kUserRuleNote};
}

// The key is lower-cased in full Unicode, so the entry is too: "Éclat" must meet "éclat".
bool entry_belongs_to(std::string_view entry, std::string_view term_key) { return lowered(entry) == term_key; }

// The key must already be lower-cased, since only the fields are lowered here. With the key "vael"
// the term "Vaelium" passes; an empty key lets every term through.
bool term_matches_filter(const data_files::GlossaryTerm& term, std::string_view filter_key) {
    if (filter_key.empty()) return true;
    auto has = [&](const std::string& field) { return lowered(field).find(filter_key) != std::string::npos; };
    return has(term.en) || has(term.vi) || has(term.category);
}

void set_term_enabled(std::vector<std::string>& disabled, const data_files::GlossaryTerm& term, bool enabled) {
    const std::string key = lowered(term.en);
    if (enabled) {
        // Removes all matching entries, not just the first; a leftover duplicate in another case
        // would keep the term switched off.
        std::erase_if(disabled, [&](const std::string& e) { return entry_belongs_to(e, key); });
    } else if (std::none_of(disabled.begin(), disabled.end(),
                            [&](const std::string& e) { return entry_belongs_to(e, key); })) {
        // The entry keeps the glossary's own spelling, not the lowered key; the comparison lowers
        // it again when needed.
        disabled.push_back(term.en);
    }
}

std::string term_override_text(const ViOverrides& overrides, const data_files::GlossaryTerm& term) {
    const std::string key = lowered(term.en);
    for (const auto& [en, vi] : overrides)
        if (entry_belongs_to(en, key)) return vi;
    return {};
}

void set_term_override(ViOverrides& overrides, const data_files::GlossaryTerm& term, const std::string& text) {
    const std::string key = lowered(term.en);
    // The old pairs go first, so at most one pair per term is left and the lookup, which takes the
    // first match, cannot return an outdated text. The new pair goes to the end, so the order of
    // the list changes with edits.
    std::erase_if(overrides, [&](const auto& pair) { return entry_belongs_to(pair.first, key); });
    // Trimming only decides whether the text counts as blank. The stored text keeps its outer
    // spaces, so a space typed between two words is not lost while the player is still typing.
    if (!trimmed(text).empty()) overrides.emplace_back(term.en, text);
}

void show_glossary_rules_section(std::string& new_term_source, std::string& new_term_target,
                                 bool& new_term_case_sensitive, std::vector<config::CustomTermRule>& custom_terms,
                                 bool& changed) {
    widgets::label(widgets::bold_text("Thêm quy tắc thay thế thuật ngữ tùy chỉnh").sized(14));
    add_glossary_rule_row(new_term_source, new_term_target, new_term_case_sensitive, custom_terms, changed);
    if (custom_terms.empty()) return;
    widgets::add_space(6);
    // A row only records its index, and the erase waits until the loop is over. Erasing inside the
    // loop would shift the rules still to be drawn and leave the row holding a reference to a
    // moved element.
    std::optional<std::size_t> remove_index;
    for (std::size_t i = 0; i < custom_terms.size(); ++i) show_glossary_rule_row(changed, custom_terms[i], i, remove_index);
    if (remove_index && *remove_index < custom_terms.size()) {
        custom_terms.erase(custom_terms.begin() + static_cast<std::ptrdiff_t>(*remove_index));
        changed = true;
    }
}

void add_glossary_rule_row(std::string& new_term_source, std::string& new_term_target, bool& new_term_case_sensitive,
                           std::vector<config::CustomTermRule>& custom_terms, bool& changed) {
    // The right edge is taken before the first item, while the cursor is still at the start of the
    // row; later the remaining width would be measured from another position.
    const float right = ImGui::GetCursorPosX() + available_width();
    // Wraps to a new line when the next item would pass the right edge.
    auto next = [&](float width) {
        ImGui::SameLine();
        if (ImGui::GetCursorPosX() + width > right) ImGui::NewLine();
    };
    text_field("new-term-source", new_term_source, 210, "Từ gốc (vd: Vaelium hoặc Thám tử)");
    next(20);
    widgets::field_label(RichText("->"));
    next(210);
    text_field("new-term-target", new_term_target, 210, kTargetHint);
    next(160);
    ImGui::Checkbox("Phân biệt hoa/thường##new-term-case", &new_term_case_sensitive);
    next(110);
    if (widgets::primary_button("Thêm quy tắc").clicked) {
        // With a blank source nothing happens and the typed target stays. After a successful add
        // both texts are cleared, but the case tick is kept for the next rule.
        if (auto rule = new_glossary_rule(new_term_source, new_term_target, new_term_case_sensitive)) {
            custom_terms.push_back(std::move(*rule));
            new_term_source.clear();
            new_term_target.clear();
            changed = true;
        }
    }
    note_item("glossary-add-rule");
}

void show_glossary_rule_row(bool& changed, config::CustomTermRule& rule, std::size_t index,
                            std::optional<std::size_t>& remove_index) {
    // The rows reuse the same widget labels, so the index sets their ids apart; without it a click
    // in one row could act on another.
    ImGui::PushID(static_cast<int>(index));
    if (ImGui::Checkbox("##enabled", &rule.enabled)) changed = true;
    ImGui::SameLine();
    // The source is drawn as plain text and cannot be edited; to change it, the player removes the
    // rule and adds a new one.
    widgets::field_label(widgets::bold_text(rule.source_term));
    ImGui::SameLine();
    widgets::field_label(RichText("->"));
    ImGui::SameLine();
    if (text_field("target", rule.target_term, 180)) changed = true;
    ImGui::SameLine();
    if (ImGui::Button("Xóa")) remove_index = index;
    note_item("glossary-remove-" + std::to_string(index));
    ImGui::PopID();
}

void show_glossary_table_card(const TermList& terms, std::string& glossary_filter, std::vector<std::string>& disabled,
                              ViOverrides& overrides, bool& changed) {
    show_glossary_table_title(terms, glossary_filter);
    widgets::add_space(6);
    // Prepared once per frame for the whole table, because the term check expects a lowered key
    // and does not trim it.
    const std::string filter_key = lowered(trimmed(glossary_filter));
    capped_scroll_area("glossary-scroll", 380, false, [&] {
        ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(5, 2.5f));
        // The end call belongs inside the branch, since ImGui wants it only after a successful
        // begin. The style pop stays outside, because the push happened either way.
        if (ImGui::BeginTable("glossary-grid-7f31", 5, ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingFixedFit)) {
            show_glossary_table(terms, filter_key, disabled, overrides, changed);
            ImGui::EndTable();
        }
        ImGui::PopStyleVar();
    });
}

void show_glossary_table_title(const TermList& terms, std::string& glossary_filter) {
    widgets::field_label(widgets::bold_text("Bộ thuật ngữ chuẩn Quorvale (" + std::to_string(terms.size()) + " thuật ngữ)"));
    const float box_w = 220;
    const float right = ImGui::GetCursorPosX() + available_width();
    ImGui::SameLine();
    // Puts the filter box at the right edge unless the title is in the way. With the edge at 800
    // the box starts at 580, but a title ending at 640 pushes it to 640.
    ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), right - box_w));
    edit_glossary_filter(glossary_filter);
}

void edit_glossary_filter(std::string& glossary_filter) {
    text_field("glossary-filter", glossary_filter, 220, "Lọc theo EN / VI / loại...");
}

void show_glossary_table(const TermList& terms, std::string_view filter_key, std::vector<std::string>& disabled,
                         ViOverrides& overrides, bool& changed) {
    // The headings are ordinary cells: the first five column steps fill the first row, so their
    // number must match the table's five columns.
    for (const char* h : {"Bật", "Tiếng Anh", "Mặc định (VI)", "Ghi đè của bạn", "Ghi chú"}) {
        ImGui::TableNextColumn();
        widgets::label(widgets::bold_text(h));
    }
    for (std::size_t i = 0; i < terms.size(); ++i) {
        const data_files::GlossaryTerm& term = terms[i];
        if (!term_matches_filter(term, filter_key)) continue;
        const std::string key = lowered(term.en);
        ImGui::TableNextRow();
        // The id is the term's place in the full list, not among the visible rows, so a row keeps
        // its id while the filter hides others.
        ImGui::PushID(static_cast<int>(i));
        ImGui::TableNextColumn();
        // The tick is derived from the disabled list each frame and has no state of its own; the
        // checkbox changes this local copy and the call below turns it into a list edit.
        bool on = std::none_of(disabled.begin(), disabled.end(), [&](const std::string& e) { return entry_belongs_to(e, key); });
        if (ImGui::Checkbox("##on", &on)) {
            set_term_enabled(disabled, term, on);
            changed = true;
        }
        note_item("term-on-" + std::to_string(i));
        ImGui::TableNextColumn();
        top_down_cell(135, widgets::bold_text(term.en));
        ImGui::TableNextColumn();
        top_down_cell(130, RichText(term.vi));
        ImGui::TableNextColumn();
        // Edits a copy of the stored text. Clearing the field removes the pair, which puts the
        // term back on its default text.
        std::string text = term_override_text(overrides, term);
        if (text_field("override", text, 120, "Giữ mặc định")) {
            set_term_override(overrides, term, text);
            changed = true;
        }
        ImGui::TableNextColumn();
        top_down_cell(220, RichText(term.note).sized(11.5f).coloured(pal::slate));
        ImGui::PopID();
    }
}

}  // namespace qv::ui::settings_pages
