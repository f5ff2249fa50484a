#include "native/installer/uninstall.h"

#include <set>

#include "native/installer/game_folder.h"
#include "native/installer/journal.h"
#include "util/hash.h"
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

bool holds_digest(const fs::path& path, const std::string& digest) {
    if (digest.empty() || !is_regular_file_at(path)) return false;
    auto got = sha256_file_hex(path);
    return got.ok() && *got == digest;
}

}  // namespace

Result<UninstallSummary> run_uninstall_journal(const fs::path& game_dir, Journal& journal) {
    const fs::path backup_dir = game_path(game_dir, kBackupRel);
    const fs::path quorvale_dir = game_path(game_dir, kQuorvaleRel);
    UninstallSummary& summary = journal.summary;
    for (JournalEntry& e : journal.entries) {
        if (e.state == StepState::done) continue;
        QV_ASSIGN_OR_RETURN(fs::path target, join_rel_path(game_dir, e.rel_path));
        QV_TRY(check_no_link_on_the_way(game_dir, target));
        std::optional<fs::path> backup;
        if (e.backup_rel_path) {
            QV_ASSIGN_OR_RETURN(backup, join_rel_path(backup_dir, *e.backup_rel_path));
            QV_TRY(check_no_link_on_the_way(game_dir, *backup));
        }
        if (e.state != StepState::restored) {
            // Deleted only when it is the file we installed; put back (beside it, then renamed
            // over it) when the game's own file is in the backup.
            const bool ours = holds_digest(target, e.sha256);
            if (backup && is_regular_file_at(*backup)) {
                if (!is_directory_at(target.parent_path())) {
                    fs_step();
                    std::error_code ec;
                    fs::create_directories(target.parent_path(), ec);
                    if (ec) return error_from(ec).with_context("create folder " + path_text(target.parent_path()));
                }
                if (Status st = copy_file_atomic(*backup, target); !st)
                    return std::move(st).error().with_context("restore " + path_text(*backup) + " to " + path_text(target));
                if (ours) ++summary.removed_files;
                ++summary.restored_backups;
                e.state = StepState::restored;
            } else {
                if (ours) {
                    auto removed = remove_file_durably(target);
                    if (!removed.ok()) return std::move(removed).error().with_context("remove " + path_text(target));
                    ++summary.removed_files;
                }
                e.state = StepState::done;
            }
            QV_TRY(save_journal(game_dir, journal));
        }
        // The backup goes only once the game's file is back for good.
        if (e.state == StepState::restored && backup) (void)remove_file_durably(*backup);
        e.state = StepState::done;
        prune_empty_parents(target.parent_path(), quorvale_dir);
    }
    // Again for every file: a run cut short may have stopped amid the pruning of a finished one.
    for (const JournalEntry& e : journal.entries)
        if (auto target = join_rel_path(game_dir, e.rel_path); target.ok())
            prune_empty_parents(target->parent_path(), quorvale_dir);

    (void)remove_file_durably(game_path(game_dir, kReceiptRel));
    // Only the backups restored above are gone; anything else in the backup folder stays.
    remove_empty_folders(backup_dir);
    const fs::path table_data = game_path(game_dir, kTableDataRel);
    std::error_code ec;
    if (fs::is_directory(table_data, ec) && dir_tree_has_no_files(table_data)) remove_empty_folders(table_data);
    (void)drop_journal(game_dir);
    return summary;
}

Result<UninstallSummary> uninstall_locked(const fs::path& game_dir) {
    QV_ASSIGN_OR_RETURN(std::optional<UninstallSummary> finished, finish_interrupted_work_locked(game_dir));
    // A run that was cut short is carried through: that is this uninstall.
    if (finished) return *finished;
    const fs::path receipt_path = game_path(game_dir, kReceiptRel);
    if (!is_regular_file_at(receipt_path)) return Error("Chưa có biên nhận cài đặt Việt hóa tại " + path_text(receipt_path));
    auto read_receipt = read_install_receipt_file(receipt_path);
    if (!read_receipt.ok()) return std::move(read_receipt).error().with_context("read " + path_text(receipt_path));
    InstallReceipt receipt = std::move(read_receipt).value();
    QV_TRY(check_receipt_paths(receipt, receipt_path));

    const fs::path backup_dir = game_path(game_dir, kBackupRel);
    // Nothing is removed or put back through a link: every place is checked before the first.
    QV_TRY(check_no_link_on_the_way(game_dir, receipt_path));
    QV_TRY(check_no_link_on_the_way(game_dir, game_path(game_dir, kJournalRel)));
    Journal journal;
    journal.operation = JournalOperation::uninstall;
    for (const InstalledFileRecord& record : receipt.installed_files) {
        QV_ASSIGN_OR_RETURN(fs::path target, join_rel_path(game_dir, record.rel_path));
        QV_TRY(check_no_link_on_the_way(game_dir, target));
        if (record.backup_rel_path) {
            QV_ASSIGN_OR_RETURN(fs::path backup, join_rel_path(backup_dir, *record.backup_rel_path));
            QV_TRY(check_no_link_on_the_way(game_dir, backup));
        }
        JournalEntry& e = journal.entries.emplace_back();
        e.rel_path = record.rel_path;
        e.sha256 = record.sha256;
        e.backup_rel_path = record.backup_rel_path;
    }
    QV_TRY(save_journal(game_dir, journal));
    return run_uninstall_journal(game_dir, journal);
}

Result<UninstallSummary> uninstall_native_mod(const fs::path& game_dir) {
    QV_TRY(validate_game_dir(game_dir));
    auto lock = lock_game_folders(true);
    return uninstall_locked(game_dir);
}

}  // namespace qv::installer
