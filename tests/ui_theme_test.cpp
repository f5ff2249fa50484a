/*
 * Checks the theme and the font installer by what they leave behind: text style sizes, ImGui style
 * values, palette bytes in a rendered pixel, and the faces each family ends up with. Tests that
 * read ImGui's style or fonts create an OffscreenContext first, because both live in the current
 * ImGui context. Font tests fill a temporary folder, name it in QVVI_FONTS_DIR and only then call
 * install_fonts; ids and faces are read back through family_font_ids and font_for. The damage test
 * feeds its own ImFontAtlas and needs no context.
 */
#include "ui/theme/fonts.h"
#include "ui/theme/theme.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <chrono>
#include <random>

#include "support/test_support.h"
#include "support/ui_fonts.h"
#include "ui/raster/offscreen.h"

namespace qv::ui::theme {
namespace {

using config::FontConfig;
using config::FontPreset;

// The expected numbers fit a body size clamped to 12..18, with small text 2 below it and monospace
// 1.5 below it, neither going under 11. A setting of 10 gives body 12 and raises both others to
// 11; a setting of 30 gives 18, 16 and 16.5.
TEST(UiTheme, TextStylesFollowTheClampedUiSize) {
    raster::OffscreenContext ctx(64, 64);
    struct Case { float ui, body, small, mono; };
    for (Case c : {Case{14, 14, 12, 12.5f}, Case{12, 12, 11, 11}, Case{10, 12, 11, 11}, Case{30, 18, 16, 16.5f}}) {
        FontConfig f;
        f.ui_font_size = c.ui;
        apply_text_styles(f);
        const TextStyles& t = text_styles();
        EXPECT_EQ(t.body.size, c.body) << c.ui;
        EXPECT_EQ(t.button.size, c.body);
        EXPECT_EQ(t.button.family, FontFamily::bold);
        EXPECT_EQ(t.small.size, c.small);
        EXPECT_EQ(t.monospace.size, c.mono);
        EXPECT_EQ(t.monospace.family, FontFamily::monospace);
        EXPECT_EQ(t.heading.size, 18.0f);
        // Clamping stays in the styles: the configuration keeps its own value, even one out of
        // range such as 10 or 30.
        EXPECT_EQ(f.ui_font_size, c.ui);
    }
}

TEST(UiTheme, ThemeSetsSpacingWidgetStatesAndPremultipliedColours) {
    raster::OffscreenContext ctx(64, 64);
    apply_theme();
    const ImGuiStyle& s = ImGui::GetStyle();
    EXPECT_EQ(s.ItemSpacing.x, 8);
    EXPECT_EQ(s.ItemSpacing.y, 7);
    EXPECT_EQ(s.FramePadding.x, 12);
    EXPECT_EQ(s.FramePadding.y, 6);
    EXPECT_EQ(s.WindowRounding, 0);
    EXPECT_EQ(s.FrameRounding, 0);
    EXPECT_FLOAT_EQ(interaction().tooltip_delay, 0.15f);
    EXPECT_FALSE(interaction().labels_selectable);
    EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(s.Colors[ImGuiCol_Button]), palette::window_grey.u32());
    EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(s.Colors[ImGuiCol_ButtonHovered]), palette::faint_grey.u32());
    EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(s.Colors[ImGuiCol_FrameBgHovered]), palette::honey.u32());
    EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(s.Colors[ImGuiCol_Text]), palette::ink.u32());
    // The kit's "× f" colours are the rounded products, and their toolkit form premultiplies back
    // to exactly the same bytes.
    EXPECT_EQ(scaled(palette::gold, 0.45f), palette::gold_x045);
    EXPECT_EQ(scaled(palette::gold, 0.35f), palette::gold_x035);
    EXPECT_EQ(scaled(palette::light_gold, 0.55f), palette::light_gold_x055);
    EXPECT_EQ(scaled(palette::pale_gold, 0.7f), palette::pale_gold_x07);
    EXPECT_EQ(scaled(palette::medallion_rim, 0.55f), palette::medallion_rim_x055);
    for (Colour c : {palette::gold_x045, palette::gold_x035, palette::info_tint, palette::header_hover_bar}) {
        std::uint32_t u = c.u32();
        raster::Image img;
        raster::clear(img, 1, 1);
        // Draw one pixel of the colour and compare.
        ImDrawList list(nullptr);
        // A null shared-data pointer is enough because the buffers are filled by hand, without
        // ImGui's Add* helpers, which read that data.
        ImDrawVert v[4];
        ImVec2 pos[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        for (int i = 0; i < 4; ++i) v[i].pos = pos[i], v[i].uv = ImVec2(0, 0), v[i].col = u;
        for (auto& vert : v) list.VtxBuffer.push_back(vert);
        // Two triangles share the diagonal from corner 0 to corner 2, and the pixel centre (0.5,
        // 0.5) lies right on it. If both covered the pixel, a translucent colour would be blended
        // twice and its bytes would come out wrong.
        for (ImDrawIdx i : {0, 1, 2, 0, 2, 3}) list.IdxBuffer.push_back(i);
        ImDrawCmd cmd;
        cmd.ClipRect = ImVec4(0, 0, 1, 1);
        cmd.ElemCount = 6;
        list.CmdBuffer.push_back(cmd);
        ImDrawList* lists[] = {&list};
        ImDrawData dd;
        dd.CmdLists = lists;
        dd.CmdListsCount = 1;
        dd.FramebufferScale = ImVec2(1, 1);
        raster::render_draw_data(dd, img);
        EXPECT_EQ(img.pixel(0, 0)[0], c.r);
        EXPECT_EQ(img.pixel(0, 0)[1], c.g);
        EXPECT_EQ(img.pixel(0, 0)[2], c.b);
        EXPECT_EQ(img.pixel(0, 0)[3], c.a);
    }
}

