/*
 * Checks the setup and home screens at three levels: text, path, geometry and decision functions
 * compared by value, a subtitle preview judged by its painted pixels, and whole pages driven by
 * simulated mouse input. The page tests build on a fixture that owns a temporary folder, an
 * off-screen context and an application, in that order, because the application reads its
 * surroundings while it is created. A test sets shared state under its lock, draws a frame, finds
 * a control by colour, recorded rectangle or probing, and clicks it. It then reads the outcome
 * from the configuration snapshot, the job state, the notice or the settings file, whose absence
 * shows that nothing was saved.
 */
#include "ui/setup_flow/setup_flow.h"

#include <gtest/gtest.h>

#include "overlay/ocr/win_ocr.h"
#include <imgui.h>

#include <filesystem>
#include <fstream>

#include "platform/paths.h"
#include "support/test_support.h"
#include "support/ui_fonts.h"
#include "ui/pages.h"
#include "ui/raster/offscreen.h"
#include "ui/theme/fonts.h"
#include "util/file.h"
#include "util/unicode.h"

namespace qv::ui::setup_flow {
namespace {

namespace fs = std::filesystem;

// A path as the program shows it: with the system's own separators.
std::string shown(const fs::path& p) { return path_text(fs::path(p).make_preferred()); }
namespace pal = theme::palette;
using widgets::CheckState;

// A valid game folder: the client executable and the paks folder.
void make_game(const fs::path& dir) {
    // Nothing here makes the folders first, so this relies on write_text to create the missing
    // parents. The content is a placeholder; the tests need the file to be present, not runnable.
    test::write_text(dir / "Quorvale/Binaries/Win64/QuorvaleClient-Win64-Shipping.exe", "exe");
    fs::create_directories(dir / "Quorvale/Content/Paks");
}

// Covers three text helpers that feed each other on the install card: a raw error is cut to its
// first line, then turned into advice where a known cause is recognised.
TEST(SetupText, ThousandsFirstLinesAndAdvice) {
    // Dots go in from the right, one for each full group of three with digits before it: 999 has
    // none, 1000 becomes 1.000. The last entry is the largest 64-bit unsigned value, 20 digits and
    // six dots, so a signed or narrower type on the way would show up here.
    const std::pair<std::uint64_t, const char*> numbers[] = {
        {0, "0"}, {7, "7"}, {999, "999"}, {1000, "1.000"}, {37720, "37.720"}, {1000000, "1.000.000"},
        {18446744073709551615ull, "18.446.744.073.709.551.615"}};
    for (auto [n, text] : numbers) EXPECT_EQ(format_thousands_dot(n), text) << n;

    // The cut is at the line feed, and a carriage return directly before it goes too. A carriage
    // return with no line feed after it is ordinary text and stays, as "whole\r" shows.
    EXPECT_EQ(first_line("one\r\ntwo"), "one");
    EXPECT_EQ(first_line("one\ntwo"), "one");
    EXPECT_EQ(first_line("whole\r"), "whole\r");
    EXPECT_EQ(first_line(""), "");

    // The expected advice is kept in named strings because several differently worded errors must
    // lead to the same sentence.
    const std::string denied = "Không có quyền ghi vào thư mục game. Hãy tắt game rồi thử lại, hoặc chạy app bằng quyền Administrator.";
    const std::string in_use = "File trong thư mục game đang bị chương trình khác dùng. Hãy tắt game rồi thử lại.";
    const std::string full = "Ổ đĩa không đủ chỗ trống để cài bản mod.";
    // Causes are recognised without regard to letter case, by phrase or by system error number.
    // The number has to match whole: "(os error 50)" must not be taken for 5, nor "(os error 321)"
    // for 32. Text with no known cause, the empty string included, comes back as it was.
    const std::pair<const char*, std::string> advice[] = {
        {"copy x: ACCESS IS DENIED. (os error 5)", denied},
        {"write: Permission denied", denied},
        {"open pak (os error 5)", denied},
        {"rename: in use (os error 32)", in_use},
        {"The process cannot access the file because it is Being Used By Another Process", in_use},
        {"write (os error 112)", full},
        {"There is Not Enough Space on the disk", full},
        {"bad parameter (os error 50)", "bad parameter (os error 50)"},
        {"Odd Case (os error 321)", "Odd Case (os error 321)"},
        {"", ""},
    };
    for (const auto& [text, want] : advice) EXPECT_EQ(friendly_install_error(text), want) << text;
    // A two-line error: its first line without the carriage return, unchanged without advice.
    EXPECT_EQ(friendly_install_error(first_line("checksum mismatch\r\nat file x")), "checksum mismatch");
}

// The name shown to the user and the extension used to recognise fonts are checked together, since
// both are derived from the last part of the same path.
TEST(SetupText, NamesAndExtensionsOfPaths) {
    struct Case {
        const char* path;
        const char* name;
        std::optional<std::string> ext;
    };
    // An absent extension and an empty one differ: ".ttf" has only a leading dot and gives
    // nullopt, while "name." ends in a dot and gives "". A trailing slash is ignored for the name,
    // and a path with no usable last part, such as "/" or "/games/..", is shown whole.
    const Case cases[] = {
        {"/fonts/My.OTF", "My.OTF", "otf"},
        {"/fonts/a.b.TtF", "a.b.TtF", "ttf"},
        {"/fonts/.ttf", ".ttf", std::nullopt},
        {"/games/..", "/games/..", std::nullopt},
        {"/games/Quorvale/", "Quorvale", std::nullopt},
        {"/games/name.", "name.", ""},
        {"/", "/", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(path_display_name(c.path), c.name) << c.path;
        EXPECT_EQ(path_extension_lower(c.path), c.ext) << c.path;
    }
#ifndef _WIN32
    // (A Windows path holds UTF-16 only: bytes that are not UTF-8 never reach one.)
    EXPECT_EQ(path_display_name(std::string("/x/bad\xff.ttf")), "bad\xEF\xBF\xBD.ttf");
#endif
    // The argument is optional so that the result of path_extension_lower can be passed straight
    // in; a path without an extension then counts as no font.
    EXPECT_TRUE(is_font_extension(std::string("otf")));
    EXPECT_FALSE(is_font_extension(std::nullopt));
    EXPECT_FALSE(is_font_extension(std::string("exe")));
}

// The search looks at the starting folder and at up to five folders above it. A file is searched
// from the folder that holds it, which is why a file may lie one level deeper than a folder.
TEST(SetupText, GameRootFromAPathUpToFiveFoldersAbove) {
    test::TempDir tmp;
    const fs::path game = tmp / "Quorvale Game";
    make_game(game);
    EXPECT_EQ(find_game_root(game), game);
    EXPECT_EQ(find_game_root(game / "Quorvale/Binaries/Win64/QuorvaleClient-Win64-Shipping.exe"), game);
    // A folder five levels below, and a file six levels below, still find it.
    const fs::path deep5 = game / "a/b/c/d/e";
    fs::create_directories(deep5);
    // From e the climb is d, c, b, a and then the game folder: exactly five steps, the last one
    // allowed.
    EXPECT_EQ(find_game_root(deep5), game);
    test::write_text(deep5 / "f.txt", "x");
    EXPECT_EQ(find_game_root(deep5 / "f.txt"), game);
    // Six folders below, or a file seven levels below: out of reach.
    fs::create_directories(deep5 / "f6");
    // One folder more makes the game the sixth step up, so the search ends just short of it.
    EXPECT_EQ(find_game_root(deep5 / "f6"), std::nullopt);
    test::write_text(deep5 / "f6/g.txt", "x");
    EXPECT_EQ(find_game_root(deep5 / "f6/g.txt"), std::nullopt);
    // A path that does not exist is searched from its parent.
    EXPECT_EQ(find_game_root(game / "missing.exe"), game);
    // This folder was not created, so the search starts at the temporary folder. The game lies
    // below that folder, and the search looks upwards only.
    EXPECT_EQ(find_game_root(tmp / "elsewhere"), std::nullopt);
    // A bare name has an empty parent path, so there is nothing above it to climb; the answer is
    // no match rather than an error.
    EXPECT_EQ(find_game_root("relative-name"), std::nullopt);
}

// The fraction comes from the phase number and the seconds spent in that phase. The samples also
// show the bar moving forward across phases: 52 % three seconds into phase 0, 55 % at the start of
// phase 1.
TEST(SetupText, InstallFractionBannerPercentAndPose) {
    EXPECT_EQ(banner_percent(install_fraction(0, 3.0f)), 52);
    EXPECT_EQ(banner_percent(install_fraction(1, 0.0f)), 55);
    // Two seconds into the last working phase the bar stands at 99 %; 100 % is left for phase 3
    // and above, so the bar is not full while work goes on.
    EXPECT_EQ(banner_percent(install_fraction(2, 2.0f)), 99);
    EXPECT_EQ(install_fraction(3, 0.0f), 1.0f);
    EXPECT_EQ(install_fraction(7, 0.0f), 1.0f);
    // Phase 3 means finished and has no label of its own, so it keeps the one of phase 2.
    EXPECT_EQ(install_phase_label(3), install_phase_label(2));
    EXPECT_EQ(install_phase_label(0), "Đang đóng gói bản dịch…");
    EXPECT_EQ(banner_percent(0.0f), 0);
    // The percentage is limited below but not above: negative values and NaN give 0, while 1.2
    // gives 120. A caller that needs at most 100 has to pass a fraction of at most 1.
    EXPECT_EQ(banner_percent(-0.3f), 0);
    EXPECT_EQ(banner_percent(1.2f), 120);
    EXPECT_EQ(banner_percent(std::nanf("")), 0);

    // At time zero every part of the banner is still hidden, so the animation starts from nothing
    // instead of jumping in.
    const ResultBannerPose start = result_banner_pose(0.0f);
    EXPECT_EQ(start.ray_progress, 0.0f);
    EXPECT_EQ(start.disc_radius, 0.0f);
    EXPECT_EQ(start.check_progress, 0.0f);
    EXPECT_EQ(start.text_opacity, 0.0f);
    // Long after the animation has ended the pose must hold its final values: the progress and
    // opacity values exactly 1, the disc at a radius of 34.
    const ResultBannerPose end = result_banner_pose(5.0f);
    EXPECT_EQ(end.ray_progress, 1.0f);
    EXPECT_FLOAT_EQ(end.disc_radius, 34.0f);
    EXPECT_EQ(end.check_progress, 1.0f);
    EXPECT_EQ(end.text_opacity, 1.0f);
    EXPECT_GT(result_banner_pose(0.5f).disc_radius, 34.0f);  // the overshoot
    // The text fades in late: at 1.2 s it is half opaque, although the disc has passed its final
    // size by 0.5 s.
    EXPECT_FLOAT_EQ(result_banner_pose(1.2f).text_opacity, 0.5f);
}

// Collects six bits per digit and gives out a byte as soon as eight are waiting. "QQ==" reads 16
// and 16, which makes 1040 in twelve bits; shifted right by the 4 bits left over that is 65, the
// letter A. Those 4 bits are dropped when the padding ends the loop.
std::string base64_decode(const std::string& text) {
    const std::string digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Used bits are not cleared: they move up and fall off the top of the unsigned value. At most
    // 12 bits are pending at a time, and the mask below takes just the byte that is wanted.
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        if (c == '=') break;
        const auto k = digits.find(c);
        // An ASSERT cannot be used here, because it returns without a value and this function
        // returns a string. After a bad digit the loop therefore goes on with a meaningless value,
        // but the test is already marked as failed.
        EXPECT_NE(k, std::string::npos) << "not a base64 digit: " << c;
        acc = (acc << 6) | static_cast<std::uint32_t>(k);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((acc >> bits) & 0xFF));
        }
    }
    return out;
}

