// The player's game folder: its check, the places the installer uses in it, and the checked
// joining of relative paths that come from files (manifest, receipt) onto a folder.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"
#include "util/file.h"

namespace qv::installer {

inline constexpr std::string_view kClientExeRel = "Quorvale/Binaries/Win64/QuorvaleClient-Win64-Shipping.exe";
inline constexpr std::string_view kSecondExeRel = "Quorvale/Binaries/Win64/gray_finch.exe";
inline constexpr std::string_view kPaksRel = "Quorvale/Content/Paks";
inline constexpr std::string_view kReceiptRel = "Quorvale/.vi_mod_installed.json";
inline constexpr std::string_view kJournalRel = "Quorvale/.vi_mod_journal.json";
inline constexpr std::string_view kBadReceiptRel = "Quorvale/.vi_mod_installed.json.bad";
inline constexpr std::string_view kBackupRel = "Quorvale/.vi_mod_backup";
inline constexpr std::string_view kDataManagerRel = "Quorvale/Config/DataManager.ini";
inline constexpr std::string_view kTableDataRel = "Quorvale/Content/TableData";
inline constexpr std::string_view kQuorvaleRel = "Quorvale";
inline constexpr std::string_view kDataManagerIni = "[DataManager]\nDisableVersionUpdate=False\n";

// A fixed relative path of the layout above joined onto the game folder.
std::filesystem::path game_path(const std::filesystem::path& game_dir, std::string_view layout_rel);

// Ok when `game_dir` is a folder holding the client executable (a file) and `Content/Paks`
// (a folder); else "Thư mục game không tồn tại: {}" or "Thư mục không hợp lệ ({}). Cần chứa {} và {}".
Status validate_game_dir(const std::filesystem::path& game_dir);

// The check of relative paths from files (util/file.h); the mod build holds its patch folder to it.
using qv::check_rel_path;
// `folder` joined part by part with a checked relative path; refuses anything that would not
// stay inside `folder`.
Result<std::filesystem::path> join_rel_path(const std::filesystem::path& folder, std::string_view rel);
// Ok when writing or removing `target` (a path under `game_dir` made by join_rel_path) cannot
// reach past the game folder: no folder on its way inside the game folder is a link or junction
// leading outside it, and the target itself, when present, is no link at all (a link is never
// replaced, backed up or removed by the installer). Else a Vietnamese error naming the path.
Status check_no_link_on_the_way(const std::filesystem::path& game_dir, const std::filesystem::path& target);
// True when `rel` names one of the installer's own places: the receipt, the journal, the backup
// folder or anything else beside them whose name starts with ".vi_mod_" (case ignored, as the
// game's file system does): places no payload may write.
bool is_installer_own_path(std::string_view rel);
// The case-folded path (full Unicode folding): two paths with one key name one file on the
// game's file system.
std::string rel_path_key(std::string_view rel);

// Removes the empty folders from `start` upward while they lie strictly inside `boundary` (one
// already gone is passed over);
// stops at the first folder that is not empty or cannot be removed. Links are never followed.
void prune_empty_parents(const std::filesystem::path& start, const std::filesystem::path& boundary);
// Removes `folder` and the folders under it, bottom-up, as far as they are empty; a file, a
// link or anything unlistable keeps its folder and every folder above it.
void remove_empty_folders(const std::filesystem::path& folder);
// The folders that creating `folder` with its parents would make, deepest first.
std::vector<std::filesystem::path> missing_folders(const std::filesystem::path& folder);

}  // namespace qv::installer
