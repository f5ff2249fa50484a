/*
 * Checks the overlay window from the text lines that feed it to the pixels it draws. The reader
 * tests push serialized frames through a line source into a shared frame and count the redraw
 * requests. The window logic tests run update_overlay_window against a fake that logs calls in
 * order, so they need no real window. The drawing tests render off-screen, on a fixture that sets
 * up font folder, theme and fonts first, and count pixels of known colours inside boxes. Their
 * boxes and colours mirror the panel's layout and palette, so a change to either has to be carried
 * over here.
 */
#include "ui/overlay_window/overlay_window.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <cmath>
#include <cstdlib>
#include <deque>

#include "support/test_support.h"
#include "support/ui_fonts.h"
#include "ui/raster/offscreen.h"
#include "ui/theme/fonts.h"
#include "ui/theme/theme.h"
#include "config/scan_region.h"

namespace qv::overlay_window {
namespace {

// The queue sits behind a shared_ptr, so copies of the returned lambda draw from one queue and no
// line is handed out twice. End of input is nullopt, which differs from an empty string: that is a
// line the reader has to get past.
LineSource lines_of(std::deque<std::string> lines) {
    auto q = std::make_shared<std::deque<std::string>>(std::move(lines));
    return [q]() -> std::optional<std::string> {
        if (q->empty()) return std::nullopt;
        std::string l = q->front();
        q->pop_front();
        return l;
    };
}

std::string line_of(const OverlayFrame& f) {
    std::string s;
    serialize_overlay_frame(f, s);
    return s;
}

TEST(OverlayReader, ReplacesTheFrameWithEachLineThatParsesAndStopsAtInvalidUtf8) {
    SharedFrame shared;
    RepaintHandle repaint;
    int wakes = 0;
    OverlayFrame a = initial_overlay_frame();
    a.translated_vi = "Dòng một";
    OverlayFrame b = a;
    b.translated_vi = "Dòng hai";
    OverlayFrame c = a;
    c.translated_vi = "never shown";

    // Before the window publishes its handle, frames still replace the shared one.
    read_overlay_lines(lines_of({line_of(a)}), shared, repaint);
    EXPECT_EQ(shared.copy(), a);
    repaint.publish([&] { ++wakes; });
    // The shared frame holds `a` here, so the copies of `b`, with or without trailing blanks, make
    // one change between them. Blank lines, the partial object and the text that is no JSON cause
    // no wake, and reading goes on after them. The invalid bytes end the loop before `c` is taken.
    read_overlay_lines(lines_of({"", "   ", "{\"visible\":true}", line_of(b) + " \r", line_of(b), line_of(b), "not json", "\xff\xfe", line_of(c)}),
                       shared, repaint);
    EXPECT_EQ(shared.copy(), b);
    EXPECT_EQ(wakes, 1) << "a repeated frame asks for no redraw";

    std::atomic<bool> stop{false};
    // This runs on the test's own thread, so the call has to return by itself, with the flag set
    // by then. The lines need not be frames.
    watch_lines(lines_of({"", "anything", "\xc3"}), stop);
    EXPECT_TRUE(stop.load());
}

// Records what the window logic asked for.
class FakeOps : public OverlayWindowOps {
public:
    // A test sets `found`, `native_ppp` and `context_ppp` as the answers the logic gets. The
    // fields after `calls` keep the last values the logic passed in.
    bool found = true;
    std::optional<float> native_ppp;
    float context_ppp = 1.0f;
    // Tests compare the whole vector, so an extra, missing or swapped call fails. The two scale
    // queries are not logged and may run any number of times.
    std::vector<std::string> calls;
    std::uint8_t alpha = 0;
    bool click_through = false;
    bool exclude = false;
    OverlayGeometry geometry;