// Every Vietnamese letter and the em dash have a glyph of their own in the face.
void expect_vietnamese(ImFont* face, const char* what) {
    // ASSERT returns from this helper alone, not from the calling test; it keeps a null face from
    // being dereferenced below.
    ASSERT_NE(face, nullptr) << what;
    for (ImWchar c : {0x0110, 0x0111, 0x01A0, 0x01A1, 0x01AF, 0x01B0, 0x1EA0, 0x1EC7, 0x1EF9, 0x2014, 0x00E0, 0x00C3}) {
        EXPECT_NE(face->FindGlyphNoFallback(c), nullptr) << what << " U+" << std::hex << c;
    }
}

TEST(UiFonts, InstallsFamiliesFromTheFontFolder) {
    test::TempDir dir;
    test::fill_font_folder(dir.path());
    test::ScopedEnv env("QVVI_FONTS_DIR", dir.path().string());
    raster::OffscreenContext ctx(64, 64);
    apply_theme();
    auto t0 = std::chrono::steady_clock::now();
    install_fonts(FontConfig{});
    auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    std::printf("install_fonts: %.1f ms\n", ms);
    EXPECT_EQ(registered_font_ids(), (std::vector<std::string>{"qv-main", "qv-main-bold", "qv-segoe", "qv-segoe-b",
                                                               "qv-georgia", "qv-georgia-b", "qv-cambria-b", "qv-consola",
                                                               "qv-symbol"}));
    // The lists are in lookup order: a family's own face comes first and later ones fill in
    // letters it lacks, so the regular faces follow the bold ones in the bold family.
    EXPECT_EQ(family_font_ids(FontFamily::proportional), (std::vector<std::string>{"qv-main", "qv-segoe", "qv-symbol"}));
    EXPECT_EQ(family_font_ids(FontFamily::bold),
              (std::vector<std::string>{"qv-main-bold", "qv-segoe-b", "qv-main", "qv-segoe", "qv-symbol"}));
    EXPECT_EQ(family_font_ids(FontFamily::serif)[0], "qv-cambria-b");
    EXPECT_EQ(family_font_ids(FontFamily::monospace), (std::vector<std::string>{"qv-consola", "qv-symbol"}));
    for (FontFamily f : {FontFamily::proportional, FontFamily::bold, FontFamily::serif, FontFamily::monospace})
        expect_vietnamese(font_for(f, f == FontFamily::serif ? 17.0f : 13.0f), "family");
    // Every range the faces are baked with is drawn by some font of every family, the arrows too
    // (the main stand-in font has none of its own).
    for (FontFamily f : {FontFamily::proportional, FontFamily::bold, FontFamily::serif, FontFamily::monospace}) {
        ImFont* face = font_for(f, f == FontFamily::serif ? 17.0f : 13.0f);
        for (ImWchar c : {ImWchar(0x2192), ImWchar(0x2190), ImWchar(0x2014), ImWchar(0x1EF9), ImWchar(0x0301)})
            EXPECT_NE(face->FindGlyphNoFallback(c), nullptr) << std::hex << c << " in family " << int(f);
    }
    EXPECT_EQ(font_for(FontFamily::serif, 30)->FontSize, 30.0f);
    EXPECT_EQ(ImGui::GetIO().FontDefault, font_for(FontFamily::proportional, 14));
    // A size that is not baked is served by the nearest face and baked at the next refresh.
    ImFont* near = font_for(FontFamily::serif, 40);
    EXPECT_EQ(near->FontSize, 30.0f);
    // Asking for 40 above was enough to queue it. The face is fetched again after the refresh
    // rather than read through the earlier pointer, since rebuilding an atlas can replace its
    // fonts. With nothing left to bake, the second refresh returns false.
    EXPECT_TRUE(refresh_fonts());
    EXPECT_EQ(font_for(FontFamily::serif, 40)->FontSize, 40.0f);
    EXPECT_FALSE(refresh_fonts());
}

