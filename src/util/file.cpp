/*
 * File helpers that report failures as Status or Result values. The atomic writers fill a
 * temporary file beside the target, flush it and let move_into_place rename it over the target, so
 * a reader finds either the old content or the new. Temporary files left by an interrupted run are
 * recognised by their name pattern and removed by remove_stale_temp_files. The fs_step calls mark
 * points ahead of disk changes where an installed hook gets to run.
 */
#include "util/file.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>
#include <vector>

namespace qv {

Error error_from(const std::error_code& ec) {
    return Error(ec.message() + " (os error " + std::to_string(ec.value()) + ")");
}

// Any error, such as a missing path, reads as false; a link is judged by its target.
bool is_regular_file_at(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

bool is_directory_at(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::is_directory(path, ec);
}

std::string path_text(const std::filesystem::path& path) {
    auto u8 = path.u8string();
    return std::string(u8.begin(), u8.end());
}

// Going through char8_t makes the bytes count as UTF-8; a plain char string would be read in the
// system code page on Windows.
std::filesystem::path path_from_utf8(std::string_view text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

// Writes straight into the target, so a failure can leave it cut short; write_file_atomic keeps
// the old content in that case.
Status write_file(const std::filesystem::path& path, std::string_view bytes) {
    // Streams need not set errno, so it is cleared to keep an earlier call's code out of the
    // report, and a general code stands in when it stays zero.
    errno = 0;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return os_error(errno ? errno : EACCES);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing pushes out the buffered bytes, so a full disk may show only now; the stream is
    // tested afterwards for that reason.
    out.close();
    if (!out) return os_error(errno ? errno : EIO);
    return {};
}

namespace {

// Renames the finished (flushed) temporary file over the target and makes the new name durable;
// the temporary file goes on a failure.
Status move_into_place(const std::filesystem::path& tmp, const std::filesystem::path& path) {
    fs_step();
    if (Status st = replace_file(tmp, path); !st) {
        std::error_code ignored;
        std::filesystem::remove(tmp, ignored);
        return st;
    }
    // The file is in place; a folder that cannot be flushed only loses the durability of the name.
    (void)flush_folder(path.has_parent_path() ? path.parent_path() : std::filesystem::path("."));
    return {};
}

}  // namespace

Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes) {
    // Being in the target's folder keeps the final rename within one volume.
    std::filesystem::path tmp = temp_name_beside(path);
    auto drop_tmp = [&] {
        std::error_code ignored;
        std::filesystem::remove(tmp, ignored);
    };
    fs_step();
    errno = 0;
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) {
        // The code is saved before the clean-up, which may overwrite errno.
        int code = errno ? errno : EACCES;
        drop_tmp();
        return os_error(code);
    }
    fs_step();
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
        int code = errno ? errno : EIO;
        drop_tmp();
        return os_error(code);
    }
    // The data must reach the disk before the rename; otherwise a power loss could leave the final
    // name on incomplete content.
    if (Status st = flush_file(tmp); !st) {
        drop_tmp();
        return st;
    }
    return move_into_place(tmp, path);
}

Status copy_file_atomic(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::filesystem::path tmp = temp_name_beside(to);
    std::error_code ec;
    fs_step();
    // With no overwrite option, an existing file under the temporary name makes the copy fail.
    std::filesystem::copy_file(from, tmp, std::filesystem::copy_options::none, ec);
    Status flushed = ec ? Status(error_from(ec)) : flush_file(tmp);
    if (!flushed) {
        std::error_code ignored;
        std::filesystem::remove(tmp, ignored);
        return flushed;
    }
    return move_into_place(tmp, to);
}

Status create_folders_durably(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> missing;
    std::error_code ec;
    // The missing folders are noted before creation, since afterwards they cannot be told from
    // older ones. For "a/b/c" with only "a" present, the list is "a/b/c", "a/b".
    for (std::filesystem::path p = folder; !p.empty() && !std::filesystem::exists(p, ec); p = p.parent_path()) {
        missing.push_back(p);
        // A root is its own parent, so a missing root would otherwise loop forever.
        if (p == p.parent_path()) break;
    }
    if (is_directory_at(folder)) return {};
    fs_step();
    std::filesystem::create_directories(folder, ec);
    if (ec) return error_from(ec);
    // A new folder's name is stored in its parent, so the parent is what gets flushed.
    for (const auto& made : missing) (void)flush_folder(made.has_parent_path() ? made.parent_path() : std::filesystem::path("."));
    return {};
}

