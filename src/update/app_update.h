// The first half of a program update: download the new build (or the installer), check it
// against the manifest's SHA-256, save it, write the command script that finishes the update once
// this process has ended, and start that script hidden. Also the check of every file name taken
// from the manifest.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "update/fetch.h"
#include "update/manifest.h"
#include "util/error.h"

namespace qv::update {

inline constexpr const char* kUpdateFolderName = "quorvale_vi_update";
inline constexpr const char* kInstallerScriptName = "run_setup.cmd";
inline constexpr const char* kNewExeName = "quorvale-vi-tools.new.exe";
inline constexpr const char* kSelfUpdateScriptName = "quorvale_vi_self_update.cmd";

// The last component of `name` read as a Windows path ("/" and "\" separate; a leading drive,
// trailing separators and "." components dropped). Errors: "Tên tệp cập nhật không hợp lệ" when
// there is none (or it is ".."), "Tên tệp không hợp lệ: {name}" when it holds ".." or is not a
// plain Windows file name (a ':' or another reserved character, a control character, a device
// name, a trailing dot or space).
Result<std::string> safe_update_file_name(std::string_view name);

// Whether a lowercase hex digest equals the manifest's digest (trimmed, ASCII case ignored).
bool digest_matches(std::string_view got, std::string_view expected);

enum class DownloadRoad { installer, program };
// Refuses a download whose channel has no digest or whose digest differs.
Status check_download_digest(std::string_view bytes, std::string_view expected, DownloadRoad road);

// "/ALLUSERS" when the lower-cased program folder starts with the lower-cased, non-empty
// ProgramFiles value; else "/CURRENTUSER".
std::string installer_mode_switch(std::string_view program_dir, const std::optional<std::string>& program_files);

// A path as it goes between double quotes in a command script: every "%" doubled; a path holding
// a double quote or a control character is refused.
Result<std::string> cmd_script_path(const std::filesystem::path& path);
// The arguments that make cmd run `script` from its own folder, which cmd is started in:
// /V:OFF /S /C "".\{file name}"". The folder's path is not in the line, since cmd expands %NAME%
// there (a temp folder named "%OS%" would become "Windows_NT"); & ( ) ^ ! need no care either.
// A file name holding "%", a quote or a control character is refused.
Result<std::string> cmd_script_arguments(const std::filesystem::path& script);

// The variables through which the scripts get their paths.
inline constexpr const char* kScriptNewExeVariable = "QV_UPDATE_NEW_EXE";
inline constexpr const char* kScriptExeVariable = "QV_UPDATE_EXE";
inline constexpr const char* kScriptSetupVariable = "QV_UPDATE_SETUP";
inline constexpr const char* kScriptProgramDirVariable = "QV_UPDATE_DIR";

using ScriptEnvironment = std::vector<std::pair<std::string, std::string>>;

// A script's text and the variables it is started with.
struct UpdateScript {
    std::string text;
    ScriptEnvironment environment;
};

// Both scripts switch cmd to UTF-8 first ("chcp 65001 >nul"), run chcp, tasklist, find and timeout
// from `system_dir`, and take the paths of the program, the download and the installer from
// their environment, so that folder names with Vietnamese letters (or & ( ) ^ % !) reach move,
// start and the installer as they are, whatever code page cmd reads the file in.
// The installer script: ten lines joined by CR LF, no line break after the last.
Result<UpdateScript> installer_script(int process_id, const std::filesystem::path& system_dir,
                                      const std::filesystem::path& installer, std::string_view mode_switch,
                                      const std::filesystem::path& program_dir);
// The self-update script: eleven lines, each ended by CR LF.
Result<UpdateScript> self_update_script(int process_id, const std::filesystem::path& system_dir,
                                        const std::filesystem::path& new_exe, const std::filesystem::path& exe);

// Starts `{system_dir}\cmd.exe` in the script's folder with cmd_script_arguments(script) and the
// script's variables, without a console window, and does not wait. Windows only; elsewhere a
// clear "not available on this system" error.
Status start_cmd_script(const std::filesystem::path& system_dir, const std::filesystem::path& script,
                        const ScriptEnvironment& environment);

// What the update needs of the running process; tests give their own.
struct AppUpdateEnv {
    std::filesystem::path exe_path;  // the running executable
    std::filesystem::path temp_dir;  // the user's temporary folder
    std::filesystem::path system_dir;  // the Windows system folder, from the system itself
    int process_id = 0;
    std::optional<std::string> program_files;  // the ProgramFiles variable
    std::function<Status(const std::filesystem::path& script, const ScriptEnvironment& environment)> start_script;
    FetchOptions fetch;  // where the download may come from (the manifest's origin)
};
// The running process's values; a failure to get the executable carries "current_exe".
// The scripts are started with start_cmd_script.
Result<AppUpdateEnv> current_app_update_env();

// With an installer channel: saves the installer in the update folder and starts run_setup.cmd;
// without: saves quorvale-vi-tools.new.exe beside the program and starts the self-update script.
// Nothing is written before the digest matched. Returns the saved file's path.
Result<std::filesystem::path> apply_app_update_in(const AppUpdateChannel& app,
                                                  const std::optional<InstallerChannel>& installer,
                                                  const AppUpdateEnv& env);
Result<std::filesystem::path> apply_app_update(const AppUpdateChannel& app,
                                               const std::optional<InstallerChannel>& installer,
                                               const FetchOptions& options = {});

// What the next start finds of a self-update that did not complete: the script could not move
// quorvale-vi-tools.new.exe over the program (the old executable was held open), so it started
// the old build and the download stayed beside it.
struct UnfinishedSelfUpdate {
    std::filesystem::path leftover;        // the new executable that was left behind
    std::optional<std::string> not_removed;  // why it could not be removed, when it could not
};
inline constexpr const char* kUnfinishedSelfUpdateText =
    "Lần cập nhật phần mềm trước chưa hoàn tất: không thay được tệp chạy cũ (có thể nó đang được mở), "
    "nên phần mềm vẫn là bản v0.1.9. Hãy đóng mọi cửa sổ của phần mềm rồi cập nhật lại.";
// Looks beside `exe_path` for the leftover new executable and removes it; nullopt when there is
// none (or when the running program is that file itself).
std::optional<UnfinishedSelfUpdate> clean_unfinished_self_update(const std::filesystem::path& exe_path);
// The log line of an unfinished self-update: "[Cập nhật Lỗi] " and the text above, and what
// could not be removed.
std::string unfinished_self_update_log_line(const UnfinishedSelfUpdate& found);

}  // namespace qv::update
