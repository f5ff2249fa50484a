// The main window's frame: requests served first (fonts, install status, job flags, calibration,
// dropped files, page changes), then the brand strip, header, bottom bar, the current page, the
// drop veil and the consent dialog. The bars' contents are in bars.h.
#pragma once

#include <string>
#include <vector>

#include "ui/app_window/app_state.h"

namespace qv::ui {

// What the window shell brings into one frame besides the toolkit's own input.
struct FrameDrops {
    std::vector<std::string> dropped_files;  // consumed by the frame, in drop order
    bool files_hovering = false;
};

// Loads the settings, opens the main window and runs it until it closes. Errors are dropped.
void run_main_window();

// One whole frame; call between the toolkit's NewFrame and Render with the app's context current.
void update_main_window(MainApp& app, FrameDrops& drops);

// The header title for a page.
std::string header_title(AppPage page, bool setup_done);

// Central panel: the page column, at most 1000 px wide and centred.
void show_central_panel(MainApp& app);
void show_current_page(MainApp& app, float width);

// Calibration glue.
void open_calibration(MainApp& app);
void finish_calibration(MainApp& app);

}  // namespace qv::ui
