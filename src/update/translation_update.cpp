#include "update/translation_update.h"

#include <system_error>
#include <vector>

#include "config/settings_file.h"
#include "update/app_update.h"
#include "update/fetch.h"
#include "util/file.h"
#include "util/hash.h"
#include "util/text.h"
#include "util/unicode.h"

namespace qv::update {
namespace fs = std::filesystem;
namespace {

void remove_tree_quietly(const fs::path& p) {
    std::error_code ec;
    fs::remove_all(p, ec);
}

// The channel's file names, checked: plain names, each once (Windows file names ignore case),
// none that would land on the staging folder.
Result<std::vector<std::string>> checked_names(const TranslationUpdateChannel& channel) {
    std::vector<std::string> names;
    std::vector<std::string> folded;
    for (const TranslationFileItem& item : channel.files) {
        QV_ASSIGN_OR_RETURN(std::string name, safe_update_file_name(item.name));
        std::string key = unicode::to_lower(name);
        if (key == kStagingFolderName) return Error("Tên tệp không hợp lệ: " + item.name);
        for (const std::string& seen : folded)
            if (seen == key) return Error("Tên tệp trùng trong kênh cập nhật bản dịch: " + item.name);
        folded.push_back(std::move(key));
        names.push_back(std::move(name));
    }
    return names;
}

// The new backup is filled beside the old one and swapped in only when it is complete, so a
// failure while copying keeps the previous backup.
Status replace_backup(const fs::path& data_dir, const fs::path& backup_dir, const std::vector<std::string>& names,
                      std::vector<bool>& had_old) {
    fs::path fresh = backup_dir;
    fresh += ".new";
    remove_tree_quietly(fresh);
    std::error_code ec;
    fs::create_directories(fresh, ec);
    if (ec) return error_from(ec);
    had_old.assign(names.size(), false);
    for (std::size_t i = 0; i < names.size(); ++i) {
        const fs::path current = data_dir / path_from_utf8(names[i]);
        if (!is_regular_file_at(current)) continue;
        if (Status st = copy_file_atomic(current, fresh / path_from_utf8(names[i])); !st) {
            remove_tree_quietly(fresh);
            return st;
        }
        had_old[i] = true;
    }
    remove_tree_quietly(backup_dir);
    fs::rename(fresh, backup_dir, ec);
    if (ec) return error_from(ec);
    return {};
}

// Moves one staged file over the data file: a rename (atomic) where possible, else a copy that
// is itself renamed into place.
Status put_in_place(const fs::path& staged, const fs::path& target) {
    std::error_code ec;
    auto st = fs::symlink_status(target, ec);
    if (!ec && fs::exists(st) && !fs::is_regular_file(st)) {
        std::error_code ignored;
        fs::remove(target, ignored);  // a link or an empty folder in the way
    }
    if (replace_file(staged, target).ok()) return {};
    return copy_file_atomic(staged, target);
}

// Puts the data folder back as it was before files 0..last went in; the names that could not
// be put back.
std::vector<std::string> roll_back(const fs::path& data_dir, const fs::path& backup_dir,
                                   const std::vector<std::string>& names, const std::vector<bool>& had_old,
                                   std::size_t last) {
    std::vector<std::string> failed;
    for (std::size_t i = 0; i <= last; ++i) {
        const fs::path target = data_dir / path_from_utf8(names[i]);
        if (had_old[i]) {
            if (!copy_file_atomic(backup_dir / path_from_utf8(names[i]), target).ok()) failed.push_back(names[i]);
        } else {
            // The file that failed to go in may have left a partial copy; what stood in its way
            // was never ours and stays.
            std::error_code ec;
            if (i == last && !fs::is_regular_file(fs::symlink_status(target, ec))) continue;
            fs::remove(target, ec);
            if (ec) failed.push_back(names[i]);
        }
    }
    return failed;
}

}  // namespace

Result<std::string> apply_translation_update_in(const TranslationUpdateChannel& channel, const fs::path& data_dir,
                                                const fs::path& backup_dir, const FetchOptions& options) {
    if (channel.files.empty()) return Error("Kênh cập nhật bản dịch không có danh sách tệp");
    QV_ASSIGN_OR_RETURN(std::vector<std::string> names, checked_names(channel));

    const fs::path staging = data_dir / kStagingFolderName;
    remove_tree_quietly(staging);
    std::error_code ec;
    fs::create_directories(staging, ec);
    if (ec) return error_from(ec);

    for (std::size_t i = 0; i < channel.files.size(); ++i) {
        const TranslationFileItem& item = channel.files[i];
        QV_ASSIGN_OR_RETURN(std::string bytes, fetch_bytes(item.url, options));
        // A file without digest is taken unchecked: release manifests may list such files.
        if (!trim(item.sha256).empty()) {
            const std::string got = sha256_hex(bytes);
            if (!digest_matches(got, item.sha256)) {
                remove_tree_quietly(staging);
                return Error("SHA-256 không khớp cho " + names[i] + ": nhận " + got + ", kỳ vọng " +
                             escape_control_characters(item.sha256));
            }
        }
        QV_TRY(write_file(staging / path_from_utf8(names[i]), bytes));
    }

    fs::create_directories(data_dir, ec);
    if (ec) return error_from(ec);
    std::vector<bool> had_old;
    QV_TRY(replace_backup(data_dir, backup_dir, names, had_old));

    for (std::size_t i = 0; i < names.size(); ++i) {
        Status placed = put_in_place(staging / path_from_utf8(names[i]), data_dir / path_from_utf8(names[i]));
        if (!placed.ok()) {
            Error error = std::move(placed).error();
            std::vector<std::string> failed = roll_back(data_dir, backup_dir, names, had_old, i);
            remove_tree_quietly(staging);
            if (!failed.empty()) {
                std::string list;
                for (const std::string& n : failed) list += (list.empty() ? "" : ", ") + n;
                error.with_context("Cập nhật bản dịch dừng giữa chừng; chưa hoàn nguyên được " + list);
            }
            return error;
        }
    }
    remove_tree_quietly(staging);
    return channel.version;
}

Result<std::string> apply_translation_update(const TranslationUpdateChannel& channel, const FetchOptions& options) {
    return apply_translation_update_in(channel, config::locate_user_data_dir(), config::locate_backup_dir(), options);
}

Result<std::size_t> restore_translation_backup_in(const fs::path& data_dir, const fs::path& backup_dir) {
    std::error_code ec;
    if (!fs::is_directory(backup_dir, ec)) return Error("Không có bản sao lưu bản dịch trước đó để hoàn nguyên");
    fs::create_directories(data_dir, ec);
    if (ec) return error_from(ec);
    fs::directory_iterator it(backup_dir, ec);
    if (ec) return error_from(ec);
    std::size_t count = 0;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return error_from(ec);
        std::error_code kind_ec;
        const bool regular = it->is_regular_file(kind_ec);
        if (kind_ec || !regular) continue;
        QV_TRY(copy_file_atomic(it->path(), data_dir / it->path().filename()));
        ++count;
    }
    if (ec) return error_from(ec);
    if (count == 0) return Error("Thư mục sao lưu trống");
    return count;
}

Result<std::size_t> restore_translation_backup() {
    return restore_translation_backup_in(config::locate_user_data_dir(), config::locate_backup_dir());
}

}  // namespace qv::update