// Unpacks the command line step by step: outer arguments, quoted inner command, base64, UTF-16
// bytes, text. The round trip has to end in exactly the script the program holds.
TEST(OcrPack, PowerShellArgumentsCarryTheScriptAsUtf16Base64) {
    const auto args = ocr_pack_powershell_args();
    // Fatal on a mismatch, because the lines below index up to args[4].
    ASSERT_EQ(args.size(), 5u);
    EXPECT_EQ(args[0], "-NoProfile");
    EXPECT_EQ(args[1], "-WindowStyle");
    EXPECT_EQ(args[2], "Hidden");
    EXPECT_EQ(args[3], "-Command");
    // The outer shell only starts a second, elevated one. The script travels as one encoded
    // argument, so quotes and spaces inside it cannot break the two levels of quoting.
    const std::string prefix = "Start-Process powershell -Verb RunAs -ArgumentList '-NoProfile','-EncodedCommand','";
    ASSERT_TRUE(args[4].starts_with(prefix));
    ASSERT_TRUE(args[4].ends_with("'"));
    // The extra 1 takes off the closing quote, which the line above has just confirmed.
    const std::string b64 = args[4].substr(prefix.size(), args[4].size() - prefix.size() - 1);
    const std::string bytes = base64_decode(b64);
    // UTF-16 takes two bytes per unit, so an odd count would leave the last pair incomplete.
    ASSERT_EQ(bytes.size() % 2, 0u);
    std::u16string units;
    // The low byte comes first, the order PowerShell expects for an encoded command. Going through
    // unsigned char matters: where char is signed, a byte of 0x80 or more would be sign-extended
    // and its ones would spill into the high byte.
    for (std::size_t i = 0; i < bytes.size(); i += 2)
        units.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8)));
    EXPECT_EQ(unicode::from_utf16(units), kOcrPackScript);
    // The decoder above accepts unpadded text as well, so the padding to a multiple of four is
    // checked separately.
    EXPECT_EQ(b64.size() % 4, 0u);
#ifndef _WIN32
    // On this system the start reports the missing facility (on Windows it would really ask
    // for an elevated install).
    const Status started = install_ocr_language_pack();
    // Fatal, because the next line reads the error, which a successful status does not have.
    ASSERT_FALSE(started.ok());
    EXPECT_NE(started.error().to_string().find("not available on this system"), std::string::npos);
#endif
}