    bool find_native_window() override {
        calls.push_back("find");
        return found;
    }
    void apply_styles(bool ct, std::uint8_t a, bool ex) override {
        calls.push_back("styles");
        click_through = ct;
        alpha = a;
        exclude = ex;
    }
    void set_visible(bool v) override { calls.push_back(v ? "show" : "hide"); }
    std::optional<float> native_pixels_per_point() override { return native_ppp; }
    float context_pixels_per_point() override { return context_ppp; }
    void move_outer(float x, float y) override {
        calls.push_back("move");
        geometry.x = x;
        geometry.y = y;
    }
    void set_inner_size(float w, float h) override {
        calls.push_back("size");
        geometry.w = w;
        geometry.h = h;
    }
    void install_fonts(const config::FontConfig&) override { calls.push_back("fonts"); }
};

TEST(OverlayWindowLogic, AppliesOnlyWhatChanged) {
    SharedFrame shared;
    OverlayApp app(shared, shared.copy());
    FakeOps ops;
    ops.found = false;
    update_overlay_window(app, ops, false);
    // Position and size are applied although the native window was not found; styles have to wait
    // until it is.
    EXPECT_EQ(ops.calls, (std::vector<std::string>{"find", "move", "size"}));
    EXPECT_FLOAT_EQ(ops.geometry.x, 220.0f);
    EXPECT_FLOAT_EQ(ops.geometry.h, 210.0f);

    // Not found before: looked for again; then nothing more until something changes.
    ops.calls.clear();
    ops.found = true;
    update_overlay_window(app, ops, false);
    EXPECT_EQ(ops.calls, (std::vector<std::string>{"find", "styles"}));
    EXPECT_EQ(ops.alpha, 228);
    EXPECT_TRUE(ops.click_through);
    // `exclude` is the inverse of the last argument in these calls: false here gives true, and
    // true further down gives false.
    EXPECT_TRUE(ops.exclude);
    ops.calls.clear();
    update_overlay_window(app, ops, false);
    EXPECT_TRUE(ops.calls.empty());

    // Click-through, opacity, visibility, a rectangle at 1.5 pixels per point.
    {
        // Fields are written under the frame's mutex, and the scope releases it before
        // update_overlay_window picks the changes up.
        std::lock_guard lock(shared.mutex);
        shared.frame.click_through = false;
        shared.frame.font.overlay_opacity = 50;
        shared.frame.visible = false;
        shared.frame.overlay_rect_px = std::array<std::int32_t, 4>{100, 200, 800, 160};
        shared.frame.font.overlay_text_hex = "#FF0000";
        shared.frame.font.ui_font_size = 14.05f;
    }
    ops.calls.clear();
    ops.native_ppp = 1.5f;
    update_overlay_window(app, ops, true);
    // One update carries out all the changes, and the window is looked up again before the styles
    // go on. The new text colour and the font size of 14.05 add no "fonts" entry.
    EXPECT_EQ(ops.calls, (std::vector<std::string>{"find", "styles", "hide", "move", "size"}));
    EXPECT_EQ(ops.alpha, 90);
    EXPECT_FALSE(ops.click_through);
    EXPECT_FALSE(ops.exclude);
    // The native scale of 1.5 takes precedence over the context's 1.0: 100 / 1.5 = 66.667 and 800
    // / 1.5 = 533.333.
    EXPECT_NEAR(ops.geometry.x, 66.667f, 1e-3);
    EXPECT_NEAR(ops.geometry.y, 133.333f, 1e-3);
    EXPECT_NEAR(ops.geometry.w, 533.333f, 1e-3);
    EXPECT_NEAR(ops.geometry.h, 106.667f, 1e-3);

    {
        std::lock_guard lock(shared.mutex);
        shared.frame.font.ui_font_size = 14.2f;
    }
    ops.calls.clear();
    update_overlay_window(app, ops, true);
    // A size of 14.2 is far enough from the installed one to need new fonts, where 14.05 was not.
    // Nothing else is repeated, because styles, visibility and geometry match what was last
    // applied.
    EXPECT_EQ(ops.calls, (std::vector<std::string>{"fonts"}));
}

TEST(OverlayWindowLogic, AlphaGeometryAndFontRules) {
    // Opacity has a floor of 90 and is passed through unchanged from there up to 255.
    for (auto [in, out] : {std::pair{0, 90}, {50, 90}, {90, 90}, {91, 91}, {228, 228}, {255, 255}})
        EXPECT_EQ(overlay_alpha(static_cast<std::uint8_t>(in)), out) << in;
    OverlayFrame f = initial_overlay_frame();
    // Without a pixel rectangle the default box is already in points, so the scale of 3 does not
    // touch it.
    OverlayGeometry g = overlay_geometry(f, 3.0f);
    EXPECT_FLOAT_EQ(g.x, 220.0f);
    EXPECT_FLOAT_EQ(g.w, 840.0f);
    f.overlay_rect_px = std::array<std::int32_t, 4>{100, 200, 800, 160};
    g = overlay_geometry(f, 0.25f);  // raised to 0.5
    // 100 / 0.5 = 200 and 160 / 0.5 = 320; an unclamped 0.25 would give 400 and 640.
    EXPECT_FLOAT_EQ(g.x, 200.0f);
    EXPECT_FLOAT_EQ(g.h, 320.0f);

    config::FontConfig a, b;
    // None of these five settings calls for another install, even when all of them change at once.
    b.overlay_font_size = 30;
    b.overlay_line_height = 1.7f;
    b.overlay_opacity = 10;
    b.overlay_text_hex = "#000000";
    b.overlay_bg_hex = "#FFFFFF";
    EXPECT_FALSE(fonts_need_install(a, b));
    b.custom_ttf_path = "x.ttf";
    EXPECT_TRUE(fonts_need_install(a, b));
    // Starting again from `a` makes the preset the sole difference, so the custom path cannot
    // cause the result.
    b = a;
    b.preset = config::FontPreset::georgia;
    EXPECT_TRUE(fonts_need_install(a, b));
}

TEST(OverlayWindowLogic, HistoryListsAllButTheNewest) {
    OverlayFrame f = initial_overlay_frame();
    // The newest entry is at index 0, the one that is left out, so a history of one lists nothing.
    f.history = {{"A", "en0", "vi0", "exact", 1.0f}};
    EXPECT_TRUE(history_lines(f).empty());
    f.history.push_back({std::nullopt, "en1", "vi1", "fuzzy", 0.7f});
    f.history.push_back({"Bea", "en2", "vi2", "fuzzy", 0.7f});
    // A speaker goes in brackets before the text; an entry without one is listed as bare text.
    EXPECT_EQ(history_lines(f), (std::vector<std::string>{"vi1", "[Bea] vi2"}));
}

// Off-screen drawing of the overlay with the test font folder.
class OverlayDrawing : public ::testing::Test {
protected:
    // `env_` is declared before `ctx_`, so the font folder variable is set before the context
    // exists and outlives it. install_fonts comes last, when both are in place.
    OverlayDrawing() : env_("QVVI_FONTS_DIR", fonts_dir().string()), ctx_(840, 210) {
        ui::theme::light_palette();
        ui::theme::apply_theme_spacing();
        ui::theme::install_fonts(config::FontConfig{});
    }
    static const std::filesystem::path& fonts_dir() {
        // The folder is created and filled on the first call, then shared by every test in the
        // process. The object is never deleted, so the returned path stays valid until exit.
        static test::TempDir* dir = [] {
            auto* d = new test::TempDir();
            test::fill_font_folder(d->path());
            return d;
        }();
        return dir->path();
    }
    // The image is returned by reference from `ctx_`, so finish checking one picture before
    // drawing the next.
    const ui::raster::Image& draw(const OverlayFrame& f) {
        ctx_.draw_frame([&] { draw_overlay(f); });
        ui::theme::refresh_fonts();  // sizes asked for get baked for the next frame
        return ctx_.draw_frame([&] { draw_overlay(f); });
    }
    // Pixels of this colour (within `tolerance` per channel: small text is mostly antialiased) in
    // the box [x0, x1) × [y0, y1).
    static int count(const ui::raster::Image& img, config::Rgb c, int x0, int y0, int x1, int y1, int tolerance = 0) {
        // The upper bounds are exclusive, so the box 0, 100, 1, 101 is a single pixel.
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                const std::uint8_t* p = img.pixel(x, y);
                // Alpha has to be exactly 255 whatever the tolerance. With a tolerance of 24, a
                // red of 184 matches 160 to 208.
                n += std::abs(p[0] - c.r) <= tolerance && std::abs(p[1] - c.g) <= tolerance &&
                     std::abs(p[2] - c.b) <= tolerance && p[3] == 255;
            }
        return n;
    }
    test::ScopedEnv env_;
    ui::raster::OffscreenContext ctx_;
};

TEST_F(OverlayDrawing, PanelTextsHistoryAndHint) {
    OverlayFrame f = initial_overlay_frame();
    f.speaker = "Marisol";
    f.translated_vi = "Tôi là Marisol, tôi đã thấy tin ngài tuyển trợ lý. Mong ngài có thể cho tôi một cơ hội.";
    f.source_en = "I'm Marisol. I saw you were hiring an assistant.";
    // A colour of its own lets the translated line be counted apart from the other texts: FF, 30,
    // 10 is 255, 48, 16 below.
    f.font.overlay_text_hex = "#FF3010";
    f.show_history = true;
    f.click_through = false;
    f.history = {{"Marisol", "", f.translated_vi, "exact", 1.0f},
                 {"Theo", "", "Ngài cần gì ở tôi?", "exact", 1.0f},
                 {std::nullopt, "", "Một dòng cũ hơn.", "fuzzy", 0.7f}};
    const ui::raster::Image& img = draw(f);
    ASSERT_TRUE(ui::raster::write_png(QV_BINARY_DIR "/overlay_preview.png", img).ok());

    const config::Rgb gold{184, 154, 90}, bg{6, 9, 22}, text{255, 48, 16}, mist{163, 166, 184}, fill{17, 21, 36};
    EXPECT_EQ(count(img, gold, 0, 100, 1, 101), 1) << "border";
    EXPECT_EQ(count(img, gold, 839, 0, 840, 1), 1) << "border";
    EXPECT_EQ(count(img, bg, 3, 3, 4, 4), 1) << "panel fill";
    // The boxes start at the panel's margins, 18 across and 12 down, which keeps the gold border
    // out of the speaker count. On this 840 × 210 panel they end at 822 and 198.
    EXPECT_GT(count(img, gold, 18, 12, 200, 30, 24), 20) << "speaker";
    EXPECT_GT(count(img, text, 18, 30, 822, 70, 24), 100) << "Vietnamese line";
    EXPECT_GT(count(img, fill, 18, 100, 822, 198), 500) << "history block";
    EXPECT_GT(count(img, mist, 600, 185, 822, 198, 40), 10) << "key hint";

    // Click-through hides the hint; one history entry draws no block; a blank speaker no line.
    f.click_through = true;
    // resize keeps the entry at index 0, the newest, so there are no history lines left to draw.
    f.history.resize(1);
    f.speaker = "   ";
    f.show_source_text = false;
    const ui::raster::Image& plain = draw(f);
    EXPECT_EQ(count(plain, mist, 2, 2, 838, 208, 40), 0);
    EXPECT_EQ(count(plain, fill, 0, 0, 840, 210), 0);
    EXPECT_EQ(count(plain, gold, 18, 12, 822, 198, 24), 0);
    // With no speaker row, the line is found from y = 12; in the first picture it was looked for
    // from y = 30.
    EXPECT_GT(count(plain, text, 18, 12, 822, 40, 24), 100) << "the line moves up to the top";
}

// Every frame the protocol allows is drawn: empty texts in any field (the frame sent when a
// subtitle has left the screen), very long lines without a break, text outside the BMP.
TEST_F(OverlayDrawing, DrawsEmptyLongAndNonBmpTexts) {
    OverlayFrame base = initial_overlay_frame();
    base.show_history = true;
    base.show_source_text = true;
    base.click_through = false;
    base.history = {{"", "", "", "", 0.0f}, {std::nullopt, "", "", "", 0.0f}, {"", "", "", "", 0.0f}};
    const std::string long_word(5000, 'W');
    const std::string astral = "\xF0\x9F\x98\x80 \xF0\x9D\x90\x80\xF0\x9D\x90\x81 ch\xE1\xBB\xAF";
    struct Case {
        std::optional<std::string> speaker;
        std::string vi, en;
    };
    const Case cases[] = {
        {std::nullopt, "", ""}, {"", "", ""}, {"Mira", "", ""}, {std::nullopt, "", "Hello"},
        {std::nullopt, long_word, long_word}, {astral, astral, astral}, {std::nullopt, long_word + " " + astral, ""},
    };
    // Each case starts from a fresh copy of `base`, so no text carries over. The border pixel
    // shows that the panel was still drawn around the text.
    for (const Case& c : cases) {
        OverlayFrame f = base;
        f.speaker = c.speaker;
        f.translated_vi = c.vi;
        f.source_en = c.en;
        f.history[0].translated_vi = c.vi;
        const ui::raster::Image& img = draw(f);
        EXPECT_EQ(count(img, {184, 154, 90}, 0, 100, 1, 101), 1) << "border of " << c.vi.size();
    }
}

// The default box on a 1280 × 720 game (62 % × 20 %: 794 × 144 points) is too low for the whole
// history: what fits is listed whole, the block's frame ends inside the panel, nothing scrolls,
// and with no room for a single line there is no block.
TEST_F(OverlayDrawing, HistoryBlockFitsItsBox) {
    OverlayFrame f = initial_overlay_frame();
    f.speaker = "Marisol";
    f.translated_vi = "Tôi là Marisol, tôi đã thấy tin ngài tuyển trợ lý.";
    f.source_en = "I'm Marisol. I saw you were hiring an assistant.";
    // The override keeps the current line out of the counts for `line` below. Its default colour
    // is that same 225, 223, 228, and it would be taken for a history line outside the block.
    f.font.overlay_text_hex = "#FF3010";
    f.show_history = true;
    f.history = {{"Marisol", "", f.translated_vi, "exact", 1.0f},
                 {"Theo", "", "Ngài cần gì ở tôi?", "exact", 1.0f},
                 {std::nullopt, "", "Một dòng cũ hơn.", "fuzzy", 0.7f},
                 {std::nullopt, "", "Dòng cũ nhất trong lịch sử.", "fuzzy", 0.7f}};
    const config::Rgb stroke{43, 49, 80}, fill{17, 21, 36}, line{225, 223, 228}, field{213, 215, 220};
    struct Case {
        int w, h;
        bool click_through, speaker;
        std::size_t lines;  // the history lines that fit
    };
    // Four entries give three lines at most, since the newest is skipped. At 794 × 144 one line
    // fits; a speaker row or the key hint takes that room and leaves none.
    for (const Case c : {Case{794, 144, true, false, 1}, Case{794, 144, true, true, 0}, Case{794, 144, false, false, 0},
                         Case{794, 210, false, true, 2}, Case{794, 220, true, true, 3}, Case{840, 320, true, true, 3},
                         Case{794, 100, true, false, 0}}) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + (c.click_through ? " click-through" : "") +
                     (c.speaker ? " with speaker" : ""));
        f.click_through = c.click_through;
        f.speaker = c.speaker ? std::optional<std::string>("Marisol") : std::nullopt;
        // The fixture's `ctx_` is fixed at 840 × 210, so each size gets its own context, and theme
        // and fonts are set up again once it exists.
        ui::raster::OffscreenContext ctx(c.w, c.h);
        ui::theme::light_palette();
        ui::theme::apply_theme_spacing();
        ui::theme::install_fonts(config::FontConfig{});
        ctx.draw_frame([&] { draw_overlay(f); });
        ui::theme::refresh_fonts();
        const ui::raster::Image& img = ctx.draw_frame([&] { draw_overlay(f); });
        // The block's top and bottom edges: rows that are stroke colour over most of the width.
        std::vector<int> edges;
        // A row counts as an edge when stroke pixels cover all but 60 of the width. At 794 the
        // margins leave 794 - 36 = 758, above the limit of 734, while the block's side edges add
        // just a few pixels per row.
        for (int y = 0; y < c.h; ++y)
            if (count(img, stroke, 0, y, c.w, y + 1) > c.w - 60) edges.push_back(y);
        EXPECT_EQ(count(img, field, 0, 0, c.w, c.h), 0) << "a scroll track";
        if (c.lines == 0) {
            EXPECT_TRUE(edges.empty());
            EXPECT_EQ(count(img, fill, 0, 0, c.w, c.h), 0) << "no block";
            continue;
        }
        ASSERT_EQ(edges.size(), 2u);
        // Heading and lines with the item spacing between them, inside 6-point margins (the layout
        // puts rows on whole pixels).
        const float spacing = 7.0f;
        // The spacing occurs once after the heading and once between neighbouring lines. One line
        // gives 6 + 11.5 + 7 + 12 + 6 = 42.5 and three give 80.5.
        const float expected = 6 + 11.5f + spacing + 12.0f * c.lines + spacing * (c.lines - 1) + 6;
        // Both edge rows belong to the block, hence the + 1.
        EXPECT_NEAR(edges[1] + 1 - edges[0], expected, 1.5f) << "the block's height";
        EXPECT_LE(edges[1], c.h - 12) << "the bottom edge lies inside the panel's margin";
        // Every history line drawn lies inside the block.
        EXPECT_EQ(count(img, line, 0, 0, c.w, edges[0], 40), 0);
        EXPECT_EQ(count(img, line, 0, edges[1] + 1, c.w, c.h, 40), 0);
        EXPECT_GT(count(img, line, 18, edges[0], c.w - 18, edges[1], 40), 5);
        if (!c.click_through) {
            const config::Rgb mist{163, 166, 184};
            EXPECT_GT(count(img, mist, c.w / 2, edges[1] + 1, c.w - 18, c.h - 11, 40), 10) << "the key hint below it";
        }
    }
}

