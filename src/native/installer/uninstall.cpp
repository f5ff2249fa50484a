/*
 * Takes the mod out by way of a journal: uninstall_locked turns the receipt into a list of
 * entries, saves it, and run_uninstall_journal works through it, restoring backups and deleting
 * files that still hold the installed digest. When the receipt cannot be read,
 * journal_without_receipt builds the list from the backup folder and from files it recognises.
 * Both routes save the journal before the first file is changed, and it is dropped only at the
 * very end, so a run that stops midway can be picked up. uninstall_native_mod holds the lock over
 * the whole sequence.
 */
#include "native/installer/uninstall.h"

#include <set>

#include "native/installer/game_folder.h"
#include "native/installer/journal.h"
#include "config/settings_file.h"
#include "native/builder/mod_build.h"
#include "native/builder/mod_manifest.h"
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

// Works on the text of the paths; links on the disk are for the caller to check. `receipt_path`
// only serves the error messages.
Status check_receipt_paths(const InstallReceipt& receipt, const fs::path& receipt_path) {
    std::set<std::string> seen;
    for (const auto& record : receipt.installed_files) {
        if (Status st = check_rel_path(record.rel_path); !st) return unsafe_path_error(receipt_path, record.rel_path, st.error());
        if (is_installer_own_path(record.rel_path))
            return unsafe_path_error(receipt_path, record.rel_path, Error("the installer's own file"));
        // Keyed by rel_path_key, so two spellings with one key count as the same file. Two records
        // for one target would make the uninstall handle it twice, the second time seeing what the
        // first left.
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
        // symlink_status does not follow links, so a link to a folder is not a directory here and
        // makes the answer false, which also keeps the recursion inside the tree.
        auto type = it->symlink_status(sec).type();
        if (sec || type != fs::file_type::directory) return false;
        if (!dir_tree_has_no_files(it->path())) return false;
    }
    // A failed increment turns the iterator into the end iterator, which leaves the loop; this
    // test then reports the error instead of an empty folder.
    return !ec;
}

