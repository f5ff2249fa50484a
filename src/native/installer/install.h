// Installing a finished mod build into the player's game folder.
#pragma once

#include <filesystem>
#include <string>

#include "native/installer/install_receipt.h"
#include "util/error.h"

namespace qv::installer {

// Copies every file that the build's `mod_manifest.json` lists into `game_dir` after checking its
// SHA-256, backs up each game file it replaces, writes `DataManager.ini` when the build has none,
// and writes the receipt last, recording `translation_version` (the settings' translation
// version as `load_config` gives them once the files are in place). What an earlier run left
// unfinished is finished first, and a previous install is uninstalled; when either fails the
// install stops. Every path of the manifest is checked before any file is touched, on disk as
// well: a target that is a link, or a folder on the way that is a link or junction leading out of
// the game folder, is refused. Before the first game file changes, the journal says what each
// target holds and where the game's file goes; each step is recorded once it is on the disk, and
// each file is written beside its target, flushed and renamed over it. A file that already holds
// the mod's bytes is never backed up as the game's; a backup already in place (an earlier
// attempt's) is kept. On a failure the install takes itself back out; what it cannot undo stays
// in the journal for the next operation on the folder.
Result<InstallReceipt> install_native_mod(const std::filesystem::path& game_dir, const std::filesystem::path& build_dir);
// The same, recording the translation version given.
Result<InstallReceipt> install_native_mod(const std::filesystem::path& game_dir, const std::filesystem::path& build_dir,
                                          const std::string& translation_version);

}  // namespace qv::installer
