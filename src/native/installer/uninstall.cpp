#include "native/installer/uninstall.h"

#include <set>

#include "native/installer/game_folder.h"
#include "util/file.h"

namespace qv::installer {

namespace fs = std::filesystem;

Error unsafe_path_error(const fs::path& source_file, std::string_view rel, const Error& why) {
    return Error("Đường dẫn không an toàn trong " + path_text(source_file) + ": " + json::quote(rel) + " (" +
                 why.to_string() + ")");
}

Result<InstallReceipt> read_install_receipt_file(const fs::path& receipt_path) {
    QV_ASSIGN_OR_RETURN(std::string text, read_file(receipt_path));
    return read_install_receipt(text);
}

Status check_receipt_paths(const InstallReceipt& receipt, const fs::path& receipt_path) {
    std::set<std::string> seen;
    for (const auto& record : receipt.installed_files) {
        if (Status st = check_rel_path(record.rel_path); !st) return unsafe_path_error(receipt_path, record.rel_path, st.error());
        if (is_installer_own_path(record.rel_path))
            return unsafe_path_error(receipt_path, record.rel_path, Error("the installer's own file"));
        if (!seen.insert(rel_path_key(record.rel_path)).second)
            return unsafe_path_error(receipt_path, record.rel_path, Error("named twice"));
        if (record.backup_rel_path) {
            if (Status st = check_rel_path(*record.backup_rel_path); !st)
                return unsafe_path_error(receipt_path, *record.backup_rel_path, st.error());
        }
    }
    return {};
}

bool dir_tree_has_no_files(const fs::path& folder) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return false;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return false;
        std::error_code sec;
        auto type = it->symlink_status(sec).type();
        if (sec || type != fs::file_type::directory) return false;
        if (!dir_tree_has_no_files(it->path())) return false;
    }
    return !ec;
}

namespace {

// Keeps the records not yet undone, so that running the uninstall again finishes the job.
void keep_remaining_records(const fs::path& receipt_path, InstallReceipt receipt, std::size_t first_remaining) {
    receipt.installed_files.erase(receipt.installed_files.begin(),
                                  receipt.installed_files.begin() + static_cast<std::ptrdiff_t>(first_remaining));
    auto text = write_install_receipt(receipt);
    if (text.ok()) (void)write_file_atomic(receipt_path, *text + "\n");
}

}  // namespace

Result<UninstallSummary> uninstall_native_mod(const fs::path& game_dir) {
    QV_TRY(validate_game_dir(game_dir));
    const fs::path receipt_path = game_path(game_dir, kReceiptRel);
    if (!is_regular_file_at(receipt_path)) return Error("Chưa có biên nhận cài đặt Việt hóa tại " + path_text(receipt_path));
    auto read_receipt = read_install_receipt_file(receipt_path);
    if (!read_receipt.ok()) return std::move(read_receipt).error().with_context("read " + path_text(receipt_path));
    InstallReceipt receipt = std::move(read_receipt).value();
    QV_TRY(check_receipt_paths(receipt, receipt_path));

    const fs::path backup_dir = game_path(game_dir, kBackupRel);
    // Nothing is removed or put back through a link: every place is checked before the first.
    QV_TRY(check_no_link_on_the_way(game_dir, receipt_path));
    for (const InstalledFileRecord& record : receipt.installed_files) {
        QV_ASSIGN_OR_RETURN(fs::path target, join_rel_path(game_dir, record.rel_path));
        QV_TRY(check_no_link_on_the_way(game_dir, target));
        if (record.backup_rel_path) {
            QV_ASSIGN_OR_RETURN(fs::path backup, join_rel_path(backup_dir, *record.backup_rel_path));
            QV_TRY(check_no_link_on_the_way(game_dir, backup));
        }
    }
    const fs::path quorvale_dir = game_path(game_dir, kQuorvaleRel);
    UninstallSummary summary;
    for (std::size_t i = 0; i < receipt.installed_files.size(); ++i) {
        const InstalledFileRecord& record = receipt.installed_files[i];
        QV_ASSIGN_OR_RETURN(fs::path target, join_rel_path(game_dir, record.rel_path));
        std::error_code ec;
        if (is_regular_file_at(target)) {
            fs::remove(target, ec);
            if (ec) {
                keep_remaining_records(receipt_path, receipt, i);
                return error_from(ec).with_context("remove " + path_text(target));
            }
            ++summary.removed_files;
        }
        if (record.backup_rel_path) {
            QV_ASSIGN_OR_RETURN(fs::path backup, join_rel_path(backup_dir, *record.backup_rel_path));
            if (is_regular_file_at(backup)) {
                fs::create_directories(target.parent_path(), ec);
                if (ec) {
                    keep_remaining_records(receipt_path, receipt, i);
                    return error_from(ec).with_context("create folder " + path_text(target.parent_path()));
                }
                if (Status st = copy_file_atomic(backup, target); !st) {
                    keep_remaining_records(receipt_path, receipt, i);
                    return std::move(st).error().with_context("restore " + path_text(backup) + " to " +
                                                              path_text(target));
                }
                std::error_code ignored;
                fs::remove(backup, ignored);
                ++summary.restored_backups;
            }
        }
        prune_empty_parents(target.parent_path(), quorvale_dir);
    }

    std::error_code ignored;
    fs::remove(receipt_path, ignored);
    // Only the backups restored above are gone; anything else in the backup folder stays.
    remove_empty_folders(backup_dir);
    const fs::path table_data = game_path(game_dir, kTableDataRel);
    std::error_code ec;
    if (fs::is_directory(table_data, ec) && dir_tree_has_no_files(table_data)) remove_empty_folders(table_data);
    return summary;
}

}  // namespace qv::installer
