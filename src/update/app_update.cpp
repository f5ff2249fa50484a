#include "update/app_update.h"

#include <array>
#include <vector>
#include <system_error>

#include "platform/paths.h"
#include "platform/process.h"
#include "update/fetch.h"
#include "util/file.h"
#include "util/hash.h"
#include "util/text.h"
#include "util/unicode.h"

namespace qv::update {
namespace fs = std::filesystem;
namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_control_byte(unsigned char c) { return c < 0x20 || c == 0x7F; }

// Names Windows keeps for devices, with or without an extension ("nul.json" is the device too).
bool is_device_name(std::string_view component) {
    std::string stem(component.substr(0, component.find('.')));
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    for (char& c : stem) c = ascii_lower(c);
    static constexpr std::array<std::string_view, 6> kPlain = {"con", "prn", "aux", "nul", "conin$", "conout$"};
    for (auto d : kPlain)
        if (stem == d) return true;
    if (!stem.starts_with("com") && !stem.starts_with("lpt")) return false;
    const std::string_view digit = std::string_view(stem).substr(3);
    if (digit.size() == 1 && digit[0] >= '1' && digit[0] <= '9') return true;
    // The superscript digits count as well: ¹ ² ³ (Latin-1) and ⁴ to ⁹.
    static constexpr std::array<std::string_view, 9> kSuperscripts = {"\u00b9", "\u00b2", "\u00b3",
                                                                      "\u2074", "\u2075", "\u2076",
                                                                      "\u2077", "\u2078", "\u2079"};
    for (auto d : kSuperscripts)
        if (digit == d) return true;
    return false;
}

// A component that Windows would store under another name, in another stream or not at all.
bool is_plain_windows_file_name(std::string_view component) {
    for (char c : component) {
        if (is_control_byte(static_cast<unsigned char>(c))) return false;
        if (std::string_view("<>:\"|?*").find(c) != std::string_view::npos) return false;
    }
    if (component.back() == '.' || component.back() == ' ') return false;
    return !is_device_name(component);
}

Status write_whole(const fs::path& path, std::string_view bytes) { return write_file_atomic(path, bytes); }

}  // namespace

Result<std::string> safe_update_file_name(std::string_view name) {
    std::string_view rest = name;
    // A drive ("C:") in front is dropped like the folders.
    if (rest.size() >= 2 && rest[1] == ':' &&
        ((rest[0] >= 'A' && rest[0] <= 'Z') || (rest[0] >= 'a' && rest[0] <= 'z')))
        rest.remove_prefix(2);
    std::string_view last;
    std::size_t start = 0;
    while (start <= rest.size()) {
        std::size_t end = rest.find_first_of("/\\", start);
        std::string_view part = rest.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!part.empty() && part != ".") last = part;
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    if (last.empty() || last == "..") return Error("Tên tệp cập nhật không hợp lệ");
    if (last.find("..") != std::string_view::npos || !is_plain_windows_file_name(last))
        return Error("Tên tệp không hợp lệ: " + escape_control_characters(name));
    return std::string(last);
}

bool digest_matches(std::string_view got, std::string_view expected) {
    const std::string want = trim(expected);
    if (want.size() != got.size()) return false;
    for (std::size_t i = 0; i < want.size(); ++i)
        if (ascii_lower(want[i]) != ascii_lower(got[i])) return false;
    return true;
}

Status check_download_digest(std::string_view bytes, std::string_view expected, DownloadRoad road) {
    const bool installer = road == DownloadRoad::installer;
    const std::string got = sha256_hex(bytes);
    if (trim(expected).empty())
        return Error(installer ? "Kênh bộ cài trong manifest không có SHA-256; không tải bộ cài khi chưa kiểm tra được"
                               : "Kênh phần mềm trong manifest không có SHA-256; không cập nhật khi chưa kiểm tra được");
    if (!digest_matches(got, expected))
        return Error(std::string(installer ? "SHA-256 bộ cài không khớp: nhận " : "SHA-256 phần mềm không khớp: nhận ") +
                     got + ", kỳ vọng " + escape_control_characters(expected));
    return {};
}

std::string installer_mode_switch(std::string_view program_dir, const std::optional<std::string>& program_files) {
    const std::string base = unicode::to_lower(program_files.value_or(""));
    if (!base.empty() && unicode::to_lower(program_dir).starts_with(base)) return "/ALLUSERS";
    return "/CURRENTUSER";
}

Result<std::string> cmd_script_path(const fs::path& path) {
    const std::string text = path_text(path);
    std::string out;
    for (char c : text) {
        if (c == '"' || is_control_byte(static_cast<unsigned char>(c)))
            return Error("Đường dẫn không dùng được trong tập lệnh cập nhật: " + text);
        // A lone "%" would start a variable expansion inside the script.
        out += c;
        if (c == '%') out += '%';
    }
    return out;
}

