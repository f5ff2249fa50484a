#include "config/settings_file.h"

#include <mutex>
#include <system_error>

#include "platform/paths.h"
#include "platform/secret.h"
#include "update/version.h"
#include "util/file.h"
#include "util/unicode.h"

namespace qv::config {
namespace fs = std::filesystem;
namespace {

// The release server's old download address (site host, no scheme); a manifest_url holding it
// anywhere is replaced by the default address.
constexpr std::string_view kOldDownloadAddress = "quorvale-vi.example.net/downloads/vi-tools";
// A settings file is small; anything far larger is not ours.
constexpr std::uint64_t kSettingsReadLimit = 64ull << 20;

// Saves of one process go one at a time, so the file never holds a mix of two saves.
std::mutex g_save_mutex;

// The file as this process last wrote it (guarded by g_save_mutex): a file that still looks like
// that needs no parse check before it is replaced.
struct FileStamp {
    path file;
    std::uintmax_t size = 0;
    fs::file_time_type modified;
    bool operator==(const FileStamp&) const = default;
};
std::optional<FileStamp> g_last_saved;

std::optional<FileStamp> stamp_of(const path& file) {
    std::error_code ec1, ec2;
    FileStamp s{file, fs::file_size(file, ec1), fs::last_write_time(file, ec2)};
    if (ec1 || ec2) return std::nullopt;
    return s;
}

std::optional<path> executable_dir() {
    auto exe = platform::executable_path();
    if (!exe.ok() || !exe->has_parent_path()) return std::nullopt;
    return exe->parent_path();
}

// Reads and parses a settings file; an error when it cannot be read or does not parse.
Result<AppConfig> read_settings_file(const path& file) {
    QV_ASSIGN_OR_RETURN(std::string text, read_file(file, kSettingsReadLimit));
    if (!unicode::is_valid_utf8(text)) return Error("the settings file is not valid UTF-8");
    return read_app_config(text);
}

// A settings file that exists but cannot be read back is kept beside it before a save replaces it.
Status keep_unreadable_file(const path& file) {
    if (!is_regular_file_at(file)) return {};
    if (g_last_saved && stamp_of(file) == g_last_saved) return {};
    auto bytes = read_file(file, kSettingsReadLimit);
    path bad = file;
    bad += ".bad";
    if (bytes.ok()) {
        if (!unicode::is_valid_utf8(*bytes) || !read_app_config(*bytes).ok())
            return write_file_atomic(bad, *bytes).context("keep unreadable config as " + path_text(bad));
        return {};
    }
    // It cannot even be read: move it aside whole rather than copying it.
    std::error_code ec;
    fs::rename(file, bad, ec);
    if (ec) return Status(error_from(ec)).context("keep unreadable config as " + path_text(bad));
    return {};
}

Status save_locked(const path& settings_dir, const AppConfig& config);

}  // namespace

path locate_settings_dir_in(const std::optional<path>& exe_dir, const std::optional<std::string>& local_app_data,
                            const path& unset_base) {
    if (exe_dir && is_regular_file_at(*exe_dir / kPortableSettingsFileName)) return *exe_dir;
    if (local_app_data) return path_from_utf8(*local_app_data) / kSettingsFolderName;
    return unset_base / kSettingsFolderName;
}

path locate_settings_dir() {
    // With LOCALAPPDATA unset, the platform's per-user data folder (XDG on Linux) rather than the
    // temp folder, which the system may empty at any time.
    return locate_settings_dir_in(executable_dir(), platform::get_env("LOCALAPPDATA"), platform::local_app_data_dir());
}

path locate_settings_file_in(const path& settings_dir) {
    path portable = settings_dir / kPortableSettingsFileName;
    if (is_regular_file_at(portable)) return portable;
    return settings_dir / kSettingsFileName;
}

path locate_settings_file() { return locate_settings_file_in(locate_settings_dir()); }
path locate_user_data_dir() { return locate_settings_dir() / "data"; }
path locate_backup_dir() { return locate_settings_dir() / "backup"; }
path locate_mod_build_dir() { return locate_settings_dir() / "mod_build"; }

Result<std::string> protect_api_key(const std::string& plain) {
    if (plain.empty()) return std::string();
    QV_ASSIGN_OR_RETURN(std::string token, platform::protect_secret(plain));
    return std::string(kProtectedKeyMark) + token;
}

std::string unprotect_api_key(const std::string& stored) {
    std::string_view mark = kProtectedKeyMark;
    if (stored.compare(0, mark.size(), mark) != 0) return stored;
    auto plain = platform::unprotect_secret(std::string_view(stored).substr(mark.size()));
    return plain.ok() ? std::move(plain).value() : std::string();
}

AppConfig load_config_in(const path& settings_dir) {
    // Read, migrate and save under the lock of the saves, so that no save made in between is lost.
    std::lock_guard lock(g_save_mutex);
    path file = locate_settings_file_in(settings_dir);
    if (!is_regular_file_at(file)) return default_app_config();
    auto read = read_settings_file(file);
    if (!read.ok()) return default_app_config();
    AppConfig config = std::move(read).value();
    config.overlay.fallback_api_key = unprotect_api_key(config.overlay.fallback_api_key);

    bool changed = false;
    if (config.update.manifest_url.find(kOldDownloadAddress) != std::string::npos) {
        config.update.manifest_url = kDefaultManifestUrl;
        changed = true;
    }
    if (!is_regular_file_at(settings_dir / "data" / "textmap_vi_full.json") &&
        update::is_newer_version(kBuiltinTranslationVersion, config.update.translation_version)) {
        config.update.translation_version = kBuiltinTranslationVersion;
        changed = true;
    }
    // A failed save only means the migration runs again at the next start.
    if (changed) (void)save_locked(settings_dir, config);
    return config;
}

AppConfig load_config() { return load_config_in(locate_settings_dir()); }

namespace {

// The save itself; the caller holds g_save_mutex.
Status save_locked(const path& settings_dir, const AppConfig& config) {
    path file = locate_settings_file_in(settings_dir);
    path folder = file.parent_path();
    std::error_code ec;
    if (!folder.empty()) {
        fs::create_directories(folder, ec);
        if (ec || !fs::is_directory(folder, ec))
            return Status(error_from(ec ? ec : std::make_error_code(std::errc::not_a_directory)))
                .context("create config dir " + path_text(folder));
    }
    AppConfig stored = config;
    auto key = protect_api_key(config.overlay.fallback_api_key);
    if (!key.ok()) return Status(std::move(key).error().with_context("protect fallback_api_key")).context("write config " + path_text(file));
    stored.overlay.fallback_api_key = std::move(key).value();
    std::string text = write_app_config(stored);
    text += '\n';
    // The next load would refuse the file and start from the defaults.
    if (!unicode::is_valid_utf8(text))
        return Status(Error("text that is not valid UTF-8 cannot be written to a JSON file"))
            .context("write config " + path_text(file));
    if (Status kept = keep_unreadable_file(file); !kept.ok()) return std::move(kept).context("write config " + path_text(file));
    g_last_saved.reset();
    Status written = write_file_atomic(file, text);
    if (!written.ok()) return std::move(written).context("write config " + path_text(file));
    g_last_saved = stamp_of(file);
    return {};
}

}  // namespace

Status save_config_in(const path& settings_dir, const AppConfig& config) {
    std::lock_guard lock(g_save_mutex);
    return save_locked(settings_dir, config);
}

Status save_config(const AppConfig& config) { return save_config_in(locate_settings_dir(), config); }

std::string guess_game_dir_in(const std::vector<path>& candidates) {
    for (const path& dir : candidates) {
        if (is_regular_file_at(dir / "Quorvale" / "Binaries" / "Win64" / "QuorvaleClient-Win64-Shipping.exe"))
            return path_text(dir);
    }
    return candidates.empty() ? std::string() : path_text(candidates.front());
}

std::string guess_game_dir() { return guess_game_dir_in(platform::game_dir_candidates()); }

}  // namespace qv::config