TEST_F(OverlayDrawing, HistoryListsTheLinesThatFitWhole) {
    const std::vector<std::string> lines = {"Ngài cần gì ở tôi?", "Một dòng cũ hơn.", "Dòng cũ nhất."};
    // The checks run inside a frame because ImGui measures text with the font that is current
    // there.
    ctx_.draw_frame([&] {
        const float spacing = ImGui::GetStyle().ItemSpacing.y;
        const HistoryFit all = fit_history_lines(lines, 600, 1000);
        EXPECT_EQ(all.shown, 3u);
        EXPECT_FLOAT_EQ(all.height, 3 * 12.0f + 2 * spacing);
        // With the theme's spacing of 7, three lines need 36 + 14 = 50. Exactly 50 is enough, 49.5
        // leaves two, and a single line needs its full 12.
        EXPECT_EQ(fit_history_lines(lines, 600, all.height).shown, 3u);
        EXPECT_EQ(fit_history_lines(lines, 600, all.height - 0.5f).shown, 2u);
        EXPECT_EQ(fit_history_lines(lines, 600, 12.0f).shown, 1u);
        EXPECT_EQ(fit_history_lines(lines, 600, 11.5f).shown, 0u);
        // A line that wraps takes its whole height or is left out.
        const std::vector<std::string> long_first = {"Cảnh sát Dornavia đã phong tỏa khu vực bến cảng từ đêm qua.", "x"};
        const float wrapped = fit_history_lines({long_first[0]}, 200, 1000).height;
        EXPECT_GE(wrapped, 24.0f);
        // The list stops at the first line that does not fit. The short "x" would have room here
        // but is not shown in its place, so no entry is skipped.
        EXPECT_EQ(fit_history_lines(long_first, 200, wrapped - 0.5f).shown, 0u);
        EXPECT_EQ(fit_history_lines(long_first, 200, wrapped).shown, 1u);
        // The list keeps its cap of 64 however much room is left.
        const std::vector<std::string> many(10, "x");
        // Ten lines would need 120 + 63 = 183. Three take 50 and a fourth would make 69, so the
        // cap cuts in after the third.
        EXPECT_LE(fit_history_lines(many, 600, 1000).height, 64.0f);
    });
}

TEST_F(OverlayDrawing, BadColourTextsFallBackToTheDefaults) {
    OverlayFrame f = initial_overlay_frame();
    // One text is no hex colour at all and the other is a digit short. Background and text each
    // fall back to their own default.
    f.font.overlay_bg_hex = "nope";
    f.font.overlay_text_hex = "#12345";
    // Without a speaker row the text starts at the top margin, where the second count looks for
    // it.
    f.speaker.reset();
    const ui::raster::Image& img = draw(f);
    EXPECT_EQ(count(img, {6, 9, 22}, 3, 3, 4, 4), 1);
    EXPECT_GT(count(img, {225, 223, 228}, 18, 12, 822, 60, 24), 100);
}

}  // namespace
}  // namespace qv::overlay_window
