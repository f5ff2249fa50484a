/*
 * Converts between manifest JSON text and the manifest structs. For reading, the text is parsed
 * into a node tree, and the read_value overload of each record opens a RecordReader, asks for its
 * fields by index and key, and ends with finish. Nested records come back through the same
 * overloads. Each record is built in a local value and assigned to the output only after finish
 * succeeds, so a failed read leaves the caller's object as it was. For writing, the nested writers
 * share one json::Writer and must leave it balanced.
 */
#include "update/manifest.h"

namespace qv::update {
namespace {

// The error with where in the text it was found: the innermost failing value tells, so an error
// already placed by a nested record keeps its place.
Error placed(Error error, const json::Node& node) {
    // A message that already holds " at line " passes through unchanged, so wrapping the same
    // error at every level on the way out adds one position at most.
    if (error.message.find(" at line ") == std::string::npos) error.message += json::position_text(node);
    return error;
}
Status placed(Status status, const json::Node& node) {
    if (status.ok()) return status;
    return placed(std::move(status).error(), node);
}

// One record read from either form: an object (keys in any order, unknown keys skipped) or an
// array (the fields in declaration order, trailing defaulted fields may be left off).
class RecordReader {
public:
    // The two counts bind the array form only. With 4 fields and a minimum of 3, arrays of 3 or 4
    // elements pass, while 2 or 5 give "invalid length". An object's missing keys are found later,
    // by finish.
    static Result<RecordReader> open(const json::Node& node, std::string_view record, std::size_t field_count,
                                     std::size_t min_count) {
        if (node.kind == json::Kind::object) return RecordReader(&node, record);
        if (node.kind != json::Kind::array) return placed(json::invalid_type(node, record), node);
        std::size_t n = node.items.size();
        if (n < min_count || n > field_count)
            return placed(Error("invalid length " + std::to_string(n) + ", expected " + std::string(record) + " with " +
                                std::to_string(field_count) + " elements"),
                          node);
        return RecordReader(&node, record);
    }

    // A field without default: its key must be present (checked by `finish`).
    template <class T>
    Status required(std::size_t index, std::string_view key, T& out) {
        return field(index, key, out, true);
    }
    // A field with default: an absent key or left-off element keeps `out`.
    template <class T>
    Status defaulted(std::size_t index, std::string_view key, T& out) {
        return field(index, key, out, false);
    }
    // After every field: the first missing required key, in declaration order.
    Status finish() const {
        // With the minimum counts used below, an array that passed open holds every required
        // element, so this error arises from the object form only. It is placed at the record
        // itself, as there is no value to point to.
        if (!missing_.empty()) return placed(Error("missing field `" + missing_ + "`"), *node_);
        return {};
    }

private:
    RecordReader(const json::Node* node, std::string_view record) : node_(node), record_(record) {}

    // Both forms meet here: an array picks the value by index, an object by key. A null `value`
    // pointer means the field is absent, which differs from a JSON null, since that is a node and
    // goes to read_value.
    template <class T>
    Status field(std::size_t index, std::string_view key, T& out, bool is_required) {
        const json::Node* value = nullptr;
        if (node_->kind == json::Kind::array) {
            if (index < node_->items.size()) value = &node_->items[index];
        } else {
            QV_ASSIGN_OR_RETURN(auto reader, json::ObjectReader::open(*node_, record_));
            auto found = reader.find(key);
            if (!found.ok()) return placed(std::move(found).error(), second_of(key));
            value = *found;
        }
        if (!value) {
            // Only the first absent key is kept, and success is returned so that reading goes on.
            // An unreadable value in a later field is therefore reported ahead of an earlier
            // missing key.
            if (is_required && missing_.empty()) missing_ = std::string(key);
            return {};
        }
        using json::read_value;
        // The using declaration offers the generic readers, and argument-dependent lookup adds the
        // record overloads of this namespace. That is how an optional channel or a list of files
        // reaches its own reader.
        return placed(read_value(*value, out), *value);
    }

    // The second member named `key`, where a repeated key is found (the object when there is none).
    const json::Node& second_of(std::string_view key) const {
        bool seen = false;
        for (const auto& [k, v] : node_->members) {
            if (k != key) continue;
            if (seen) return v;
            seen = true;
        }
        return *node_;
    }

