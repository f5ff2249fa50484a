#include "update/app_update.h"

#include <array>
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
    static constexpr std::array<std::string_view, 4> kPlain = {"con", "prn", "aux", "nul"};
    for (auto d : kPlain)
        if (stem == d) return true;
    if (stem.size() == 4 && (stem.starts_with("com") || stem.starts_with("lpt")) && stem[3] >= '1' && stem[3] <= '9')
        return true;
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
        return Error("Tên tệp không hợp lệ: " + std::string(name));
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
                     got + ", kỳ vọng " + std::string(expected));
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

Status check_cmd_argument_path(const fs::path& path) {
    const std::string text = path_text(path);
    for (char c : text)
        if (is_control_byte(static_cast<unsigned char>(c)) ||
            std::string_view("\"&<>()@^|%!").find(c) != std::string_view::npos)
            return Error("Đường dẫn tập lệnh cập nhật không dùng được với cmd: " + text);
    return {};
}

namespace {

std::string wait_loop_line(int process_id) {
    const std::string pid = std::to_string(process_id);
    return "tasklist /FI \"PID eq " + pid + "\" 2>NUL | find /I \"" + pid + "\" >NUL";
}

}  // namespace

Result<std::string> installer_script_text(int process_id, const fs::path& installer, std::string_view mode_switch,
                                          const fs::path& program_dir) {
    QV_ASSIGN_OR_RETURN(std::string setup, cmd_script_path(installer));
    QV_ASSIGN_OR_RETURN(std::string dir, cmd_script_path(program_dir));
    const std::string lines[] = {
        "@echo off",
        ":waitloop",
        wait_loop_line(process_id),
        "if not errorlevel 1 (",
        "    timeout /t 1 /nobreak >NUL",
        "    goto waitloop",
        ")",
        "\"" + setup + "\" /SILENT /SUPPRESSMSGBOXES /NORESTART " + std::string(mode_switch) + " /DIR=\"" + dir + "\"",
        "del \"%~f0\"",
    };
    std::string text;
    for (const std::string& line : lines) {
        if (!text.empty()) text += "\r\n";
        text += line;
    }
    return text;
}

Result<std::string> self_update_script_text(int process_id, const fs::path& new_exe, const fs::path& exe) {
    QV_ASSIGN_OR_RETURN(std::string from, cmd_script_path(new_exe));
    QV_ASSIGN_OR_RETURN(std::string to, cmd_script_path(exe));
    const std::string lines[] = {
        "@echo off",
        ":waitloop",
        wait_loop_line(process_id),
        "if not errorlevel 1 (",
        "timeout /t 1 /nobreak >NUL",
        "goto waitloop",
        ")",
        "move /Y \"" + from + "\" \"" + to + "\"",
        "start \"\" \"" + to + "\"",
        "del \"%~f0\"",
    };
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    return text;
}

Status start_cmd_script(const fs::path& script) {
#ifdef _WIN32
    // The shell by its full path when Windows tells where it is.
    fs::path cmd = "cmd";
    if (auto root = platform::get_env("SystemRoot"); root && !root->empty())
        cmd = path_from_utf8(*root) / "System32" / "cmd.exe";
    return platform::start_detached(cmd, {"/C", path_text(script)}, std::nullopt, true);
#else
    (void)script;
    return Error("cmd không có trên hệ thống này (not available on this system)");
#endif
}

Result<AppUpdateEnv> current_app_update_env() {
    AppUpdateEnv env;
    QV_ASSIGN_OR_RETURN(env.exe_path, platform::executable_path().context("current_exe"));
    env.temp_dir = platform::temp_dir();
    env.process_id = platform::current_process_id();
    env.program_files = platform::get_env("ProgramFiles");
    env.start_script = start_cmd_script;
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
        QV_TRY(check_cmd_argument_path(script));
        QV_ASSIGN_OR_RETURN(std::string text,
                            installer_script_text(env.process_id, setup,
                                                  installer_mode_switch(path_text(program_dir), env.program_files),
                                                  program_dir));
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec) return error_from(ec);
        QV_TRY(write_whole(setup, bytes));
        QV_TRY(write_whole(script, text));
        QV_TRY(env.start_script(script).context("spawn installer script"));
        return setup;
    }

    QV_ASSIGN_OR_RETURN(std::string bytes, fetch_bytes(app.url, env.fetch));
    QV_TRY(check_download_digest(bytes, app.sha256, DownloadRoad::program));
    const fs::path new_exe = program_dir / kNewExeName;
    const fs::path script = env.temp_dir / kSelfUpdateScriptName;
    QV_TRY(check_cmd_argument_path(script));
    QV_ASSIGN_OR_RETURN(std::string text, self_update_script_text(env.process_id, new_exe, env.exe_path));
    QV_TRY(write_whole(new_exe, bytes));
    QV_TRY(write_whole(script, text));
    QV_TRY(env.start_script(script).context("spawn self-update script"));
    return new_exe;
}

Result<fs::path> apply_app_update(const AppUpdateChannel& app, const std::optional<InstallerChannel>& installer,
                                  const FetchOptions& options) {
    QV_ASSIGN_OR_RETURN(AppUpdateEnv env, current_app_update_env());
    env.fetch = options;
    return apply_app_update_in(app, installer, env);
}

}  // namespace qv::update
