// The pages and panels the main window's page dispatcher and bars draw, and the page actions the
// bars call. Each draws into the current GUI window for one frame on the UI thread.
#pragma once

#include <map>
#include <string>

#include "ui/app_window/app_state.h"

namespace qv::ui {

// Pages, by AppPage.
void show_home_status_page(MainApp& app);
void show_setup_step_game_folder(MainApp& app);
void show_setup_step_method(MainApp& app);
void show_setup_step_ready(MainApp& app);
void show_advanced_settings_page(MainApp& app);

// The install progress panel of setup step 3 and the home page.
void show_install_progress(MainApp& app);

// The outcome of one frame of the consent dialog.
struct ConsentOutcome {
    bool agree = false;
    bool cancel = false;
};
// The consent dialog's contents; flips `tick` and stores "consent_row", "consent_agree" and
// "consent_cancel" in `widget_rects`.
ConsentOutcome show_mod_risk_consent(bool& tick, std::map<std::string, widgets::Rect>& widget_rects);

// Page actions.
// What a picked, dropped or typed path that is not UTF-8 is refused with; the path follows.
inline constexpr const char* kNotUtf8PathNotice =
    "Không dùng được đường dẫn này vì tên có ký tự không phải UTF-8 (chưa lưu gì). Hãy đổi tên thư mục hoặc tệp rồi chọn lại: ";
void accept_dropped_path(MainApp& app, const std::string& path);  // a dropped or picked path
void begin_ready_check(MainApp& app);                              // restarts setup step 3's check
void mark_setup_done(MainApp& app);                                // setup_done = true, saved
void launch_game_logged(MainApp& app);                             // starts the game, logs it
void start_overlay_and_launch_game(MainApp& app, bool launch);     // overlay mode, engine, game

}  // namespace qv::ui
