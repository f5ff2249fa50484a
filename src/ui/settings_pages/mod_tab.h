// The mod tab: the game folder with its state, the packing options, the five mod actions with the
// running job, the last uninstall and the last build with its tables, and the contents of the
// uninstall confirmation.
#pragma once

#include <map>
#include <string>

#include "native/builder/mod_manifest.h"
#include "native/installer/status.h"
#include "ui/app_window/app_state.h"

namespace qv::ui::settings_pages {

struct UninstallChoice {
    bool confirm = false;
    bool cancel = false;
};

// What a pill shows: its text and tone.
enum class PillTone : std::uint8_t { ok, error, warning, info };
struct Pill {
    std::string text;
    PillTone tone = PillTone::info;
    bool operator==(const Pill&) const = default;
};

// The pills of a held install status against the target language, in row order.
std::vector<Pill> install_status_pills(const installer::InstallStatus& status, const std::string& target_lang);
// "Kết quả Build: ..." for a manifest.
std::string build_result_line(const builder::ModManifest& manifest);
// "{size / 1024} KB", rounded down.
std::string size_in_kb(std::uint64_t size_bytes);
// An unsigned number with "." between groups of three digits.
std::string thousands_dot(std::uint64_t n);

// Sections 1 and 2 (in a card drawn by the page).
void show_mod_paths_section(std::string& game_dir, std::string& target_lang, std::string& patch_version,
                            std::string& custom_ufont_dir, bool& changed, SharedJobState& job_state,
                            bool& status_refresh);
// Section 3 (in a card drawn by the page).
void show_mod_build_section(MainApp& app, const config::AppConfig& copy);
void show_mod_actions(MainApp& app, const std::string& game_dir);
void show_built_tables_grid(const std::map<std::string, builder::TableBuildMeta>& tables);
// The uninstall dialog's contents for one frame.
UninstallChoice show_uninstall_confirm();

// The actions behind the buttons, on the UI thread.
void verify_mod_logged(MainApp& app);
void ask_uninstall(MainApp& app);

}  // namespace qv::ui::settings_pages
