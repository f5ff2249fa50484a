#include "native/installer/install.h"

#include <functional>
#include <optional>
#include <set>

#include "config/settings_file.h"
#include "native/builder/mod_manifest.h"
#include "native/installer/game_folder.h"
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

// One file the install is putting in place, with what is needed to take it out again.
struct Step {
    InstalledFileRecord record;
    fs::path target;
    std::optional<fs::path> backup;  // where the game's own file is kept
    bool backup_made_here = false;   // false: the backup was already there before this install
    bool target_touched = false;     // the target may no longer hold what it held before
    std::vector<fs::path> made_folders;  // folders this step created, deepest first
};

Status create_parents(const fs::path& file, Step& step) {
    auto missing = missing_folders(file.parent_path());
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    if (ec) return error_from(ec).with_context("create folder " + path_text(file.parent_path()));
    step.made_folders.insert(step.made_folders.end(), missing.begin(), missing.end());
    return {};
}

// Keeps the game's file at the target before the target is replaced. A backup already in place
// holds the game's own file from an earlier attempt (the target may hold a mod file by now), so
// it is kept as it is.
Status back_up_target(const fs::path& backup, Step& step) {
    if (!exists_here(step.target)) return {};
    if (!exists_here(backup)) {
        QV_TRY(create_parents(backup, step));
        if (Status st = copy_file_atomic(step.target, backup); !st)
            return std::move(st).context("back up " + path_text(step.target) + " to " + path_text(backup));
        step.backup_made_here = true;
    }
    step.backup = backup;
    step.record.backup_rel_path = step.record.rel_path;
    return {};
}

Status measure_installed(Step& step) {
    std::error_code ec;
    auto size = fs::file_size(step.target, ec);
    if (ec) return error_from(ec).with_context("read " + path_text(step.target));
    QV_ASSIGN_OR_RETURN(step.record.sha256, sha256_file_hex(step.target));
    step.record.size_bytes = size;
    return {};
}

// Takes one step back out: the installed file goes, the game's file comes back, and the folders
// and backups this install made go. False when the target could not be put back.
bool undo_step(const Step& step) {
    std::error_code ec;
    if (step.target_touched) {
        if (step.backup) {
            if (!is_regular_file_at(*step.backup)) return false;
            if (!copy_file_atomic(*step.backup, step.target).ok()) return false;
        } else if (exists_here(step.target)) {
            fs::remove(step.target, ec);
            if (ec) return false;
        }
    }
    if (step.backup_made_here) fs::remove(*step.backup, ec);
    for (const auto& folder : step.made_folders) {
        std::error_code ignored;
        fs::remove(folder, ignored);  // only succeeds when empty
    }
    return true;
}

InstallReceipt make_receipt(const builder::ModManifest& manifest, const std::vector<Step>& steps,
                            const std::string& translation_version) {
    InstallReceipt receipt;
    receipt.schema_version = 1;
    receipt.mod_name = manifest.mod_name;
    receipt.game_version = manifest.game_version;
    receipt.patch_version = manifest.patch_version;
    receipt.target_lang = manifest.target_lang;
    receipt.total_strings = manifest.total_strings;
    receipt.installed_at_utc = unix_timestamp_text();
    for (const auto& step : steps) receipt.installed_files.push_back(step.record);
    receipt.translation_version = translation_version;
    return receipt;
}

Status write_receipt(const fs::path& receipt_path, const InstallReceipt& receipt) {
    QV_ASSIGN_OR_RETURN(std::string text, write_install_receipt(receipt));
    return write_file_atomic(receipt_path, text + "\n").context("write receipt " + path_text(receipt_path));
}

// After a failure: undoes the steps, newest first. What cannot be undone is written to a receipt,
// so the game folder is either as it was or recorded.
Error roll_back(std::vector<Step>& steps, Error error, const builder::ModManifest& manifest,
                const fs::path& receipt_path, const std::string& translation_version) {
    while (!steps.empty()) {
        if (!undo_step(steps.back())) break;
        steps.pop_back();
    }
    if (steps.empty()) return error;
    for (auto& step : steps) {
        // The last step may have stopped before its copy was measured.
        if (is_regular_file_at(step.target)) (void)measure_installed(step);
    }
    if (write_receipt(receipt_path, make_receipt(manifest, steps, translation_version)).ok())
        return std::move(error).with_context("Cài đặt dở dang, các tệp đã chép được ghi trong " +
                                             path_text(receipt_path));
    return error;
}

