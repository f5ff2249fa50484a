/*
 * Renders the versions file as a JSON object whose one key is the patch version and whose value
 * lists the tables, a one-member object apiece.
 */
#include "native/datatable/table_file.h"
#include "util/json.h"

namespace qv::datatable {

Result<std::string> render_data_files_version(std::string_view patch_version,
                                              const std::map<std::string, std::string>& files) {
    // Parsed only to refuse a malformed version.
    QV_TRY(parse_patch_version(patch_version));
    json::Writer w(json::Style::pretty);
    w.begin_object();
    w.key(patch_version);
    w.begin_array();
    for (const auto& [table, file] : files) {  // std::map<std::string> orders by bytes
        w.begin_object();
        w.field(table, file);
        w.end_object();
    }
    w.end_array();
    w.end_object();
    std::string text = w.take();
    text += '\n';
    return text;
}

}  // namespace qv::datatable
