// Removing an installed mod: every recorded file deleted, the game's own files put back from
// the backup folder, and what the mod left cleared.
#pragma once

#include <cstdint>
#include <filesystem>

#include "native/installer/install_receipt.h"
#include "util/error.h"

namespace qv::installer {

struct UninstallSummary {
    std::uint64_t removed_files = 0;     // installed files deleted
    std::uint64_t restored_backups = 0;  // backups copied back
    // Set when the receipt could not be read: what was done instead, for the player.
    std::string note;

    bool operator==(const UninstallSummary&) const = default;
};

// Undoes the install recorded in the game folder's receipt. Every path of the receipt is checked
// before anything is touched, on disk too (links refused as by the install). The work is written
// to the journal first and each file is recorded there once it is done, so a run that stops (an
// error, a kill) is carried through by the next operation on the folder. A file is deleted only
// when it holds the installed copy's digest; a backup is put back beside its target, renamed over
// it, and removed only once that is on the disk. Finishes an interrupted operation first: an
// uninstall cut short is carried through and counts as this one. A receipt that cannot be read
// (damaged, or of another form) does not block the way out: every backup is put back, the mod's
// own files (its pak, the installer's DataManager.ini, the files of the last build that still
// hold the build's bytes) are removed, the receipt is kept aside as `.vi_mod_installed.json.bad`,
// and `note` says so.
Result<UninstallSummary> uninstall_native_mod(const std::filesystem::path& game_dir);

// True only when the folder could be listed and its tree holds nothing but folders (a file, a
// link, anything else, or any folder or entry that cannot be read counts as "not empty").
bool dir_tree_has_no_files(const std::filesystem::path& folder);

// The receipt file read and parsed (operating-system error or the JSON reader's message).
Result<InstallReceipt> read_install_receipt_file(const std::filesystem::path& receipt_path);
// Refuses a receipt whose `rel_path` or `backup_rel_path` is not a safe relative path, whose
// `rel_path` names the receipt or the backup folder, or which names one file twice.
Status check_receipt_paths(const InstallReceipt& receipt, const std::filesystem::path& receipt_path);
// The error of an unsafe path from `source_file`.
Error unsafe_path_error(const std::filesystem::path& source_file, std::string_view rel, const Error& why);

}  // namespace qv::installer
