/*
 * Checks how the settings record is turned into JSON text and read back. The writer is compared
 * with a fixed text and must give the same bytes after a round trip. The reader is lenient about
 * what is absent or unknown but strict about values it does know, where one bad value refuses the
 * whole text. The remaining tests cover escaping, the one-line font form, floats that JSON cannot
 * express, and the enum names, all on strings in memory without a settings file.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "config/app_config.h"
#include "config/settings_file.h"
#include "support/test_support.h"

namespace qv::config {
namespace {

// The settings file of a default record (game folder fixed), as a new build writes it.
constexpr const char* kDefaultSettingsText = R"({
  "active_mode": "native",
  "game_dir": "C:\\Games\\Quorvale",
  "target_lang": "en",
  "patch_version": "9.99.99.99",
  "custom_ufont_dir": "",
  "font": {
    "preset": "segoe_ui",
    "custom_ttf_path": "",
    "ui_font_size": 14.0,
    "overlay_font_size": 19.0,
    "overlay_line_height": 1.35,
    "overlay_opacity": 228,
    "overlay_text_hex": "#E1DFE4",
    "overlay_bg_hex": "#060916"
  },
  "overlay": {
    "roi_preset": "dialogue_bottom",
    "custom_roi": [
      0.14,
      0.68,
      0.72,
      0.27
    ],
    "scan_interval_ms": 450,
    "ocr_lang": "en-US",
    "capture_backend": "auto_dxgi_then_gdi",
    "click_through": true,
    "show_source_text": true,
    "show_history": false,
    "fuzzy_threshold": 0.62,
    "overlay_pos": [
      220.0,
      620.0
    ],
    "overlay_size": [
      840.0,
      210.0
    ],
    "anchor": "above_dialogue",
    "subtitle_width_pct": 0.62,
    "subtitle_height_pct": 0.2,
    "fallback_enabled": false,
    "fallback_api_url": "https://api.openai.com/v1/chat/completions",
    "fallback_api_key": "",
    "fallback_model": "gpt-4o-mini"
  },
  "update": {
    "manifest_url": "https://releases.quorvale-vi.example.net/vi-tools/manifest.json",
    "auto_check_on_start": true,
    "translation_version": "0.10.82.1-vi.3",
    "last_checked_utc": ""
  },
  "custom": {
    "twin_preset": "neutral",
    "disabled_glossary_terms": [],
    "glossary_vi_overrides": [],
    "custom_terms": [],
    "pronoun_rules": []
  },
  "setup_done": false,
  "mod_risk_ack": 0
})";

// The default game folder is guessed from the machine, so it is replaced by a fixed path before
// comparing with the stored text.
AppConfig fixed_default() {
    AppConfig c = default_app_config();
    c.game_dir = "C:\\Games\\Quorvale";
    return c;
}

Result<AppConfig> read(const std::string& text) { return read_app_config(text); }

// The comparison is byte for byte, so key order, two-space indentation and number style are all
// part of the format. A whole float keeps its decimal (14.0), integers have none (450), and the
// text has no line end after the last brace.
TEST(AppConfigTest, DefaultRecordWritesTheGoldenTextAndReadsBack) {
    EXPECT_EQ(write_app_config(fixed_default()), kDefaultSettingsText);
    auto back = read(kDefaultSettingsText);
    ASSERT_TRUE(back.ok()) << back.error().to_string();
    EXPECT_EQ(*back, fixed_default());
    // Writing the record that was read must give the same text, otherwise each load and save would
    // change the file a little.
    EXPECT_EQ(write_app_config(*back), kDefaultSettingsText);
}

TEST(AppConfigTest, DefaultsMatchTheirDocumentedValues) {
    AppConfig c = default_app_config();
    EXPECT_EQ(c.game_dir, guess_game_dir());
    EXPECT_EQ(c.font, default_font_config());
    EXPECT_EQ(c.overlay, default_overlay_config());
    // Exact equality is intended: the default must be the very float nearest to 0.62, not a value
    // that came out of a calculation.
    EXPECT_EQ(c.overlay.fuzzy_threshold, 0.62f);
    EXPECT_EQ(c.overlay.custom_roi, (std::array<float, 4>{0.14f, 0.68f, 0.72f, 0.27f}));
    EXPECT_EQ(c.update.translation_version, "0.10.82.1-vi.3");
    // The acknowledged number starts at 0 while the current version is 1, so a new record does not
    // count as having accepted the present notice.
    EXPECT_EQ(c.mod_risk_ack, 0u);
    EXPECT_EQ(MOD_RISK_VERSION, 1u);
    EXPECT_TRUE(std::string(kDefaultFallbackApiUrl).starts_with("https://"));
    EXPECT_TRUE(std::string(kDefaultFallbackApiUrl).ends_with("/v1/chat/completions"));
    EXPECT_TRUE(std::string(kDefaultManifestUrl).starts_with("https://"));
    EXPECT_TRUE(std::string(kDefaultManifestUrl).ends_with("/vi-tools/manifest.json"));
}

// Older and newer programs can share a file because a missing key keeps its default and an unknown
// key is passed over, whatever its value looks like and however deep it sits.
TEST(AppConfigTest, MissingKeysTakeDefaultsAndUnknownKeysAreSkippedAtAnyDepth) {
    auto empty = read(" {} ");
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(*empty, default_app_config());

    // A section that names a single key must not reset its neighbours: the other overlay values
    // still equal the defaults.
    auto one = read(R"({"overlay": {"scan_interval_ms": 1000}})");
    ASSERT_TRUE(one.ok());
    AppConfig want = default_app_config();
    want.overlay.scan_interval_ms = 1000;
    EXPECT_EQ(*one, want);

    // The unknown key "zzz" appears twice and is accepted, while a repeated known key is refused
    // in the next test. The integer 14 is valid for a float field, and 255 is the highest opacity
    // that is accepted.
    auto mixed = read(R"({
      "zzz": {"a": [1, null]}, "zzz": null,
      "font": {"ui_font_size": 14, "extra": [], "overlay_opacity": 255},
      "custom": {"old": null, "custom_terms": [{}, {"source_term": "a", "why": {"x": 1}}],
                 "pronoun_rules": [{}],
                 "glossary_vi_overrides": [["Sky Island", "Đảo Trời"]]},
      "mod_risk_ack": 1, "setup_done": true, "game_dir": "D:\\Q"
    })");
    ASSERT_TRUE(mixed.ok()) << mixed.error().to_string();
    EXPECT_EQ(mixed->font.ui_font_size, 14.0f);
    EXPECT_EQ(mixed->font.overlay_opacity, 255);
    EXPECT_EQ(mixed->font.preset, FontPreset::segoe_ui);
    ASSERT_EQ(mixed->custom.custom_terms.size(), 2u);
    // An empty object in a list becomes a rule with default fields, and such a rule is enabled.
    // Leaving out "enabled" therefore does not switch a rule off.
    EXPECT_EQ(mixed->custom.custom_terms[0], CustomTermRule{});
    EXPECT_TRUE(mixed->custom.custom_terms[0].enabled);
    EXPECT_FALSE(mixed->custom.custom_terms[0].case_sensitive);
    EXPECT_EQ(mixed->custom.custom_terms[1].source_term, "a");
    ASSERT_EQ(mixed->custom.pronoun_rules.size(), 1u);
    EXPECT_TRUE(mixed->custom.pronoun_rules[0].enabled);
    // An override is stored as a two-item array, term first and replacement second, not as an
    // object with named keys.
    EXPECT_EQ(mixed->custom.glossary_vi_overrides.at(0).second, "Đảo Trời");
    EXPECT_EQ(mixed->mod_risk_ack, 1u);
    EXPECT_TRUE(mixed->setup_done);
    EXPECT_EQ(mixed->game_dir, "D:\\Q");
}

TEST(AppConfigTest, RefusesWrongTypesRangesLengthsVariantsAndDuplicates) {
    // Integer fields take no fraction, sign or quotes, and the limits are tested one step outside:
    // 256 for an 8-bit value, 4294967296 for a 32-bit one. Fixed arrays need their exact length,
    // and enum texts must match in case and underscore. Null is not the same as a missing key, and
    // a repeated known key is refused even if both values agree. Around the record, trailing
    // commas, a second value and a byte order mark are refused as well.
    const char* bad[] = {
        R"({"overlay": {"scan_interval_ms": 450.0}})",
        R"({"overlay": {"scan_interval_ms": -1}})",
        R"({"overlay": {"scan_interval_ms": "450"}})",
        R"({"font": {"overlay_opacity": 256}})",
        R"({"mod_risk_ack": 4294967296})",
        R"({"overlay": {"custom_roi": [0.1, 0.2, 0.3]}})",
        R"({"overlay": {"custom_roi": [0.1, 0.2, 0.3, 0.4, 0.5]}})",
        R"({"overlay": {"overlay_pos": [1]}})",
        R"({"custom": {"glossary_vi_overrides": [["a", "b", "c"]]}})",
        R"({"custom": {"disabled_glossary_terms": "a"}})",
        R"({"font": {"preset": "Segoe_UI"}})",
        R"({"font": {"preset": "segoe ui"}})",
        R"({"overlay": {"anchor": "Free"}})",
        R"({"active_mode": null})",
        R"({"active_mode": ""})",
        R"({"game_dir": null})",
        R"({"setup_done": 1})",
        R"({"target_lang": "en", "target_lang": "en"})",
        R"({"font": {"preset": "arial", "preset": "arial"}})",
        R"({"custom": {"custom_terms": [{"note": "", "note": ""}]}})",
        R"({"custom": {"custom_terms": [1]}})",
        R"({"font": []})",
        R"([])",
        R"(null)",
        R"({},)",
        R"({"setup_done": true,})",
        R"({} {})",
        "\xEF\xBB\xBF{}",
    };
    for (const char* text : bad) EXPECT_FALSE(read(text).ok()) << text;
}

TEST(AppConfigTest, TextsAreWrittenUnescapedExceptQuotesBackslashesAndControls) {
    AppConfig c = fixed_default();
    c.custom.glossary_vi_overrides = {{"Sky \"Island\"", "Đảo Trời\n\t\x01"}};
    c.custom.pronoun_rules.push_back({true, "Detective", "", "ngươi", "cậu", ""});
    std::string text = write_app_config(c);
    EXPECT_NE(text.find(R"("Sky \"Island\"",)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("Đảo Trời\n\t\u0001")"), std::string::npos) << text;
    // Filled lists put each item on its own line and indent by two more spaces per level: 4 for
    // the key, 6 for the item and 8 for its contents. An empty list stays as [] on one line.
    EXPECT_NE(text.find("    \"glossary_vi_overrides\": [\n      [\n        \"Sky"), std::string::npos) << text;
    EXPECT_NE(text.find("    \"pronoun_rules\": [\n      {\n        \"enabled\": true,"), std::string::npos) << text;
    auto back = read(text);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, c);
    EXPECT_EQ(write_app_config(*back), text);
}

TEST(AppConfigTest, CompactFontFormStaysOnOneLine) {
    FontConfig f = default_font_config();
    // The path holds a real line end after "Fonts". The compact form must escape it, or the result
    // would no longer fit on a single line.
    f.custom_ttf_path = "C:\\Fonts\nodd.ttf";
    std::string text = write_font_config_compact(f);
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(text,
              R"({"preset":"segoe_ui","custom_ttf_path":"C:\\Fonts\nodd.ttf","ui_font_size":14.0,)"
              R"("overlay_font_size":19.0,"overlay_line_height":1.35,"overlay_opacity":228,)"
              R"("overlay_text_hex":"#E1DFE4","overlay_bg_hex":"#060916"})");
    // The font section is also readable by itself: the text is parsed to a node, and
    // read_font_config takes that node without a surrounding settings record.
    auto node = json::parse_strict(text);
    ASSERT_TRUE(node.ok());
    auto back = read_font_config(*node);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, f);
}

// JSON has no form for infinity or NaN. Writing null instead would produce a file that the strict
// reader refuses, and then every other setting would be lost with it.
TEST(AppConfigTest, NonFiniteFloatsAreWrittenAsTheirDefaultsSoTheFileStaysReadable) {
    AppConfig c = fixed_default();
    const float inf = std::numeric_limits<float>::infinity();
    c.font.ui_font_size = std::numeric_limits<float>::quiet_NaN();
    c.overlay.fuzzy_threshold = inf;
    c.overlay.custom_roi = {0.5f, -inf, 0.25f, std::nanf("")};
    c.overlay.scan_interval_ms = 900;
    std::string text = write_app_config(c);
    EXPECT_EQ(text.find("null"), std::string::npos) << text;
    auto back = read(text);
    ASSERT_TRUE(back.ok()) << back.error().to_string();
    EXPECT_EQ(back->font.ui_font_size, 14.0f);
    EXPECT_EQ(back->overlay.fuzzy_threshold, 0.62f);
    // The replacement works item by item. The finite 0.5 and 0.25 stay, while the second and
    // fourth items take 0.68 and 0.27 from the same places in the default region.
    EXPECT_EQ(back->overlay.custom_roi, (std::array<float, 4>{0.5f, 0.68f, 0.25f, 0.27f}));
    EXPECT_EQ(back->overlay.scan_interval_ms, 900u);  // the other values are kept

    // A number beyond the f32 range in a file still reads, and is written back finite.
    auto huge = read(R"({"font": {"overlay_font_size": 1e300}})");
    // A float holds at most about 3.4e38, so 1e300 does not fit. Reading accepts it all the same,
    // and the check is that the text written afterwards can be read again.
    ASSERT_TRUE(huge.ok());
    EXPECT_TRUE(read(write_app_config(*huge)).ok());
}

// These names are stored in users' files, so renaming one would make existing files unreadable.
// Some values are checked through to_text and others by reading a record, which covers both
// directions of the mapping.
TEST(AppConfigTest, EnumTextsAreTheirSnakeCaseNames) {
    EXPECT_EQ(to_text(ActiveMode::overlay_ocr), "overlay_ocr");
    EXPECT_EQ(to_text(FontPreset::times_new_roman), "times_new_roman");
    EXPECT_EQ(to_text(FontPreset::custom_file), "custom_file");
    EXPECT_EQ(to_text(RoiPreset::subtitle_compact), "subtitle_compact");
    EXPECT_EQ(to_text(CaptureBackend::gdi_only), "gdi_only");
    EXPECT_EQ(to_text(SubtitleAnchor::over_roi), "over_roi");
    EXPECT_EQ(to_text(TwinPreset::canon_sibling), "canon_sibling");
    auto r = read(R"({"active_mode": "overlay_ocr", "font": {"preset": "custom_file"},
                      "overlay": {"roi_preset": "custom", "capture_backend": "dxgi_only", "anchor": "free"},
                      "custom": {"twin_preset": "intimate"}})");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->active_mode, ActiveMode::overlay_ocr);
    EXPECT_EQ(r->font.preset, FontPreset::custom_file);
    EXPECT_EQ(r->overlay.roi_preset, RoiPreset::custom);
    EXPECT_EQ(r->overlay.capture_backend, CaptureBackend::dxgi_only);
    EXPECT_EQ(r->overlay.anchor, SubtitleAnchor::free);
    EXPECT_EQ(r->custom.twin_preset, TwinPreset::intimate);
}

}  // namespace
}  // namespace qv::config
