// The updates tab: the update check with its automatic-check setting, and the program and
// translation columns drawn from the last check's outcome, with the downloads and the restore.
#pragma once

#include <string>
#include <type_traits>
#include <variant>

#include "ui/app_window/app_state.h"
#include "update/fetch.h"

namespace qv::ui::settings_pages {

// The outcome the columns show: none, the failed check's error text, or the check.
using CheckOutcome = std::variant<std::monostate, std::string, update::UpdateCheck>;

// The job state's outcome in the columns' form. A check record without a manifest (the shell's
// stand-in until the updater's record is wired in) shows its flags with empty channels.
template <class Check>
CheckOutcome check_outcome_of(const std::variant<std::monostate, std::string, Check>& outcome) {
    if (const auto* text = std::get_if<std::string>(&outcome)) return *text;
    const auto* check = std::get_if<Check>(&outcome);
    if (!check) return std::monostate{};
    if constexpr (std::is_same_v<Check, update::UpdateCheck>) {
        return *check;
    } else {
        update::UpdateCheck c;
        if constexpr (requires { check->manifest; }) c.manifest = check->manifest;
        c.checked_at = check->checked_at;
        c.app_update_available = check->app_update_available;
        c.translation_update_available = check->translation_update_available;
        return c;
    }
}

// The button "Kiểm tra cập nhật" and the automatic-check box.
void show_update_options(MainApp& app, config::AppConfig& copy, bool& changed);
// The two columns.
void show_update_columns(const CheckOutcome& outcome, MainApp& app, const std::string& translation_version);
void show_app_update_section(const CheckOutcome& outcome, MainApp& app);
void show_translation_update_section(const std::string& translation_version, const CheckOutcome& outcome, MainApp& app);
// "Hoàn nguyên bản cũ": puts the previous translation files back, logs, reloads on success.
void restore_previous_translation(MainApp& app);

}  // namespace qv::ui::settings_pages
