// Where things are: the running executable, the temp and working folders, the environment, and
// the per-user and system folders the program reads.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "util/error.h"

namespace qv::platform {

// Absolute path of the running executable.
Result<std::filesystem::path> executable_path();

// The system temp folder (TMPDIR on Linux, GetTempPath on Windows); never fails, creates nothing.
std::filesystem::path temp_dir();

// A temp folder that only this user can enter, for files of ours that others must not plant or
// read. Linux: XDG_RUNTIME_DIR when it is an absolute folder of this user closed to others, else
// <temp_dir>/quorvale-vi-tools-<uid>, made with mode 0700 and checked to be a real folder (not a
// link) of this user closed to others. Windows: the temp folder, which is the user's own. An
// error when none can be had.
Result<std::filesystem::path> user_temp_dir();

// The value of an environment variable; nullopt when unset. A set but empty variable gives "",
// and each caller decides what an empty value means.
std::optional<std::string> get_env(const std::string& name);

// The Windows system folder as the system reports it (GetSystemDirectory), whatever SystemRoot
// says; elsewhere a "not available on this system" error.
Result<std::filesystem::path> system_folder();

// The working folder of the process.
Result<std::filesystem::path> current_dir();

// The per-user application data folder: LOCALAPPDATA when set and non-empty; otherwise on Linux
// XDG_DATA_HOME when set to an absolute path, else ~/.local/share (the temp folder without HOME).
std::filesystem::path local_app_data_dir();

// The folder of installed programs: ProgramFiles when set and non-empty, else /opt on Linux.
std::filesystem::path program_files_dir();

// The folder of the Windows font files: QVVI_FONTS_DIR when set and non-empty; otherwise on Linux
// the folder "fonts" beside the executable when it exists (the setup script fills it with
// Windows font names), else /usr/share/fonts/truetype.
std::filesystem::path fonts_dir();

// The usual install folders of the game, most likely first, for guessing the game folder. On
// Linux: <program_files_dir>/Quorvale, ~/Games/Quorvale, the Steam libraries under
// ~/.local/share/Steam and ~/.steam/steam, and wine's default prefix.
std::vector<std::filesystem::path> game_dir_candidates();

}  // namespace qv::platform