    // Borrowed: the node tree must outlive the reader. The record name is a view too, and the
    // callers pass string literals.
    const json::Node* node_;
    std::string_view record_;
    // Empty means that no required key has been found missing so far.
    std::string missing_;
};

// Serves the two structs that share these four fields; `record` only changes the wording of
// errors.
template <class Item>
Status read_file_item(const json::Node& node, Item& out, std::string_view record) {
    // Only the last field may be left off, so a three-element array is accepted and size_bytes
    // stays 0.
    QV_ASSIGN_OR_RETURN(auto r, RecordReader::open(node, record, 4, 3));
    Item v;
    QV_TRY(r.required(0, "name", v.name));
    QV_TRY(r.required(1, "url", v.url));
    QV_TRY(r.required(2, "sha256", v.sha256));
    QV_TRY(r.defaulted(3, "size_bytes", v.size_bytes));
    QV_TRY(r.finish());
    out = std::move(v);
    return {};
}

template <class Item>
void write_file_item(json::Writer& w, const Item& item) {
    w.begin_object();
    w.field("name", item.name);
    w.field("url", item.url);
    w.field("sha256", item.sha256);
    w.field("size_bytes", item.size_bytes);
    w.end_object();
}

}  // namespace

Status read_value(const json::Node& node, AppUpdateChannel& out) {
    // Although `notes` has a default, an array needs all 4 elements, because the required sha256
    // comes last and position alone identifies a field. An object may simply omit "notes".
    QV_ASSIGN_OR_RETURN(auto r, RecordReader::open(node, "struct AppUpdateChannel", 4, 4));
    AppUpdateChannel v;
    QV_TRY(r.required(0, "version", v.version));
    QV_TRY(r.defaulted(1, "notes", v.notes));
    QV_TRY(r.required(2, "url", v.url));
    QV_TRY(r.required(3, "sha256", v.sha256));
    QV_TRY(r.finish());
    out = std::move(v);
    return {};
}

Status read_value(const json::Node& node, TranslationUpdateChannel& out) {
    // The required `files` is the fifth element, so an array cannot leave off the defaulted fields
    // before it; an object can.
    QV_ASSIGN_OR_RETURN(auto r, RecordReader::open(node, "struct TranslationUpdateChannel", 5, 5));
    TranslationUpdateChannel v;
    QV_TRY(r.required(0, "version", v.version));
    QV_TRY(r.defaulted(1, "game_version", v.game_version));
    QV_TRY(r.defaulted(2, "string_count", v.string_count));
    QV_TRY(r.defaulted(3, "notes", v.notes));
    QV_TRY(r.required(4, "files", v.files));
    QV_TRY(r.finish());
    out = std::move(v);
    return {};
}

Status read_value(const json::Node& node, TranslationFileItem& out) {
    return read_file_item(node, out, "struct TranslationFileItem");
}

Status read_value(const json::Node& node, InstallerChannel& out) {
    return read_file_item(node, out, "struct InstallerChannel");
}

Status read_value(const json::Node& node, UpdateManifest& out) {
    // In the array form `app` and `translation` must be given (as null or a record); a left-off
    // `installer` means no installer.
    QV_ASSIGN_OR_RETURN(auto r, RecordReader::open(node, "struct UpdateManifest", 5, 4));
    UpdateManifest v;
    QV_TRY(r.required(0, "schema_version", v.schema_version));
    QV_TRY(r.defaulted(1, "generated_at_utc", v.generated_at_utc));
    QV_TRY(r.defaulted(2, "app", v.app));
    QV_TRY(r.defaulted(3, "translation", v.translation));
    // A new field belongs after this one, with the field count raised and the minimum kept.
    // Inserting it earlier would shift the index of every later element and misread existing
    // arrays.
    QV_TRY(r.defaulted(4, "installer", v.installer));
    QV_TRY(r.finish());
    out = std::move(v);
    return {};
}

Result<UpdateManifest> read_update_manifest_value(const json::Node& value) {
    UpdateManifest m;
    QV_TRY(read_value(value, m));
    return m;
}

// Goes through text so that the value meets the same parser and rules as a document. Positions in
// errors then refer to the dumped text, not to the source the value came from, and a key repeated
// in that source can no longer be noticed.
Result<UpdateManifest> read_update_manifest_value(const nlohmann::json& value) {
    std::string text;
    try {
        text = value.dump();
    } catch (const nlohmann::json::exception& ex) {
        return Error(ex.what());  // a text that is not valid UTF-8
    }
    QV_ASSIGN_OR_RETURN(json::Node node, json::parse_strict(text));
    return read_update_manifest_value(node);
}

Result<UpdateManifest> read_update_manifest(std::string_view data) {
    QV_ASSIGN_OR_RETURN(json::Node node, json::parse_strict(data));
    return read_update_manifest_value(node);
}

void write_app_update_channel(json::Writer& w, const AppUpdateChannel& c) {
    w.begin_object();
    w.field("version", c.version);
    w.field("notes", c.notes);
    w.field("url", c.url);
    w.field("sha256", c.sha256);
    w.end_object();
}

void write_translation_file_item(json::Writer& w, const TranslationFileItem& item) { write_file_item(w, item); }
void write_translation_file_item(json::Writer& w, const InstallerChannel& item) { write_file_item(w, item); }

void write_translation_update_channel(json::Writer& w, const TranslationUpdateChannel& c) {
    w.begin_object();
    w.field("version", c.version);
    w.field("game_version", c.game_version);
    w.field("string_count", c.string_count);
    w.field("notes", c.notes);
    w.key("files");
    w.begin_array();
    // The item type selects the overload, and each call writes one complete object as an array
    // element.
    for (const auto& item : c.files) write_translation_file_item(w, item);
    w.end_array();
    w.end_object();
}

std::string write_update_manifest(const UpdateManifest& m) {
    json::Writer w(json::Style::pretty);
    w.begin_object();
    w.field("schema_version", m.schema_version);
    w.field("generated_at_utc", m.generated_at_utc);
    w.key("app");
    // The key is already written, so both branches must write exactly one value. The same holds
    // for the two channels below.
    if (m.app)
        write_app_update_channel(w, *m.app);
    else
        w.null();
    w.key("translation");
    if (m.translation)
        write_translation_update_channel(w, *m.translation);
    else
        w.null();
    w.key("installer");
    if (m.installer)
        write_translation_file_item(w, *m.installer);
    else
        w.null();
    w.end_object();
    return w.take();
}

}  // namespace qv::update
