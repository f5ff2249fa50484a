// The player's settings: the AppConfig record with its nested records and enumerations, their
// defaults, and their JSON form (pretty for the settings file, compact for FontConfig inside
// overlay frames). Reading takes every key as optional (a missing key keeps the default),
// skips unknown keys, refuses a repeated key or a value of another JSON type.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.h"
#include "util/json.h"

namespace qv::config {

enum class ActiveMode { native, overlay_ocr };
enum class FontPreset { segoe_ui, georgia, times_new_roman, tahoma, arial, consolas, custom_file };
enum class RoiPreset { dialogue_bottom, subtitle_compact, full_window, custom };
enum class CaptureBackend { auto_dxgi_then_gdi, dxgi_only, gdi_only };
enum class SubtitleAnchor { above_dialogue, screen_bottom, screen_top, over_roi, free };
enum class TwinPreset { neutral, canon_sibling, intimate, custom };

// Stored form of each variant ("native", "segoe_ui", ...).
std::string_view to_text(ActiveMode v);
std::string_view to_text(FontPreset v);
std::string_view to_text(RoiPreset v);
std::string_view to_text(CaptureBackend v);
std::string_view to_text(SubtitleAnchor v);
std::string_view to_text(TwinPreset v);

// Value accepted as "the player accepted the account-risk notice".
inline constexpr std::uint32_t MOD_RISK_VERSION = 1;
// The translation data version this build ships with.
inline constexpr const char* kBuiltinTranslationVersion = "0.10.82.1-vi.3";

struct FontConfig {
    FontPreset preset = FontPreset::segoe_ui;
    std::string custom_ttf_path;
    float ui_font_size = 14.0f;
    float overlay_font_size = 19.0f;
    float overlay_line_height = 1.35f;
    std::uint8_t overlay_opacity = 228;
    std::string overlay_text_hex = "#E1DFE4";
    std::string overlay_bg_hex = "#060916";

    bool operator==(const FontConfig&) const = default;
};

// Default addresses of the chat-completions service and the release manifest.
extern const char* const kDefaultFallbackApiUrl;
extern const char* const kDefaultManifestUrl;

struct OverlayConfig {
    RoiPreset roi_preset = RoiPreset::dialogue_bottom;
    std::array<float, 4> custom_roi{0.14f, 0.68f, 0.72f, 0.27f};
    std::uint64_t scan_interval_ms = 450;
    std::string ocr_lang = "en-US";
    CaptureBackend capture_backend = CaptureBackend::auto_dxgi_then_gdi;
    bool click_through = true;
    bool show_source_text = true;
    bool show_history = false;
    float fuzzy_threshold = 0.62f;
    std::array<float, 2> overlay_pos{220.0f, 620.0f};
    std::array<float, 2> overlay_size{840.0f, 210.0f};
    SubtitleAnchor anchor = SubtitleAnchor::above_dialogue;
    float subtitle_width_pct = 0.62f;
    float subtitle_height_pct = 0.2f;
    bool fallback_enabled = false;
    std::string fallback_api_url = kDefaultFallbackApiUrl;
    std::string fallback_api_key;  // plain in memory; protected in the settings file
    std::string fallback_model = "gpt-4o-mini";

    bool operator==(const OverlayConfig&) const = default;
};

struct UpdateConfig {
    std::string manifest_url = kDefaultManifestUrl;
    bool auto_check_on_start = true;
    std::string translation_version = kBuiltinTranslationVersion;
    std::string last_checked_utc;

    bool operator==(const UpdateConfig&) const = default;
};

struct CustomTermRule {
    bool enabled = true;
    std::string source_term;
    std::string target_term;
    bool case_sensitive = false;
    std::string note;

    bool operator==(const CustomTermRule&) const = default;
};

struct CustomPronounRule {
    bool enabled = true;
    std::string speaker;
    std::string listener;
    std::string find_text;
    std::string replace_text;
    std::string note;

    bool operator==(const CustomPronounRule&) const = default;
};

struct CustomOverrides {
    TwinPreset twin_preset = TwinPreset::neutral;
    std::vector<std::string> disabled_glossary_terms;
    std::vector<std::pair<std::string, std::string>> glossary_vi_overrides;  // [English term, Vietnamese]
    std::vector<CustomTermRule> custom_terms;
    std::vector<CustomPronounRule> pronoun_rules;

    bool operator==(const CustomOverrides&) const = default;
};

struct AppConfig {
    ActiveMode active_mode = ActiveMode::native;
    std::string game_dir;
    std::string target_lang = "en";
    std::string patch_version = "9.99.99.99";
    std::string custom_ufont_dir;
    FontConfig font;
    OverlayConfig overlay;
    UpdateConfig update;
    CustomOverrides custom;
    bool setup_done = false;
    std::uint32_t mod_risk_ack = 0;

    bool operator==(const AppConfig&) const = default;
};

// Defaults. default_app_config() fills game_dir from guess_game_dir (looks at the usual install
// folders); everything else is constant.
AppConfig default_app_config();
FontConfig default_font_config();
OverlayConfig default_overlay_config();

// Readers: one JSON text holding one record; never a partial record.
Result<AppConfig> read_app_config(std::string_view text);
Result<FontConfig> read_font_config(const json::Node& node);
Result<OverlayConfig> read_overlay_config(const json::Node& node);
Result<UpdateConfig> read_update_config(const json::Node& node);
Result<CustomOverrides> read_custom_overrides(const json::Node& node);
Result<CustomTermRule> read_custom_term_rule(const json::Node& node);
Result<CustomPronounRule> read_custom_pronoun_rule(const json::Node& node);

// Value readers for the strict JSON reader, so that the records can stand inside other records.
Status read_value(const json::Node& node, ActiveMode& out);
Status read_value(const json::Node& node, FontPreset& out);
Status read_value(const json::Node& node, RoiPreset& out);
Status read_value(const json::Node& node, CaptureBackend& out);
Status read_value(const json::Node& node, SubtitleAnchor& out);
Status read_value(const json::Node& node, TwinPreset& out);
Status read_value(const json::Node& node, FontConfig& out);
Status read_value(const json::Node& node, OverlayConfig& out);
Status read_value(const json::Node& node, UpdateConfig& out);
Status read_value(const json::Node& node, CustomTermRule& out);
Status read_value(const json::Node& node, CustomPronounRule& out);
Status read_value(const json::Node& node, CustomOverrides& out);
Status read_value(const json::Node& node, AppConfig& out);

// Writing never fails. A float that is not finite has no JSON form: the writers put the field's
// default in its place, so that one bad value cannot make the whole file unreadable.
// Pretty form of the whole record, no final line break.
std::string write_app_config(const AppConfig& config);
// One-line form of a FontConfig, for overlay frames.
std::string write_font_config_compact(const FontConfig& font);
// Writes a FontConfig as a value into an ongoing writer (pretty or compact).
void write_font_config(json::Writer& w, const FontConfig& font);
void write_overlay_config(json::Writer& w, const OverlayConfig& overlay);
void write_update_config(json::Writer& w, const UpdateConfig& update);
void write_custom_overrides(json::Writer& w, const CustomOverrides& custom);
void write_custom_term_rule(json::Writer& w, const CustomTermRule& rule);
void write_custom_pronoun_rule(json::Writer& w, const CustomPronounRule& rule);

}  // namespace qv::config
