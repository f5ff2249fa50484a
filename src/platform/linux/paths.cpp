/*
 * Finds the folders and environment values the program needs on Linux. The lookups mostly try a
 * list of places in order, an environment variable first, and fall back to a fixed path when
 * nothing earlier fits. Where no sensible fallback exists, the failure goes back as a Result
 * instead. The one function that creates anything is user_temp_dir, which also checks ownership
 * and mode before it hands the folder out.
 */
#include "platform/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "util/file.h"

namespace qv::platform {
namespace fs = std::filesystem;
namespace {

// A variable set to the empty string counts as unset here, so callers move on to their next
// choice. get_env differs: it returns the empty string as a value.
std::optional<std::string> non_empty_env(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr || *v == '\0') return std::nullopt;
    return std::string(v);
}

std::optional<fs::path> home_dir() {
    auto home = non_empty_env("HOME");
    if (!home) return std::nullopt;
    return path_from_utf8(*home);
}

}  // namespace

Result<fs::path> executable_path() {
    std::error_code ec;
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return error_from(ec);
    return p;
}

fs::path temp_dir() {
    std::error_code ec;
    fs::path p = fs::temp_directory_path(ec);
    if (ec || p.empty()) return "/tmp";
    return p;
}

namespace {

// A real folder (not a link) owned by this user that nobody else may enter or change.
bool is_private_folder(const fs::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return false;
    // The mask covers all group and other bits: mode 0700 gives 0 and passes, while 0750 leaves
    // 050 and fails.
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

}  // namespace

Result<fs::path> user_temp_dir() {
    if (const char* v = std::getenv("XDG_RUNTIME_DIR"); v != nullptr && *v != '\0') {
        fs::path p(v);
        // A relative or shared runtime folder is not an error; the search goes on with the
        // per-user folder below.
        if (p.is_absolute() && is_private_folder(p)) return p;
    }
    const fs::path p = temp_dir() / ("quorvale-vi-tools-" + std::to_string(::geteuid()));
    // EEXIST is accepted because an earlier run may have made the folder. Since anyone could have
    // made that name, the check after it decides whether it is used.
    if (::mkdir(p.c_str(), 0700) != 0 && errno != EEXIST)
        return Error(std::system_category().message(errno)).with_context("create " + p.string());
    if (!is_private_folder(p)) return Error("not a private folder of this user").with_context(p.string());
    return p;
}

std::optional<std::string> get_env(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    if (v == nullptr) return std::nullopt;
    return std::string(v);
}

Result<fs::path> current_dir() {
    std::error_code ec;
    fs::path p = fs::current_path(ec);
    if (ec) return error_from(ec);
    return p;
}

fs::path local_app_data_dir() {
    if (auto v = non_empty_env("LOCALAPPDATA")) return path_from_utf8(*v);
    if (auto v = non_empty_env("XDG_DATA_HOME")) {
        fs::path p = path_from_utf8(*v);
        // The XDG rules say a relative value is to be ignored.
        if (p.is_absolute()) return p;
    }
    if (auto home = home_dir()) return *home / ".local" / "share";
    return temp_dir();
}

fs::path program_files_dir() {
    if (auto v = non_empty_env("ProgramFiles")) return path_from_utf8(*v);
    return "/opt";
}

fs::path fonts_dir() {
    if (auto v = non_empty_env("QVVI_FONTS_DIR")) return path_from_utf8(*v);
    // A failed lookup of the executable only skips this choice.
    if (auto exe = executable_path(); exe.ok() && exe->has_parent_path()) {
        fs::path beside = exe->parent_path() / "fonts";
        std::error_code ec;
        if (fs::is_directory(beside, ec)) return beside;
    }
    return "/usr/share/fonts/truetype";
}

std::vector<fs::path> game_dir_candidates() {
    // Nothing here is checked for existence, so the caller has to test each entry. Without HOME
    // the list holds just the first one.
    std::vector<fs::path> out;
    out.push_back(program_files_dir() / "Quorvale");
    if (auto home = home_dir()) {
        out.push_back(*home / "Games" / "Quorvale");
        out.push_back(*home / ".local" / "share" / "Steam" / "steamapps" / "common" / "Quorvale");
        out.push_back(*home / ".steam" / "steam" / "steamapps" / "common" / "Quorvale");
        out.push_back(*home / ".wine" / "drive_c" / "Program Files" / "Quorvale");
    }
    return out;
}

Result<fs::path> system_folder() { return Error("no Windows system folder (not available on this system)"); }

}  // namespace qv::platform