struct Planned {
    const builder::ManifestFileEntry* entry;
    fs::path source, target, backup;
};

Result<InstallReceipt> install(const fs::path& game_dir, const fs::path& build_dir,
                               const std::function<std::string()>& translation_version_now) {
    QV_TRY(validate_game_dir(game_dir));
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
        Planned p{&entry, {}, {}, {}};
        QV_ASSIGN_OR_RETURN(p.source, join_rel_path(build_dir, entry.rel_path));
        QV_ASSIGN_OR_RETURN(p.target, join_rel_path(game_dir, entry.rel_path));
        QV_ASSIGN_OR_RETURN(p.backup, join_rel_path(backup_dir, entry.rel_path));
        plan.push_back(std::move(p));
    }
    if (!has_data_manager && seen.count(rel_path_key(kDataManagerRel)))
        return unsafe_path_error(manifest_path, kDataManagerRel, Error("named twice"));

    const fs::path receipt_path = game_path(game_dir, kReceiptRel);
    // Nothing is written through a link: each place the install writes is checked up front.
    for (const Planned& p : plan) {
        QV_TRY(check_no_link_on_the_way(game_dir, p.target));
        QV_TRY(check_no_link_on_the_way(game_dir, p.backup));
    }
    if (!has_data_manager) {
        QV_TRY(check_no_link_on_the_way(game_dir, game_path(game_dir, kDataManagerRel)));
        QV_TRY(check_no_link_on_the_way(game_dir, game_path(backup_dir, kDataManagerRel)));
    }
    QV_TRY(check_no_link_on_the_way(game_dir, receipt_path));
    if (is_regular_file_at(receipt_path)) QV_TRY(uninstall_native_mod(game_dir));

    std::vector<Step> steps;
    // Known once the settings are read at the end; a receipt written on a failure carries none.
    std::string translation_version;
    auto fail = [&](Error error) { return roll_back(steps, std::move(error), manifest, receipt_path, translation_version); };

    for (const Planned& p : plan) {
        if (!is_regular_file_at(p.source)) return fail(Error("Thiếu tệp payload trong bản build: " + path_text(p.source)));
        auto digest = sha256_file_hex(p.source);
        if (!digest.ok()) return fail(std::move(digest).error());
        if (*digest != p.entry->sha256)
            return fail(Error("Checksum payload không khớp trước khi cài: " + path_text(p.source)));

        steps.push_back(Step{});
        Step& step = steps.back();
        step.record.rel_path = p.entry->rel_path;
        step.target = p.target;
        if (Status st = back_up_target(p.backup, step); !st) return fail(std::move(st).error());
        if (Status st = create_parents(p.target, step); !st) return fail(std::move(st).error());
        step.target_touched = true;
        if (Status st = copy_file_atomic(p.source, p.target); !st)
            return fail(std::move(st).error().with_context("copy " + path_text(p.source) + " to " + path_text(p.target)));
        if (Status st = measure_installed(step); !st) return fail(std::move(st).error());
    }

    if (!has_data_manager) {
        steps.push_back(Step{});
        Step& step = steps.back();
        step.record.rel_path = std::string(kDataManagerRel);
        step.target = game_path(game_dir, kDataManagerRel);
        if (Status st = back_up_target(game_path(backup_dir, kDataManagerRel), step); !st) return fail(std::move(st).error());
        if (Status st = create_parents(step.target, step); !st) return fail(std::move(st).error());
        step.target_touched = true;
        if (Status st = write_file_atomic(step.target, kDataManagerIni); !st)
            return fail(std::move(st).error().with_context("write " + path_text(step.target)));
        if (Status st = measure_installed(step); !st) return fail(std::move(st).error());
    }

    translation_version = translation_version_now();
    InstallReceipt receipt = make_receipt(manifest, steps, translation_version);
    if (Status st = write_receipt(receipt_path, receipt); !st) return fail(std::move(st).error());
    return receipt;
}

}  // namespace

Result<InstallReceipt> install_native_mod(const fs::path& game_dir, const fs::path& build_dir) {
    return install(game_dir, build_dir, [] { return config::load_config().update.translation_version; });
}

Result<InstallReceipt> install_native_mod(const fs::path& game_dir, const fs::path& build_dir,
                                          const std::string& translation_version) {
    return install(game_dir, build_dir, [&] { return translation_version; });
}

}  // namespace qv::installer