namespace {

// False in every doubtful case, be it an empty digest, a missing file or a failed hash, because a
// true answer lets the caller delete the file.
bool holds_digest(const fs::path& path, const std::string& digest) {
    if (digest.empty() || !is_regular_file_at(path)) return false;
    auto got = sha256_file_hex(path);
    return got.ok() && *got == digest;
}

// The work of an uninstall whose receipt cannot be read: every file in the backup folder goes
// back to its place, and the files that are surely the mod's own go.
Result<Journal> journal_without_receipt(const fs::path& game_dir, std::string why) {
    Journal journal;
    journal.operation = JournalOperation::uninstall;
    journal.receipt_error = std::move(why);
    // Keys already listed. Backups are gathered first, so a mod file that has a backup gets
    // restored and is not listed again as one to delete.
    std::set<std::string> seen;
    const fs::path backup_dir = game_path(game_dir, kBackupRel);
    std::error_code ec;
    if (fs::symlink_status(backup_dir, ec).type() == fs::file_type::directory) {
        // Links inside are not followed, and a file reached through one is never restored.
        for (auto it = fs::recursive_directory_iterator(backup_dir, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            std::error_code sec;
            if (it->symlink_status(sec).type() != fs::file_type::regular) continue;
            // The path below the backup folder is also the target path in the game folder.
            // generic_u8string gives '/' separators and, in C++20, char8_t units, hence the copy
            // into a std::string.
            auto rel8 = it->path().lexically_relative(backup_dir).generic_u8string();
            std::string rel(rel8.begin(), rel8.end());
            if (!check_rel_path(rel).ok() || is_installer_own_path(rel) || is_stale_temp_name(path_text(it->path().filename())))
                continue;
            auto target = join_rel_path(game_dir, rel);
            if (!target.ok() || !check_no_link_on_the_way(game_dir, *target).ok()) continue;
            if (!seen.insert(rel_path_key(rel)).second) continue;
            JournalEntry& e = journal.entries.emplace_back();
            e.rel_path = rel;
            e.backup_rel_path = rel;  // no digest: put back over whatever is there, never deleted
        }
    }
    // Lists a file for deletion only if it exists now, has no entry yet and, when `digest` is
    // given, matches it. Without a digest any content is accepted.
    auto add_own_file = [&](const std::string& rel, const std::optional<std::string>& digest) {
        if (!check_rel_path(rel).ok() || is_installer_own_path(rel) || seen.count(rel_path_key(rel))) return;
        auto target = join_rel_path(game_dir, rel);
        if (!target.ok() || !is_regular_file_at(*target) || !check_no_link_on_the_way(game_dir, *target).ok()) return;
        auto found = sha256_file_hex(*target);
        if (!found.ok() || (digest && *found != *digest)) return;
        seen.insert(rel_path_key(rel));
        JournalEntry& e = journal.entries.emplace_back();
        e.rel_path = rel;
        // The digest just measured, so run_uninstall_journal later deletes the file only if it has
        // not changed in between.
        e.sha256 = *found;
    };
    // The pak goes by its name alone; DataManager.ini only when it holds exactly the bytes of
    // kDataManagerIni, so an edited one stays.
    add_own_file(std::string(kPaksRel) + "/" + builder::kPakFileName, std::nullopt);
    add_own_file(std::string(kDataManagerRel), sha256_hex(kDataManagerIni));
    // The last build's files, where the game folder still holds them byte for byte.
    if (auto text = read_file(config::locate_mod_build_dir() / "mod_manifest.json", 64ull << 20); text.ok())
        if (auto manifest = builder::read_mod_manifest(*text); manifest.ok())
            for (const auto& file : manifest->files) add_own_file(file.rel_path, file.sha256);
    return journal;
}

}  // namespace

// An entry becomes `restored` and then `done` when a backup is put back, or goes straight to
// `done` when there is none. An error returns early and leaves the journal in place, so the next
// run skips what is done and goes on from there. Example: file A intact with a backup, B intact
// without, and C edited without give removed_files 2 and restored_backups 1, and C stays.
Result<UninstallSummary> run_uninstall_journal(const fs::path& game_dir, Journal& journal) {
    const fs::path backup_dir = game_path(game_dir, kBackupRel);
    const fs::path quorvale_dir = game_path(game_dir, kQuorvaleRel);
    UninstallSummary& summary = journal.summary;
    for (JournalEntry& e : journal.entries) {
        if (e.state == StepState::done) continue;
        // Checked here although uninstall_locked does so too: a resumed journal does not pass
        // through those checks, and folders can change between the two moments.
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
                if (!is_directory_at(target.parent_path()))
                    QV_TRY(create_folders_durably(target.parent_path())
                               .context("create folder " + path_text(target.parent_path())));
                if (Status st = copy_file_atomic(*backup, target); !st)
                    return std::move(st).error().with_context("restore " + path_text(*backup) + " to " + path_text(target));
                if (ours) ++summary.removed_files;
                ++summary.restored_backups;
                e.state = StepState::restored;
            } else {
                // A file without the recorded digest is left where it is, yet the entry still
                // counts as done.
                if (ours) {
                    auto removed = remove_file_durably(target);
                    if (!removed.ok()) return std::move(removed).error().with_context("remove " + path_text(target));
                    ++summary.removed_files;
                }
                e.state = StepState::done;
            }
            // Saved before the backup is removed: a run stopped after that removal would otherwise
            // find the entry unstarted, with nothing to restore from.
            QV_TRY(save_journal(game_dir, journal));
        }
        // The backup goes only once the game's file is back for good.
        if (e.state == StepState::restored && backup) (void)remove_file_durably(*backup);
        // Kept in memory until the next save; a resumed run that reads `restored` skips the copy
        // and just tries the removal again.
        e.state = StepState::done;
        prune_empty_parents(target.parent_path(), quorvale_dir);
    }
    // Again for every file: a run cut short may have stopped amid the pruning of a finished one.
    for (const JournalEntry& e : journal.entries)
        if (auto target = join_rel_path(game_dir, e.rel_path); target.ok())
            prune_empty_parents(target->parent_path(), quorvale_dir);

    // The receipt goes after all the entries, so it is still there while files remain to be
    // handled.
    const fs::path receipt_path = game_path(game_dir, kReceiptRel);
    if (journal.receipt_error) {
        // Kept for whoever wants to look at it, out of the way of the next install.
        if (is_regular_file_at(receipt_path)) {
            fs_step();
            (void)replace_file(receipt_path, game_path(game_dir, kBadReceiptRel));
        }
        summary.note = "Biên nhận cài đặt không đọc được (" + *journal.receipt_error + "), đã giữ lại tại " +
                       path_text(game_path(game_dir, kBadReceiptRel)) + ". Đã khôi phục " +
                       std::to_string(summary.restored_backups) + " tệp gốc từ thư mục sao lưu và gỡ " +
                       std::to_string(summary.removed_files) + " tệp của bản mod.";
    } else {
        (void)remove_file_durably(receipt_path);
    }
    // Only the backups restored above are gone; anything else in the backup folder stays.
    remove_empty_folders(backup_dir);
    // Cleared only when the tree holds nothing but folders; a single file or link anywhere in it
    // keeps them all.
    const fs::path table_data = game_path(game_dir, kTableDataRel);
    std::error_code ec;
    if (fs::is_directory(table_data, ec) && dir_tree_has_no_files(table_data)) remove_empty_folders(table_data);
    (void)drop_journal(game_dir);
    return summary;
}

// The caller must already hold the game folder lock.
Result<UninstallSummary> uninstall_locked(const fs::path& game_dir) {
    QV_ASSIGN_OR_RETURN(std::optional<UninstallSummary> finished, finish_interrupted_work_locked(game_dir));
    // A run that was cut short is carried through: that is this uninstall.
    if (finished) return *finished;
    const fs::path receipt_path = game_path(game_dir, kReceiptRel);
    if (!is_regular_file_at(receipt_path)) return Error("Chưa có biên nhận cài đặt Việt hóa tại " + path_text(receipt_path));
    auto read_receipt = read_install_receipt_file(receipt_path);
    if (!read_receipt.ok()) {
        // The receipt is about to be renamed, so its path gets the same link check as the files.
        QV_TRY(check_no_link_on_the_way(game_dir, receipt_path));
        QV_ASSIGN_OR_RETURN(Journal journal, journal_without_receipt(game_dir, read_receipt.error().to_string()));
        QV_TRY(save_journal(game_dir, journal));
        return run_uninstall_journal(game_dir, journal);
    }
    InstallReceipt receipt = std::move(read_receipt).value();
    QV_TRY(check_receipt_paths(receipt, receipt_path));

    const fs::path backup_dir = game_path(game_dir, kBackupRel);
    // Nothing is removed or put back through a link: every place is checked before the first.
    QV_TRY(check_no_link_on_the_way(game_dir, receipt_path));
    QV_TRY(check_no_link_on_the_way(game_dir, game_path(game_dir, kJournalRel)));
    Journal journal;
    journal.operation = JournalOperation::uninstall;
    // Only builds the list: if the fifth record fails its check, the first four files are still
    // untouched.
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
    // `lock` has to stay alive until the return, past the last change made by uninstall_locked.
    auto lock = lock_game_folders(true);
    return uninstall_locked(game_dir);
}

}  // namespace qv::installer