Result<bool> remove_file_durably(const std::filesystem::path& path) {
    std::error_code ec;
    // The link itself is examined, so a dangling link still counts as present and is removed.
    auto type = std::filesystem::symlink_status(path, ec).type();
    if (type == std::filesystem::file_type::not_found) return false;
    fs_step();
    bool removed = std::filesystem::remove(path, ec);
    if (ec) return error_from(ec);
    if (removed) (void)flush_folder(path.parent_path());
    return removed;
}

Status check_rel_path(std::string_view rel) {
    if (rel.empty()) return Error("empty path");
    std::size_t start = 0;
    // Runs one past the end so that the last part is checked too: "a/b" is cut at 1 and 3. A
    // leading or trailing slash produces an empty part and is refused.
    for (std::size_t i = 0; i <= rel.size(); ++i) {
        if (i != rel.size() && rel[i] != '/') continue;
        std::string_view part = rel.substr(start, i - start);
        start = i + 1;
        if (part.empty()) return Error("empty part, root or doubled separator");
        if (part == "." || part == "..") return Error("part \"" + std::string(part) + "\"");
        for (char c : part) {
            if (c == ':') return Error("drive or stream name");
            // A name on Linux, a separator on Windows: never written by the build.
            if (c == '\\') return Error("backslash");
            // Without the cast, UTF-8 bytes above 0x7f would be negative where char is signed and
            // be refused as control characters.
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return Error("control character");
        }
        // Windows drops such endings, so two different texts could name the same file.
        if (part.back() == '.' || part.back() == ' ') return Error("part ending in a dot or a space");
    }
    return {};
}

// The counter separates calls within a process, even at the same clock reading; time and thread id
// help to separate processes. The form must stay in step with is_stale_temp_name.
std::filesystem::path temp_name_beside(const std::filesystem::path& path) {
    static std::atomic<unsigned> counter{0};
    auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    auto tid = std::hash<std::thread::id>{}(std::this_thread::get_id());
    std::filesystem::path tmp = path;
    tmp += ".tmp-" + std::to_string(static_cast<unsigned long long>(stamp) ^ tid) + "-" +
           std::to_string(counter.fetch_add(1));
    return tmp;
}

bool is_stale_temp_name(std::string_view name) {
    // "<name>.tmp-<digits>-<digits>", as temp_name_beside makes them.
    std::size_t at = name.rfind(".tmp-");
    if (at == std::string_view::npos || at == 0) return false;
    std::string_view rest = name.substr(at + 5);
    std::size_t dash = rest.find('-');
    // Both number fields must be non-empty: "a.json.tmp-12-3" passes, "a.json.tmp-12-" does not. A
    // further dash fails the digit test.
    if (dash == std::string_view::npos || dash == 0 || dash + 1 == rest.size()) return false;
    auto digits = [](std::string_view t) { return t.find_first_not_of("0123456789") == std::string_view::npos; };
    return digits(rest.substr(0, dash)) && digits(rest.substr(dash + 1));
}

// An empty base_name matches temporary files of every target. Paths are collected first and
// deleted after the walk, so the folder does not change under the iterator.
std::size_t remove_stale_temp_files(const std::filesystem::path& folder, std::string_view base_name,
                                    std::chrono::seconds min_age) {
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec) return 0;
    std::vector<std::filesystem::path> stale;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::string name = path_text(it->path().filename());
        if (!is_stale_temp_name(name)) continue;
        if (!base_name.empty() && name.substr(0, name.rfind(".tmp-")) != base_name) continue;
        std::error_code sec;
        if (it->symlink_status(sec).type() != std::filesystem::file_type::regular) continue;
        // A young file may belong to a write still in progress, so it is kept, as is one whose age
        // cannot be read. A min_age of zero turns this test off.
        if (min_age.count() > 0) {
            const auto written = it->last_write_time(sec);
            if (sec || written > std::filesystem::file_time_type::clock::now() - min_age) continue;
        }
        stale.push_back(it->path());
    }
    std::size_t removed = 0;
    for (const auto& path : stale) {
        fs_step();
        std::error_code rec;
        if (std::filesystem::remove(path, rec)) ++removed;
    }
    if (removed) (void)flush_folder(folder);
    return removed;
}

namespace {
std::atomic<FsStepHook> g_fs_step_hook{nullptr};
}  // namespace

// One hook serves the whole process; null switches it off.
void set_fs_step_hook(FsStepHook hook) { g_fs_step_hook.store(hook); }

void fs_step() {
    if (FsStepHook hook = g_fs_step_hook.load(std::memory_order_relaxed)) hook();
}

}  // namespace qv
