/*
 * Runs a typed speaker and sample line through the player's current rules and draws the outcome
 * beneath the inputs. The card hands its stored inputs to the live test, which draws the fields
 * first, then computes, then frames the text, so an edit shows in the same frame. No result is
 * kept between frames, so a rule change in the slot shows at the next draw.
 */
#include "ui/settings_pages/filter_test.h"

#include <imgui.h>

#include <algorithm>

#include "custom/custom_rules.h"
#include "ui/settings_pages/page_kit.h"

namespace qv::ui::settings_pages {

namespace pal = theme::palette;

std::string filter_test_result(OverrideSlot& override_slot, const std::string& speaker, const std::string& line) {
    // The slot stays locked for the one application, like the engine and the jobs do.
    std::lock_guard lock(override_slot.mutex);
    // An empty slot still needs a prepared set; this one is built once, on first use, and shared
    // by later calls.
    static const custom::OverrideSet kEmpty = [] {
        custom::OverrideSet set;
        custom::prepare_override_set(set);
        return set;
    }();
    // This is a reference into the slot, not a copy, so the rules must be applied before the lock
    // above is released.
    const custom::OverrideSet& set = override_slot.value ? *override_slot.value : kEmpty;
    return custom::apply_custom_rules(set, line, std::optional<std::string>(speaker));
}

void show_filter_test_card(MainApp& app) {
    widgets::add_space(10);
    section_card([&] { show_live_filter_test(*app.override_slot, app.filter_test_speaker, app.filter_test_line); });
}

void show_live_filter_test(OverrideSlot& override_slot, std::string& filter_test_speaker, std::string& filter_test_line) {
    widgets::label(widgets::bold_text("Thử nghiệm trực tiếp bộ lọc (An toàn thẻ UE5 & biến `{...}`)"));
    edit_filter_test_inputs(filter_test_speaker, filter_test_line);
    const std::string result = filter_test_result(override_slot, filter_test_speaker, filter_test_line);
    data_frame([&] { show_filter_test_result(result); });
}

void edit_filter_test_inputs(std::string& filter_test_speaker, std::string& filter_test_line) {
    widgets::field_label(RichText("Speaker:"));
    ImGui::SameLine();
    text_field("filter-test-speaker", filter_test_speaker, 180);
    ImGui::SameLine();
    widgets::field_label(RichText("Câu mẫu:"));
    ImGui::SameLine();
    text_field("filter-test-line", filter_test_line, std::max(available_width() - 8, 200.0f));
}

void show_filter_test_result(const std::string& text) {
    wrapped_label(RichText(text).sized(14.5f).coloured(pal::navy));
}

}  // namespace qv::ui::settings_pages
