/*
 * Turns a build's manifest into indented JSON text and reads such text back into the same structs.
 * Each struct has a writer and a reader that spell its keys separately, so a key added or renamed
 * on one side must change on the other, or the reader stops with an error on the new output.
 * Errors pass straight up through the QV_ macros, so a caller gets a whole manifest or the first
 * failure.
 */
#include "native/builder/mod_manifest.h"

namespace qv::builder {

void write_table_build_meta(json::Writer& w, const TableBuildMeta& meta) {
    w.begin_object();
    w.field("filename", meta.filename);
    w.field("count", meta.count);
    w.field("client_merged_count", meta.client_merged_count);
    w.field("size_bytes", meta.size_bytes);
    w.field("client_size_bytes", meta.client_size_bytes);
    w.field("sha256", meta.sha256);
    w.end_object();
}

void write_manifest_file_entry(json::Writer& w, const ManifestFileEntry& entry) {
    w.begin_object();
    w.field("rel_path", entry.rel_path);
    w.field("size_bytes", entry.size_bytes);
    w.field("sha256", entry.sha256);
    w.end_object();
}

Result<std::string> write_mod_manifest(const ModManifest& m) {
    json::Writer w(json::Style::pretty);
    w.begin_object();
    w.field("schema_version", m.schema_version);
    w.field("mod_name", m.mod_name);
    w.field("game_version", m.game_version);
    w.field("patch_version", m.patch_version);
    w.field("target_lang", m.target_lang);
    w.field("nfc_normalized", m.nfc_normalized);
    w.field("total_strings", m.total_strings);
    w.field("pak_entry_count", m.pak_entry_count);
    w.field("pak_size_bytes", m.pak_size_bytes);
    w.field("pak_sha256", m.pak_sha256);
    w.key("tables");
    w.begin_object();
    // The map walks its names in sorted order, so the same tables give the same text whatever
    // order they were added in. With no tables this still writes an empty object, which the reader
    // needs, as it refuses a missing key.
    for (const auto& [name, meta] : m.tables) {
        w.key(name);
        write_table_build_meta(w, meta);
    }
    w.end_object();
    w.key("files");
    w.begin_array();
    // Entries keep the vector's order; nothing is sorted here, so a stable manifest needs a stable
    // list from the caller.
    for (const auto& entry : m.files) write_manifest_file_entry(w, entry);
    w.end_array();
    w.end_object();
    return w.take();
}

Status read_table_build_meta(const json::Node& node, TableBuildMeta& out) {
    QV_ASSIGN_OR_RETURN(auto r, json::ObjectReader::open(node, "struct TableBuildMeta"));
    // Filled apart from `out`, so a failure at a later field leaves the caller's value as it was.
    TableBuildMeta v;
    QV_TRY(r.require("filename", v.filename));
    QV_TRY(r.require("count", v.count));
    QV_TRY(r.require("client_merged_count", v.client_merged_count));
    QV_TRY(r.require("size_bytes", v.size_bytes));
    QV_TRY(r.require("client_size_bytes", v.client_size_bytes));
    QV_TRY(r.require("sha256", v.sha256));
    out = std::move(v);
    return {};
}

Status read_manifest_file_entry(const json::Node& node, ManifestFileEntry& out) {
    QV_ASSIGN_OR_RETURN(auto r, json::ObjectReader::open(node, "struct ManifestFileEntry"));
    ManifestFileEntry v;
    QV_TRY(r.require("rel_path", v.rel_path));
    QV_TRY(r.require("size_bytes", v.size_bytes));
    QV_TRY(r.require("sha256", v.sha256));
    out = std::move(v);
    return {};
}

Status read_manifest_file_entry_list(const json::Node& node, std::vector<ManifestFileEntry>& out) {
    return json::read_value(node, out);
}

namespace {

// Table names are map keys: a name given twice keeps the later member.
Status read_tables(const json::Node& node, std::map<std::string, TableBuildMeta>& out) {
    if (node.kind != json::Kind::object) return json::invalid_type(node, "a map");
    std::map<std::string, TableBuildMeta> tables;
    for (const auto& [name, item] : node.members) {
        TableBuildMeta meta;
        QV_TRY(read_table_build_meta(item, meta));
        // With "a" given first with count 1 and then with count 2, one entry stays, with count 2;
        // a plain insert would keep the 1.
        tables.insert_or_assign(name, std::move(meta));
    }
    out = std::move(tables);
    return {};
}

}  // namespace

Result<ModManifest> read_mod_manifest(std::string_view json_text) {
    // `root` must stay alive to the end of the function: the `tables` and `files` pointers below
    // refer to nodes of the parsed document.
    QV_ASSIGN_OR_RETURN(json::Node root, json::parse_strict(json_text));
    QV_ASSIGN_OR_RETURN(auto r, json::ObjectReader::open(root, "struct ModManifest"));
    ModManifest m;
    QV_TRY(r.require("schema_version", m.schema_version));
    QV_TRY(r.require("mod_name", m.mod_name));
    QV_TRY(r.require("game_version", m.game_version));
    QV_TRY(r.require("patch_version", m.patch_version));
    QV_TRY(r.require("target_lang", m.target_lang));
    QV_TRY(r.require("nfc_normalized", m.nfc_normalized));
    QV_TRY(r.require("total_strings", m.total_strings));
    QV_TRY(r.require("pak_entry_count", m.pak_entry_count));
    QV_TRY(r.require("pak_size_bytes", m.pak_size_bytes));
    QV_TRY(r.require("pak_sha256", m.pak_sha256));
    QV_ASSIGN_OR_RETURN(const json::Node* tables, r.find("tables"));
    // A null pointer means the key is absent, which differs from an empty object: `{}` passes and
    // gives an empty map.
    if (!tables) return Error("missing field `tables`");
    QV_TRY(read_tables(*tables, m.tables));
    QV_ASSIGN_OR_RETURN(const json::Node* files, r.find("files"));
    if (!files) return Error("missing field `files`");
    QV_TRY(read_manifest_file_entry_list(*files, m.files));
    return m;
}

}  // namespace qv::builder
