// The installer's journal `Quorvale/.vi_mod_journal.json`: what an install or an uninstall is
// about to do in the game folder, written and flushed before the first game file is touched and
// brought up to date after each step. A journal that is still there names unfinished work: the
// next operation on the folder takes an install back out (or keeps it, once its receipt is
// written) and carries an uninstall through, before anything else.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "native/installer/uninstall.h"
#include "util/error.h"

namespace qv::installer {

enum class JournalOperation { install, uninstall };

enum class StepState {
    pending,    // nothing done yet for this file
    backed_up,  // install: the game's file is in the backup
    installed,  // install: the mod's file is at the target
    restored,   // uninstall: the game's file is back at the target; its backup may still be there
    done,       // uninstall: the file is finished with
};

// One file of the operation.
struct JournalEntry {
    std::string rel_path;  // relative to the game folder, "/" separators
    // Install: the payload's digest (the mod's own file). Uninstall: the installed copy's digest,
    // empty when it is not known (nothing is then deleted, only put back).
    std::string sha256;
    std::optional<std::string> backup_rel_path;  // under the backup folder
    // Install: digest of the game's own file that the backup holds (or is about to hold); none
    // when the target is no game file (absent, or already the mod's own file).
    std::optional<std::string> game_sha256;
    bool backup_made = false;  // install: this install makes the backup (else it was there before)
    StepState state = StepState::pending;

    bool operator==(const JournalEntry&) const = default;
};

struct Journal {
    JournalOperation operation = JournalOperation::install;
    std::vector<JournalEntry> entries;  // in the order of the work
    // Install: the folders it makes (relative to the game folder), deepest first.
    std::vector<std::string> made_folders;
    // Uninstall: the counts so far, so that a resumed run reports the whole work.
    UninstallSummary summary;
    // Uninstall without a readable receipt: why it could not be read. The receipt is then kept
    // aside at the end instead of being deleted.
    std::optional<std::string> receipt_error;

    bool operator==(const Journal&) const = default;
};

Result<std::string> write_journal_text(const Journal& journal);
Result<Journal> read_journal_text(std::string_view text);

// Writes the journal beside the receipt (write-beside, flush, rename).
Status save_journal(const std::filesystem::path& game_dir, const Journal& journal);
// Removes it once the work is finished.
Status drop_journal(const std::filesystem::path& game_dir);

// Held by every operation that changes a game folder, for its whole run, so that the status and
// the verification on the UI thread never take a running install for an interrupted one.
std::unique_lock<std::mutex> lock_game_folders(bool wait);

// Finishes what an earlier run left (our stale temporary files in the folders the journal names
// and beside the receipt, then the journal's work). The summary when it finished an uninstall.
// Takes no lock: the caller holds lock_game_folders.
Result<std::optional<UninstallSummary>> finish_interrupted_work_locked(const std::filesystem::path& game_dir);

// The same for callers outside the installer (the window program at its start): takes the lock
// when no other operation holds it, and does nothing otherwise.
Status finish_interrupted_work(const std::filesystem::path& game_dir);

// Implemented by the install and the uninstall: takes an install journal's work back out, and
// carries an uninstall journal's work through. Both leave the journal in place on a failure.
Status roll_back_install(const std::filesystem::path& game_dir, Journal& journal);
Result<UninstallSummary> run_uninstall_journal(const std::filesystem::path& game_dir, Journal& journal);
// uninstall_native_mod for a caller that holds lock_game_folders (the install).
Result<UninstallSummary> uninstall_locked(const std::filesystem::path& game_dir);

}  // namespace qv::installer
