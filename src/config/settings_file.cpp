#include "config/settings_file.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "platform/file_share.h"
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

// A temporary file of a save older than this was left by a save that never finished (the
// process was killed); a younger one may belong to a save of another process still under way.
constexpr std::chrono::seconds kStaleTempAge{10};
// How long a load waits for a settings file that another program holds (at start, before any
// window is open, or on a job thread).
constexpr auto kHeldLoadWait = std::chrono::milliseconds(1500);
// How long a save tries again at a file held for a moment (a reader between two reads): well
// within one frame of the window, which saves on its own thread.
constexpr auto kHeldSaveWait = std::chrono::milliseconds(12);
using Clock = std::chrono::steady_clock;

// Runs `attempt` until it is not held or the deadline has passed.
template <class Try>
auto try_until(Clock::time_point deadline, Try attempt) {
    for (;;) {
        auto outcome = attempt();
        if (!outcome.held || Clock::now() >= deadline) return outcome;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Saves of one process go one at a time, so the file never holds a mix of two saves.
std::mutex g_save_mutex;
// Settings files that a load could not read because another program held them (guarded by
// g_save_mutex): the record in memory came from the defaults, so this process never replaces
// them.
std::set<path> g_unread_held;

// Lines for the player's log, each said once until what it says is over.
struct Notices {
    std::mutex mutex;
    std::vector<std::string> pending;
    bool held_said = false;
    bool unread_said = false;
    bool key_said = false;
};
Notices g_notices;

void notice_once(bool Notices::*said, std::string line) {
    std::lock_guard lock(g_notices.mutex);
    if (g_notices.*said) return;
    g_notices.*said = true;
    g_notices.pending.push_back(std::move(line));
}

void notice_over(bool Notices::*said) {
    std::lock_guard lock(g_notices.mutex);
    g_notices.*said = false;
}

// The error of a save that found the file held, said in the log once until a save goes through.
Error held_error(const path& file) {
    notice_once(&Notices::held_said, "[Cảnh báo] Tệp cấu hình " + path_text(file) +
                                         " đang bị chương trình khác giữ (quét virus, đồng bộ...): thiết lập vẫn giữ "
                                         "trong bộ nhớ và sẽ được lưu ở lần lưu sau.");
    return Error(kSettingsHeldMessage).with_context("write config " + path_text(file));
}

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

Result<AppConfig> parse_settings_text(const std::string& text) {
    if (!unicode::is_valid_utf8(text)) return Error("the settings file is not valid UTF-8");
    return read_app_config(text);
}

// Removes what saves that never finished left in the settings folder: temporary files of the
// settings file (under either name) and of its ".bad" copy.
void remove_stale_settings_temp_files(const path& folder) {
    for (const char* name : {kSettingsFileName, kPortableSettingsFileName}) {
        (void)remove_stale_temp_files(folder, name, kStaleTempAge);
        (void)remove_stale_temp_files(folder, std::string(name) + ".bad", kStaleTempAge);
    }
}

// Writes `bytes` over `file`: into a flushed temporary file beside it, then renamed over it in
// one try. A crash leaves the old file or the new one whole.
platform::FileTry replace_with(const path& file, std::string_view bytes, Clock::time_point deadline) {
    const path tmp = temp_name_beside(file);
    platform::FileTry done = platform::write_file_flushed(tmp, bytes);
    if (done.status.ok()) done = try_until(deadline, [&] { return platform::replace_file_once(tmp, file); });
    if (!done.status.ok()) {
        std::error_code ignored;
        fs::remove(tmp, ignored);
    }
    return done;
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

namespace {

// One try at the load, under the lock of the saves; none when another program holds the file.
std::optional<AppConfig> load_locked(const path& settings_dir) {
    path file = locate_settings_file_in(settings_dir);
    if (!is_regular_file_at(file)) return default_app_config();
    platform::FileReadTry bytes = platform::read_file_once(file, kSettingsReadLimit);
    if (bytes.held) return std::nullopt;
    g_unread_held.erase(file);
    if (!bytes.bytes.ok()) return default_app_config();
    auto read = parse_settings_text(*bytes.bytes);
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

}  // namespace

AppConfig load_config_in(const path& settings_dir) {
    // Read, migrate and save under the lock of the saves, so that no save made in between is
    // lost; the lock is let go between the tries at a held file, so that saves never wait on it.
    const auto give_up = Clock::now() + kHeldLoadWait;
    for (;;) {
        {
            std::lock_guard lock(g_save_mutex);
            if (auto config = load_locked(settings_dir)) return std::move(*config);
            if (Clock::now() >= give_up) {
                // Its settings are still in the file: this process runs on the defaults and
                // leaves the file as it is.
                g_unread_held.insert(locate_settings_file_in(settings_dir));
                return default_app_config();
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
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
    remove_stale_settings_temp_files(folder);
    if (g_unread_held.count(file)) {
        notice_once(&Notices::unread_said,
                    "[Cảnh báo] Lúc khởi động, tệp cấu hình " + path_text(file) +
                        " đang bị chương trình khác giữ nên chưa đọc được: chương trình chạy với thiết lập mặc định và "
                        "không ghi đè tệp đó. Khởi động lại chương trình để dùng thiết lập đã lưu.");
        return Error(kSettingsHeldMessage).with_context("write config " + path_text(file));
    }
    const std::string write_context = "write config " + path_text(file);

    // The file as it stands; a file held longer than a moment is not waited for.
    const auto deadline = Clock::now() + kHeldSaveWait;
    std::optional<platform::FileReadTry> on_disk;
    if (is_regular_file_at(file)) {
        on_disk = try_until(deadline, [&] { return platform::read_file_once(file, kSettingsReadLimit); });
        if (on_disk->held) return held_error(file);
    }
    const bool as_last_saved = on_disk && g_last_saved && stamp_of(file) == g_last_saved;
    std::optional<Result<AppConfig>> parsed;
    auto parsed_on_disk = [&]() -> const Result<AppConfig>& {
        if (!parsed) parsed = parse_settings_text(*on_disk->bytes);
        return *parsed;
    };

    AppConfig stored = config;
    auto key = protect_api_key(config.overlay.fallback_api_key);
    if (key.ok()) {
        stored.overlay.fallback_api_key = std::move(key).value();
        notice_over(&Notices::key_said);
    } else {
        // Everything else is still saved; the file keeps the key it holds, as it stands there.
        stored.overlay.fallback_api_key.clear();
        if (on_disk && on_disk->bytes.ok() && parsed_on_disk().ok())
            stored.overlay.fallback_api_key = parsed_on_disk()->overlay.fallback_api_key;
        notice_once(&Notices::key_said,
                    "[Cảnh báo] Không bảo vệ được khóa API dịch dự phòng cho tài khoản này (" + key.error().to_string() +
                        "): các thiết lập khác đã được lưu, khóa trong tệp cấu hình được giữ như cũ.");
    }
    std::string text = write_app_config(stored);
    text += '\n';
    // The next load would refuse the file and start from the defaults.
    if (!unicode::is_valid_utf8(text))
        return Status(Error("text that is not valid UTF-8 cannot be written to a JSON file")).context(write_context);

    // A file in the way that does not parse is kept beside it; one that cannot be read at all
    // (for another reason than being held) is moved aside whole.
    if (on_disk && !as_last_saved) {
        path bad = file;
        bad += ".bad";
        const std::string keep_context = "keep unreadable config as " + path_text(bad);
        if (on_disk->bytes.ok()) {
            if (!parsed_on_disk().ok()) {
                platform::FileTry kept = replace_with(bad, *on_disk->bytes, deadline);
                if (!kept.status.ok()) return std::move(kept.status).context(keep_context).context(write_context);
            }
        } else {
            std::error_code ec;
            fs::rename(file, bad, ec);
            if (ec) return Status(error_from(ec)).context(keep_context).context(write_context);
        }
    }
    g_last_saved.reset();
    platform::FileTry written = replace_with(file, text, deadline);
    if (written.held) return held_error(file);
    if (!written.status.ok()) return std::move(written.status).context(write_context);
    notice_over(&Notices::held_said);
    g_last_saved = stamp_of(file);
    return {};
}

}  // namespace

Status save_config_in(const path& settings_dir, const AppConfig& config) {
    std::lock_guard lock(g_save_mutex);
    return save_locked(settings_dir, config);
}

Status save_config(const AppConfig& config) { return save_config_in(locate_settings_dir(), config); }

bool is_settings_file_held(const Error& error) { return error.message == kSettingsHeldMessage; }

std::vector<std::string> take_settings_notices() {
    std::lock_guard lock(g_notices.mutex);
    return std::exchange(g_notices.pending, {});
}

std::string guess_game_dir_in(const std::vector<path>& candidates) {
    for (const path& dir : candidates) {
        if (is_regular_file_at(dir / "Quorvale" / "Binaries" / "Win64" / "QuorvaleClient-Win64-Shipping.exe"))
            return path_text(dir);
    }
    return candidates.empty() ? std::string() : path_text(candidates.front());
}

std::string guess_game_dir() { return guess_game_dir_in(platform::game_dir_candidates()); }

}  // namespace qv::config