TEST(UiFonts, BadFilesAreSkippedAndOtherFamiliesStillRenderVietnamese) {
    test::TempDir dir;
    test::fill_font_folder(dir.path());
    namespace fs = std::filesystem;
    // Truncated Cambria, a text file as Georgia Bold, no Consolas, a folder as Georgia.
    std::string serif = test::read_text(fs::canonical(dir / "cambriab.ttf"));
    // Each file is removed before its replacement is written. Removing a link deletes the link and
    // not its target, so if the folder holds links, the write makes a new file instead of going
    // through to the real font.
    fs::remove(dir / "cambriab.ttf");
    test::write_text(dir / "cambriab.ttf", serif.substr(0, serif.size() / 2));
    fs::remove(dir / "georgiab.ttf");
    test::write_text(dir / "georgiab.ttf", "not a font at all, only text in a .ttf file\n");
    fs::remove(dir / "consola.ttf");
    fs::remove(dir / "georgia.ttf");
    fs::create_directory(dir / "georgia.ttf");
    // Half a font still has its header but lacks much of the data its tables point to; 11 bytes is
    // one short of the 12-byte header that opens a TrueType file.
    EXPECT_FALSE(font_bytes_usable(serif.substr(0, serif.size() / 2)));
    EXPECT_FALSE(font_bytes_usable(serif.substr(0, 11)));
    EXPECT_FALSE(font_bytes_usable(""));
    EXPECT_TRUE(font_bytes_usable(serif));

    fs::remove(dir / "seguisym.ttf");
    test::ScopedEnv env("QVVI_FONTS_DIR", dir.path().string());
    raster::OffscreenContext ctx(64, 64);
    apply_theme();
    install_fonts(FontConfig{});
    EXPECT_EQ(registered_font_ids(), (std::vector<std::string>{"qv-main", "qv-main-bold", "qv-segoe", "qv-segoe-b"}));
    EXPECT_EQ(family_font_ids(FontFamily::serif), (std::vector<std::string>{"qv-main", "qv-segoe"}));
    // Serif falls back on the main faces, but monospace does not: its list is empty and font_for
    // serves ImGui's built-in font.
    EXPECT_TRUE(family_font_ids(FontFamily::monospace).empty());
    for (FontFamily f : {FontFamily::proportional, FontFamily::bold, FontFamily::serif})
        expect_vietnamese(font_for(f, 16), "family");
    // Only the toolkit's built-in font: no Vietnamese glyphs (the check above is not vacuous).
    ASSERT_EQ(font_for(FontFamily::monospace, 13)->FindGlyphNoFallback(0x1EC7), nullptr);
    // The frame still draws with only the built-in monospace font.
    ctx.draw_frame([] { ImGui::Begin("x"); ImGui::PushFont(font_for(FontFamily::monospace, 13)); ImGui::Text("Việt"); ImGui::PopFont(); ImGui::End(); });
}

