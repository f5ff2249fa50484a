// Where the program keeps its own files, and the settings file: load (with the migration of old
// values), save, and the guess of the game folder. Nothing here stops its caller: the finders and
// load_config always give a value; save_config gives an error the caller may report or drop.
//
// Each `..._in` form takes the folders it depends on as arguments; the plain form asks the
// platform layer (the executable's folder, LOCALAPPDATA, the per-user data folder).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "config/app_config.h"
#include "util/error.h"

namespace qv::config {

using std::filesystem::path;

inline constexpr const char* kPortableSettingsFileName = "quorvale_vi_config.json";
inline constexpr const char* kSettingsFileName = "config.json";
inline constexpr const char* kSettingsFolderName = "QuorvaleViTools";
// Marks a protected fallback_api_key in the settings file; a value without it is a plain key.
inline constexpr const char* kProtectedKeyMark = "protected:";
// The message of a save that found the settings file held by another program.
inline constexpr const char* kSettingsHeldMessage =
    "tệp cấu hình đang bị chương trình khác giữ; thiết lập vẫn giữ trong bộ nhớ và sẽ được lưu ở lần lưu sau";

// The executable's folder when it holds a regular file quorvale_vi_config.json (portable use);
// else `local_app_data` when set (an empty value is used as it is: a relative folder), else
// `unset_base`, each with QuorvaleViTools appended. Creates nothing.
path locate_settings_dir_in(const std::optional<path>& exe_dir, const std::optional<std::string>& local_app_data,
                            const path& unset_base);
// The same with the running executable's folder, LOCALAPPDATA and, when that is unset, the
// platform's per-user data folder.
path locate_settings_dir();

// quorvale_vi_config.json in the folder when it is a regular file there, else config.json.
path locate_settings_file_in(const path& settings_dir);
path locate_settings_file();

// The data, backup and mod_build sub-folders of the settings folder; none is created.
path locate_user_data_dir();
path locate_backup_dir();
path locate_mod_build_dir();

// Reads the settings of `settings_dir` (defaults when missing, unreadable or not parsing),
// replaces an old manifest address, raises an outdated translation version when no downloaded
// translation map exists, and saves once when either changed something. A file that another
// program holds is waited for a moment; still held, it gives the defaults, and this process
// then never replaces it.
AppConfig load_config_in(const path& settings_dir);
AppConfig load_config();

// Writes the whole record (fallback key protected) atomically and flushed: a crash leaves the
// old file or the new one whole. A file in the way that does not parse is kept as
// "<name>.bad" first. Temporary files that killed saves left are removed. Saves of one process
// never interleave, and none waits for a file another program holds: that save fails at once
// (see is_settings_file_held), touches nothing, and the next one writes the whole record. A key
// that cannot be protected leaves the file's stored key as it was and saves the rest. Errors:
// "create config dir {}" or "write config {}".
Status save_config_in(const path& settings_dir, const AppConfig& config);
Status save_config(const AppConfig& config);

// Whether a save failed only because another program holds the settings file: nothing was
// written, and the record is saved by the next save that finds the file free.
bool is_settings_file_held(const Error& error);
// Lines for the player's log that saves left since the last call (Vietnamese, with their area
// prefix): a held settings file, or a key that could not be protected, each said once until it
// is over.
std::vector<std::string> take_settings_notices();

// The stored form of the fallback key ("" stays ""), and back: a marked value that cannot be
// turned back gives "", a value without the mark is taken as the key itself.
Result<std::string> protect_api_key(const std::string& plain);
std::string unprotect_api_key(const std::string& stored);

// The first candidate under which Quorvale/Binaries/Win64/QuorvaleClient-Win64-Shipping.exe is a
// regular file, else the first candidate anyway (empty text when there is none).
std::string guess_game_dir_in(const std::vector<path>& candidates);
std::string guess_game_dir();

}  // namespace qv::config
