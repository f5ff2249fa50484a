#include "native/installer/install.h"

#include <algorithm>
#include <cerrno>
#include <functional>
#include <optional>
#include <set>

#include "config/settings_file.h"
#include "native/builder/mod_manifest.h"
#include "native/installer/game_folder.h"
#include "native/installer/journal.h"
#include "native/installer/uninstall.h"
#include "util/file.h"
#include "util/hash.h"

namespace qv::installer {

namespace fs = std::filesystem;

namespace {

bool exists_here(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

Status create_parents(const fs::path& file) {
    if (is_directory_at(file.parent_path())) return {};
    return create_folders_durably(file.parent_path()).context("create folder " + path_text(file.parent_path()));
}

// The digest of the regular file at `path`; none when nothing readable is there.
std::optional<std::string> digest_if_file(const fs::path& path) {
    if (!is_regular_file_at(path)) return std::nullopt;
    auto digest = sha256_file_hex(path);
    if (!digest.ok()) return std::nullopt;
    return std::move(digest).value();
}

InstallReceipt make_receipt(const builder::ModManifest& manifest, const std::vector<InstalledFileRecord>& records,
                            const std::string& translation_version) {
    InstallReceipt receipt;
    receipt.schema_version = 1;
    receipt.mod_name = manifest.mod_name;
    receipt.game_version = manifest.game_version;
    receipt.patch_version = manifest.patch_version;
    receipt.target_lang = manifest.target_lang;
    receipt.total_strings = manifest.total_strings;
    receipt.installed_at_utc = unix_timestamp_text();
    receipt.installed_files = records;
    receipt.translation_version = translation_version;
    return receipt;
}

Status write_receipt(const fs::path& receipt_path, const InstallReceipt& receipt) {
    QV_ASSIGN_OR_RETURN(std::string text, write_install_receipt(receipt));
    return write_file_atomic(receipt_path, text + "\n").context("write receipt " + path_text(receipt_path));
}

struct Planned {
    std::string rel_path;
    std::optional<fs::path> source;  // none: the installer's own DataManager.ini
    std::string payload_sha256;
    fs::path target, backup;
};

// Decides, before anything is touched, what the install does with each target: which file is the
// game's own (to be kept in the backup) and which folders it makes. A file that already holds the
// mod's own bytes is never taken for the game's, neither at the target nor in the backup; but
// the game's own DataManager.ini may hold the very 41 bytes the mod writes, and deleting the
// game's setting file at the uninstall would lose more than keeping a leftover of ours.
Result<Journal> plan_journal(const fs::path& game_dir, const std::vector<Planned>& plan) {
    Journal journal;
    journal.operation = JournalOperation::install;
    std::set<fs::path> made;
    auto note_missing = [&](const fs::path& file) {
        for (const auto& folder : missing_folders(file.parent_path())) made.insert(folder);
    };
    for (const Planned& p : plan) {
        JournalEntry& e = journal.entries.emplace_back();
        e.rel_path = p.rel_path;
        e.sha256 = p.payload_sha256;
        if (exists_here(p.target) && !is_regular_file_at(p.target))
            return os_error(EISDIR).with_context("back up " + path_text(p.target) + " to " + path_text(p.backup));
        auto at_target = digest_if_file(p.target);
        if (is_regular_file_at(p.target) && !at_target)
            return Error("cannot read the file").with_context("read " + path_text(p.target));
        auto in_backup = digest_if_file(p.backup);
        const bool may_equal_ours = p.rel_path == kDataManagerRel;
        if (in_backup && (*in_backup != p.payload_sha256 || may_equal_ours)) {
            // Kept from an earlier attempt that wrote no receipt: the game's file is there.
            e.game_sha256 = in_backup;
            e.backup_rel_path = p.rel_path;
        } else if (at_target && (*at_target != p.payload_sha256 || may_equal_ours)) {
            e.game_sha256 = at_target;
            e.backup_rel_path = p.rel_path;
            e.backup_made = true;
            note_missing(p.backup);
        }
        note_missing(p.target);
    }
    std::vector<fs::path> folders(made.begin(), made.end());
    // Deepest first, so that each is empty when its turn comes.
    std::stable_sort(folders.begin(), folders.end(), [](const fs::path& a, const fs::path& b) {
        return std::distance(a.begin(), a.end()) > std::distance(b.begin(), b.end());
    });
    for (const auto& folder : folders) {
        auto rel = folder.lexically_relative(game_dir).generic_u8string();
        journal.made_folders.emplace_back(rel.begin(), rel.end());
    }
    return journal;
}

// Does the journal's steps one by one, recording each once it is on the disk.
Result<std::vector<InstalledFileRecord>> run_install_steps(const fs::path& game_dir, const std::vector<Planned>& plan,
                                                           Journal& journal) {
    std::vector<InstalledFileRecord> records;
    for (std::size_t i = 0; i < plan.size(); ++i) {
        const Planned& p = plan[i];
        JournalEntry& e = journal.entries[i];
        if (e.backup_made) {
            QV_TRY(create_parents(p.backup));
            if (Status st = copy_file_atomic(p.target, p.backup); !st)
                return std::move(st).error().with_context("back up " + path_text(p.target) + " to " + path_text(p.backup));
            e.state = StepState::backed_up;
            QV_TRY(save_journal(game_dir, journal));
        }
        QV_TRY(create_parents(p.target));
        if (p.source) {
            if (Status st = copy_file_atomic(*p.source, p.target); !st)
                return std::move(st).error().with_context("copy " + path_text(*p.source) + " to " + path_text(p.target));
        } else if (Status st = write_file_atomic(p.target, kDataManagerIni); !st) {
            return std::move(st).error().with_context("write " + path_text(p.target));
        }
        InstalledFileRecord record;
        record.rel_path = p.rel_path;
        std::error_code ec;
        record.size_bytes = fs::file_size(p.target, ec);
        if (ec) return error_from(ec).with_context("read " + path_text(p.target));
        QV_ASSIGN_OR_RETURN(record.sha256, sha256_file_hex(p.target));
        if (record.sha256 != p.payload_sha256)
            return Error("Checksum payload không khớp trước khi cài: " + path_text(p.source ? *p.source : p.target));
        record.backup_rel_path = e.backup_rel_path;
        records.push_back(std::move(record));
        e.state = StepState::installed;
        QV_TRY(save_journal(game_dir, journal));
    }
    return records;
}

Result<InstallReceipt> install(const fs::path& game_dir, const fs::path& build_dir,
                               const std::function<std::string()>& translation_version_now) {
    QV_TRY(validate_game_dir(game_dir));
    auto lock = lock_game_folders(true);
    QV_TRY(finish_interrupted_work_locked(game_dir));
    const fs::path manifest_path = build_dir / "mod_manifest.json";
    auto manifest_text = read_file(manifest_path);
    if (!manifest_text.ok()) return std::move(manifest_text).error().with_context("missing " + path_text(manifest_path));
    auto read_manifest = builder::read_mod_manifest(*manifest_text);
    if (!read_manifest.ok()) return std::move(read_manifest).error().with_context("read " + path_text(manifest_path));
    builder::ModManifest manifest = std::move(read_manifest).value();

    // Every path is checked before anything in the game folder changes.
    const fs::path backup_dir = game_path(game_dir, kBackupRel);
    std::vector<Planned> plan;
    std::set<std::string> seen;
    bool has_data_manager = false;
    for (const auto& entry : manifest.files) {
        auto refuse = [&](const Error& why) { return unsafe_path_error(manifest_path, entry.rel_path, why); };
        if (Status st = check_rel_path(entry.rel_path); !st) return refuse(st.error());
        if (is_installer_own_path(entry.rel_path)) return refuse(Error("the installer's own file"));
        if (!seen.insert(rel_path_key(entry.rel_path)).second) return refuse(Error("named twice"));
        if (entry.rel_path == kDataManagerRel) has_data_manager = true;
        Planned p{entry.rel_path, std::nullopt, entry.sha256, {}, {}};
        QV_ASSIGN_OR_RETURN(fs::path source, join_rel_path(build_dir, entry.rel_path));
        p.source = source;
        QV_ASSIGN_OR_RETURN(p.target, join_rel_path(game_dir, entry.rel_path));
        QV_ASSIGN_OR_RETURN(p.backup, join_rel_path(backup_dir, entry.rel_path));
        plan.push_back(std::move(p));
    }
    if (!has_data_manager && seen.count(rel_path_key(kDataManagerRel)))
        return unsafe_path_error(manifest_path, kDataManagerRel, Error("named twice"));
    if (!has_data_manager)
        plan.push_back(Planned{std::string(kDataManagerRel), std::nullopt, sha256_hex(kDataManagerIni),
                               game_path(game_dir, kDataManagerRel), game_path(backup_dir, kDataManagerRel)});

    const fs::path receipt_path = game_path(game_dir, kReceiptRel);
    // Nothing is written through a link: each place the install writes is checked up front.
    for (const Planned& p : plan) {
        QV_TRY(check_no_link_on_the_way(game_dir, p.target));
        QV_TRY(check_no_link_on_the_way(game_dir, p.backup));
    }
    QV_TRY(check_no_link_on_the_way(game_dir, receipt_path));
    QV_TRY(check_no_link_on_the_way(game_dir, game_path(game_dir, kJournalRel)));
    if (is_regular_file_at(receipt_path)) QV_TRY(uninstall_locked(game_dir));
    // A receipt beside an install journal stands for a finished install: the old one must be gone.
    if (is_regular_file_at(receipt_path)) return os_error(EEXIST).with_context("remove " + path_text(receipt_path));

    // Every payload is checked before the first game file is touched.
    for (const Planned& p : plan) {
        if (!p.source) continue;
        if (!is_regular_file_at(*p.source)) return Error("Thiếu tệp payload trong bản build: " + path_text(*p.source));
        QV_ASSIGN_OR_RETURN(std::string digest, sha256_file_hex(*p.source));
        if (digest != p.payload_sha256) return Error("Checksum payload không khớp trước khi cài: " + path_text(*p.source));
    }

    QV_ASSIGN_OR_RETURN(Journal journal, plan_journal(game_dir, plan));
    QV_TRY(save_journal(game_dir, journal));

    auto fail = [&](Error error) {
        if (Status undone = roll_back_install(game_dir, journal); !undone)
            return std::move(error).with_context("Cài đặt dở dang, phần đã chép sẽ được hoàn tác ở lần thao tác sau (" +
                                                 path_text(game_path(game_dir, kJournalRel)) + ")");
        return error;
    };
    auto records = run_install_steps(game_dir, plan, journal);
    if (!records.ok()) return fail(std::move(records).error());
    InstallReceipt receipt = make_receipt(manifest, *records, translation_version_now());
    if (Status st = write_receipt(receipt_path, receipt); !st) return fail(std::move(st).error());
    // The receipt now stands for the install; a journal left by a failure here is dropped later.
    (void)drop_journal(game_dir);
    return receipt;
}

}  // namespace

Status roll_back_install(const fs::path& game_dir, Journal& journal) {
    const fs::path backup_dir = game_path(game_dir, kBackupRel);
    for (auto e = journal.entries.rbegin(); e != journal.entries.rend(); ++e) {
        QV_ASSIGN_OR_RETURN(fs::path target, join_rel_path(game_dir, e->rel_path));
        QV_TRY(check_no_link_on_the_way(game_dir, target));
        std::optional<fs::path> backup;
        if (e->backup_rel_path) {
            QV_ASSIGN_OR_RETURN(backup, join_rel_path(backup_dir, *e->backup_rel_path));
            QV_TRY(check_no_link_on_the_way(game_dir, *backup));
        }
        if (e->game_sha256 && backup) {
            // The game's file goes back unless the target still holds it; its backup goes once it is.
            if (digest_if_file(target) != e->game_sha256) {
                if (digest_if_file(*backup) != e->game_sha256) continue;  // nothing of ours to put back
                QV_TRY(create_parents(target));
                if (Status st = copy_file_atomic(*backup, target); !st)
                    return std::move(st).error().with_context("restore " + path_text(*backup) + " to " + path_text(target));
            }
            if (auto removed = remove_file_durably(*backup); !removed.ok()) return std::move(removed).error();
        } else if (digest_if_file(target) == e->sha256) {
            auto removed = remove_file_durably(target);
            if (!removed.ok()) return std::move(removed).error().with_context("remove " + path_text(target));
        }
        e->state = StepState::pending;
    }
    for (const auto& rel : journal.made_folders) {
        auto folder = join_rel_path(game_dir, rel);
        if (!folder.ok()) continue;
        fs_step();
        std::error_code ignored;
        fs::remove(*folder, ignored);  // only succeeds when empty
    }
    remove_empty_folders(backup_dir);
    return drop_journal(game_dir);
}

Result<InstallReceipt> install_native_mod(const fs::path& game_dir, const fs::path& build_dir) {
    return install(game_dir, build_dir, [] { return config::load_config().update.translation_version; });
}

Result<InstallReceipt> install_native_mod(const fs::path& game_dir, const fs::path& build_dir,
                                          const std::string& translation_version) {
    return install(game_dir, build_dir, [&] { return translation_version; });
}

}  // namespace qv::installer