// A free box is painted whole inside the preview wherever its numbers put it; one larger than the
// frame is cut back to 2 px inside on the right and bottom.
TEST(SubtitlePreview, FreeBoxStaysWholeInsideThePreview) {
    // A frame of 480 × 270. With the 2 px margin the usable area runs from (102, 52) to (578,
    // 318), the limits that appear in the expected boxes below.
    const widgets::Rect preview{100, 50, 580, 320};
    struct Case {
        widgets::Rect box, painted;
    };
    // A box that fits is moved, not resized. The second one is 100 × 40, so with its right and
    // bottom edges at 578 and 318 its corner lands on (478, 278). The fourth is 200 × 100 and ends
    // up at (378, 218) by the same rule.
    const Case cases[] = {
        {{200, 100, 300, 140}, {200, 100, 300, 140}},    // inside: unchanged
        {{5000, 4000, 5100, 4040}, {478, 278, 578, 318}},  // far beyond the right and bottom
        {{-900, -900, -800, -860}, {102, 52, 202, 92}},    // beyond the left and top
        {{500, 300, 700, 400}, {378, 218, 578, 318}},       // partly outside
        {{102, 52, 9000, 9000}, {102, 52, 578, 318}},        // larger than the frame
    };
    // The left edge of the input box labels the failures, since it is different in each case.
    for (const Case& c : cases) {
        const widgets::Rect r = fit_free_preview_box(preview, c.box);
        EXPECT_FLOAT_EQ(r.x0, c.painted.x0) << c.box.x0;
        EXPECT_FLOAT_EQ(r.y0, c.painted.y0) << c.box.x0;
        EXPECT_FLOAT_EQ(r.x1, c.painted.x1) << c.box.x0;
        EXPECT_FLOAT_EQ(r.y1, c.painted.y1) << c.box.x0;
    }
}

// Painted: a free box far beyond the frame still shows, with its sample line inside.
TEST(SubtitlePreview, FarFreeBoxIsPaintedWithItsLine) {
    // Declared first so that it is destroyed last: the environment variable and the context that
    // use the folder are gone before it is.
    test::TempDir fonts;
    test::fill_font_folder(fonts.path());
    test::ScopedEnv fonts_env("QVVI_FONTS_DIR", fonts.path().string());
    raster::OffscreenContext ctx(600, 360);
    theme::apply_theme();
    theme::install_fonts(config::FontConfig{});
    config::AppConfig config;
    config.overlay.anchor = config::SubtitleAnchor::free;
    // Far outside any preview on purpose: without the fitting step nothing of the box or its text
    // would reach the frame.
    config.overlay.overlay_pos = {5000, 4000};
    config.overlay.overlay_size = {900, 200};
    // The deduced return type drops the reference, so the lambda hands back a copy of the picture.
    // The reference `img` below keeps that copy alive to the end of the test.
    auto draw = [&] {
        return ctx.draw_frame([&] { paint_layout_preview(ImGui::GetForegroundDrawList(), {20, 20, 580, 335}, config); });
    };
    // This first picture is thrown away; the pixels are counted in the frame drawn after the fonts
    // have been refreshed.
    draw();
    theme::refresh_fonts();
    const raster::Image& img = draw();
    int silver = 0;
    // The loop covers the same rectangle that was passed to the preview, so light pixels elsewhere
    // would not count.
    for (int y = 20; y < 335; ++y)
        for (int x = 20; x < 580; ++x) {
            const std::uint8_t* p = img.pixel(x, y);
            // The comparison adds 0 or 1. A pixel counts as silver when red, green and blue are
            // all above 170, which leaves room for the smoothed edges of the letters.
            silver += p[0] > 170 && p[1] > 170 && p[2] > 170;
        }
    // A low threshold: it tells painted text from a few stray light pixels without depending on
    // the exact shape of the glyphs.
    EXPECT_GT(silver, 20) << "the sample line inside the box";
}

// Works in pixels of a 1920 × 1080 screen. The same settings object is changed step by step, so a
// value set earlier, such as the height, still applies to the later checks.
TEST(SubtitlePreview, BoxGeometry) {
    config::OverlayConfig o;
    o.roi_preset = config::RoiPreset::dialogue_bottom;
    o.anchor = config::SubtitleAnchor::above_dialogue;
    o.subtitle_width_pct = 0.1f;
    // A width share of 0.1 would be 192 px; the result is held at 384, which is 20 % of the
    // screen. At the other end 1.5 is held at the full 1920.
    EXPECT_EQ(preview_subtitle_box(o).w, 384);
    o.subtitle_width_pct = 1.5f;
    EXPECT_EQ(preview_subtitle_box(o).w, 1920);
    o.subtitle_width_pct = 0.55f;
    EXPECT_EQ(preview_subtitle_box(o).w, 1056);
    // Centred: (1920 - 1056) / 2 = 432.
    EXPECT_EQ(preview_subtitle_box(o).x, 432);
    o.subtitle_width_pct = 0.551f;
    // 0.551 × 1920 is 1057.92, so the width is rounded and not cut off; the left edge then follows
    // from the rounded width, (1920 - 1058) / 2 = 431.
    EXPECT_EQ(preview_subtitle_box(o).w, 1058);
    EXPECT_EQ(preview_subtitle_box(o).x, 431);
    o.subtitle_height_pct = 0.05f;
    // 5 % of 1080 would be 54 px, so here the lower limit of 96 applies.
    EXPECT_EQ(preview_subtitle_box(o).h, 96);
    // 734 is the top of the dialogue region, and 8 px stay free between the box and that region:
    // the box starts at 630.
    EXPECT_EQ(preview_subtitle_box(o).y, 734 - 96 - 8);
    o.subtitle_height_pct = 0.5f;
    EXPECT_EQ(preview_subtitle_box(o).h, 540);
    // A scan region near the top puts the box at 32.
    o.roi_preset = config::RoiPreset::custom;
    o.custom_roi = {0.1f, 0.05f, 0.8f, 0.3f};
    // The region starts at 54 px, so a box 540 high with its gap would start at -494. It is held
    // at 32 and overlaps the region instead of leaving the screen.
    EXPECT_EQ(preview_subtitle_box(o).y, 32);
    o.anchor = config::SubtitleAnchor::screen_bottom;
    // The box ends at 1048, which leaves the same 32 px below it as the limit at the top.
    EXPECT_EQ(preview_subtitle_box(o).y, 1048 - 540);
    o.anchor = config::SubtitleAnchor::over_roi;
    const PreviewBox roi = preview_scan_region(o);
    const PreviewBox over = preview_subtitle_box(o);
    EXPECT_EQ(over.x, roi.x);
    EXPECT_EQ(over.y, roi.y);
    EXPECT_EQ(over.w, roi.w);
    EXPECT_EQ(over.h, roi.h);
    o.anchor = config::SubtitleAnchor::free;
    // A damaged setting must not reach the drawing code: NaN becomes 0, and 10.7 loses its
    // fraction. The width of 5000 stays as given, since fitting a free box into view is the job of
    // fit_free_preview_box.
    o.overlay_pos = {std::nanf(""), 10.7f};
    o.overlay_size = {5000.0f, 3000.0f};
    const PreviewBox free_box = preview_subtitle_box(o);
    EXPECT_EQ(free_box.x, 0);
    EXPECT_EQ(free_box.y, 10);
    EXPECT_EQ(free_box.w, 5000);
}

