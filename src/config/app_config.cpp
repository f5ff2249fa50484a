/*
 * Converts the settings records to and from JSON, with one name table per enumeration serving both
 * directions. On reading, each record's read_value starts from the defaults, overlays the keys it
 * finds and hands nested objects to the read_value of their own type; the read_... functions wrap
 * these for callers. On writing, write_app_config drives one writer through the nested write
 * functions, which must be called just after their key. A new field has to be added to both sides:
 * written only, it is skipped as unknown on loading; read only, it falls back to its default after
 * the next save.
 */
#include "config/app_config.h"

#include <cmath>

#include "config/settings_file.h"

namespace qv::config {

// A const at namespace scope is private to its source file unless declared extern first, so the
// header with the extern declarations must stay included above. Both pointers are set from
// literals at compile time, so even a global record built during start-up gets valid default
// addresses.
const char* const kDefaultFallbackApiUrl = "https://api.openai.com/v1/chat/completions";
const char* const kDefaultManifestUrl = "https://releases.quorvale-vi.example.net/vi-tools/manifest.json";

namespace {

// The stored names of every variant, in declaration order.
constexpr std::array<std::pair<ActiveMode, std::string_view>, 2> kActiveModeNames{{
    {ActiveMode::native, "native"},
    {ActiveMode::overlay_ocr, "overlay_ocr"},
}};
// The element count is spelled out by hand. One row too many does not compile, but a count raised
// without its row does: the spare element becomes the first enumerator with an empty name. The
// texts are what saved files contain, so changing one stops older files from matching it.
constexpr std::array<std::pair<FontPreset, std::string_view>, 7> kFontPresetNames{{
    {FontPreset::segoe_ui, "segoe_ui"},
    {FontPreset::georgia, "georgia"},
    {FontPreset::times_new_roman, "times_new_roman"},
    {FontPreset::tahoma, "tahoma"},
    {FontPreset::arial, "arial"},
    {FontPreset::consolas, "consolas"},
    {FontPreset::custom_file, "custom_file"},
}};
constexpr std::array<std::pair<RoiPreset, std::string_view>, 4> kRoiPresetNames{{
    {RoiPreset::dialogue_bottom, "dialogue_bottom"},
    {RoiPreset::subtitle_compact, "subtitle_compact"},
    {RoiPreset::full_window, "full_window"},
    {RoiPreset::custom, "custom"},
}};
constexpr std::array<std::pair<CaptureBackend, std::string_view>, 3> kCaptureBackendNames{{
    {CaptureBackend::auto_dxgi_then_gdi, "auto_dxgi_then_gdi"},
    {CaptureBackend::dxgi_only, "dxgi_only"},
    {CaptureBackend::gdi_only, "gdi_only"},
}};
constexpr std::array<std::pair<SubtitleAnchor, std::string_view>, 5> kSubtitleAnchorNames{{
    {SubtitleAnchor::above_dialogue, "above_dialogue"},
    {SubtitleAnchor::screen_bottom, "screen_bottom"},
    {SubtitleAnchor::screen_top, "screen_top"},
    {SubtitleAnchor::over_roi, "over_roi"},
    {SubtitleAnchor::free, "free"},
}};
constexpr std::array<std::pair<TwinPreset, std::string_view>, 4> kTwinPresetNames{{
    {TwinPreset::neutral, "neutral"},
    {TwinPreset::canon_sibling, "canon_sibling"},
    {TwinPreset::intimate, "intimate"},
    {TwinPreset::custom, "custom"},
}};

// Gives the out-parameter readers a Result form. The overload is picked by T at instantiation, and
// on an error the half-used local is dropped, so the caller gets either a complete record or the
// error.
template <class T>
Result<T> read_whole(const json::Node& node) {
    T value{};
    QV_TRY(read_value(node, value));
    return value;
}

// A not-finite float has no JSON form; its default stands in for it.
float finite_or(float value, float fallback) { return std::isfinite(value) ? value : fallback; }

// The replacement works per element, not per array: a custom_roi of {NaN, 0.5, 0.6, 0.3} is
// written as 0.14, 0.5, 0.6, 0.3. Both arrays share N, so a defaults array of another length does
// not compile.
template <std::size_t N>
void write_floats(json::Writer& w, std::string_view key, const std::array<float, N>& values,
                  const std::array<float, N>& defaults) {
    w.key(key);
    w.begin_array();
    for (std::size_t i = 0; i < N; ++i) w.f32(finite_or(values[i], defaults[i]));
    w.end_array();
}

}  // namespace

// These overloads use the same tables as the enum readers below, so a name that is written can be
// read back. The names are string literals, so a view of one stays valid for the whole run.
std::string_view to_text(ActiveMode v) { return json::enum_name(v, kActiveModeNames); }
std::string_view to_text(FontPreset v) { return json::enum_name(v, kFontPresetNames); }
std::string_view to_text(RoiPreset v) { return json::enum_name(v, kRoiPresetNames); }
std::string_view to_text(CaptureBackend v) { return json::enum_name(v, kCaptureBackendNames); }
std::string_view to_text(SubtitleAnchor v) { return json::enum_name(v, kSubtitleAnchorNames); }
std::string_view to_text(TwinPreset v) { return json::enum_name(v, kTwinPresetNames); }

FontConfig default_font_config() { return FontConfig{}; }
OverlayConfig default_overlay_config() { return OverlayConfig{}; }
// Looks at the disk on each call through guess_game_dir, unlike the two default functions above,
// which only copy the member initialisers.
AppConfig default_app_config() {
    AppConfig config;
    config.game_dir = guess_game_dir();
    return config;
}

// ---------------------------------------------------------------------------------------------
// Reading

Status read_value(const json::Node& n, ActiveMode& out) { return json::read_enum(n, out, kActiveModeNames, "ActiveMode"); }
Status read_value(const json::Node& n, FontPreset& out) { return json::read_enum(n, out, kFontPresetNames, "FontPreset"); }
Status read_value(const json::Node& n, RoiPreset& out) { return json::read_enum(n, out, kRoiPresetNames, "RoiPreset"); }
Status read_value(const json::Node& n, CaptureBackend& out) {
    return json::read_enum(n, out, kCaptureBackendNames, "CaptureBackend");
}
Status read_value(const json::Node& n, SubtitleAnchor& out) {
    return json::read_enum(n, out, kSubtitleAnchorNames, "SubtitleAnchor");
}
Status read_value(const json::Node& n, TwinPreset& out) { return json::read_enum(n, out, kTwinPresetNames, "TwinPreset"); }

// Fills a local record and moves it into out only after every key has been read, so a failure
// halfway leaves out as it was. Missing keys take the defaults, not the values out held before: an
// object with only ui_font_size 16 gives that size together with overlay_font_size 19 and opacity
// 228, whatever out contained. The other record readers follow the same pattern.
Status read_value(const json::Node& n, FontConfig& out) {
    QV_ASSIGN_OR_RETURN(json::ObjectReader r, json::ObjectReader::open(n, "struct FontConfig"));
    FontConfig v = default_font_config();
    QV_TRY(r.read("preset", v.preset));
    QV_TRY(r.read("custom_ttf_path", v.custom_ttf_path));
    QV_TRY(r.read("ui_font_size", v.ui_font_size));
    QV_TRY(r.read("overlay_font_size", v.overlay_font_size));
    QV_TRY(r.read("overlay_line_height", v.overlay_line_height));
    QV_TRY(r.read("overlay_opacity", v.overlay_opacity));
    QV_TRY(r.read("overlay_text_hex", v.overlay_text_hex));
    QV_TRY(r.read("overlay_bg_hex", v.overlay_bg_hex));
    out = std::move(v);
    return {};
}

Status read_value(const json::Node& n, OverlayConfig& out) {
    QV_ASSIGN_OR_RETURN(json::ObjectReader r, json::ObjectReader::open(n, "struct OverlayConfig"));
    OverlayConfig v = default_overlay_config();
    QV_TRY(r.read("roi_preset", v.roi_preset));
    // Taken as stored, with no range check at this point; resolve_roi_rect does the clamping when
    // the region is used, so the saved numbers survive a load and save unchanged.
    QV_TRY(r.read("custom_roi", v.custom_roi));
    QV_TRY(r.read("scan_interval_ms", v.scan_interval_ms));
    QV_TRY(r.read("ocr_lang", v.ocr_lang));
    QV_TRY(r.read("capture_backend", v.capture_backend));
    QV_TRY(r.read("click_through", v.click_through));
    QV_TRY(r.read("show_source_text", v.show_source_text));
    QV_TRY(r.read("show_history", v.show_history));
    QV_TRY(r.read("fuzzy_threshold", v.fuzzy_threshold));
    QV_TRY(r.read("overlay_pos", v.overlay_pos));
    QV_TRY(r.read("overlay_size", v.overlay_size));
    QV_TRY(r.read("anchor", v.anchor));
    QV_TRY(r.read("subtitle_width_pct", v.subtitle_width_pct));
    QV_TRY(r.read("subtitle_height_pct", v.subtitle_height_pct));
    QV_TRY(r.read("fallback_enabled", v.fallback_enabled));
    QV_TRY(r.read("fallback_api_url", v.fallback_api_url));
    QV_TRY(r.read("fallback_api_key", v.fallback_api_key));
    QV_TRY(r.read("fallback_model", v.fallback_model));
    out = std::move(v);
    return {};
}

Status read_value(const json::Node& n, UpdateConfig& out) {
    QV_ASSIGN_OR_RETURN(json::ObjectReader r, json::ObjectReader::open(n, "struct UpdateConfig"));
    UpdateConfig v;
    QV_TRY(r.read("manifest_url", v.manifest_url));
    QV_TRY(r.read("auto_check_on_start", v.auto_check_on_start));
    // Without this key the record keeps kBuiltinTranslationVersion, so a file that never recorded
    // a version counts as having the data this build ships with.
    QV_TRY(r.read("translation_version", v.translation_version));
    QV_TRY(r.read("last_checked_utc", v.last_checked_utc));
    out = std::move(v);
    return {};
}

Status read_value(const json::Node& n, CustomTermRule& out) {
    QV_ASSIGN_OR_RETURN(json::ObjectReader r, json::ObjectReader::open(n, "struct CustomTermRule"));
    CustomTermRule v;
    // A rule without this key is active, since the member starts as true; an entry holding just
    // source_term and target_term therefore gives an enabled rule that ignores case.
    QV_TRY(r.read("enabled", v.enabled));
    QV_TRY(r.read("source_term", v.source_term));
    QV_TRY(r.read("target_term", v.target_term));
    QV_TRY(r.read("case_sensitive", v.case_sensitive));
    QV_TRY(r.read("note", v.note));
    out = std::move(v);
    return {};
}

Status read_value(const json::Node& n, CustomPronounRule& out) {
    QV_ASSIGN_OR_RETURN(json::ObjectReader r, json::ObjectReader::open(n, "struct CustomPronounRule"));
    CustomPronounRule v;
    QV_TRY(r.read("enabled", v.enabled));
    QV_TRY(r.read("speaker", v.speaker));
    QV_TRY(r.read("listener", v.listener));
    QV_TRY(r.read("find_text", v.find_text));
    QV_TRY(r.read("replace_text", v.replace_text));
    QV_TRY(r.read("note", v.note));
    out = std::move(v);
    return {};
}

Status read_value(const json::Node& n, CustomOverrides& out) {
    QV_ASSIGN_OR_RETURN(json::ObjectReader r, json::ObjectReader::open(n, "struct CustomOverrides"));
    CustomOverrides v;
    QV_TRY(r.read("twin_preset", v.twin_preset));
    QV_TRY(r.read("disabled_glossary_terms", v.disabled_glossary_terms));
    // Each entry is a two-element array of English term and Vietnamese text, the shape
    // write_custom_overrides produces. The order of the two must stay the same on both sides,
    // since nothing in the file labels them.
    QV_TRY(r.read("glossary_vi_overrides", v.glossary_vi_overrides));
    QV_TRY(r.read("custom_terms", v.custom_terms));
    QV_TRY(r.read("pronoun_rules", v.pronoun_rules));
    out = std::move(v);
    return {};
}

Status read_value(const json::Node& n, AppConfig& out) {
    QV_ASSIGN_OR_RETURN(json::ObjectReader r, json::ObjectReader::open(n, "struct AppConfig"));
    AppConfig v;  // game_dir's default looks at the disk: only taken when the key is missing
    QV_TRY(r.read("active_mode", v.active_mode));
    // game_dir is looked up by hand instead of through r.read because its fallback is a function
    // call, not a member initialiser. The guess runs only when the key is absent, so a stored
    // folder is kept as it is and loading it costs no disk search.
    QV_ASSIGN_OR_RETURN(const json::Node* game_dir, r.find("game_dir"));
    if (game_dir)
        QV_TRY(json::read_value(*game_dir, v.game_dir));
    else
        v.game_dir = guess_game_dir();
    QV_TRY(r.read("target_lang", v.target_lang));
    QV_TRY(r.read("patch_version", v.patch_version));
    QV_TRY(r.read("custom_ufont_dir", v.custom_ufont_dir));
    QV_TRY(r.read("font", v.font));
    QV_TRY(r.read("overlay", v.overlay));
    QV_TRY(r.read("update", v.update));
    QV_TRY(r.read("custom", v.custom));
    QV_TRY(r.read("setup_done", v.setup_done));
    // A missing key leaves 0, which differs from MOD_RISK_VERSION (1), so a file without it reads
    // as the notice not having been accepted.
    QV_TRY(r.read("mod_risk_ack", v.mod_risk_ack));
    out = std::move(v);
    return {};
}

// The one reader here that starts from text; the ones below take a node that the caller has
// already parsed, for a record standing inside another document.
Result<AppConfig> read_app_config(std::string_view text) { return json::read_record<AppConfig>(text); }
Result<FontConfig> read_font_config(const json::Node& node) { return read_whole<FontConfig>(node); }
Result<OverlayConfig> read_overlay_config(const json::Node& node) { return read_whole<OverlayConfig>(node); }
Result<UpdateConfig> read_update_config(const json::Node& node) { return read_whole<UpdateConfig>(node); }
Result<CustomOverrides> read_custom_overrides(const json::Node& node) { return read_whole<CustomOverrides>(node); }
Result<CustomTermRule> read_custom_term_rule(const json::Node& node) { return read_whole<CustomTermRule>(node); }
Result<CustomPronounRule> read_custom_pronoun_rule(const json::Node& node) {
    return read_whole<CustomPronounRule>(node);
}

// ---------------------------------------------------------------------------------------------
// Writing

void write_font_config(json::Writer& w, const FontConfig& f) {
    // Built on the first call and reused afterwards. Only the float fields consult it, each paired
    // with its own default, so an infinite overlay_line_height is written as 1.35 while the sizes
    // beside it keep their values.
    static const FontConfig d = default_font_config();
    w.begin_object();
    w.field("preset", to_text(f.preset));
    w.field("custom_ttf_path", f.custom_ttf_path);
    w.field("ui_font_size", finite_or(f.ui_font_size, d.ui_font_size));
    w.field("overlay_font_size", finite_or(f.overlay_font_size, d.overlay_font_size));
    w.field("overlay_line_height", finite_or(f.overlay_line_height, d.overlay_line_height));
    // An 8-bit integer cannot be NaN or infinite, so it needs no finite_or, unlike the float
    // fields above.
    w.field("overlay_opacity", f.overlay_opacity);
    w.field("overlay_text_hex", f.overlay_text_hex);
    w.field("overlay_bg_hex", f.overlay_bg_hex);
    w.end_object();
}

void write_overlay_config(json::Writer& w, const OverlayConfig& o) {
    static const OverlayConfig d = default_overlay_config();
    w.begin_object();
    w.field("roi_preset", to_text(o.roi_preset));
    write_floats(w, "custom_roi", o.custom_roi, d.custom_roi);
    w.field("scan_interval_ms", o.scan_interval_ms);
    w.field("ocr_lang", o.ocr_lang);
    w.field("capture_backend", to_text(o.capture_backend));
    w.field("click_through", o.click_through);
    w.field("show_source_text", o.show_source_text);
    w.field("show_history", o.show_history);
    w.field("fuzzy_threshold", finite_or(o.fuzzy_threshold, d.fuzzy_threshold));
    write_floats(w, "overlay_pos", o.overlay_pos, d.overlay_pos);
    write_floats(w, "overlay_size", o.overlay_size, d.overlay_size);
    w.field("anchor", to_text(o.anchor));
    w.field("subtitle_width_pct", finite_or(o.subtitle_width_pct, d.subtitle_width_pct));
    w.field("subtitle_height_pct", finite_or(o.subtitle_height_pct, d.subtitle_height_pct));
    w.field("fallback_enabled", o.fallback_enabled);
    w.field("fallback_api_url", o.fallback_api_url);
    // Written exactly as the record holds it. The protected form used in the settings file has to
    // be put in place outside this function.
    w.field("fallback_api_key", o.fallback_api_key);
    w.field("fallback_model", o.fallback_model);
    w.end_object();
}

void write_update_config(json::Writer& w, const UpdateConfig& u) {
    w.begin_object();
    w.field("manifest_url", u.manifest_url);
    w.field("auto_check_on_start", u.auto_check_on_start);
    w.field("translation_version", u.translation_version);
    w.field("last_checked_utc", u.last_checked_utc);
    w.end_object();
}

void write_custom_term_rule(json::Writer& w, const CustomTermRule& r) {
    w.begin_object();
    w.field("enabled", r.enabled);
    w.field("source_term", r.source_term);
    w.field("target_term", r.target_term);
    w.field("case_sensitive", r.case_sensitive);
    w.field("note", r.note);
    w.end_object();
}

void write_custom_pronoun_rule(json::Writer& w, const CustomPronounRule& r) {
    w.begin_object();
    w.field("enabled", r.enabled);
    w.field("speaker", r.speaker);
    w.field("listener", r.listener);
    w.field("find_text", r.find_text);
    w.field("replace_text", r.replace_text);
    w.field("note", r.note);
    w.end_object();
}

void write_custom_overrides(json::Writer& w, const CustomOverrides& c) {
    w.begin_object();
    w.field("twin_preset", to_text(c.twin_preset));
    w.key("disabled_glossary_terms");
    w.begin_array();
    for (const auto& term : c.disabled_glossary_terms) w.string(term);
    w.end_array();
    w.key("glossary_vi_overrides");
    w.begin_array();
    // Pairs go out as [en, vi] arrays rather than as members of one object. This keeps their
    // order, and a term listed twice can still be loaded, whereas an object with a repeated key
    // would be refused.
    for (const auto& [en, vi] : c.glossary_vi_overrides) {
        w.begin_array();
        w.string(en);
        w.string(vi);
        w.end_array();
    }
    w.end_array();
    w.key("custom_terms");
    w.begin_array();
    // Order is preserved here and for the pronoun rules below, so the lists load back in the
    // sequence the record held.
    for (const auto& rule : c.custom_terms) write_custom_term_rule(w, rule);
    w.end_array();
    w.key("pronoun_rules");
    w.begin_array();
    for (const auto& rule : c.pronoun_rules) write_custom_pronoun_rule(w, rule);
    w.end_array();
    w.end_object();
}

// One writer carries the whole document, so the pretty style set here also applies to the nested
// records. take() comes last, once the outer object has been closed.
std::string write_app_config(const AppConfig& c) {
    json::Writer w(json::Style::pretty);
    w.begin_object();
    w.field("active_mode", to_text(c.active_mode));
    w.field("game_dir", c.game_dir);
    w.field("target_lang", c.target_lang);
    w.field("patch_version", c.patch_version);
    w.field("custom_ufont_dir", c.custom_ufont_dir);
    // key() only writes the name; the nested function must follow at once to supply the object
    // that belongs to it. The same holds for overlay, update and custom.
    w.key("font");
    write_font_config(w, c.font);
    w.key("overlay");
    write_overlay_config(w, c.overlay);
    w.key("update");
    write_update_config(w, c.update);
    w.key("custom");
    write_custom_overrides(w, c.custom);
    w.field("setup_done", c.setup_done);
    w.field("mod_risk_ack", c.mod_risk_ack);
    w.end_object();
    return w.take();
}

// Shares write_font_config with the settings file, so both forms have the same keys and the same
// replacement of non-finite floats, and only the layout differs.
std::string write_font_config_compact(const FontConfig& font) {
    json::Writer w(json::Style::compact);
    write_font_config(w, font);
    return w.take();
}

}  // namespace qv::config
