/*
 * Edits the twin style and the per-speaker rules in place through the caller's references, and
 * draws the pronoun matrix as a read-only table. A control that alters the settings raises
 * `changed`; nothing here lowers it, so one flag can gather the edits of a whole frame. The texts
 * of a rule being typed belong to the caller and last between frames; they become a rule when the
 * add button is clicked and new_pronoun_rule accepts them. Removals are noted while the rows are
 * drawn and carried out after the loop.
 */
#include "ui/settings_pages/pronoun_tab.h"

#include <imgui.h>

#include "ui/settings_pages/page_kit.h"

namespace qv::ui::settings_pages {

namespace pal = theme::palette;
using config::TwinPreset;

namespace {

// The order here is the order in the open list. A style left out could still be shown as the
// current one but not chosen.
constexpr TwinPreset kTwinPresets[] = {TwinPreset::neutral, TwinPreset::canon_sibling, TwinPreset::intimate,
                                       TwinPreset::custom};

// Wraps the text at `width` and keeps the cell that wide even for short text: the columns fit
// their contents, so the zero-height dummy stops them from shrinking. The wrap position is counted
// from the window's left edge, hence the cursor's x is added.
void fixed_cell(float width, const RichText& text) {
    ImGui::BeginGroup();
    ImGui::PushTextWrapPos(ImGui::GetCursorPos().x + width);
    wrapped_label(text);
    ImGui::PopTextWrapPos();
    ImGui::Dummy(ImVec2(width, 0));
    ImGui::EndGroup();
}

void show_matrix_speaker_cell(const data_files::PronounMatrixEntry& e) { fixed_cell(170, widgets::bold_text(e.speaker)); }
void show_matrix_listener_cell(const data_files::PronounMatrixEntry& e) { fixed_cell(140, RichText(e.listener)); }
void show_matrix_forms_cell(const data_files::PronounMatrixEntry& e) {
    fixed_cell(235, RichText(e.self + " -> " + e.address).coloured(pal::navy));
}
void show_matrix_note_cell(const data_files::PronounMatrixEntry& e) {
    fixed_cell(300, RichText(e.note).sized(11.5f).coloured(pal::slate));
}

// Must run inside an open table of four columns. The headings are ordinary cells, so an empty
// matrix still shows them.
void show_pronoun_matrix_table(const std::vector<data_files::PronounMatrixEntry>& matrix) {
    for (const char* h : {"Người nói", "Người nghe", "Tự xưng / Gọi đối phương", "Ghi chú"}) {
        ImGui::TableNextColumn();
        widgets::label(widgets::bold_text(h));
    }
    for (const auto& e : matrix) {
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        show_matrix_speaker_cell(e);
        ImGui::TableNextColumn();
        show_matrix_listener_cell(e);
        ImGui::TableNextColumn();
        show_matrix_forms_cell(e);
        ImGui::TableNextColumn();
        show_matrix_note_cell(e);
    }
}

// The padding stays pushed from BeginTable to the last row, because columns and rows read it at
// different moments. EndTable belongs only to a table that did begin, while the pop is due either
// way.
void show_pronoun_matrix_grid(const std::vector<data_files::PronounMatrixEntry>& matrix) {
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(6, 3));
    if (ImGui::BeginTable("pronoun-matrix-grid", 4, ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingFixedFit)) {
        show_pronoun_matrix_table(matrix);
        ImGui::EndTable();
    }
    ImGui::PopStyleVar();
}

}  // namespace

const char* twin_preset_text(TwinPreset preset) {
    switch (preset) {
        case TwinPreset::neutral: return "Trung tính chuẩn (Tôi – Cậu)";
        case TwinPreset::canon_sibling: return "Song sinh gốc ZH/KO (Em/Chị – Chị/Em)";
        case TwinPreset::intimate: return "Thân mật (Mình – Cậu)";
        case TwinPreset::custom: return "Tùy chỉnh theo bảng ma trận";
    }
    // Reached by a value that no case names; the combo box is then closed on an empty text.
    return "";
}

// Trims the speaker and the find text but keeps the replacement as typed, so its outer spaces
// survive and it may be empty. For example "  ngươi " is stored as "ngouoi" without its spaces,
// while a find text of three spaces gives no rule. An empty speaker is accepted and shown as "Tất
// cả" in the rule's row.
std::optional<config::CustomPronounRule> new_pronoun_rule(std::string_view speaker, std::string_view find,
                                                          std::string_view replace) {
    std::string f = trimmed(find);
    if (f.empty()) return std::nullopt;
    config::CustomPronounRule rule;
    rule.enabled = true;
    rule.speaker = trimmed(speaker);
    rule.find_text = std::move(f);
    rule.replace_text = std::string(replace);
    return rule;
}

// Call it between BeginCombo and EndCombo. Choosing the style already in use leaves `changed`
// alone, so it causes no needless save.
void pick_twin_preset(TwinPreset& twin_preset, bool& changed) {
    for (TwinPreset p : kTwinPresets) {
        if (ImGui::Selectable(twin_preset_text(p), p == twin_preset) && p != twin_preset) {
            twin_preset = p;
            changed = true;
        }
    }
}

