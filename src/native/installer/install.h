// Installing a finished mod build into the player's game folder.
#pragma once

#include <filesystem>
#include <string>

#include "native/installer/install_receipt.h"
#include "util/error.h"

namespace qv::installer {

// Copies every file that the build's `mod_manifest.json` lists into `game_dir` after checking its
// SHA-256, backs up each game file it replaces (an existing backup is kept, never overwritten),
// writes `DataManager.ini` when the build has none, and writes the receipt last, recording
// `translation_version` (the settings' translation version). A previous install is uninstalled
// first; when that fails the install stops. Every path of the manifest is checked before any
// file is touched, on disk as well: a target that is a link, or a folder on the way that is a
// link or junction leading out of the game folder, is refused. Each file is written beside its
// target and renamed over it, so no existing file's bytes (nor a hard-linked twin's) change. On a failure the install undoes what it did; whatever it cannot undo stays
// recorded in a receipt, so the uninstall can finish the job. The receipt's translation version
// is the one of the settings as `load_config` gives them once the files are in place.
Result<InstallReceipt> install_native_mod(const std::filesystem::path& game_dir, const std::filesystem::path& build_dir);
// The same, recording the translation version given.
Result<InstallReceipt> install_native_mod(const std::filesystem::path& game_dir, const std::filesystem::path& build_dir,
                                          const std::string& translation_version);

}  // namespace qv::installer