Result<std::string> cmd_script_arguments(const fs::path& script) {
    const std::string name = path_text(script.filename());
    for (char c : name)
        if (c == '"' || c == '%' || is_control_byte(static_cast<unsigned char>(c)))
            return Error("Đường dẫn tập lệnh cập nhật không dùng được với cmd: " + path_text(script));
    // With /S, cmd takes off the outer pair of quotes and runs the quoted name inside; /V:OFF
    // keeps ! plain. ".\" names the working folder whatever PATH or NoDefaultCurrentDirectoryInExePath say.
    return "/V:OFF /S /C \"\".\\" + name + "\"\"";
}

namespace {

// A path handed to a script through its environment: cmd holds it as the system's own text, so
// no letter depends on the code page the script file is read in, and its value is not expanded
// again. A quote would end the script's quoting; no Windows path holds one.
Result<std::pair<std::string, std::string>> path_variable(const char* name, const fs::path& path) {
    const std::string text = path_text(path);
    for (char c : text)
        if (c == '"' || is_control_byte(static_cast<unsigned char>(c)))
            return Error("Đường dẫn không dùng được trong tập lệnh cập nhật: " + text);
    return std::pair<std::string, std::string>(name, text);
}

// A program of the system folder, quoted for the script.
Result<std::string> system_program(const fs::path& system_dir, const char* name) {
    QV_ASSIGN_OR_RETURN(std::string path, cmd_script_path(system_dir / name));
    return "\"" + path + "\"";
}

// The first lines of both scripts: cmd switched to UTF-8, then the wait for this process to end,
// with the helpers taken from the system folder, never from PATH or the working folder.
Result<std::vector<std::string>> script_head(int process_id, const fs::path& system_dir, std::string_view indent) {
    QV_ASSIGN_OR_RETURN(std::string tasklist, system_program(system_dir, "tasklist.exe"));
    QV_ASSIGN_OR_RETURN(std::string find, system_program(system_dir, "find.exe"));
    QV_ASSIGN_OR_RETURN(std::string timeout, system_program(system_dir, "timeout.exe"));
    // cmd runs in the script's folder, which it would search first for a program named plainly.
    QV_ASSIGN_OR_RETURN(std::string chcp, system_program(system_dir, "chcp.com"));
    const std::string pid = std::to_string(process_id);
    return std::vector<std::string>{
        "@echo off",
        chcp + " 65001 >nul",
        ":waitloop",
        tasklist + " /FI \"PID eq " + pid + "\" 2>NUL | " + find + " /I \"" + pid + "\" >NUL",
        "if not errorlevel 1 (",
        std::string(indent) + timeout + " /t 1 /nobreak >NUL",
        std::string(indent) + "goto waitloop",
        ")",
    };
}

}  // namespace

Result<UpdateScript> installer_script(int process_id, const fs::path& system_dir, const fs::path& installer,
                                      std::string_view mode_switch, const fs::path& program_dir) {
    UpdateScript script;
    QV_ASSIGN_OR_RETURN(std::vector<std::string> lines, script_head(process_id, system_dir, "    "));
    QV_ASSIGN_OR_RETURN(auto setup, path_variable(kScriptSetupVariable, installer));
    QV_ASSIGN_OR_RETURN(auto dir, path_variable(kScriptProgramDirVariable, program_dir));
    // A folder at a drive root ends in "\": before the closing quote of /DIR="…" that would read as
    // an escaped quote. Doubled, it reads as one "\" (and a doubled separator names the same folder).
    if (dir.second.ends_with('\\')) dir.second += '\\';
    script.environment = {setup, dir};
    lines.push_back("\"%" + setup.first + "%\" /SILENT /SUPPRESSMSGBOXES /NORESTART " + std::string(mode_switch) +
                    " /DIR=\"%" + dir.first + "%\"");
    lines.push_back("del \"%~f0\"");
    for (const std::string& line : lines) {
        if (!script.text.empty()) script.text += "\r\n";
        script.text += line;
    }
    return script;
}

Result<UpdateScript> self_update_script(int process_id, const fs::path& system_dir, const fs::path& new_exe,
                                        const fs::path& exe) {
    UpdateScript script;
    QV_ASSIGN_OR_RETURN(std::vector<std::string> lines, script_head(process_id, system_dir, ""));
    QV_ASSIGN_OR_RETURN(auto from, path_variable(kScriptNewExeVariable, new_exe));
    QV_ASSIGN_OR_RETURN(auto to, path_variable(kScriptExeVariable, exe));
    script.environment = {from, to};
    lines.push_back("move /Y \"%" + from.first + "%\" \"%" + to.first + "%\"");
    lines.push_back("start \"\" \"%" + to.first + "%\"");
    lines.push_back("del \"%~f0\"");
    for (const std::string& line : lines) script.text += line + "\r\n";
    return script;
}

