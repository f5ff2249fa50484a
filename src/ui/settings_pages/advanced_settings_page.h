// The advanced settings page: the notice, the tab bar and the body of the selected tab, with the
// edit-and-save rule of the tabs, the log tab and the uninstall confirmation.
#pragma once

#include "ui/app_window/app_state.h"

namespace qv::ui::settings_pages {

// The tab's label in the tab bar.
const char* settings_tab_label(SettingsTab tab);
// The seven tab buttons in a wrapping row; a click sets `tab`.
void show_settings_tab_bar(SettingsTab& tab);

// The bodies, each for one frame.
void show_font_tab_body(MainApp& app);
void show_glossary_tab_body(MainApp& app);
void show_pronoun_tab_body(MainApp& app);
void show_ocr_tab_body(MainApp& app);
void show_mod_tab_body(MainApp& app);
void show_update_tab_body(MainApp& app);
void show_log_tab_body(MainApp& app);

// The log tab's data line.
std::string log_data_line(const MainApp& app);
// The uninstall dialog over the mod tab while `uninstall_confirm_open` is set.
void show_uninstall_dialog(MainApp& app);

}  // namespace qv::ui::settings_pages
