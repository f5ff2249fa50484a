/*
 * Converts overlay frames and their history entries to and from compact JSON, and supplies the
 * frame shown before any real content arrives. One table ties each frame field to its key, and the
 * writer, the reader and the key lookup all go through it, so a key cannot differ between the two
 * directions. The readers fill a local value and hand it over only once every field has been read.
 */
#include "ui/overlay_window/overlay_frame.h"

#include <utility>

namespace qv::overlay_window {

namespace {

struct FieldName {
    OverlayFrameField field;
    std::string_view key;
};

// A new frame field needs a row here as well as a line in both the writer and the reader. The keys
// of a history entry are not listed; they are spelled out where they are written and read.
constexpr FieldName kFieldNames[] = {
    {OverlayFrameField::visible, "visible"},
    {OverlayFrameField::click_through, "click_through"},
    {OverlayFrameField::show_source_text, "show_source_text"},
    {OverlayFrameField::show_history, "show_history"},
    {OverlayFrameField::speaker, "speaker"},
    {OverlayFrameField::source_en, "source_en"},
    {OverlayFrameField::translated_vi, "translated_vi"},
    {OverlayFrameField::match_label, "match_label"},
    {OverlayFrameField::confidence, "confidence"},
    {OverlayFrameField::backend_status, "backend_status"},
    {OverlayFrameField::font, "font"},
    {OverlayFrameField::overlay_pos, "overlay_pos"},
    {OverlayFrameField::overlay_size, "overlay_size"},
    {OverlayFrameField::overlay_rect_px, "overlay_rect_px"},
    {OverlayFrameField::history, "history"},
};

// A field without a row, such as none, gives an empty key and raises no error, so a forgotten row
// shows up only in the output. The views refer to string literals and remain valid for the whole
// run.
std::string_view key_of(OverlayFrameField field) {
    for (const auto& f : kFieldNames)
        if (f.field == field) return f.key;
    return {};
}

// The key is written even when there is no text, with null as its value, so absent text stays
// distinct from an empty string.
void write_optional_text(json::Writer& w, std::string_view key, const std::optional<std::string>& text) {
    w.key(key);
    if (text)
        w.string(*text);
    else
        w.null();
}

}  // namespace

// Switches, position, size and font come from the built-in defaults, not from the user's saved
// settings. The source text and history start empty and no pixel rectangle is set.
OverlayFrame initial_overlay_frame() {
    const config::OverlayConfig overlay = config::default_overlay_config();
    OverlayFrame f;
    f.visible = true;
    f.click_through = overlay.click_through;
    f.show_source_text = overlay.show_source_text;
    f.show_history = overlay.show_history;
    f.speaker = "Quorvale OCR";
    f.source_en.clear();
    f.translated_vi = "Đang chờ phụ đề từ màn hình game (F8 ẩn/hiện · F9 quét ngay · F10 khóa chuột)...";
    f.match_label = "Sẵn sàng";
    f.confidence = 1.0f;
    f.backend_status = "Chế độ an toàn: không chạm tệp game";
    f.font = config::default_font_config();
    f.overlay_pos = overlay.overlay_pos;
    f.overlay_size = overlay.overlay_size;
    f.overlay_rect_px.reset();
    f.history.clear();
    return f;
}

// The match is exact, including case: "visible" is found, while "Visible" gives none.
OverlayFrameField match_overlay_frame_field(std::string_view key) {
    for (const auto& f : kFieldNames)
        if (f.key == key) return f.field;
    return OverlayFrameField::none;
}

// Writes into a writer that is already in use, which lets the same code serve a single entry and
// the elements of a frame's history array.
void write_history_entry(json::Writer& w, const HistoryEntry& e) {
    w.begin_object();
    write_optional_text(w, "speaker", e.speaker);
    w.field("source_en", e.source_en);
    w.field("translated_vi", e.translated_vi);
    w.field("match_label", e.match_label);
    w.field("confidence", e.confidence);
    w.end_object();
}

// Values without a one-call form, namely the font, the arrays and the optional entries, need their
// key written directly before the value; putting anything between the two would break the object.
void write_overlay_frame(json::Writer& w, const OverlayFrame& f) {
    using F = OverlayFrameField;
    w.begin_object();
    w.field(key_of(F::visible), f.visible);
    w.field(key_of(F::click_through), f.click_through);
    w.field(key_of(F::show_source_text), f.show_source_text);
    w.field(key_of(F::show_history), f.show_history);
    write_optional_text(w, key_of(F::speaker), f.speaker);
    w.field(key_of(F::source_en), f.source_en);
    w.field(key_of(F::translated_vi), f.translated_vi);
    w.field(key_of(F::match_label), f.match_label);
    w.field(key_of(F::confidence), f.confidence);  // not finite: null, which no reader takes
    w.field(key_of(F::backend_status), f.backend_status);
    w.key(key_of(F::font));
    config::write_font_config(w, f.font);
    w.key(key_of(F::overlay_pos));
    w.begin_array();
    for (float v : f.overlay_pos) w.f32(v);
    w.end_array();
    w.key(key_of(F::overlay_size));
    w.begin_array();
    for (float v : f.overlay_size) w.f32(v);
    w.end_array();
    w.key(key_of(F::overlay_rect_px));
    // The rectangle is written as whole numbers, unlike the position and size above, and an unset
    // one becomes null instead of an empty array.
    if (f.overlay_rect_px) {
        w.begin_array();
        for (std::int32_t v : *f.overlay_rect_px) w.integer(v);
        w.end_array();
    } else {
        w.null();
    }
    w.key(key_of(F::history));
    w.begin_array();
    for (const HistoryEntry& e : f.history) write_history_entry(w, e);
    w.end_array();
    w.end_object();
}

// Appends to the buffer without clearing it and adds no line feed, so a caller that reuses a
// buffer or sends lines has to see to both.
void serialize_history_entry(const HistoryEntry& entry, std::string& buffer) {
    json::Writer w(json::Style::compact);
    write_history_entry(w, entry);
    buffer += w.text();
}

// Appends in the same way as the history entry form, and what the buffer already holds is kept.
void serialize_overlay_frame(const OverlayFrame& frame, std::string& buffer) {
    json::Writer w(json::Style::compact);
    write_overlay_frame(w, frame);
    buffer += w.text();
}

// Only the speaker may be missing; the other four keys are required. out is assigned at the very
// end, so a failed read leaves the caller's entry as it was.
Status read_value(const json::Node& node, HistoryEntry& out) {
    QV_ASSIGN_OR_RETURN(json::ObjectReader r, json::ObjectReader::open(node, "struct HistoryEntry"));
    HistoryEntry e;
    QV_TRY(r.read_optional("speaker", e.speaker));
    QV_TRY(r.require("source_en", e.source_en));
    QV_TRY(r.require("translated_vi", e.translated_vi));
    QV_TRY(r.require("match_label", e.match_label));
    QV_TRY(r.require("confidence", e.confidence));
    out = std::move(e);
    return {};
}

// The speaker and the pixel rectangle are optional, everything else is required, so a sender that
// leaves out even an empty history is refused. As with history entries, out changes only on
// success.
Status read_value(const json::Node& node, OverlayFrame& out) {
    using F = OverlayFrameField;
    QV_ASSIGN_OR_RETURN(json::ObjectReader r, json::ObjectReader::open(node, "struct OverlayFrame"));
    OverlayFrame f;
    QV_TRY(r.require(key_of(F::visible), f.visible));
    QV_TRY(r.require(key_of(F::click_through), f.click_through));
    QV_TRY(r.require(key_of(F::show_source_text), f.show_source_text));
    QV_TRY(r.require(key_of(F::show_history), f.show_history));
    QV_TRY(r.read_optional(key_of(F::speaker), f.speaker));
    QV_TRY(r.require(key_of(F::source_en), f.source_en));
    QV_TRY(r.require(key_of(F::translated_vi), f.translated_vi));
    QV_TRY(r.require(key_of(F::match_label), f.match_label));
    QV_TRY(r.require(key_of(F::confidence), f.confidence));
    QV_TRY(r.require(key_of(F::backend_status), f.backend_status));
    // Required as a whole; each of its own keys falls back to the default.
    QV_TRY(r.require(key_of(F::font), f.font));
    QV_TRY(r.require(key_of(F::overlay_pos), f.overlay_pos));
    QV_TRY(r.require(key_of(F::overlay_size), f.overlay_size));
    QV_TRY(r.read_optional(key_of(F::overlay_rect_px), f.overlay_rect_px));
    QV_TRY(r.require(key_of(F::history), f.history));
    out = std::move(f);
    return {};
}

// Wraps the form that fills an existing entry, so the caller receives either a complete entry or
// the error.
Result<HistoryEntry> read_history_entry(const json::Node& node) {
    HistoryEntry e;
    QV_TRY(read_value(node, e));
    return e;
}

Result<OverlayFrame> read_overlay_frame(std::string_view line) {
    return json::read_record<OverlayFrame>(line);
}

}  // namespace qv::overlay_window