TEST(UiFonts, DamagedFontFilesThatPassTheCheckBuildWithoutCrashing) {
    // The glyph builder aborts or crashes on broken tables; every damaged copy it is handed must
    // build. Damage lands in the table directory and headers as often as anywhere else.
    const std::string font = test::read_text("/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf");
    ASSERT_TRUE(font_bytes_usable(font));
    std::mt19937 rng(20261221);
    // Counts the copies that reach the builder; if the check refused them all, the loop would
    // prove nothing.
    int accepted = 0;
    for (int round = 0; round < 120; ++round) {
        std::string bad = font;
        for (int k = 0, n = 1 + static_cast<int>(rng() % 8); k < n; ++k) {
            // Each round overwrites 1 to 8 bytes. About half the hits go to the first 2048 bytes,
            // the rest anywhere in the file.
            std::size_t at = (rng() % 2) ? rng() % 2048 : rng() % bad.size();
            bad[at] = static_cast<char>(rng());
        }
        if (!font_bytes_usable(bad)) continue;
        ++accepted;
        ImFontAtlas atlas;
        ImFontConfig cfg;
        // The bytes belong to the string, so the atlas must not free them. The string is declared
        // first and therefore outlives the atlas.
        cfg.FontDataOwnedByAtlas = false;
        cfg.OversampleH = 1;
        atlas.AddFontFromMemoryTTF(bad.data(), static_cast<int>(bad.size()), 13.0f, &cfg, glyph_ranges());
        atlas.Build();
    }
    EXPECT_GT(accepted, 0);  // harmless damage (in glyph data the ranges never use) still loads
}

TEST(UiFonts, CustomFontIsUsedOnlyWhenUsable) {
    test::TempDir dir;
    test::fill_font_folder(dir.path());
    test::ScopedEnv env("QVVI_FONTS_DIR", dir.path().string());
    test::write_text(dir / "fake.ttf", "MZ\x90 program bytes");
    raster::OffscreenContext ctx(64, 64);
    const std::string real = std::filesystem::canonical(dir / "georgia.ttf").string();
    struct Case { FontPreset preset; std::string path; bool custom; };
    // Blank paths, a folder, a missing file and a non-font all leave the usual family in place.
    // Spaces and tabs around a good path are trimmed, and a good path is ignored under another
    // preset.
    const Case cases[] = {
        {FontPreset::custom_file, "", false},
        {FontPreset::custom_file, "   ", false},
        {FontPreset::custom_file, dir.path().string(), false},
        {FontPreset::custom_file, (dir / "missing.ttf").string(), false},
        {FontPreset::custom_file, (dir / "fake.ttf").string(), false},
        {FontPreset::custom_file, "  " + real + " \t", true},
        {FontPreset::georgia, real, false},
    };
    for (const Case& c : cases) {
        FontConfig f;
        f.preset = c.preset;
        f.custom_ttf_path = c.path;
        // All cases share one context, so each install has to replace the last: the Georgia case
        // follows the accepted custom font and must not find it still there.
        install_fonts(f);
        auto prop = family_font_ids(FontFamily::proportional);
        ASSERT_FALSE(prop.empty());
        EXPECT_EQ(prop[0] == "qv-custom", c.custom) << c.path;
        EXPECT_EQ(prop.size(), c.custom ? 4u : 3u) << c.path;
    }
}

}  // namespace
}  // namespace qv::ui::theme