// The three cards stand for the game folder, its text language and the mod, in that fixed order,
// so the test can address them by index.
TEST(PageDecisions, GameFolderCards) {
    // With no status at all only the folder card fails. The other two wait, because nothing can be
    // said about them before a folder is known.
    auto cards = game_folder_cards(std::nullopt, "en");
    ASSERT_EQ(cards.size(), 3u);
    EXPECT_EQ(cards[0].state, CheckState::Failed);
    EXPECT_EQ(cards[0].detail, "Chưa thấy tệp chạy game trong thư mục này");
    EXPECT_EQ(cards[1].state, CheckState::Waiting);
    EXPECT_EQ(cards[1].detail, "Trong game đặt Text Language = English");
    EXPECT_EQ(cards[2].state, CheckState::Waiting);
    EXPECT_EQ(cards[2].title, "Bản mod chưa cài");

    installer::InstallStatus st;
    st.game_dir_ok = true;
    st.game_lang_value = 1;
    st.game_lang = "zh";
    st.receipt = installer::InstallReceipt{};
    st.receipt->total_strings = 37720;
    st.receipt->patch_version = "1.2.3";
    cards = game_folder_cards(st, "zh");
    EXPECT_EQ(cards[0].state, CheckState::Done);
    EXPECT_EQ(cards[1].state, CheckState::Done);
    EXPECT_EQ(cards[1].detail, "TextLanguage = 1 (zh) · khớp");
    EXPECT_EQ(cards[2].title, "Bản mod đã cài");
    EXPECT_EQ(cards[2].detail, "37.720 chuỗi · patch 1.2.3");
    // The same status, but with English as the wanted language: the mismatch is a warning and not
    // a failure, and the detail names both the present and the wanted language.
    cards = game_folder_cards(st, "en");
    EXPECT_EQ(cards[1].state, CheckState::Warning);
    EXPECT_EQ(cards[1].detail, "Đang là 1 (zh): đổi sang English trong game");
    // The language card depends on the number read from the game. The text "zh" is still set and
    // would match, yet without the number the card goes back to waiting.
    st.game_lang_value.reset();
    EXPECT_EQ(game_folder_cards(st, "zh")[1].state, CheckState::Waiting);
}

// Reduces the rows to their states, so that a whole checklist can be compared in one expression.
std::vector<CheckState> states(const std::vector<widgets::TrackStep>& rows) {
    std::vector<CheckState> out;
    for (const auto& r : rows) out.push_back(r.state);
    return out;
}

TEST(PageDecisions, ReadinessRowsAndTiming) {
    using S = CheckState;
    auto rows = overlay_ready_rows(true, 37720, false);
    EXPECT_EQ(rows[2].detail, "37.720 câu đã nạp");
    // The steps finish one after another, and 1.19 s against 1.2 s pins the first change: the
    // limit itself already counts as done. By 3.6 s the real states are all visible.
    const std::pair<float, std::vector<S>> timeline[] = {
        {0.0f, {S::Running, S::Waiting, S::Waiting}}, {1.19f, {S::Running, S::Waiting, S::Waiting}},
        {1.2f, {S::Done, S::Running, S::Waiting}},    {2.5f, {S::Done, S::Done, S::Running}},
        {3.6f, {S::Done, S::Done, S::Done}},
    };
    for (const auto& [t, want] : timeline) {
        // animate_checklist changes the rows in place, so each moment starts from a fresh copy of
        // the real states.
        auto r = rows;
        animate_checklist(r, t);
        EXPECT_EQ(states(r), want) << t;
    }
    auto not_started = rows;
    // Without a time there is no animation, and the rows show their real states at once.
    animate_checklist(not_started, std::nullopt);
    EXPECT_EQ(states(not_started), states(rows));

    rows = overlay_ready_rows(false, 0, true);
    // A missing OCR language is a warning, and data that is still loading makes its row wait. The
    // same zero count with loading over is a failure, as checked below.
    EXPECT_EQ(states(rows), (std::vector<S>{S::Done, S::Warning, S::Waiting}));
    EXPECT_EQ(rows[1].detail, "Thiếu gói OCR tiếng Anh");
    EXPECT_EQ(rows[2].detail, "Đang nạp dữ liệu…");
    EXPECT_EQ(overlay_ready_rows(true, 0, false)[2].state, S::Failed);

    InstallProgress p;
    p.state = InstallState::failed;
    p.phase = 1;
    // A failure belongs to the phase it happened in: phases before it are done, later ones still
    // wait.
    EXPECT_EQ(states(mod_ready_rows(&p, false, false)), (std::vector<S>{S::Done, S::Failed, S::Waiting}));
    p.state = InstallState::running;
    p.phase = 0;
    EXPECT_EQ(states(mod_ready_rows(&p, false, false)), (std::vector<S>{S::Running, S::Waiting, S::Waiting}));
    p.state = InstallState::succeeded;
    p.phase = 3;
    EXPECT_EQ(states(mod_ready_rows(&p, false, false)), (std::vector<S>{S::Done, S::Done, S::Done}));
    // With no install record the rows follow the two flags. An installed mod passes the first two
    // rows even when its verification failed, and the third row carries that failure.
    EXPECT_EQ(states(mod_ready_rows(nullptr, true, true)), (std::vector<S>{S::Done, S::Done, S::Failed}));
    EXPECT_EQ(states(mod_ready_rows(nullptr, false, false)), (std::vector<S>{S::Waiting, S::Waiting, S::Waiting}));
}

// Walks through the order of precedence for the mod block on the home page. The variants are
// copies of one healthy status with a single change each, so the changed field must be the cause
// of the result.
TEST(PageDecisions, HomeModCase) {
    using C = HomeModCase;
    installer::InstallStatus st;
    st.game_dir_ok = true;
    st.installed = true;
    st.receipt = installer::InstallReceipt{};
    st.receipt->translation_version = "v1";
    using Verify = std::optional<std::variant<std::size_t, std::string>>;
    // Three outcomes share one type: empty for not verified yet, a number for a verified install,
    // a text for the error.
    const Verify none, ok = std::size_t{1234}, bad = std::string("missing x\nmore");
    UpdateCheck offer;
    offer.translation_update_available = true;

    EXPECT_EQ(home_mod_case(std::nullopt, std::nullopt, none, "v1", {}), C::no_game_folder);
    auto no_dir = st;
    no_dir.game_dir_ok = false;
    EXPECT_EQ(home_mod_case(no_dir, std::nullopt, none, "v1", {}), C::no_game_folder);
    auto gone = st;
    gone.installed = false;
    EXPECT_EQ(home_mod_case(gone, std::nullopt, none, "v1", {}), C::not_installed);
    EXPECT_EQ(home_mod_case(st, std::nullopt, none, "v1", {}), C::active);
    EXPECT_EQ(home_mod_case(st, std::nullopt, ok, "v1", {}), C::verified);
    EXPECT_EQ(home_mod_case(st, std::nullopt, bad, "v1", {}), C::broken);
    EXPECT_EQ(home_mod_case(st, std::nullopt, none, "v2", {}), C::stale);
    // A stale mod outranks a successful verification. With an update on offer it gets its own
    // case.
    EXPECT_EQ(home_mod_case(st, std::nullopt, ok, "v2", offer), C::stale_update_below);
    EXPECT_EQ(home_mod_case(st, std::nullopt, bad, "v2", offer), C::broken);  // the error wins over stale
    // An empty receipt version is stale whenever the settings hold a version.
    auto old = st;
    old.receipt->translation_version = "";
    EXPECT_EQ(home_mod_case(old, std::nullopt, none, "v1", {}), C::stale);
    // A running or finished install replaces the whole block.
    InstallProgress running;
    // A default record counts as running, and it wins even where there is no status that would
    // lead to any other case.
    EXPECT_EQ(home_mod_case(std::nullopt, running, none, "v1", {}), C::progress);
    InstallProgress finished;
    finished.state = InstallState::failed;
    // A failed state without a finish time is not shown as progress; setting the time two lines
    // below is what turns the same record into a visible result.
    EXPECT_EQ(home_mod_case(st, finished, none, "v1", {}), C::active);
    finished.finished_at = Clock::now();
    EXPECT_EQ(home_mod_case(st, finished, none, "v1", {}), C::progress);
}

