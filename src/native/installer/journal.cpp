/*
 * Stores the journal of an install or uninstall as JSON and, when one is found in a game folder,
 * brings the work it names to an end. The text functions convert, `save_journal` and
 * `drop_journal` put the file in place and take it away, and the finishing functions read it and
 * hand the entries to the rollback or to the uninstall. Temporary files left by a dead process are
 * swept before that work starts. One process-wide mutex keeps operations apart, and the `_locked`
 * function relies on its caller holding it.
 */
#include "native/installer/journal.h"

#include <array>
#include <set>
#include <utility>

#include "native/installer/game_folder.h"
#include "util/file.h"
#include "util/json.h"

namespace qv::installer {

namespace fs = std::filesystem;

namespace {

// Used in both directions, for writing and for reading. The texts are the format on disk: if one
// is renamed, a journal left under the old name no longer reads and is put aside instead of being
// finished.
constexpr std::array<std::pair<JournalOperation, std::string_view>, 2> kOperations{{
    {JournalOperation::install, "install"},
    {JournalOperation::uninstall, "uninstall"},
}};

// Each state needs a row here, as both the writing and the reading of an entry look it up in this
// table.
constexpr std::array<std::pair<StepState, std::string_view>, 5> kStates{{
    {StepState::pending, "pending"},
    {StepState::backed_up, "backed_up"},
    {StepState::installed, "installed"},
    {StepState::restored, "restored"},
    {StepState::done, "done"},
}};

void write_optional(json::Writer& w, std::string_view key, const std::optional<std::string>& value) {
    w.key(key);
    if (value)
        w.string(*value);
    else
        w.null();
}

}  // namespace

Status read_value(const json::Node& node, JournalOperation& out) {
    return json::read_enum(node, out, kOperations, "JournalOperation");
}

Status read_value(const json::Node& node, StepState& out) { return json::read_enum(node, out, kStates, "StepState"); }

Status read_value(const json::Node& node, JournalEntry& out) {
    QV_ASSIGN_OR_RETURN(auto r, json::ObjectReader::open(node, "struct JournalEntry"));
    JournalEntry v;
    QV_TRY(r.require("rel_path", v.rel_path));
    QV_TRY(r.require("sha256", v.sha256));
    QV_TRY(r.read_optional("backup_rel_path", v.backup_rel_path));
    QV_TRY(r.read_optional("game_sha256", v.game_sha256));
    QV_TRY(r.require("backup_made", v.backup_made));
    QV_TRY(r.require("state", v.state));
    // Reached only when every key was read, so a failed entry never leaves `out` half filled.
    out = std::move(v);
    return {};
}

Result<std::string> write_journal_text(const Journal& j) {
    json::Writer w(json::Style::pretty);
    w.begin_object();
    w.field("operation", json::enum_name(j.operation, kOperations));
    w.key("entries");
    w.begin_array();
    for (const auto& e : j.entries) {
        w.begin_object();
        w.field("rel_path", e.rel_path);
        w.field("sha256", e.sha256);
        write_optional(w, "backup_rel_path", e.backup_rel_path);
        write_optional(w, "game_sha256", e.game_sha256);
        w.field("backup_made", e.backup_made);
        w.field("state", json::enum_name(e.state, kStates));
        w.end_object();
    }
    w.end_array();
    w.key("made_folders");
    w.begin_array();
    for (const auto& folder : j.made_folders) w.string(folder);
    w.end_array();
    // The two counts sit at the top level of the JSON, not in an object of their own; the reader
    // puts them back into `summary`.
    w.field("removed_files", j.summary.removed_files);
    w.field("restored_backups", j.summary.restored_backups);
    write_optional(w, "receipt_error", j.receipt_error);
    w.end_object();
    return w.take() + "\n";
}

Result<Journal> read_journal_text(std::string_view text) {
    QV_ASSIGN_OR_RETURN(json::Node root, json::parse_strict(text));
    QV_ASSIGN_OR_RETURN(auto r, json::ObjectReader::open(root, "struct Journal"));
    Journal j;
    QV_TRY(r.require("operation", j.operation));
    QV_TRY(r.require("entries", j.entries));
    QV_TRY(r.require("made_folders", j.made_folders));
    QV_TRY(r.require("removed_files", j.summary.removed_files));
    QV_TRY(r.require("restored_backups", j.summary.restored_backups));
    QV_TRY(r.read_optional("receipt_error", j.receipt_error));
    return j;
}

// Replaces the whole journal each time, so the caller passes the full state, not just the entry
// that changed.
Status save_journal(const fs::path& game_dir, const Journal& journal) {
    const fs::path path = game_path(game_dir, kJournalRel);
    QV_ASSIGN_OR_RETURN(std::string text, write_journal_text(journal));
    return write_file_atomic(path, text).context("write journal " + path_text(path));
}

// The removal has to last: a journal that came back after a power cut would make finished work
// look interrupted.
Status drop_journal(const fs::path& game_dir) {
    const fs::path path = game_path(game_dir, kJournalRel);
    auto removed = remove_file_durably(path);
    if (!removed.ok()) return std::move(removed).error().with_context("remove journal " + path_text(path));
    return {};
}

// With `wait` false the lock may come back without the mutex, so the caller must check
// `owns_lock()`. The mutex is shared by all game folders and is not recursive: a thread that
// already holds it must call the `_locked` functions instead of locking again.
std::unique_lock<std::mutex> lock_game_folders(bool wait) {
    static std::mutex m;
    if (wait) return std::unique_lock<std::mutex>(m);
    return std::unique_lock<std::mutex>(m, std::try_to_lock);
}

namespace {

// The folders where the journal's work writes: there, and beside the receipt, a temporary file of
// ours can be left by a process that died before its rename.
std::set<fs::path> folders_of(const fs::path& game_dir, const Journal* journal) {
    // A set, so a folder shared by many files is swept once. Relative paths that `join_rel_path`
    // refuses are left out and do not stop the sweep.
    std::set<fs::path> out{game_path(game_dir, kQuorvaleRel)};
    const fs::path backup_dir = game_path(game_dir, kBackupRel);
    auto add = [&](const std::string& rel, const std::optional<std::string>& backup_rel) {
        if (auto target = join_rel_path(game_dir, rel); target.ok()) out.insert(target->parent_path());
        if (backup_rel)
            if (auto backup = join_rel_path(backup_dir, *backup_rel); backup.ok()) out.insert(backup->parent_path());
    };
    if (journal) {
        for (const auto& e : journal->entries) add(e.rel_path, e.backup_rel_path);
        return out;
    }
    // No work left: what older versions, which kept no journal, may have left where the mod goes.
    out.insert(game_path(game_dir, kPaksRel));
    out.insert(game_path(game_dir, kDataManagerRel).parent_path());
    // A receipt that cannot be read only narrows the sweep to the fixed folders above.
    if (auto receipt = read_install_receipt_file(game_path(game_dir, kReceiptRel)); receipt.ok())
        for (const auto& record : receipt->installed_files) add(record.rel_path, record.backup_rel_path);
    return out;
}

void remove_stale_temps(const fs::path& game_dir, const Journal* journal) {
    for (const auto& folder : folders_of(game_dir, journal)) {
        // Only through folders of the game's own: a link on the way is never followed.
        if (!check_no_link_on_the_way(game_dir, folder).ok()) continue;
        remove_stale_temp_files(folder);
    }
}

}  // namespace

// Returns an empty optional when there was no journal, when it was put aside, and when it belonged
// to an install; only a finished uninstall gives a summary. An error means the earlier work is
// still open, so the caller must not start its own.
Result<std::optional<UninstallSummary>> finish_interrupted_work_locked(const fs::path& game_dir) {
    const fs::path path = game_path(game_dir, kJournalRel);
    if (!is_regular_file_at(path)) {
        remove_stale_temps(game_dir, nullptr);
        return std::optional<UninstallSummary>();
    }
    auto text = read_file(path, 64ull << 20);
    // A failed read leaves the journal where it is, unlike text that does not parse: its content
    // may be good, and a later call can try again.
    if (!text.ok()) return std::move(text).error().with_context("read journal " + path_text(path));
    auto read = read_journal_text(*text);
    if (!read.ok()) {
        // Written whole or not at all: a journal that does not read was changed by someone else
        // and says nothing we can act on. It is kept aside, not left to block every operation.
        fs_step();
        std::error_code ec;
        fs::path aside = path;
        // `+=` appends to the file name itself, where `/=` would name a child of the journal. A
        // file already at that name is replaced by the rename.
        aside += ".bad";
        fs::rename(path, aside, ec);
        if (ec) return error_from(ec).with_context("read journal " + path_text(path));
        remove_stale_temps(game_dir, nullptr);
        return std::optional<UninstallSummary>();
    }
    Journal journal = std::move(read).value();
    // The temporary files first: the work below may make new ones of its own.
    remove_stale_temps(game_dir, &journal);
    if (journal.operation == JournalOperation::install) {
        // The receipt is written last, right before the journal goes: with it, the install is done.
        if (is_regular_file_at(game_path(game_dir, kReceiptRel)))
            QV_TRY(drop_journal(game_dir));
        else
            QV_TRY(roll_back_install(game_dir, journal));
        return std::optional<UninstallSummary>();
    }
    // Entries and counts go in as the journal recorded them. If an earlier run had counted 3
    // removed files and this one removes 2 more, the summary is meant to say 5.
    QV_ASSIGN_OR_RETURN(UninstallSummary finished, run_uninstall_journal(game_dir, journal));
    return std::optional<UninstallSummary>(finished);
}

// Success does not prove that the folder has no unfinished work: it is also returned when another
// operation holds the lock or the folder does not pass validation. An uninstall's summary is
// dropped here; only errors reach the caller.
Status finish_interrupted_work(const fs::path& game_dir) {
    auto lock = lock_game_folders(false);
    if (!lock.owns_lock()) return {};
    if (!validate_game_dir(game_dir).ok()) return {};
    auto finished = finish_interrupted_work_locked(game_dir);
    if (!finished.ok()) return std::move(finished).error();
    return {};
}

}  // namespace qv::installer
