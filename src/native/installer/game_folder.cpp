/*
 * Joins relative paths onto the game folder, checks where they lead and clears folders left empty.
 * Two checks complement each other: join_rel_path judges a path by its text alone, and
 * check_no_link_on_the_way then follows the result on the disk, since a link can lead elsewhere
 * without any ".." in the path. The clearing functions test folders without following links and
 * rely on remove failing for a folder that still holds something.
 */
#include "native/installer/game_folder.h"

#include "util/file.h"
#include "util/unicode.h"

namespace qv::installer {

namespace fs = std::filesystem;

namespace {

// Runs one step past the end so that the last part is pushed too. Empty parts are kept: "a//b"
// gives three, and an empty text gives one.
std::vector<std::string_view> split_rel(std::string_view rel) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= rel.size(); ++i) {
        if (i == rel.size() || rel[i] == '/') {
            parts.push_back(rel.substr(start, i - start));
            start = i + 1;
        }
    }
    return parts;
}

bool is_real_dir(const fs::path& p) {
    std::error_code ec;
    // symlink_status looks at the entry itself, so a link to a folder is not a real one here.
    return fs::symlink_status(p, ec).type() == fs::file_type::directory;
}

}  // namespace

fs::path game_path(const fs::path& game_dir, std::string_view layout_rel) {
    fs::path out = game_dir;
    for (std::string_view part : split_rel(layout_rel)) out /= path_from_utf8(part);
    return out;
}

Status validate_game_dir(const fs::path& game_dir) {
    if (!is_directory_at(game_dir)) return Error("Thư mục game không tồn tại: " + path_text(game_dir));
    if (is_regular_file_at(game_path(game_dir, kClientExeRel)) && is_directory_at(game_path(game_dir, kPaksRel))) return {};
    return Error("Thư mục không hợp lệ (" + path_text(game_dir) +
                 "). Cần chứa Quorvale\\Binaries\\Win64\\QuorvaleClient-Win64-Shipping.exe và Quorvale\\Content\\Paks");
}

Result<fs::path> join_rel_path(const fs::path& folder, std::string_view rel) {
    QV_TRY(check_rel_path(rel));
    fs::path out = folder;
    for (std::string_view part : split_rel(rel)) {
        fs::path piece = path_from_utf8(part);
        // A part that the file system reads as rooted would replace the folder on joining.
        if (piece.has_root_name() || piece.has_root_directory() || piece.has_parent_path())
            return Error("part that is not a plain name");
        out /= piece;
    }
    // Checks the finished path once more by its text; "." means that it is `folder` itself, which
    // is refused too.
    fs::path inside = out.lexically_normal().lexically_relative(folder.lexically_normal());
    if (inside.empty() || inside == "." || *inside.begin() == "..") return Error("path outside its folder");
    return out;
}

namespace {

bool lies_inside(const fs::path& path, const fs::path& folder) {
    fs::path rel = path.lexically_normal().lexically_relative(folder.lexically_normal());
    return !rel.empty() && *rel.begin() != "..";
}

}  // namespace

Status check_no_link_on_the_way(const fs::path& game_dir, const fs::path& target) {
    // Resolved as well, because the game folder may itself be reached through a link and each part
    // is compared in resolved form.
    QV_ASSIGN_OR_RETURN(fs::path root, resolved_path(game_dir));
    fs::path rel = target.lexically_relative(game_dir);
    if (rel.empty() || *rel.begin() == "..") return Error("Đường dẫn nằm ngoài thư mục game: " + path_text(target));
    fs::path at = game_dir;
    for (auto part = rel.begin(); part != rel.end(); ++part) {
        at /= *part;
        std::error_code ec;
        if (!fs::exists(fs::symlink_status(at, ec)) && !is_link_at(at)) return {};  // the rest is made new
        bool last = std::next(part) == rel.end();
        if (last && is_link_at(at))
            return Error("Tệp đích là một liên kết (symlink/junction), không cài đè lên nó: " + path_text(at));
        // A link on the way is allowed as long as it leads back inside the game folder; one that
        // cannot be resolved is refused.
        auto reached = resolved_path(at);
        if (!reached.ok() || !lies_inside(*reached, root))
            return Error("Đường dẫn đi qua một liên kết dẫn ra ngoài thư mục game: " + path_text(at));
    }
    return {};
}

std::string rel_path_key(std::string_view rel) { return unicode::case_fold(rel); }

bool is_installer_own_path(std::string_view rel) {
    static const std::string own = rel_path_key("Quorvale/.vi_mod_");
    return rel_path_key(rel).starts_with(own);
}

void prune_empty_parents(const fs::path& start, const fs::path& boundary) {
    fs::path base = boundary.lexically_normal();
    fs::path folder = start.lexically_normal();
    while (true) {
        // With start a/b/c and boundary a, this can remove a/b/c and a/b and then stops at ".",
        // the boundary itself.
        fs::path rel = folder.lexically_relative(base);
        if (rel.empty() || rel == "." || *rel.begin() == "..") return;
        std::error_code ec;
        if (fs::symlink_status(folder, ec).type() == fs::file_type::not_found) {
            // Already gone (a run cut short had removed it): go on with its parent.
            folder = folder.parent_path();
            continue;
        }
        if (!is_real_dir(folder)) return;
        fs_step();
        if (!fs::remove(folder, ec) || ec) return;  // not empty, or any other failure
        folder = folder.parent_path();
    }
}

void remove_empty_folders(const fs::path& folder) {
    if (!is_real_dir(folder)) return;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return;
    // Gathered before any removal, so that the listing is not changed while it is being read.
    std::vector<fs::path> subfolders;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return;
        if (is_real_dir(it->path())) subfolders.push_back(it->path());
    }
    // A failed increment turns the iterator into the end one, so the loop can finish without its
    // own check seeing the error.
    if (ec) return;
    for (const auto& sub : subfolders) remove_empty_folders(sub);
    fs_step();
    fs::remove(folder, ec);  // fails, harmlessly, unless the folder is now empty
}

std::vector<fs::path> missing_folders(const fs::path& folder) {
    std::vector<fs::path> out;
    fs::path p = folder;
    while (!p.empty()) {
        std::error_code ec;
        if (fs::symlink_status(p, ec).type() != fs::file_type::not_found) break;
        out.push_back(p);
        // A root is its own parent and would keep the loop going for ever.
        if (p == p.parent_path()) break;
        p = p.parent_path();
    }
    return out;
}

}  // namespace qv::installer