// Pages drawn off-screen on an application built in test mode, with its settings and the game's
// cache in a temporary folder.
class Pages : public ::testing::Test {
protected:
    // The initialisers run in the order the members are declared, so the variables already point
    // into the temporary folder when the body calls create_app. Calling it earlier could let the
    // machine's own settings or game folder into the test.
    Pages()
        : fonts_env_("QVVI_FONTS_DIR", fonts_dir().string()),
          local_env_("LOCALAPPDATA", tmp_.path().string()),
          program_files_env_("ProgramFiles", (tmp_ / "programs").string()),
          ctx_(1080, 740) {
        theme::apply_theme();
        theme::install_fonts(config::FontConfig{});
        config::AppConfig settings;
        // Starts with no game folder, so that a folder found in the settings later must come from
        // the action under test.
        settings.game_dir = "";
        app_ = create_app(GuiContext{ctx_.context(), nullptr, 1.0f, nullptr}, settings, true);
    }

    // Filled on the first call and reused by later tests in the same process. The pointer is
    // deliberately held without a delete, so the folder outlasts every fixture that refers to it.
    static const fs::path& fonts_dir() {
        static test::TempDir* dir = [] {
            auto* d = new test::TempDir();
            test::fill_font_folder(d->path());
            return d;
        }();
        return dir->path();
    }

    // Lies below the folder that LOCALAPPDATA names during the test. The constructor does not
    // write it, so its existence means that an action has saved the settings.
    fs::path settings_file() const { return tmp_ / "QuorvaleViTools/config.json"; }

    // Returns a copy, so a snapshot taken before an action stays as it was and can be compared
    // afterwards.
    config::AppConfig shared() { return config_snapshot(*app_->config); }

    // Runs the body once and returns a reference, not a copy, to the context's picture. Read it
    // before drawing the next frame, or use ctx_.last_image() afterwards.
    const raster::Image& frame(const std::function<void()>& body, raster::FrameInput in = {}) {
        // Overwrites any time the caller set. ImGui works with the time between frames, so the
        // clock has to move forward, here by 50 ms per frame.
        in.time = time_ += 0.05;
        return ctx_.draw_frame(
            [&] {
                // The window starts at the origin and is as large as the context, so positions in
                // the window, in the picture and of the mouse are the same numbers.
                ImGui::SetNextWindowPos(ImVec2(0, 0));
                ImGui::SetNextWindowSize(ImVec2(1080, 740));
                ImGui::Begin("page", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                                  ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus);
                body();
                ImGui::End();
            },
            in);
    }

    // ImGui fires an ordinary button on release, and only if the press began on it. That takes
    // three frames: hover, press, release. The body runs in all three, so code that collects an
    // outcome must keep it across frames.
    void click_at(float x, float y, const std::function<void()>& body) {
        frame(body, {x, y, false});
        frame(body, {x, y, true});
        frame(body, {x, y, false});
    }

    // A failed ASSERT leaves only this helper. The calling test continues, though it is reported
    // as failed.
    void save_png(const raster::Image& img, const std::string& name) {
        // The pictures go into the build folder, for a look by eye.
        ASSERT_TRUE(raster::write_png(std::filesystem::path(QV_BINARY_DIR) / ("page_" + name + ".png"), img).ok());
    }

    // Compares all four channels exactly, so smoothed edges and blended pixels do not count as the
    // colour.
    static bool px_is(const raster::Image& img, int x, int y, theme::Colour c) {
        const std::uint8_t* p = img.pixel(x, y);
        return p[0] == c.r && p[1] == c.g && p[2] == c.b && p[3] == c.a;
    }

    // The first box of colour `c` at least `w` × `h` in reading order, as its top-left corner.
    static std::optional<ImVec2> find_box(const raster::Image& img, theme::Colour c, int w, int h) {
        // Looks at the four corners and the centre only, so a label elsewhere in the box does no
        // harm. The limits keep those points inside the picture: a 100 × 28 box in 1080 × 740
        // starts at x = 980 and y = 712 at the latest.
        for (int y = 0; y + h <= img.height; ++y)
            for (int x = 0; x + w <= img.width; ++x) {
                if (!px_is(img, x, y, c) || !px_is(img, x + w - 1, y, c) || !px_is(img, x, y + h - 1, c) ||
                    !px_is(img, x + w - 1, y + h - 1, c) || !px_is(img, x + w / 2, y + h / 2, c))
                    continue;
                return ImVec2(static_cast<float>(x), static_cast<float>(y));
            }
        return std::nullopt;
    }

    // The order of these members matters. They are built from top to bottom and destroyed in
    // reverse, so the application goes before its context, and the folder goes last.
    test::TempDir tmp_;
    test::ScopedEnv fonts_env_;
    test::ScopedEnv local_env_;
    test::ScopedEnv program_files_env_;
    raster::OffscreenContext ctx_;
    // Holds the ImGui context of ctx_, so it must be declared after it.
    std::unique_ptr<MainApp> app_;
    double time_ = 0;
};

TEST_F(Pages, DroppedPathsSetFontOrGameFolder) {
    const fs::path game = tmp_ / "Games/Quorvale";
    make_game(game);
    // The test does not create this file: the extension alone sends the path to the font setting,
    // and upper case is accepted.
    accept_dropped_path(*app_, shown(tmp_ / "fonts/Display.OTF"));
    EXPECT_EQ(shared().font.preset, config::FontPreset::custom_file);
    EXPECT_EQ(shared().font.custom_ttf_path, shown(tmp_ / "fonts/Display.OTF"));
    EXPECT_EQ(shared().game_dir, "");
    EXPECT_TRUE(app_->fonts_dirty);
    ASSERT_TRUE(app_->notice);
    EXPECT_EQ(app_->notice->text, "Đã dùng font Display.OTF");
    EXPECT_TRUE(app_->notice->ok);
    EXPECT_TRUE(fs::exists(settings_file()));

    // Dropping the client executable stores the game's root folder, not the dropped path.
    accept_dropped_path(*app_, shown(game / "Quorvale/Binaries/Win64/QuorvaleClient-Win64-Shipping.exe"));
    EXPECT_EQ(shared().game_dir, shown(game));
    EXPECT_TRUE(app_->status_refresh);
    EXPECT_EQ(app_->notice->text, "Đã nhận thư mục game: " + shown(game));

    // ".ttf" alone is no font: searched as a game path, outside any game folder.
    const config::AppConfig before = shared();
    accept_dropped_path(*app_, shown(tmp_ / ".ttf"));
    // The whole configuration is compared, so a refused path may not change an unrelated setting
    // either.
    EXPECT_EQ(shared(), before);
    EXPECT_FALSE(app_->notice->ok);
    EXPECT_EQ(app_->notice->text,
              ".ttf không phải thư mục game Quorvale. Hãy thả thư mục cài game, gray_finch.exe hoặc tệp font .ttf/.otf.");

    // Two game folders dropped together: the second one stays.
    const fs::path second = tmp_ / "Other/Quorvale";
    make_game(second);
    accept_dropped_path(*app_, shown(game));
    accept_dropped_path(*app_, shown(second));
    EXPECT_EQ(shared().game_dir, shown(second));
    EXPECT_EQ(app_->notice->text, "Đã nhận thư mục game: " + shown(second));
}