Status start_cmd_script(const fs::path& system_dir, const fs::path& script, const ScriptEnvironment& environment) {
    QV_ASSIGN_OR_RETURN(std::string arguments, cmd_script_arguments(script));
    return platform::start_detached_command_line(system_dir / "cmd.exe", arguments, environment, true,
                                                 script.parent_path());
}

Result<AppUpdateEnv> current_app_update_env() {
    AppUpdateEnv env;
    QV_ASSIGN_OR_RETURN(env.exe_path, platform::executable_path().context("current_exe"));
    QV_ASSIGN_OR_RETURN(env.system_dir, platform::system_folder());
    env.temp_dir = platform::temp_dir();
    env.process_id = platform::current_process_id();
    env.program_files = platform::get_env("ProgramFiles");
    env.start_script = [system_dir = env.system_dir](const fs::path& script, const ScriptEnvironment& environment) {
        return start_cmd_script(system_dir, script, environment);
    };
    return env;
}

Result<fs::path> apply_app_update_in(const AppUpdateChannel& app, const std::optional<InstallerChannel>& installer,
                                     const AppUpdateEnv& env) {
    if (!env.exe_path.has_parent_path() || env.exe_path.parent_path() == env.exe_path)
        return Error("exe parent");
    const fs::path program_dir = env.exe_path.parent_path();

    if (installer) {
        QV_ASSIGN_OR_RETURN(std::string bytes, fetch_bytes(installer->url, env.fetch));
        QV_TRY(check_download_digest(bytes, installer->sha256, DownloadRoad::installer));
        const fs::path folder = env.temp_dir / kUpdateFolderName;
        QV_ASSIGN_OR_RETURN(std::string name, safe_update_file_name(installer->name));
        const fs::path setup = folder / path_from_utf8(name);
        const fs::path script = folder / kInstallerScriptName;
        // Every path the script or its command line embeds is checked before anything is written.
        QV_TRY(cmd_script_arguments(script));
        QV_ASSIGN_OR_RETURN(UpdateScript text,
                            installer_script(env.process_id, env.system_dir, setup,
                                             installer_mode_switch(path_text(program_dir), env.program_files),
                                             program_dir));
        // The installer may run elevated: nothing else may lie beside it (a planted library
        // would be loaded from its folder), so the folder is emptied first.
        std::error_code ec;
        fs::remove_all(folder, ec);
        if (ec) return error_from(ec);
        fs::create_directories(folder, ec);
        if (ec) return error_from(ec);
        QV_TRY(write_whole(setup, bytes));
        QV_TRY(write_whole(script, text.text));
        QV_TRY(env.start_script(script, text.environment).context("spawn installer script"));
        return setup;
    }

    QV_ASSIGN_OR_RETURN(std::string bytes, fetch_bytes(app.url, env.fetch));
    QV_TRY(check_download_digest(bytes, app.sha256, DownloadRoad::program));
    const fs::path new_exe = program_dir / kNewExeName;
    const fs::path script = env.temp_dir / kSelfUpdateScriptName;
    QV_TRY(cmd_script_arguments(script));
    QV_ASSIGN_OR_RETURN(UpdateScript text, self_update_script(env.process_id, env.system_dir, new_exe, env.exe_path));
    QV_TRY(write_whole(new_exe, bytes));
    QV_TRY(write_whole(script, text.text));
    QV_TRY(env.start_script(script, text.environment).context("spawn self-update script"));
    return new_exe;
}

Result<fs::path> apply_app_update(const AppUpdateChannel& app, const std::optional<InstallerChannel>& installer,
                                  const FetchOptions& options) {
    QV_ASSIGN_OR_RETURN(AppUpdateEnv env, current_app_update_env());
    env.fetch = options;
    return apply_app_update_in(app, installer, env);
}

std::optional<UnfinishedSelfUpdate> clean_unfinished_self_update(const fs::path& exe_path) {
    if (!exe_path.has_parent_path() || exe_path.filename() == kNewExeName) return std::nullopt;
    const fs::path leftover = exe_path.parent_path() / kNewExeName;
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(leftover, ec);
    if (ec || !fs::exists(status)) return std::nullopt;
    UnfinishedSelfUpdate found{leftover, std::nullopt};
    fs::remove(leftover, ec);
    if (ec) found.not_removed = error_from(ec).to_string();
    return found;
}

std::string unfinished_self_update_log_line(const UnfinishedSelfUpdate& found) {
    std::string line = std::string("[Cập nhật Lỗi] ") + kUnfinishedSelfUpdateText;
    if (found.not_removed) line += " Không xóa được " + path_text(found.leftover) + ": " + *found.not_removed;
    return line;
}

}  // namespace qv::update