void show_pronoun_tab(TwinPreset& twin_preset, std::vector<config::CustomPronounRule>& pronoun_rules, bool& changed,
                      std::string& new_pronoun_speaker, std::string& new_pronoun_find, std::string& new_pronoun_replace) {
    widgets::label(widgets::bold_text("1. Cách xưng hô giữa hai anh em song sinh").sized(14));
    widgets::add_space(4);
    // Applies to the next combo box only, so it has to come directly before BeginCombo, with the
    // same label.
    combo_width_beside_label("Phong cách xưng hô song sinh");
    if (ImGui::BeginCombo("Phong cách xưng hô song sinh", twin_preset_text(twin_preset))) {
        pick_twin_preset(twin_preset, changed);
        ImGui::EndCombo();
    } else {
        // Right after a closed BeginCombo the last item is the box itself, which is the rectangle
        // wanted here.
        note_item("twin-preset");
    }
    widgets::add_space(8);
    widgets::label(widgets::bold_text("2. Quy tắc xưng hô theo nhân vật nói").sized(14));
    add_pronoun_rule_row(new_pronoun_speaker, new_pronoun_find, new_pronoun_replace, pronoun_rules, changed);
    // Tested after the add row, so a first rule added in this frame already gets its row below.
    if (pronoun_rules.empty()) return;
    widgets::add_space(6);
    // Erasing inside the loop would shift the rules still to be drawn. With three rules and index
    // 1 noted, all three rows are drawn first, then the third rule moves to index 1.
    std::optional<std::size_t> remove_index;
    for (std::size_t i = 0; i < pronoun_rules.size(); ++i) show_pronoun_rule_row(changed, pronoun_rules[i], i, remove_index);
    if (remove_index && *remove_index < pronoun_rules.size()) {
        pronoun_rules.erase(pronoun_rules.begin() + static_cast<std::ptrdiff_t>(*remove_index));
        changed = true;
    }
}

void add_pronoun_rule_row(std::string& new_pronoun_speaker, std::string& new_pronoun_find,
                          std::string& new_pronoun_replace, std::vector<config::CustomPronounRule>& pronoun_rules,
                          bool& changed) {
    // Taken before the first field, while the cursor is still at the start of the row; every later
    // wrap is measured against this fixed edge.
    const float right = ImGui::GetCursorPosX() + available_width();
    // Moves beside the last item, then down a line if `width` would pass the edge. With the edge
    // at 400 and the cursor at 300, a field of 140 would end at 440 and starts a new line.
    auto next = [&](float width) {
        ImGui::SameLine();
        if (ImGui::GetCursorPosX() + width > right) ImGui::NewLine();
    };
    text_field("new-pronoun-speaker", new_pronoun_speaker, 190, "Nhân vật nói (trống = mọi nhân vật)");
    next(140);
    text_field("new-pronoun-find", new_pronoun_find, 140, "Từ cần đổi (vd: ngươi)");
    next(20);
    widgets::field_label(RichText("->"));
    next(140);
    text_field("new-pronoun-replace", new_pronoun_replace, 140, "Đổi thành (vd: khanh)");
    next(110);
    if (widgets::primary_button("Thêm xưng hô").clicked) {
        // A refused rule changes nothing and leaves the typed texts in their fields. After an
        // accepted one the speaker stays filled in, ready for another rule for the same character.
        if (auto rule = new_pronoun_rule(new_pronoun_speaker, new_pronoun_find, new_pronoun_replace)) {
            pronoun_rules.push_back(std::move(*rule));
            new_pronoun_find.clear();
            new_pronoun_replace.clear();
            changed = true;
        }
    }
    note_item("pronoun-add-rule");
}

// Lets the player switch the rule and edit its replacement; speaker and find text are only shown,
// so changing them takes a new rule.
void show_pronoun_rule_row(bool& changed, config::CustomPronounRule& rule, std::size_t index,
                           std::optional<std::size_t>& remove_index) {
    // The widgets carry the same labels in each row, and the pushed index keeps their toolkit ids
    // apart.
    ImGui::PushID(static_cast<int>(index));
    if (ImGui::Checkbox("##enabled", &rule.enabled)) changed = true;
    ImGui::SameLine();
    widgets::field_label(widgets::bold_text(rule.speaker.empty() ? std::string("Tất cả") : rule.speaker));
    ImGui::SameLine();
    widgets::field_label(RichText(": '" + rule.find_text + "' ->"));
    ImGui::SameLine();
    if (text_field("replace", rule.replace_text, 140)) changed = true;
    ImGui::SameLine();
    // Only notes the request; show_pronoun_tab erases the rule once the loop is over.
    if (ImGui::Button("Xóa")) remove_index = index;
    note_item("pronoun-remove-" + std::to_string(index));
    ImGui::PopID();
}

// The title with the number of pairs stays above the scroll area, while the table's own headings
// scroll with its rows.
void show_pronoun_matrix_card(const std::vector<data_files::PronounMatrixEntry>& pronoun_matrix) {
    widgets::label(widgets::bold_text("Bảng xưng hô chuẩn của dự án (" + std::to_string(pronoun_matrix.size()) + " cặp)"));
    widgets::add_space(4);
    capped_scroll_area("pronoun-matrix-scroll", 380, false, [&] { show_pronoun_matrix_grid(pronoun_matrix); });
}

}  // namespace qv::ui::settings_pages
