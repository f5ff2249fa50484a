// The brand strip, the header rows and the bottom bar around the current page.
#pragma once

#include <optional>
#include <string>

#include "ui/app_window/app_state.h"

namespace qv::ui {

// The bottom bar's inputs, gathered once per frame.
struct BottomBarInputs {
    std::optional<std::string> busy_status;
    bool game_dir_ok = false;
    bool mod_installed = false;
    bool mod_stale = false;
    bool translation_update_available = false;
    bool install_running = false;
    config::ActiveMode active_mode = config::ActiveMode::native;
    bool engine_running = false;
    bool checklist_animating = false;
};

// The inputs from JobState (then AppConfig inside it), the engine and the readiness check.
BottomBarInputs gather_bottom_bar_inputs(MainApp& app);

void show_brand_strip(OverlayEngine& engine, const std::optional<void*>& logo, const std::string& translation_version);
void show_subtitles_running_line(OverlayEngine& engine, const std::string& translation_version);
void show_header_title(const std::string& title);
void show_header_steps(AppPage& page, bool setup_done);
void show_header_nav(AppPage& page);
void show_bottom_bar(MainApp& app, const BottomBarInputs& inputs);
void show_action_buttons(MainApp& app, const BottomBarInputs& inputs);

// Layout helpers: places `draw` centred vertically in a row of `row_height` starting at the
// current line's top, or flush right in the remaining width (sizes remembered from the last frame).
void centred_in_row(const char* id, float row_top, float row_height, const std::function<void()>& draw);
void right_aligned(const char* id, const std::function<void()>& draw);

}  // namespace qv::ui