// A valid drop comes first, so that there is a saved file and a known configuration which the bad
// paths could damage.
TEST_F(Pages, APathThatIsNotUtf8IsRefusedAndNothingIsSaved) {
    const fs::path game = tmp_ / "Games/Quorvale";
    make_game(game);
    accept_dropped_path(*app_, shown(game));
    const config::AppConfig before = shared();
    const std::string file_before = test::read_text(settings_file());
    // One path is broken in a folder name and the other in a font's file name, so both the game
    // folder route and the font route are covered.
    for (const std::string& bad : std::vector<std::string>{shown(tmp_.path()) + "/Tr\xf2 ch\xe1i/Quorvale", shown(tmp_.path()) + "/font\xff.ttf"}) {
        SCOPED_TRACE(bad);
        accept_dropped_path(*app_, bad);
        EXPECT_EQ(shared(), before);
        EXPECT_EQ(test::read_text(settings_file()), file_before);
        ASSERT_TRUE(app_->notice);
        EXPECT_FALSE(app_->notice->ok);
        // Searching backwards from position 0 can match only at the start, so this tests for the
        // prefix and leaves the rest of the notice open.
        EXPECT_EQ(app_->notice->text.rfind(kNotUtf8PathNotice, 0), 0u) << app_->notice->text;
    }
}

TEST_F(Pages, GameFolderPageButtons) {
#ifdef _WIN32
    GTEST_SKIP() << "on Windows the button opens the system's folder picker and waits for the user";
#endif
    auto page = [&] { show_setup_step_game_folder(*app_); };
    const raster::Image& img = frame(page);
    save_png(img, "game_folder");
    // The first button of the drop zone's row is the folder picker, which this system lacks: a
    // red notice that says so, and the settings unchanged.
    const config::AppConfig before = shared();
    // The row's height depends on the layout, so the test clicks downwards in steps of 8 px at the
    // left edge until some button answers with a notice.
    for (float y = 250; y < 600 && !app_->notice; y += 8) click_at(40, y, page);
    ASSERT_TRUE(app_->notice);
    EXPECT_FALSE(app_->notice->ok);
    EXPECT_EQ(app_->notice->text, "Không mở được hộp chọn thư mục: not available on this system");
    EXPECT_EQ(shared(), before);
}

TEST_F(Pages, AutoDetectFindsTheGameInProgramFiles) {
    // The fixture points ProgramFiles at this folder, which is how the automatic search comes
    // across the game.
    make_game(tmp_ / "programs/Quorvale");
    auto page = [&] { show_setup_step_game_folder(*app_); };
    frame(page);
    // Probe the drop zone's button row until the auto-detect answers.
    for (float y = 250; y < 600 && !(app_->notice && app_->notice->ok); y += 8)
        for (float x = 150; x < 520 && !(app_->notice && app_->notice->ok); x += 24) click_at(x, y, page);
    // The probing above can hit other buttons first and leave a failed notice. It therefore runs
    // until a successful one appears, not just any notice.
    ASSERT_TRUE(app_->notice);
    EXPECT_EQ(app_->notice->text, "Tìm thấy game ở " + shown(tmp_ / "programs/Quorvale"));
    EXPECT_EQ(shared().game_dir, shown(tmp_ / "programs/Quorvale"));
    EXPECT_TRUE(app_->status_refresh);
    save_png(frame(page), "game_folder_found");
}

// The two cards lie side by side, and the clicks at x = 270 and x = 810 are at one quarter and
// three quarters of the page width.
TEST_F(Pages, MethodCardClickSavesTheMode) {
    auto page = [&] { show_setup_step_method(*app_); };
    frame(page);
    frame(page);
    save_png(ctx_.last_image(), "method_native");
    EXPECT_EQ(shared().active_mode, config::ActiveMode::native);
    // Drawing the page must not save anything; without this check the later file checks would
    // prove nothing.
    EXPECT_FALSE(fs::exists(settings_file()));
    // A click on the selected card changes nothing.
    click_at(270, 300, page);
    EXPECT_FALSE(fs::exists(settings_file()));
    click_at(810, 300, page);
    EXPECT_EQ(shared().active_mode, config::ActiveMode::overlay_ocr);
    ASSERT_TRUE(fs::exists(settings_file()));
    EXPECT_NE(test::read_text(settings_file()).find("overlay_ocr"), std::string::npos);
    save_png(frame(page), "method_overlay");
}

// Agreeing must have no effect until the box is ticked, while cancelling needs no tick. The dialog
// reports its buttons' rectangles, so the clicks need no search.
TEST_F(Pages, ConsentNeedsTheTick) {
    bool tick = false;
    ConsentOutcome out;
    auto dialog = [&] {
        const ConsentOutcome o = show_mod_risk_consent(tick, app_->widget_rects);
        // The outcome holds for a single frame, but a click spans three. Collecting it with OR
        // keeps an answer from being overwritten by the next frame.
        out.agree |= o.agree;
        out.cancel |= o.cancel;
    };
    EXPECT_EQ(app_->widget_rects.count("consent_row"), 0u);
    save_png(frame(dialog), "consent_clear");
    // The rectangles are recorded while the dialog is drawn, so they can be read only after the
    // first frame; at() throws if the name is not there.
    const widgets::Rect agree = app_->widget_rects.at("consent_agree");
    const widgets::Rect row = app_->widget_rects.at("consent_row");
    const widgets::Rect cancel = app_->widget_rects.at("consent_cancel");
    EXPECT_LT(cancel.x1, agree.x0);
    click_at(agree.cx(), agree.cy(), dialog);
    EXPECT_FALSE(out.agree);
    EXPECT_FALSE(out.cancel);
    // The frame's margin flips it, a second click clears it.
    click_at(row.x0 + 3, row.y0 + 3, dialog);
    EXPECT_TRUE(tick);
    click_at(row.x1 - 40, row.cy(), dialog);
    EXPECT_FALSE(tick);
    click_at(row.cx(), row.cy(), dialog);
    EXPECT_TRUE(tick);
    save_png(ctx_.last_image(), "consent_ticked");
    click_at(agree.cx(), agree.cy(), dialog);
    EXPECT_TRUE(out.agree);
    click_at(cancel.cx(), cancel.cy(), dialog);
    EXPECT_TRUE(out.cancel);
}

