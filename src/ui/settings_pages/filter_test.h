// The live filter test: a sample line and speaker run through the current rule set every frame.
#pragma once

#include <string>

#include "ui/app_window/app_state.h"

namespace qv::ui::settings_pages {

// The line as the current rules of the slot make it (the speaker passed as typed, also empty).
std::string filter_test_result(OverrideSlot& override_slot, const std::string& speaker, const std::string& line);

// 10 px, then the section card with the test.
void show_filter_test_card(MainApp& app);
void show_live_filter_test(OverrideSlot& override_slot, std::string& filter_test_speaker, std::string& filter_test_line);
void edit_filter_test_inputs(std::string& filter_test_speaker, std::string& filter_test_line);
void show_filter_test_result(const std::string& text);

}  // namespace qv::ui::settings_pages
