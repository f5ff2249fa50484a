// Where the five translation data files are: a downloaded file wins over the copy beside the
// executable, and that one over the translation workspace; each file is looked up on its own.
#include "data_files/data_files.h"
#include "util/file.h"

#include <system_error>

#include "config/settings_file.h"
#include "platform/paths.h"

namespace qv::data_files {
namespace fs = std::filesystem;
namespace {

// How many folders upward from the executable may hold the workspace (its own folder included).
constexpr int kExeSearchDepth = 5;

// "a/b/c" joined to `root` one component at a time.
path join_relative(path root, std::string_view relative) {
    std::size_t start = 0;
    // For "config/glossary.json" the first pass takes "config" (slash at 6) and moves start to 7;
    // the second finds no slash, takes the rest and breaks. A trailing slash leaves start equal to
    // the size, which gives one empty part and ends the loop.
    while (start <= relative.size()) {
        std::size_t slash = relative.find('/', start);
        std::string_view part = relative.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        // Skipping empty parts means a leading or doubled slash adds nothing; an absolute
        // right-hand side of /= would replace root instead of extending it.
        if (!part.empty()) root /= path(std::string(part));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return root;
}

// The member pointer says which DataPaths field a row fills, so one loop can resolve every file.
struct DataFileSpec {
    std::optional<path> DataPaths::*field;
    std::string_view name;
    std::string_view workspace_path;
};

constexpr DataFileSpec kDataFiles[] = {
    {&DataPaths::textmap_vi_full, "textmap_vi_full.json", "output/textmap_vi_full.json"},
    {&DataPaths::en_json, "en.json", "data/raw/textmaps/en.json"},
    {&DataPaths::glossary, "glossary.json", "config/glossary.json"},
    {&DataPaths::character_matrix, "character_matrix.json", "config/character_matrix.json"},
    {&DataPaths::scenes, "chapter000_scenes.json", "data/context/chapter000_scenes.json"},
};

// Candidates in order of preference, since the search stops at the first match: the working
// folder's come before the executable's. Repeats cost only another look at the disk.
std::vector<path> workspace_candidates(const std::optional<path>& exe_path, const std::optional<path>& working_dir) {
    std::vector<path> out;
    if (working_dir) {
        out.push_back(*working_dir);
        if (working_dir->has_parent_path()) out.push_back(working_dir->parent_path());
        out.push_back(*working_dir / kWorkspaceFolderName);
    }
    if (exe_path && exe_path->has_parent_path()) {
        path dir = exe_path->parent_path();
        for (int i = 0; i < kExeSearchDepth; ++i) {
            out.push_back(dir);
            out.push_back(dir / kWorkspaceFolderName);
            // The parent of a root folder is itself, so without this test the root would be added
            // again on each remaining round. For /a/b/app the loop adds /a/b, /a and /, then stops
            // after three rounds of five.
            if (!dir.has_parent_path() || dir.parent_path() == dir) break;
            dir = dir.parent_path();
        }
    }
    return out;
}

}  // namespace

// One of the two files is enough, so the folder returned may lack any of the others;
// resolve_data_file therefore checks each path again.
std::optional<path> find_workspace_root(const std::vector<path>& candidates) {
    for (const path& dir : candidates)
        if (is_regular_file_at(join_relative(dir, "output/textmap_vi_full.json")) ||
            is_regular_file_at(join_relative(dir, "config/glossary.json")))
            return dir;
    return std::nullopt;
}

std::optional<path> resolve_data_file(const DataPlaces& places, std::string_view name, std::string_view workspace_path) {
    path in_user = places.user_data_dir / path(std::string(name));
    if (is_regular_file_at(in_user)) return in_user;
    if (places.exe_data_dir) {
        path beside = *places.exe_data_dir / path(std::string(name));
        if (is_regular_file_at(beside)) return beside;
    }
    if (places.workspace_root) {
        path in_workspace = join_relative(*places.workspace_root, workspace_path);
        if (is_regular_file_at(in_workspace)) return in_workspace;
    }
    return std::nullopt;
}

DataPaths discover_data_paths_in(const path& user_data_dir, const std::optional<path>& exe_path,
                                 const std::optional<path>& working_dir) {
    DataPlaces places;
    places.user_data_dir = user_data_dir;
    // Must be set before the loop below, because resolve_data_file skips the workspace step when
    // it is empty.
    places.workspace_root = find_workspace_root(workspace_candidates(exe_path, working_dir));
    if (exe_path && exe_path->has_parent_path()) places.exe_data_dir = exe_path->parent_path() / "data";

    DataPaths paths;
    paths.workspace_root = places.workspace_root;
    // A file found nowhere leaves its field empty and does not stop the rest.
    for (const DataFileSpec& spec : kDataFiles)
        paths.*spec.field = resolve_data_file(places, spec.name, spec.workspace_path);
    return paths;
}

// A failed executable or working folder query only drops the places derived from it; the user data
// folder is still searched.
DataPaths discover_data_paths() {
    std::optional<path> exe;
    if (auto p = platform::executable_path(); p.ok()) exe = *p;
    std::optional<path> cwd;
    if (auto p = platform::current_dir(); p.ok()) cwd = *p;
    return discover_data_paths_in(config::locate_user_data_dir(), exe, cwd);
}

}  // namespace qv::data_files