TEST_F(Pages, ReadinessOverlayAndMod) {
    {
        // The lock is released at the end of the block, before the page is drawn, so that page
        // code can take it.
        std::lock_guard lock(app_->config->mutex);
        app_->config->config.active_mode = config::ActiveMode::overlay_ocr;
    }
    {
        std::lock_guard lock(app_->job_state->mutex);
        app_->job_state->state.corpus_size = 37720;
    }
    auto page = [&] { show_setup_step_ready(*app_); };
    begin_ready_check(*app_);
    save_png(frame(page), "ready_overlay_animating");
    // Moves the start six seconds back instead of waiting: the animation is over at 3.6 s, so the
    // next frame shows the final states.
    app_->ready_check.started = Clock::now() - std::chrono::seconds(6);
    save_png(frame(page), "ready_overlay_done");
    app_->ocr_languages.clear();
    save_png(frame(page), "ready_overlay_no_ocr");

    {
        std::lock_guard lock(app_->config->mutex);
        app_->config->config.active_mode = config::ActiveMode::native;
    }
    {
        std::lock_guard lock(app_->job_state->mutex);
        InstallProgress p;
        p.state = InstallState::failed;
        p.phase = 1;
        // Two lines and a known cause on purpose, so that the picture shows the message after
        // shortening and translation into advice.
        p.message = "copy pak: Access is denied. (os error 5)\nmore";
        p.finished_at = Clock::now();
        app_->job_state->state.install_progress = p;
    }
    save_png(frame(page), "ready_mod_failed");
    // Entering the page again drops the finished record.
    begin_ready_check(*app_);
    {
        std::lock_guard lock(app_->job_state->mutex);
        EXPECT_FALSE(app_->job_state->state.install_progress);
    }
    // No installed mod was recorded in this test, so entering the page has nothing to verify.
    EXPECT_FALSE(app_->ready_check.verify);
}

// Leads from a damaged install to the repair button. The click must open the consent question and
// not start an install directly.
TEST_F(Pages, ReadinessVerifiesAnInstalledMod) {
    const fs::path game = tmp_ / "Quorvale";
    make_game(game);
    {
        std::lock_guard lock(app_->config->mutex);
        app_->config->config.game_dir = shown(game);
    }
    {
        std::lock_guard lock(app_->job_state->mutex);
        installer::InstallStatus st;
        st.game_dir_ok = true;
        st.installed = true;
        app_->job_state->state.install_status = st;
    }
    // The receipt is missing: the verification fails with its whole text.
    begin_ready_check(*app_);
    // The result is expected directly after begin_ready_check, with no waiting in between.
    ASSERT_TRUE(app_->ready_check.verify);
    ASSERT_TRUE(std::holds_alternative<std::string>(*app_->ready_check.verify));
    app_->ready_check.started = Clock::now() - std::chrono::seconds(5);
    auto page = [&] { show_setup_step_ready(*app_); };
    const raster::Image& img = frame(page);
    save_png(img, "ready_mod_broken");
    // "Cài lại" (the only primary button) asks for the consent first.
    const auto button = find_box(img, pal::navy, 100, 28);
    ASSERT_TRUE(button);
    click_at(button->x + 20, button->y + 10, page);
    // Held to the end of the test, which works because no further frame is drawn.
    std::lock_guard lock(app_->job_state->mutex);
    EXPECT_TRUE(app_->job_state->state.show_consent);
}

TEST_F(Pages, HomeChooseFolderAgainAndUpdates) {
    auto page = [&] { show_home_status_page(*app_); };
    {
        std::lock_guard lock(app_->job_state->mutex);
        app_->job_state->state.install_status.reset();
    }
    const raster::Image& img = frame(page);
    save_png(img, "home_no_folder");
    const auto button = find_box(img, pal::navy, 100, 28);
    ASSERT_TRUE(button);
    // Set explicitly so that the change checked after the click can only come from the button.
    app_->page = AppPage::Home;
    click_at(button->x + 20, button->y + 10, page);
    EXPECT_EQ(app_->page, AppPage::SetupGameFolder);

    {
        std::lock_guard lock(app_->job_state->mutex);
        installer::InstallStatus st;
        st.game_dir_ok = true;
        st.installed = true;
        st.receipt = installer::InstallReceipt{};
        st.receipt->total_strings = 37720;
        // Matches the version built into the program, so the page has no reason to call the mod
        // stale.
        st.receipt->translation_version = config::kBuiltinTranslationVersion;
        app_->job_state->state.install_status = st;
        UpdateCheck check;
        check.checked_at = "unix:1700000000";
        check.translation_update_available = true;
        check.app_update_available = true;
        check.manifest.translation = update::TranslationUpdateChannel{};
        check.manifest.translation->version = "0.11";
        check.manifest.translation->string_count = 40001;
        // Begins with a line break, so its first line is empty: the case of an update whose notes
        // have nothing to show in one line.
        check.manifest.translation->notes = "\nsecond";
        check.manifest.app = update::AppUpdateChannel{};
        check.manifest.app->version = "0.2.0";
        app_->job_state->state.update_outcome = check;
    }
    app_->ready_check.verify = std::size_t{1234};
    save_png(frame(page), "home_verified_updates");
}

// Settings are written only when a value really changes, so both drawing the editor and clicking
// the selected anchor must leave the file absent.
TEST_F(Pages, SubtitleEditorSavesOnlyChanges) {
    auto editor = [&] { show_subtitle_position_editor(*app_->config, *app_->job_state); };
    const raster::Image& img = frame(editor);
    save_png(img, "subtitle_editor");
    EXPECT_FALSE(fs::exists(settings_file()));
    // The selected anchor button is navy; "Sát đáy" follows it to the right.
    const auto selected = find_box(img, pal::navy, 60, 36);
    ASSERT_TRUE(selected);
    click_at(selected->x + 5, selected->y + 5, editor);
    EXPECT_FALSE(fs::exists(settings_file()));  // clicking the selected one changes nothing
    // Find the end of the selected button and click the next one.
    float x = selected->x;
    while (px_is(ctx_.last_image(), static_cast<int>(x), static_cast<int>(selected->y + 5), pal::navy)) x += 1;
    // x now stands on the first pixel that is no longer navy, just past the selected button.
    // Another 12 px cross the gap and land inside the neighbour, whatever the width of the label.
    click_at(x + 12, selected->y + 10, editor);
    EXPECT_EQ(shared().overlay.anchor, config::SubtitleAnchor::screen_bottom);
    EXPECT_TRUE(fs::exists(settings_file()));
}

// Both starting values are needed: a flag that is already set must not cause a write, and a
// cleared one must be set and saved.
TEST_F(Pages, MarkSetupDoneSavesOnce) {
    {
        std::lock_guard lock(app_->config->mutex);
        app_->config->config.setup_done = true;
    }
    mark_setup_done(*app_);
    EXPECT_FALSE(fs::exists(settings_file()));
    {
        std::lock_guard lock(app_->config->mutex);
        app_->config->config.setup_done = false;
    }
    mark_setup_done(*app_);
    EXPECT_TRUE(shared().setup_done);
    EXPECT_TRUE(fs::exists(settings_file()));
}

