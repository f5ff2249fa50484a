/*
 * Turns install receipts into JSON text and back, and makes the time stamp they carry. Nothing
 * here touches the disk: the functions work on strings and JSON nodes, and callers do the file
 * work. Each record of an installed file has its own writer and reader, which the receipt's
 * functions use for the elements of `installed_files`. Writer and reader must agree on the key
 * names, so a key changed in one has to change in the other.
 */
#include "native/installer/install_receipt.h"

#include <chrono>

namespace qv::installer {

std::string unix_timestamp_text() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    // The cast drops the fraction, so 12.9 seconds gives "unix:12".
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    if (seconds < 0) seconds = 0;
    return "unix:" + std::to_string(seconds);
}

void write_installed_file_record(json::Writer& w, const InstalledFileRecord& r) {
    w.begin_object();
    w.field("rel_path", r.rel_path);
    w.field("size_bytes", r.size_bytes);
    w.field("sha256", r.sha256);
    // The key is written even without a backup, so every record has the same four keys.
    w.key("backup_rel_path");
    if (r.backup_rel_path)
        w.string(*r.backup_rel_path);
    else
        w.null();
    w.end_object();
}

Result<std::string> write_install_receipt(const InstallReceipt& r) {
    json::Writer w(json::Style::pretty);
    w.begin_object();
    w.field("schema_version", r.schema_version);
    w.field("mod_name", r.mod_name);
    w.field("game_version", r.game_version);
    w.field("patch_version", r.patch_version);
    w.field("target_lang", r.target_lang);
    w.field("total_strings", r.total_strings);
    w.field("installed_at_utc", r.installed_at_utc);
    w.key("installed_files");
    w.begin_array();
    for (const auto& record : r.installed_files) write_installed_file_record(w, record);
    w.end_array();
    w.field("translation_version", r.translation_version);
    w.end_object();
    return w.take();
}

Status read_installed_file_record(const json::Node& node, InstalledFileRecord& out) {
    QV_ASSIGN_OR_RETURN(auto r, json::ObjectReader::open(node, "struct InstalledFileRecord"));
    // Filled as a local and moved out at the end, so a record that fails halfway leaves `out` as
    // it was.
    InstalledFileRecord v;
    QV_TRY(r.require("rel_path", v.rel_path));
    QV_TRY(r.require("size_bytes", v.size_bytes));
    QV_TRY(r.require("sha256", v.sha256));
    QV_TRY(r.read_optional("backup_rel_path", v.backup_rel_path));
    out = std::move(v);
    return {};
}

Result<InstallReceipt> read_install_receipt(std::string_view json_text) {
    QV_ASSIGN_OR_RETURN(json::Node root, json::parse_strict(json_text));
    QV_ASSIGN_OR_RETURN(auto r, json::ObjectReader::open(root, "struct InstallReceipt"));
    InstallReceipt v;
    QV_TRY(r.require("schema_version", v.schema_version));
    QV_TRY(r.require("mod_name", v.mod_name));
    QV_TRY(r.require("game_version", v.game_version));
    QV_TRY(r.require("patch_version", v.patch_version));
    QV_TRY(r.require("target_lang", v.target_lang));
    QV_TRY(r.require("total_strings", v.total_strings));
    QV_TRY(r.require("installed_at_utc", v.installed_at_utc));
    QV_TRY(r.require("installed_files", v.installed_files));
    // This key alone is not required: a receipt without it still reads, with an empty version.
    v.translation_version.clear();
    QV_TRY(r.read("translation_version", v.translation_version));
    return v;
}

}  // namespace qv::installer
