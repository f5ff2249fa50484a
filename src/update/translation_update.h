// The translation-file update: every file of the manifest's translation channel is downloaded
// into a staging folder and checked before anything in use is touched; then the files it
// replaces are backed up and the new ones moved into the per-user data folder. One step back is
// kept: the restore copies the backup into the data folder again.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "update/fetch.h"
#include "update/manifest.h"
#include "util/error.h"

namespace qv::update {

inline constexpr const char* kStagingFolderName = "_staging";

// Downloads, checks (a file without digest is taken unchecked) and installs the channel's files
// into `data_dir`, keeping the replaced files in `backup_dir`. A failure while the new files go
// in puts the old ones back. `options` says where the files may come from (the manifest's
// origin). Returns the channel's version.
Result<std::string> apply_translation_update_in(const TranslationUpdateChannel& channel,
                                                const std::filesystem::path& data_dir,
                                                const std::filesystem::path& backup_dir,
                                                const FetchOptions& options = {});
Result<std::string> apply_translation_update(const TranslationUpdateChannel& channel, const FetchOptions& options = {});

// Copies every file of `backup_dir` into `data_dir` (replacing, deleting nothing); the count.
Result<std::size_t> restore_translation_backup_in(const std::filesystem::path& data_dir,
                                                  const std::filesystem::path& backup_dir);
Result<std::size_t> restore_translation_backup();

}  // namespace qv::update