TEST_F(Pages, BannersAndInstallPanel) {
    InstallProgress running;
    running.phase = 1;
    running.phase_started = Clock::now();
    auto panel = [&] {
        show_install_progress(*app_, running, "37.720 chuỗi · patch 1");
        // Two moments of the same banner in one picture: settled at 5 s, and at 0 s, where its
        // parts are still hidden.
        show_result_banner(app_->gui_context, 5.0f, "Đã cài xong bản mod tiếng Việt", "37.720 chuỗi", "Bấm \"Mở game\" để vào chơi.");
        show_result_banner(app_->gui_context, 0.0f, "Tiêu đề", "chi tiết", "dòng thêm");
    };
    save_png(frame(panel), "banners");
    // A failed install's retry asks for the consent (never given here).
    InstallProgress failed;
    failed.state = InstallState::failed;
    failed.message = "x (os error 32)";
    failed.finished_at = Clock::now();
    auto failure = [&] { show_install_progress(*app_, failed, ""); };
    const raster::Image& img = frame(failure);
    save_png(img, "install_failed");
    // The card's secondary "Thử lại" sits at its right end.
    bool asked = false;
    // Moves left in steps of 15 px until the consent flag is set, so the button's width does not
    // matter. The lock in the body ends with each round, before the next click draws again.
    for (float x = 1060; x > 850 && !asked; x -= 15) {
        click_at(x, 38, failure);
        std::lock_guard lock(app_->job_state->mutex);
        asked = app_->job_state->state.show_consent;
    }
    EXPECT_TRUE(asked);
}

}  // namespace
}  // namespace qv::ui::setup_flow

namespace qv::ui::setup_flow {
namespace {

// Presses in the band under the anchor description and drags far to the left, row by row, until
// a control answers with a changed setting (or the band ends).
class SubtitleControls : public Pages {
protected:
    // Changes the setting in memory without saving. A settings file that appears later was
    // therefore written by the control under test.
    void set_anchor(config::SubtitleAnchor a) {
        std::lock_guard lock(app_->config->mutex);
        app_->config->config.overlay.anchor = a;
    }
    // Returns true at the first row where a control has changed the overlay settings, and false if
    // the band holds none. It stops there, so the caller sees the effect of one drag.
    bool drag_in_band() {
        auto editor = [&] { show_subtitle_position_editor(*app_->config, *app_->job_state); };
        const config::OverlayConfig before = shared().overlay;
        frame(editor);
        // Steps of 4 px are finer than a control is high. The press at x = 300 comes before the
        // moves to 100 and 20, so a slider is gripped first and then pulled past its left end.
        for (float y = 150; y < 280; y += 4) {
            frame(editor, {300, y, false});
            frame(editor, {300, y, true});
            frame(editor, {100, y, true});
            frame(editor, {20, y, true});
            frame(editor, {20, y, false});
            if (!(shared().overlay == before)) return true;
        }
        return false;
    }
};

TEST_F(SubtitleControls, WidthSliderOnlyForTheEdgeAnchors) {
    set_anchor(config::SubtitleAnchor::screen_top);
    ASSERT_TRUE(drag_in_band());
    // Pulled to the far left, the slider stops at its own minimum of 0.4. That is stricter than
    // the geometry function, which accepts shares down to 0.2.
    EXPECT_EQ(shared().overlay.subtitle_width_pct, 0.4f);
    EXPECT_EQ(shared().overlay.overlay_pos, config::OverlayConfig{}.overlay_pos);
    EXPECT_TRUE(fs::exists(settings_file()));
}

// The counterpart to the other two tests: the same drag over the whole band must find nothing to
// change, because the box takes its place and size from the scan region.
TEST_F(SubtitleControls, OverRoiHasNeitherSliderNorGrid) {
    set_anchor(config::SubtitleAnchor::over_roi);
    EXPECT_FALSE(drag_in_band());
    EXPECT_FALSE(fs::exists(settings_file()));
}

TEST_F(SubtitleControls, FreeAnchorEditsTheBoxNotTheWidth) {
    set_anchor(config::SubtitleAnchor::free);
    ASSERT_TRUE(drag_in_band());
    const config::OverlayConfig o = shared().overlay;
    EXPECT_EQ(o.subtitle_width_pct, config::OverlayConfig{}.subtitle_width_pct);
    // Which control the drag meets first depends on the layout, so a change of either position or
    // size is accepted.
    EXPECT_TRUE(o.overlay_pos != config::OverlayConfig{}.overlay_pos || o.overlay_size != config::OverlayConfig{}.overlay_size);
    // Every number stays within its range.
    EXPECT_GE(o.overlay_pos[0], 0);
    // The smallest free box is 240 × 80. Dragging far to the left is what would push a number
    // below its limit.
    EXPECT_GE(o.overlay_size[0], 240);
    EXPECT_GE(o.overlay_size[1], 80);
    save_png(frame([&] { show_subtitle_position_editor(*app_->config, *app_->job_state); }), "subtitle_free");
}

}  // namespace
}  // namespace qv::ui::setup_flow

namespace qv::ui::setup_flow {
namespace {

// Follows the OCR row through a failed start and a second look at the installed languages. The
// engine may be told to retry only after the list has been read again, not when the installer is
// started.
TEST_F(Pages, OcrPackInstallReportsTheStartError) {
    {
        std::lock_guard lock(app_->config->mutex);
        app_->config->config.active_mode = config::ActiveMode::overlay_ocr;
    }
    // A list without English makes the page offer the install button, whatever the machine really
    // has.
    app_->ocr_languages = {{"fr-FR", "Français"}};
    app_->ready_check.started = Clock::now() - std::chrono::seconds(10);
    auto page = [&] { show_setup_step_ready(*app_); };
    const raster::Image& img = frame(page);
    // Found by colour once the animation is over, since the start was set ten seconds back.
    const auto install = find_box(img, pal::navy, 100, 28);
    ASSERT_TRUE(install);
#ifdef _WIN32
    GTEST_SKIP() << "on Windows the button really starts the elevated install";
#endif
    click_at(install->x + 10, install->y + 10, page);
    EXPECT_FALSE(app_->engine.flags.ocr_languages_changed->load()) << "not before the list is read again";
    ASSERT_TRUE(app_->ocr_pack_message);
    EXPECT_EQ(*app_->ocr_pack_message, "Không mở được trình cài: start powershell: not available on this system");
    // "Kiểm tra lại", the third button of the row, clears the message and takes the new list.
    for (float x = install->x + 250; x < install->x + 500 && app_->ocr_pack_message; x += 10)
        click_at(x, install->y + 10, page);
    EXPECT_FALSE(app_->ocr_pack_message);
    EXPECT_TRUE(app_->engine.flags.ocr_languages_changed->load()) << "the engine tries its OCR language again";
    // Read from the system again and put into the pair form the application keeps, so the
    // comparison holds on any machine. It also shows that the French entry set above has been
    // replaced.
    std::vector<std::pair<std::string, std::string>> installed;
    for (auto& language : ocr::list_ocr_languages()) installed.emplace_back(language.tag, language.display_name);
    EXPECT_EQ(app_->ocr_languages, installed);
}

}  // namespace
}  // namespace qv::ui::setup_flow
