#include "native/builder/mod_build.h"

#include <algorithm>
#include <charconv>
#include <set>
#include <system_error>

#include "native/pak/pak_reader.h"
#include "native/pak/pak_writer.h"
#include "util/file.h"
#include "util/hash.h"
#include "util/json.h"
#include "util/json_fast.h"
#include "util/parallel.h"
#include "util/quote.h"
#include "util/text.h"
#include "util/unicode.h"

namespace qv::builder {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kClientPrefix = "Quorvale/Content/TableData/Binary/Client/";

std::string patch_prefix(std::string_view patch_version) {
    return "Quorvale/Content/TableData/Binary/Patch/" + std::string(patch_version);
}

// Relative path text with "/" separators; bytes that are not valid Unicode become U+FFFD.
std::string rel_text(const fs::path& path, const fs::path& base) {
    std::string text = unicode::sanitize_utf8(path_text(path.lexically_relative(base)));
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

Status create_dirs(const fs::path& p) {
    std::error_code ec;
    fs::create_directories(p, ec);
    if (ec) return error_from(ec).with_context("create folder " + path_text(p));
    return {};
}

Status write_build_file(const fs::path& p, std::string_view bytes) {
    return write_file(p, bytes).context("write file " + path_text(p));
}

Result<std::string> read_map_file(const fs::path& path) {
    return read_file(path).context("read " + path_text(path));
}

constexpr std::string_view kBuildInProgressText = "quorvale-vi-l10n: build in progress\n";

// A path that a build writes (or an unfinished one leaves), relative to the build folder.
bool is_build_layout_path(std::string_view rel) {
    if (rel == kBuildInProgressFileName || rel == "mod_manifest.json" || rel == "Quorvale/Config/DataManager.ini")
        return true;
    if (rel == std::string("Quorvale/Content/Paks/") + kPakFileName) return true;
    constexpr std::string_view patch = "Quorvale/Content/TableData/Binary/Patch/";
    if (!rel.starts_with(patch)) return false;
    rel.remove_prefix(patch.size());
    const std::size_t slash = rel.find('/');
    if (slash == 0 || slash == std::string_view::npos) return false;
    const std::string_view name = rel.substr(slash + 1);
    if (name.empty() || name.find('/') != std::string_view::npos) return false;
    return name == "DataFilesVersion.json" || (name.size() > 5 && name.ends_with(".data"));
}

// Empties the build folder (already found removable) and leaves it holding the in-progress
// marker alone, written before anything is removed: a build killed at any moment, here or
// later, leaves a folder the next run knows as its own.
Status start_build_dir(const fs::path& B) {
    std::error_code ec;
    auto st = fs::symlink_status(B, ec);
    if (!ec && fs::exists(st) && !fs::is_directory(st)) {
        // Only the program's own build folder gets here as something other than a folder.
        fs::remove_all(B, ec);
        if (ec) return error_from(ec).with_context("remove folder " + path_text(B));
    }
    QV_TRY(create_dirs(B));
    const fs::path marker = B / kBuildInProgressFileName;
    QV_TRY(write_build_file(marker, kBuildInProgressText));
    std::vector<fs::path> children;
    for (fs::directory_iterator it(B, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename() != kBuildInProgressFileName) children.push_back(it->path());
    if (ec) return error_from(ec).with_context("read " + path_text(B));
    for (const fs::path& child : children) {
        fs::remove_all(child, ec);
        if (ec) return error_from(ec).with_context("remove folder " + path_text(B));
    }
    return {};
}

// ---- the streaming textmap reader -------------------------------------------------------------
//
// Reads a textmap without building the whole document: only the top-level strings and the
// members of the sections that are tables are kept. To give the same tables as the document
// reader, every member's key is kept with what kind of value it had, and each object is then read
// in ascending byte order of key with the last of equal keys winning.

enum class MemberKind : std::uint8_t { string, section, other };

struct RawMember {
    std::string key;
    std::string text;  // the value of a string member
    MemberKind kind = MemberKind::other;
    std::uint32_t section = 0;  // index into `sections` of a section member
};

struct RawSection {
    std::string table;
    std::vector<RawMember> rows;
};

// Sorts members by key, keeping only the last of equal keys (stable, so "last" is document order).
void order_members(std::vector<RawMember>& members) {
    auto by_key = [](const RawMember& a, const RawMember& b) { return a.key < b.key; };
    bool strictly_ascending = true;
    for (std::size_t i = 1; i < members.size() && strictly_ascending; ++i)
        strictly_ascending = members[i - 1].key < members[i].key;
    if (strictly_ascending) return;
    std::stable_sort(members.begin(), members.end(), by_key);
    std::size_t out = 0;
    for (std::size_t i = 0; i < members.size(); ++i) {
        if (i + 1 < members.size() && members[i + 1].key == members[i].key) continue;
        if (out != i) members[out] = std::move(members[i]);
        ++out;
    }
    members.resize(out);
}

std::string clean_parse_message(const std::string& what) {
    // nlohmann prefixes "[json.exception.parse_error.101] "; the rest is the useful text.
    auto pos = what.find("] ");
    if (!what.empty() && what[0] == '[' && pos != std::string::npos) return what.substr(pos + 2);
    return what;
}

struct RawTextmap {
    std::vector<RawMember> top;
    std::vector<RawSection> sections;
    bool top_is_object = false;
};

class TextmapCollector {
public:
    using json = nlohmann::json;
    using number_integer_t = json::number_integer_t;
    using number_unsigned_t = json::number_unsigned_t;
    using number_float_t = json::number_float_t;
    using string_t = json::string_t;
    using binary_t = json::binary_t;

    explicit TextmapCollector(std::string_view target_lang) : target_lang_(target_lang) {}

    RawTextmap raw;
    std::string error;

    bool null() { return scalar(); }
    bool boolean(bool) { return scalar(); }
    bool number_integer(number_integer_t) { return scalar(); }
    bool number_unsigned(number_unsigned_t) { return scalar(); }
    bool number_float(number_float_t, const string_t&) { return scalar(); }
    bool binary(binary_t&) { return scalar(); }
    bool string(string_t& v) {
        if (depth_ == 1) {
            raw.top.push_back({std::move(key_), std::move(v), MemberKind::string, 0});
        } else if (depth_ == 2 && in_section_) {
            raw.sections.back().rows.push_back({std::move(key_), std::move(v), MemberKind::string, 0});
        }
        return true;
    }
    bool start_object(std::size_t) {
        if (depth_ == 0) {
            raw.top_is_object = true;
        } else if (depth_ == 1) {
            RawMember m{std::move(key_), {}, MemberKind::other, 0};
            if (auto table = section_table_name(m.key, target_lang_)) {
                m.kind = MemberKind::section;
                m.section = static_cast<std::uint32_t>(raw.sections.size());
                raw.sections.push_back({std::move(*table), {}});
                in_section_ = true;
            }
            raw.top.push_back(std::move(m));
        } else {
            container_member();
        }
        ++depth_;
        return true;
    }
    bool end_object() {
        --depth_;
        if (depth_ == 1) in_section_ = false;
        return true;
    }
    bool start_array(std::size_t) {
        container_member();
        ++depth_;
        return true;
    }
    bool end_array() {
        --depth_;
        return true;
    }
    bool key(string_t& k) {
        if (depth_ == 1 || (depth_ == 2 && in_section_)) key_ = std::move(k);
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
        error = clean_parse_message(ex.what());
        return false;
    }

private:
    // A number, boolean, null, or binary: it still replaces an earlier member of the same key.
    bool scalar() {
        other_member();
        return true;
    }
    void container_member() { other_member(); }
    void other_member() {
        if (depth_ == 1) {
            raw.top.push_back({std::move(key_), {}, MemberKind::other, 0});
        } else if (depth_ == 2 && in_section_) {
            raw.sections.back().rows.push_back({std::move(key_), {}, MemberKind::other, 0});
        }
    }

    std::string_view target_lang_;
    std::string key_;
    int depth_ = 0;
    bool in_section_ = false;
};


// The same members gathered by the fast reader.
class ShallowCollector : public json::ShallowVisitor {
public:
    ShallowCollector(RawTextmap& raw, std::string_view target_lang) : raw_(raw), target_lang_(target_lang) {}

    bool top(std::string_view key, json::ShallowKind kind, std::string_view text) override {
        RawMember m{std::string(key), {}, MemberKind::other, 0};
        if (kind == json::ShallowKind::string) {
            m.kind = MemberKind::string;
            m.text = text;
        } else if (kind == json::ShallowKind::object) {
            if (auto table = section_table_name(key, target_lang_)) {
                m.kind = MemberKind::section;
                m.section = static_cast<std::uint32_t>(raw_.sections.size());
                raw_.sections.push_back({std::move(*table), {}});
                raw_.top.push_back(std::move(m));
                return true;
            }
        }
        raw_.top.push_back(std::move(m));
        return false;
    }
    void inner(std::string_view key, json::ShallowKind kind, std::string_view text) override {
        if (kind == json::ShallowKind::string)
            raw_.sections.back().rows.push_back({std::string(key), std::string(text), MemberKind::string, 0});
        else
            raw_.sections.back().rows.push_back({std::string(key), {}, MemberKind::other, 0});
    }

private:
    RawTextmap& raw_;
    std::string_view target_lang_;
};

// What a rule set needs to rewrite one row: the row's speaker only when some rule looks at it.
class RowRewriter {
public:
    RowRewriter(const custom::OverrideSet* overrides, const data_files::SceneSpeakerMap* speakers)
        : overrides_(overrides), speakers_(overrides && custom::reads_speaker(*overrides) ? speakers : nullptr) {}

    std::string operator()(const std::string& key, std::string&& text) const {
        if (!overrides_) return std::move(text);
        std::optional<std::string> speaker;
        if (speakers_) {
            auto it = speakers_->find(key);
            if (it != speakers_->end()) speaker = it->second;
        }
        return custom::apply_custom_rules(*overrides_, text, speaker);
    }

private:
    const custom::OverrideSet* overrides_;
    const data_files::SceneSpeakerMap* speakers_;
};

void put_row(datatable::TableRows& rows, std::int64_t id, std::string&& text) {
    // Ids mostly come in ascending order, so the end is the usual place.
    auto hint = rows.empty() || rows.rbegin()->first < id ? rows.end() : rows.lower_bound(id);
    if (hint != rows.end() && hint->first == id) {
        hint->second = std::move(text);
    } else {
        rows.emplace_hint(hint, id, std::move(text));
    }
}

}  // namespace

std::optional<std::int64_t> parse_row_id(std::string_view key) {
    std::string_view digits = key;
    bool negative = false;
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
        negative = digits[0] == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return std::nullopt;
    for (char c : digits)
        if (c < '0' || c > '9') return std::nullopt;
    // Parse with the sign so that the most negative value still fits.
    std::string text = (negative ? "-" : "") + std::string(digits);
    std::int64_t value = 0;
    auto res = std::from_chars(text.data(), text.data() + text.size(), value);
    if (res.ec != std::errc() || res.ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<std::string> section_table_name(std::string_view section, std::string_view target_lang) {
    std::string lang(target_lang);
    if (section == "login") return "c_login_" + lang;
    if (section == "startup") return "c_startup_" + lang;
    if (section == "scenario") return "c_scenario_" + lang;
    constexpr std::string_view chapter = "scenario_chapter";
    if (section.size() > chapter.size() && section.substr(0, chapter.size()) == chapter) {
        for (char c : section.substr(chapter.size()))
            if (c < '0' || c > '9') return std::nullopt;
        return "c_" + std::string(section) + "_" + lang;
    }
    return std::nullopt;
}

Result<datatable::TextmapTables> collect_textmap_tables(const nlohmann::json& map, std::string_view target_lang,
                                                        const custom::OverrideSet* overrides,
                                                        const data_files::SceneSpeakerMap* speakers) {
    if (!map.is_object()) return Error("Expected top-level JSON object in textmap");
    const RowRewriter rewrite(overrides, speakers);
    auto row_text = [&](const std::string& key, const std::string& text) -> std::string {
        return rewrite(key, std::string(text));
    };

    datatable::TextmapTables tables;
    datatable::TableRows top_rows;
    // nlohmann's object keeps its members in byte order of key, so '7' is put after '+7' and '07'.
    for (const auto& [key, value] : map.items()) {
        if (value.is_string()) {
            if (auto id = parse_row_id(key)) top_rows[*id] = row_text(key, value.get_ref<const std::string&>());
            continue;
        }
        if (!value.is_object()) continue;
        auto table = section_table_name(key, target_lang);
        if (!table) continue;
        datatable::TableRows rows;
        for (const auto& [row_key, row_value] : value.items()) {
            if (!row_value.is_string()) continue;
            if (auto id = parse_row_id(row_key)) rows[*id] = row_text(row_key, row_value.get_ref<const std::string&>());
        }
        if (!rows.empty()) tables[*table] = std::move(rows);
    }
    if (!top_rows.empty()) tables["c_" + std::string(target_lang)] = std::move(top_rows);
    return tables;
}

Result<datatable::TextmapTables> read_textmap_tables(std::string_view json_text, std::string_view target_lang,
                                                     const custom::OverrideSet* overrides,
                                                     const data_files::SceneSpeakerMap* speakers, unsigned threads) {
    RawTextmap raw;
    {
        ShallowCollector fast(raw, target_lang);
        const json::ShallowRead read = json::read_shallow(json_text, fast);
        if (read == json::ShallowRead::not_object) return Error("Expected top-level JSON object in textmap");
        if (read == json::ShallowRead::refused) {
            // The streaming reader decides, and words the error of a text it refuses.
            TextmapCollector collector(target_lang);
            std::string error;
            if (!json::sax_parse_checked(json_text, collector, error))
                return Error(!error.empty() ? error : !collector.error.empty() ? collector.error : "invalid JSON");
            if (!collector.raw.top_is_object) return Error("Expected top-level JSON object in textmap");
            raw = std::move(collector.raw);
        }
    }

    // Each object in ascending byte order of key, the last of equal keys kept; then the rows
    // that become table rows, rewritten in parallel (each row on its own, so the result is the
    // same on any number of threads).
    order_members(raw.top);
    for (RawSection& section : raw.sections) order_members(section.rows);
    const RowRewriter rewrite(overrides, speakers);
    if (overrides) {
        std::vector<RawMember*> rows;
        auto gather = [&](std::vector<RawMember>& members) {
            for (RawMember& m : members)
                if (m.kind == MemberKind::string && parse_row_id(m.key)) rows.push_back(&m);
        };
        gather(raw.top);
        for (const RawMember& m : raw.top)
            if (m.kind == MemberKind::section) gather(raw.sections[m.section].rows);
        constexpr std::size_t kBlock = 256;
        parallel_for((rows.size() + kBlock - 1) / kBlock, threads, [&](std::size_t block) {
            const std::size_t end = std::min(rows.size(), (block + 1) * kBlock);
            for (std::size_t i = block * kBlock; i < end; ++i) rows[i]->text = rewrite(rows[i]->key, std::move(rows[i]->text));
        });
    }

    datatable::TextmapTables tables;
    datatable::TableRows top_rows;
    for (auto& member : raw.top) {
        if (member.kind == MemberKind::string) {
            if (auto id = parse_row_id(member.key)) put_row(top_rows, *id, std::move(member.text));
            continue;
        }
        if (member.kind != MemberKind::section) continue;
        RawSection& section = raw.sections[member.section];
        datatable::TableRows rows;
        for (auto& row : section.rows) {
            if (row.kind != MemberKind::string) continue;
            if (auto id = parse_row_id(row.key)) put_row(rows, *id, std::move(row.text));
        }
        if (!rows.empty()) tables[section.table] = std::move(rows);
    }
    if (!top_rows.empty()) tables["c_" + std::string(target_lang)] = std::move(top_rows);
    return tables;
}

Result<std::size_t> collect_extra_pak_files(const std::optional<fs::path>& extra_dir, pak::PakEntryMap& entries) {
    if (!extra_dir || !is_directory_at(*extra_dir)) return std::size_t{0};
    std::size_t added = 0;
    std::vector<fs::path> stack{*extra_dir};
    // Folder links are followed; a folder reached twice (a link loop, or two links to one
    // folder) is walked once, so the walk always ends.
    std::set<fs::path> visited;
    while (!stack.empty()) {
        fs::path folder = stack.back();
        stack.pop_back();
        std::error_code ec;
        fs::path real = fs::canonical(folder, ec);
        if (ec) real = folder;
        if (!visited.insert(real).second) continue;
        fs::directory_iterator it(folder, ec);
        if (ec) return error_from(ec).with_context("read " + path_text(folder));
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) return error_from(ec).with_context("read " + path_text(folder));
            const fs::path& entry = it->path();
            std::error_code st_ec;
            auto status = fs::status(entry, st_ec);  // follows links
            if (st_ec) continue;
            if (fs::is_directory(status)) {
                stack.push_back(entry);
            } else if (fs::is_regular_file(status)) {
                std::string rel = rel_text(entry, *extra_dir);
                std::string pak_path;
                if (rel.rfind("Quorvale/", 0) == 0) {
                    pak_path = rel;
                } else {
                    std::string_view r = rel;
                    while (!r.empty() && r.front() == '/') r.remove_prefix(1);
                    pak_path = "Quorvale/Content/" + std::string(r);
                }
                QV_ASSIGN_OR_RETURN(std::string bytes, read_file(entry).context("read " + path_text(entry)));
                entries[pak_path] = std::move(bytes);
                ++added;
            }
        }
    }
    return added;
}

Status list_build_files(const fs::path& root, const fs::path& start, std::vector<ManifestFileEntry>& out,
                        const KnownDigests* known) {
    std::error_code ec;
    fs::directory_iterator it(start, ec);
    if (ec) return error_from(ec).with_context("read " + path_text(start));
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return error_from(ec).with_context("read " + path_text(start));
        const fs::path& entry = it->path();
        std::error_code st_ec;
        auto status = fs::status(entry, st_ec);
        if (st_ec) continue;
        if (fs::is_directory(status)) {
            QV_TRY(list_build_files(root, entry, out, known));
        } else if (fs::is_regular_file(status)) {
            if (entry.filename() == "mod_manifest.json" || entry.filename() == kBuildInProgressFileName) continue;
            std::uintmax_t size = fs::file_size(entry, ec);
            if (ec) return error_from(ec).with_context("read " + path_text(entry));
            std::string rel = rel_text(entry, root);
            std::string digest;
            if (known) {
                auto it = known->find(rel);
                if (it != known->end() && it->second.size == size) digest = it->second.sha256;
            }
            if (digest.empty()) {
                QV_ASSIGN_OR_RETURN(digest, sha256_file_hex(entry));
            }
            out.push_back(ManifestFileEntry{std::move(rel), static_cast<std::uint64_t>(size), std::move(digest)});
        }
    }
    return {};
}

Status check_build_dir_removable(const fs::path& build_dir, const std::optional<fs::path>& own_build_dir) {
    std::error_code ec;
    auto status = fs::symlink_status(build_dir, ec);
    if (ec || !fs::exists(status)) return {};
    if (own_build_dir) {
        std::error_code a, b;
        if (fs::equivalent(build_dir, *own_build_dir, a) && !a) return {};
        if (fs::weakly_canonical(build_dir, a) == fs::weakly_canonical(*own_build_dir, b) && !a && !b) return {};
    }
    auto refuse = [&] {
        return Error("Thư mục xuất " + path_text(build_dir) +
                     " đã có dữ liệu không phải bản dựng mod; chọn một thư mục trống (không xóa gì).");
    };
    if (!fs::is_directory(status)) return refuse();

    // Every file of the tree, by its path inside the folder; a link or anything that is neither
    // file nor folder is never part of a build.
    std::set<std::string> files;
    for (fs::recursive_directory_iterator it(build_dir, ec), end; it != end; it.increment(ec)) {
        if (ec) return refuse();
        std::error_code st;
        auto type = it->symlink_status(st).type();
        if (st) return refuse();
        if (type == fs::file_type::directory) continue;
        if (type != fs::file_type::regular) return refuse();
        auto rel = it->path().lexically_relative(build_dir).generic_u8string();
        files.insert(std::string(rel.begin(), rel.end()));
    }
    if (ec) return refuse();
    if (files.empty()) return {};  // folders alone lose nothing

    // An unfinished build of ours: the marker, and nothing there that a build does not make.
    if (files.count(kBuildInProgressFileName)) {
        for (const auto& file : files)
            if (!is_build_layout_path(file)) return refuse();
        return {};
    }

    // An earlier build of ours: our manifest, and nothing there that it does not list.
    if (!files.count("mod_manifest.json")) return refuse();
    auto text = read_file(build_dir / "mod_manifest.json", 64ull << 20);
    if (!text.ok()) return refuse();
    auto manifest = read_mod_manifest(*text);
    if (!manifest.ok() || manifest->mod_name != kModName) return refuse();
    std::set<std::string> listed{"mod_manifest.json"};
    for (const auto& entry : manifest->files) listed.insert(entry.rel_path);
    for (const auto& file : files)
        if (!listed.count(file)) return refuse();
    return {};
}

Result<ModManifest> build_native_mod(const BuildInputs& in) {
    // 1-2: the versions the tables are packed under.
    QV_TRY(datatable::parse_patch_version(in.patch_version));
    // The version names the patch folder, which the installer takes only as a plain folder name:
    // the same rule here, so that a build never makes what the install then refuses.
    if (Status st = check_rel_path(patch_prefix(in.patch_version)); !st)
        return Error("Invalid patch version " + quote_debug(in.patch_version) +
                     ": not usable as the patch folder's name (" + st.error().to_string() + ")");
    static const std::set<std::string> kLangs{"zhtw", "en", "zh", "ja", "ko"};
    if (!kLangs.count(in.target_lang)) return Error("Unsupported target_lang " + quote_debug(in.target_lang));

    // 3-7: the Vietnamese tables and the English ones (never rewritten), read side by side; the
    // errors are still reported in step order.
    if (!is_regular_file_at(in.textmap)) return Error("Không tìm thấy tệp bản dịch: " + path_text(in.textmap));
    const bool with_en = in.en_json && is_regular_file_at(*in.en_json);
    std::optional<Result<datatable::TextmapTables>> vi_read, en_read;
    parallel_for(with_en ? 2 : 1, in.threads, [&](std::size_t which) {
        if (which == 0) {
            auto map = read_map_file(in.textmap);
            if (!map.ok()) vi_read.emplace(std::move(map).error());
            else vi_read.emplace(read_textmap_tables(*map, in.target_lang, in.overrides, in.speakers, in.threads));
        } else {
            // Whatever fails in en.json says which file it was.
            auto map = read_map_file(*in.en_json);
            if (!map.ok()) en_read.emplace(std::move(map).error());
            else en_read.emplace(read_textmap_tables(*map, in.target_lang, nullptr, nullptr, 1).context("read " + path_text(*in.en_json)));
        }
    });
    if (!vi_read->ok()) return std::move(*vi_read).error();
    datatable::TextmapTables vi_tables = std::move(**vi_read);
    if (vi_tables.empty())
        return Error("Không trích xuất được bảng dữ liệu nào từ " + path_text(in.textmap));
    datatable::TextmapTables en_tables;
    if (with_en) {
        if (!en_read->ok()) return std::move(*en_read).error();
        en_tables = std::move(**en_read);
    }

    // 8-10: a fresh build folder, but never at the cost of files that are not ours. Removing an
    // earlier build costs about as much as making the tables, so the tables are encoded and
    // proven in memory (each on its own, in parallel) while the folder goes; they are written
    // once it is made anew. Errors are still reported in step order.
    const fs::path& B = in.build_dir;
    // An empty path would be the working folder, which may be the game's own.
    if (trim(path_text(B)).empty()) return Error("Chưa chọn thư mục xuất cho bản dựng mod.");
    QV_TRY(check_build_dir_removable(B, in.own_build_dir));
    struct TableWork {
        const std::string* name = nullptr;
        const datatable::TableRows* rows = nullptr;
        const datatable::TableRows* en_rows = nullptr;
        std::string file_name;
        Status status;
        std::string patch_bytes;
        std::string client_bytes;
        TableBuildMeta meta;
    };
    std::vector<TableWork> work;
    work.reserve(vi_tables.size());
    for (auto& [table, rows] : vi_tables) {
        TableWork w;
        w.name = &table;
        w.rows = &rows;
        if (auto en = en_tables.find(table); en != en_tables.end()) w.en_rows = &en->second;
        w.file_name = table + ".data";
        work.push_back(std::move(w));
    }
    Status removed;
    parallel_for(work.size() + 1, in.threads, [&](std::size_t i) {
        if (i == 0) {
            removed = start_build_dir(B);
            return;
        }
        TableWork& w = work[i - 1];
        w.patch_bytes = datatable::encode_table_publicmessage(*w.name, *w.rows);
        w.status = datatable::prove_table_bytes(*w.name, *w.rows, w.patch_bytes);
        if (!w.status) return;
        // The English table with the Vietnamese rows put in; without one, the patch bytes.
        std::size_t merged_count = w.rows->size();
        if (w.en_rows)
            w.client_bytes = datatable::encode_table_publicmessage_merged(*w.name, *w.en_rows, *w.rows, &merged_count);
        else
            w.client_bytes = w.patch_bytes;
        w.meta.filename = w.file_name;
        w.meta.count = w.rows->size();
        w.meta.client_merged_count = merged_count;
        w.meta.size_bytes = w.patch_bytes.size();
        w.meta.client_size_bytes = w.client_bytes.size();
        w.meta.sha256 = sha256_hex(w.patch_bytes);
    });
    QV_TRY(std::move(removed));
    const std::string P = patch_prefix(in.patch_version);
    const fs::path patch_dir = B / path_from_utf8(P);
    QV_TRY(create_dirs(patch_dir));
    QV_TRY(create_dirs(B / "Quorvale" / "Config"));
    QV_TRY(create_dirs(B / "Quorvale" / "Content" / "Paks"));
    // The patch tables on disk; the first failure in name order is reported.
    for (TableWork& w : work)
        if (!w.status) return std::move(w.status).error();
    parallel_for(work.size(), in.threads, [&](std::size_t i) {
        TableWork& w = work[i];
        w.status = write_build_file(patch_dir / path_from_utf8(w.file_name), w.patch_bytes);
    });

    pak::PakEntryMap entries;
    std::map<std::string, std::string> version_files;
    // Size and digest of each file this build wrote, so the file list needs no second read.
    KnownDigests written;
    auto remember = [&](const std::string& rel, std::string_view bytes) {
        written[rel] = {bytes.size(), sha256_hex(bytes)};
    };
    ModManifest manifest;
    for (TableWork& w : work) {
        if (!w.status) return std::move(w.status).error();
        written[P + "/" + w.file_name] = {w.patch_bytes.size(), w.meta.sha256};
        manifest.total_strings += w.rows->size();
        version_files[*w.name] = w.file_name;
        entries[P + "/" + w.file_name] = std::move(w.patch_bytes);
        entries[std::string(kClientPrefix) + w.file_name] = std::move(w.client_bytes);
        manifest.tables[*w.name] = std::move(w.meta);
    }

    // 11-12: the version file and the loader's configuration.
    QV_ASSIGN_OR_RETURN(std::string version_text, datatable::render_data_files_version(in.patch_version, version_files));
    QV_TRY(write_build_file(patch_dir / "DataFilesVersion.json", version_text));
    remember(P + "/DataFilesVersion.json", version_text);
    entries[P + "/DataFilesVersion.json"] = std::move(version_text);
    QV_TRY(write_build_file(B / "Quorvale" / "Config" / "DataManager.ini", kDataManagerIni));
    remember("Quorvale/Config/DataManager.ini", kDataManagerIni);
    entries["Quorvale/Config/DataManager.ini"] = std::string(kDataManagerIni);

    // 13-15: extra files, the pak, and the pak read back whole.
    QV_TRY(collect_extra_pak_files(in.custom_ufont_dir, entries));
    const fs::path pak_path = B / "Quorvale" / "Content" / "Paks" / kPakFileName;
    QV_ASSIGN_OR_RETURN(pak::PakWriteSummary summary, pak::write_pak(entries, pak_path, in.max_pak_bytes));
    std::string pak_digest;
    {
        // One read of the written file serves both the verification and the digest, which are
        // worked out side by side.
        auto pak_bytes = read_file(pak_path, pak::kMaxPakBytes);
        if (!pak_bytes.ok()) return std::move(pak_bytes).error().with_context("read pak " + path_text(pak_path));
        std::optional<Result<std::size_t>> extracted;
        parallel_for(2, in.threads, [&](std::size_t which) {
            if (which == 0) extracted.emplace(pak::verify_pak_bytes(*pak_bytes, path_text(pak_path)));
            else pak_digest = sha256_hex(*pak_bytes);
        });
        if (!extracted->ok()) return std::move(*extracted).error();
        if (**extracted != entries.size())
            return Error("Self-verify pak entry mismatch: " + std::to_string(**extracted) + " != " +
                         std::to_string(entries.size()));
        written[std::string("Quorvale/Content/Paks/") + kPakFileName] = {pak_bytes->size(), pak_digest};
    }

    // 16-19: digests, file list and the manifest, written last.
    QV_TRY(list_build_files(B, B, manifest.files, &written));
    std::stable_sort(manifest.files.begin(), manifest.files.end(),
                     [](const ManifestFileEntry& a, const ManifestFileEntry& b) { return a.rel_path < b.rel_path; });
    manifest.schema_version = 2;
    manifest.mod_name = kModName;
    manifest.game_version = kGameVersion;
    manifest.patch_version = in.patch_version;
    manifest.target_lang = in.target_lang;
    manifest.nfc_normalized = true;
    manifest.pak_entry_count = summary.entry_count;
    manifest.pak_size_bytes = summary.size_bytes;
    manifest.pak_sha256 = pak_digest;
    QV_ASSIGN_OR_RETURN(std::string manifest_text, write_mod_manifest(manifest));
    QV_TRY(write_build_file(B / "mod_manifest.json", manifest_text + "\n"));
    // The build is whole now. A marker that cannot be removed changes nothing: the folder still
    // reads as ours, and the install goes by the manifest.
    std::error_code ec;
    fs::remove(B / kBuildInProgressFileName, ec);
    return manifest;
}

}  // namespace qv::builder
