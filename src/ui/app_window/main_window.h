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

// Between frames, before the toolkit's frame begins (the font atlas is locked inside a frame):
// reinstalls the fonts when `fonts_dirty` is set, and bakes sizes that were asked for.
void prepare_main_frame(MainApp& app);

// One whole frame; call after prepare_main_frame, between the toolkit's NewFrame and Render with the app's context current.
void update_main_window(MainApp& app, FrameDrops& drops);

// The header title for a page.
std::string header_title(AppPage page, bool setup_done);

// Central panel: the page column, at most 1000 px wide and centred.
void show_central_panel(MainApp& app);
void show_current_page(MainApp& app, float width);

// The player asks to close the window: true when it may close now; false while an install into
// the game folder runs, which must not be cut off half-way. The window then says that it waits
// and closes itself in the first frame after the install has ended.
bool ask_close_main_window(MainApp& app);

// Calibration glue.
void open_calibration(MainApp& app);
void finish_calibration(MainApp& app);

}  // namespace qv::ui
