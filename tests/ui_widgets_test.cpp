/*
 * Draws the widget kit into an off-screen ImGui window and checks the rectangles the widgets
 * return, the clicks they report and single pixels of the finished frame. The fixture sets up
 * theme and fonts for each test, and its frame() runs a test's body inside one page window. Bodies
 * copy widget results into the test's local variables, so a frame has to be drawn before the
 * checks can read them and work out pixel positions. The last test draws a sheet of widgets twice,
 * with a font refresh in between, and saves it as a picture.
 */
#include "ui/widgets/widgets.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <cmath>

#include "support/test_support.h"
#include "support/ui_fonts.h"
#include "ui/raster/offscreen.h"
#include "ui/theme/fonts.h"
#include "ui/widgets/brand_image.h"

namespace qv::ui::widgets {
namespace {

namespace pal = theme::palette;

// A themed off-screen window with the test font folder; every frame draws one full-size page.
class Kit : public ::testing::Test {
protected:
    // env_ is declared before ctx_, so the folder variable is set before the context exists and
    // restored after it is gone. gtest builds a new fixture for each test, so style changes in one
    // don't carry over to the next.
    Kit() : env_("QVVI_FONTS_DIR", fonts_dir().string()), ctx_(1080, 740) {
        theme::apply_theme();
        theme::install_fonts(config::FontConfig{});
    }

    static const std::filesystem::path& fonts_dir() {
        // Filled on first use and shared by all tests. The object is on the heap and isn't
        // deleted, so the folder stays in place whatever the order of static destruction.
        static test::TempDir* dir = [] {
            auto* d = new test::TempDir();
            test::fill_font_folder(d->path());
            return d;
        }();
        return dir->path();
    }

    // The window sits at the origin and fills the picture, so screen positions inside the body are
    // also image pixels. The result is a reference: read it before drawing the next frame, or copy
    // the bytes out as the same-bytes test does.
    const raster::Image& frame(const std::function<void()>& body, raster::FrameInput in = {}) {
        return ctx_.draw_frame(
            [&] {
                ImGui::SetNextWindowPos(ImVec2(0, 0));
                ImGui::SetNextWindowSize(ImVec2(1080, 740));
                ImGui::Begin("page", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                                  ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus);
                body();
                ImGui::End();
            },
            in);
    }

    // Hover, press and release over (x, y): returns the frames' results through `body`.
    void click_at(float x, float y, const std::function<void()>& body) {
        // The first frame only brings the pointer over the widget, so the press lands on something
        // already hovered. ImGui buttons by default report on release over the item that took the
        // press, so callers gather the result with |= across the three frames.
        frame(body, {x, y, false, 0.1});
        frame(body, {x, y, true, 0.2});
        frame(body, {x, y, false, 0.3});
    }

    static void expect_px(const raster::Image& img, float x, float y, theme::Colour c, const char* what) {
        // Coordinates are cut down to whole pixels, so 8.5 reads pixel 8. A rectangle's far edge
        // lies just outside it: its last column is x1 - 1. The int casts below make failures print
        // numbers instead of characters.
        const std::uint8_t* p = img.pixel(static_cast<int>(x), static_cast<int>(y));
        EXPECT_EQ(int(p[0]), int(c.r)) << what << " at " << x << "," << y;
        EXPECT_EQ(int(p[1]), int(c.g)) << what;
        EXPECT_EQ(int(p[2]), int(c.b)) << what;
        EXPECT_EQ(int(p[3]), int(c.a)) << what;
    }

    // Source-over blending for premultiplied colours, for places where a translucent colour lies
    // on a known background. m is a × b / 255 rounded in whole numbers: for 100 and 50, 5000 + 128
    // = 5128, adding 5128 >> 8 = 20 gives 5148, and 5148 >> 8 = 20, where the exact value is 19.6.
    // The sums fit in a byte because a premultiplied channel is no larger than its alpha.
    static theme::Colour over(theme::Colour src, theme::Colour dst) {
        auto m = [](unsigned a, unsigned b) { unsigned t = a * b + 128; return (t + (t >> 8)) >> 8; };
        const unsigned ia = 255 - src.a;
        return {std::uint8_t(src.r + m(dst.r, ia)), std::uint8_t(src.g + m(dst.g, ia)), std::uint8_t(src.b + m(dst.b, ia)),
                std::uint8_t(src.a + m(dst.a, ia))};
    }

    test::ScopedEnv env_;
    raster::OffscreenContext ctx_;
};

TEST_F(Kit, ButtonsReserveTheirSizesAndPaintTheirStates) {
    Response empty_tab, tab, selected_tab, primary, secondary, nav, medallion, chip, arrow;
    float tab_text_w = 0, nav_text_w = 0, med_text_w = 0, chip_text_w = 0;
    auto body = [&] {
        empty_tab = tab_button("", false);
        ImGui::SameLine();
        tab = tab_button("Thư mục game", false);
        ImGui::SameLine();
        selected_tab = tab_button("Phông chữ", true);
        primary = primary_button("Cài");
        ImGui::SameLine();
        secondary = secondary_button("Huỷ");
        nav = nav_button("Thiết lập", true, false);
        ImGui::SameLine();
        medallion = medallion_button("Cài bản Việt hoá", pal::window_grey);
        ImGui::SameLine();
        chip = header_chip(1234, "Chọn cách chơi", ChipKind::Current);
        ImGui::SameLine();
        arrow = paint_arrow(true);
        // Measures a label in the family and size expected of the widget, with no wrapping and a
        // practically endless width, so the checks below pin the margins alone.
        auto w = [](FontFamily f, float s, const char* t) { return theme::font_for(f, s)->CalcTextSizeA(s, 1e9f, 0, t).x; };
        tab_text_w = w(FontFamily::bold, 14, "Thư mục game");
        nav_text_w = w(FontFamily::serif, 17, "Thiết lập");
        med_text_w = w(FontFamily::serif, 16, "Cài bản Việt hoá");
        chip_text_w = w(FontFamily::serif, 17, "Chọn cách chơi");
    };
    const raster::Image& img = frame(body);
    // An empty label leaves just the margins, 30 px; the tab with text then has to be its text
    // width plus the same 30.
    EXPECT_EQ(empty_tab.rect.width(), 30);
    EXPECT_EQ(empty_tab.rect.height(), 40);
    EXPECT_FLOAT_EQ(tab.rect.width(), tab_text_w + 30);
    EXPECT_EQ(primary.rect.width(), 110);
    EXPECT_EQ(primary.rect.height(), 32);
    EXPECT_EQ(secondary.rect.width(), 96);
    EXPECT_FLOAT_EQ(nav.rect.width(), nav_text_w + 8);
    EXPECT_EQ(nav.rect.height(), 46);
    EXPECT_FLOAT_EQ(medallion.rect.width(), med_text_w + 76);
    EXPECT_EQ(medallion.rect.height(), 44);
    EXPECT_FLOAT_EQ(chip.rect.width(), chip_text_w + 42);
    EXPECT_EQ(arrow.rect.width(), 46);

    // Fills just inside the border and the 1 px border itself.
    expect_px(img, empty_tab.rect.x0 + 5, empty_tab.rect.y0 + 5, pal::window_grey, "idle tab fill");
    expect_px(img, empty_tab.rect.x0, empty_tab.rect.y0 + 20, pal::line_grey, "idle tab border");
    expect_px(img, selected_tab.rect.x0 + 3, selected_tab.rect.y0 + 3, pal::navy, "selected tab fill");
    expect_px(img, selected_tab.rect.x0, selected_tab.rect.y0 + 20, pal::navy, "selected tab border");
    expect_px(img, primary.rect.x0 + 3, primary.rect.y0 + 3, pal::navy, "primary fill");
    expect_px(img, secondary.rect.x0 + 3, secondary.rect.y0 + 3, pal::window_grey, "secondary fill");
    expect_px(img, secondary.rect.x0, secondary.rect.y0 + 16, pal::mid_grey, "secondary border");
    // The disabled selected nav button keeps its bar.
    expect_px(img, nav.rect.x0 + 2, nav.rect.y1 - 2, pal::pale_gold, "nav bar");
    // Medallion: pale gold, rim inside, half discs of the dot colour at both ends.
    expect_px(img, medallion.rect.x0 + 30, medallion.rect.y0 + 2, pal::pale_gold, "medallion fill");
    expect_px(img, medallion.rect.x0 + 30, medallion.rect.y0, pal::medallion_rim, "medallion rim");
    expect_px(img, medallion.rect.x0 + 3, medallion.rect.cy(), pal::window_grey, "medallion dot");
    expect_px(img, chip.rect.x0 + 5, chip.rect.y1 - 1, pal::pale_gold, "current chip bar");

    // Hovering an idle tab turns it light gold; a click is reported once.
    Response probe;
    bool clicked = false;
    auto tab_only = [&] { probe = tab_button("Nhật ký", false); clicked |= probe.clicked; };
    frame(tab_only);
    // The first frame is drawn only to learn where the tab is. The rectangle is copied because
    // each later frame overwrites probe.
    const Rect r = probe.rect;
    const raster::Image& hovered = frame(tab_only, {r.x0 + 4, r.y0 + 4, false, 0.05});
    expect_px(hovered, r.x0 + 20, r.y0 + 30, pal::light_gold, "hovered tab");
    click_at(r.x0 + 4, r.y0 + 4, tab_only);
    EXPECT_TRUE(clicked);

    // A disabled nav button never clicks and shows no hover bar.
    clicked = false;
    Response nav_probe;
    auto nav_only = [&] { nav_probe = nav_button("Nâng cao", false, false); clicked |= nav_probe.clicked; };
    frame(nav_only);
    const Rect nr = nav_probe.rect;
    click_at(nr.x0 + 4, nr.y0 + 4, nav_only);
    EXPECT_FALSE(clicked);
    // The pointer still rests on the button after the click. The sample sits at the same offset
    // where the selected button above showed its bar, so plain background means no bar.
    const raster::Image& nav_img = frame(nav_only, {nr.x0 + 4, nr.y0 + 4, false, 0.5});
    expect_px(nav_img, nr.x0 + 2, nr.y1 - 2, pal::window_grey, "no hover bar when disabled");
}

TEST_F(Kit, FramesCardsAndStatusWidgets) {
    Response accent, pill, badge, track0, track1, track3, plate;
    auto body = [&] {
        accent = show_accent_card([] { label(RichText{"Thẻ nội dung"}); });
        pill = show_status_pill("Đã cài", pal::green, pal::green_tint);
        badge = paint_check_badge(CheckState::Done, 40);
        track0 = show_step_track({});
        track1 = show_step_track({{"Một", "chi tiết", CheckState::Done}});
        track3 = show_step_track({{"A", "a", CheckState::Done}, {"B", "b", CheckState::Warning}, {"C", "c", CheckState::Waiting}});
        plate = show_choice_plate(true, true, [] { ImGui::Dummy(ImVec2(200, 40)); });
    };
    const raster::Image& img = frame(body);
    // Accent card: gold band over the top 2 px, rim border, white fill, margins 14 / 12.
    expect_px(img, accent.rect.x0 + 5, accent.rect.y0, pal::gold, "accent band");
    expect_px(img, accent.rect.x0 + 5, accent.rect.y0 + 1, pal::gold, "accent band");
    expect_px(img, accent.rect.x0, accent.rect.y0 + 5, pal::card_rim, "accent rim");
    expect_px(img, accent.rect.x0 + 3, accent.rect.y0 + 5, pal::card_white, "accent fill");
    const float body_text_h = 14.0f;  // the body size of the default settings
    EXPECT_FLOAT_EQ(accent.rect.height(), body_text_h + 24);
    // Pill: text "bold" 11.5 with margins 8 / 3.
    const float pill_w = theme::font_for(FontFamily::bold, 11.5f)->CalcTextSizeA(11.5f, 1e9f, 0, "Đã cài").x;
    EXPECT_FLOAT_EQ(pill.rect.width(), pill_w + 16);
    // 11.5 is floored to 11, and 3 px above and below make 17.
    EXPECT_FLOAT_EQ(pill.rect.height(), std::floor(11.5f) + 6);  // the layout keeps whole pixels
    expect_px(img, pill.rect.x0, pill.rect.y0 + 5, pal::green, "pill border");
    expect_px(img, pill.rect.x0 + 2, pill.rect.y0 + 2, pal::green_tint, "pill fill");
    // Badge: black with a 2 px gold border inside.
    EXPECT_EQ(badge.rect.width(), 40);
    expect_px(img, badge.rect.x0, badge.rect.y0 + 5, pal::gold, "badge border");
    expect_px(img, badge.rect.x0 + 1, badge.rect.y0 + 5, pal::gold, "badge border");
    expect_px(img, badge.rect.x0 + 2, badge.rect.y0 + 5, pal::badge_black, "badge fill");
    // Step tracks: a 132 px band each; none paints nothing; one step is centred.
    EXPECT_EQ(track0.rect.height(), 132);
    // Walks down the centre column, where a single step puts its disc, in steps of 11: 12 samples
    // over 132 px.
    for (float y = track0.rect.y0; y < track0.rect.y1; y += 11)
        expect_px(img, track0.rect.cx(), y, pal::window_grey, "empty track");
    // Both samples are measured from a disc centre 36 px below the top of the track: 20 px up is
    // still in the disc, 27.5 px up is on the ring.
    expect_px(img, track1.rect.cx(), track1.rect.y0 + 36 - 20, pal::badge_black, "single step disc");
    expect_px(img, track1.rect.cx(), track1.rect.y0 + 36 - 27.5f, pal::gold, "single step ring");
    // Connectors: full gold before the Warning step, gold × 0.35 before the Waiting one.
    const float d = track3.rect.width() / 3;
    expect_px(img, track3.rect.x0 + d, track3.rect.y0 + 36, pal::gold, "connector to warning");
    expect_px(img, track3.rect.x0 + 2 * d, track3.rect.y0 + 36, over(pal::gold_x035, pal::window_grey), "connector to waiting");
    // Selected and hovered plate: the selected fill.
    expect_px(img, plate.rect.cx(), plate.rect.cy(), pal::plate_selected, "plate fill");
    EXPECT_FLOAT_EQ(plate.rect.width(), 200 + 44);
    EXPECT_FLOAT_EQ(plate.rect.height(), 40 + 40);
}

TEST_F(Kit, StatusCardActionOnlyWhenEnabled) {
    bool clicked = false;
    Response card;
    auto body = [&](bool enabled) {
        // enabled is captured by value because the parameter is gone by the time the returned body
        // runs; clicked and card are captured by reference so that results reach the test.
        return [&, enabled] {
            ImGui::SetCursorScreenPos(ImVec2(20, 20));
            clicked |= show_status_card_with_action(CheckState::Failed, "Game", "Không tìm thấy", "Chọn lại", enabled);
            // The widget returns only the click, so its rectangle is taken from ImGui's last item.
            // This has to follow the call directly, before another item is submitted.
            card.rect = {ImGui::GetItemRectMin().x, ImGui::GetItemRectMin().y, ImGui::GetItemRectMax().x, ImGui::GetItemRectMax().y};
        };
    };
    frame(body(false));
    // The button stands at the right end of the row.
    const float bx = card.rect.x1 - 14 - 40, by = card.rect.cy();
    // The same clicks go to the same spot twice, first disabled and then enabled; the second run
    // proves that the position does hit the button.
    click_at(bx, by, body(false));
    EXPECT_FALSE(clicked);
    click_at(bx, by, body(true));
    EXPECT_TRUE(clicked);
    EXPECT_FLOAT_EQ(card.rect.height(), 40 + 24);
}

TEST_F(Kit, SameFrameTwiceGivesTheSameBytesAndTheBrandPictureDecodes) {
    auto body = [] {
        show_page_header("Quorvale Tools — Việt Hóa", std::string_view("Phiên bản 0.1.9"));
        show_status_card(CheckState::Running, "Đang quét", "Đợi một chút…");
        show_step_track({{"Thư mục", "Đã chọn", CheckState::Done}, {"Cách chơi", "Chưa chọn", CheckState::Waiting}});
    };
    // The bytes are copied out so they can be compared later. Both frames use time 1.0, so
    // anything that moves with time is caught in the same position.
    std::vector<std::uint8_t> a = frame(body, {-1, -1, false, 1.0}).rgba;
    {
        // A second window drawing the same frame at the same time.
        raster::OffscreenContext other(1080, 740);
        // Style and fonts belong to an ImGui context, so the new one needs its own setup.
        theme::apply_theme();
        theme::install_fonts(config::FontConfig{});
        // Repeats the page window from frame(), since that helper draws only in the fixture's
        // context. Flags, size and position have to stay the same in both places or the bytes
        // could differ.
        std::vector<std::uint8_t> b = other.draw_frame([&] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(1080, 740));
            ImGui::Begin("page", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                              ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus);
            body();
            ImGui::End();
        }, {-1, -1, false, 1.0}).rgba;
        EXPECT_TRUE(a == b);
    }
    auto img = decode_brand_image();
    ASSERT_TRUE(img.has_value());
    EXPECT_EQ(img->width, 128);
    EXPECT_EQ(img->height, 128);
    EXPECT_EQ(img->rgba.size(), 128u * 128 * 4);
    // A picture cut off after a third of its bytes has to give an empty result, not a partly
    // filled one.
    EXPECT_FALSE(decode_webp(kBrandImageWebp, kBrandImageWebpSize / 3).has_value());
    EXPECT_TRUE(load_brand_logo().has_value());
}

TEST_F(Kit, PageHeaderDropZoneAndBracketCardGeometry) {
    Response zone, bracket;
    float after_header = 0, header_top = 0;
    auto body = [&] {
        header_top = ImGui::GetCursorScreenPos().y;
        show_page_header("Cài đặt nâng cao", std::string_view("Phông chữ"));
        after_header = ImGui::GetCursorScreenPos().y;
        ImGui::SetCursorScreenPos(ImVec2(40, 200));
        zone = show_drop_zone_frame(false, [] { ImGui::Dummy(ImVec2(200, 60)); });
        ImGui::SetCursorScreenPos(ImVec2(400, 200));
        bracket = show_bracket_card([] { ImGui::Dummy(ImVec2(100, 50)); });
    };
    const raster::Image& img = frame(body);
    // Title row (serif 30), a 3 px navy rule after one item spacing, then 14 px beyond the spacing.
    const float rule_top = header_top + 30 + 7;
    for (float y : {rule_top, rule_top + 2})
        expect_px(img, 100, y, pal::navy, "header rule");
    expect_px(img, 100, rule_top + 3, pal::window_grey, "below the rule");
    EXPECT_FLOAT_EQ(after_header, rule_top + 3 + 7 + 14);

    // Drop zone: margin 22 all round; dashes of 7 px and gaps of 5 px along the top, 2 px thick.
    EXPECT_FLOAT_EQ(zone.rect.width(), 200 + 44);
    EXPECT_FLOAT_EQ(zone.rect.height(), 60 + 44);
    const float x0 = zone.rect.x0, y0 = zone.rect.y0;
    // Past the scissors mark (which covers x0 + 7 .. x0 + 31): dash 3 spans x0+37 .. x0+44.
    expect_px(img, x0 + 37, y0, pal::mid_grey, "top dash");
    // The pattern repeats every 7 + 5 = 12 px starting at x0 + 1, so dash 3 begins at 1 + 3 × 12 =
    // 37. Its last pixel is 43, and the gap runs from 44 to 48.
    expect_px(img, x0 + 43, y0 + 1, pal::mid_grey, "top dash");
    expect_px(img, x0 + 45, y0, pal::card_white, "gap after the dash");
    expect_px(img, x0 + 37, y0 + 2, pal::card_white, "zone fill");
    expect_px(img, x0 + 20, y0 + 7, pal::card_white, "the mark's cut in the border");
    // Left side runs up from the bottom-left corner: its first dash ends 7 px above it.
    expect_px(img, x0, zone.rect.y1 - 3, pal::mid_grey, "left dash");

    // Bracket card: 2 px gold brackets 16 long from R inset by 1, an inner line 6 px in.
    EXPECT_FLOAT_EQ(bracket.rect.width(), 100 + 40);
    const Rect b = bracket.rect;
    // A 2 px line centred 1 px in from the edge covers rows 0 and 1. The bracket reaches 1 + 16 =
    // 17 px along, so the sample at 20 is past its end.
    expect_px(img, b.x0 + 10, b.y0, pal::gold, "top bracket");
    expect_px(img, b.x0 + 10, b.y0 + 1, pal::gold, "top bracket");
    expect_px(img, b.x0 + 20, b.y0, pal::card_white, "past the bracket");
    expect_px(img, b.x0, b.y0 + 10, pal::gold, "left bracket");
    expect_px(img, b.x0 + 40, b.y0 + 6, over(pal::gold_x045, pal::card_white), "inner line");
    expect_px(img, b.x0 + 40, b.y0 + 8, pal::card_white, "card fill");
}

// Every widget of the kit with Vietnamese labels, written to the build folder for a look.
void draw_kit_page(void* logo) {
    show_page_header("Quorvale Tools — Việt Hóa", std::string_view("Bộ công cụ Việt hoá · phiên bản 0.1.9"));
    show_section_label("NÚT BẤM");
    primary_button("Cài đặt bản Việt hoá");
    ImGui::SameLine();
    secondary_button("Chọn thư mục…");
    ImGui::SameLine();
    secondary_button("Không dùng được", false);
    ImGui::SameLine();
    tab_button("Phông chữ", true);
    ImGui::SameLine(0, 0);
    tab_button("Từ điển", false);
    ImGui::SameLine(0, 0);
    tab_button("Đại từ nhân xưng", false);
    ImGui::SameLine();
    medallion_button("Bắt đầu chơi", pal::window_grey);
    ImGui::SameLine();
    medallion_button("Gỡ cài đặt", pal::red);
    // The dark header strip.
    ImDrawList* dl = ImGui::GetWindowDrawList();
    ImVec2 p = ImGui::GetCursorScreenPos();
    // Drawn before the buttons so that it lies beneath them: a draw list paints in the order it is
    // filled. Adding the rectangle doesn't move the layout cursor, so the buttons that follow land
    // on top. Its 46 px are the height of a nav button.
    dl->AddRectFilled(p, ImVec2(p.x + 1064, p.y + 46), pal::badge_black.u32());
    nav_button("Trang chủ", true, true);
    ImGui::SameLine();
    nav_button("Cài đặt nâng cao", false, false);
    ImGui::SameLine();
    header_chip(1, "Thư mục game", ChipKind::Completed);
    ImGui::SameLine(0, 0);
    paint_arrow(true);
    ImGui::SameLine(0, 0);
    header_chip(2, "Chọn cách chơi", ChipKind::Current);
    ImGui::SameLine(0, 0);
    paint_arrow(false);
    ImGui::SameLine(0, 0);
    header_chip(3, "Sẵn sàng", ChipKind::Upcoming);
    ImGui::SameLine();
    show_status_pill("Đã cài · 12.345 dòng", pal::light_gold, pal::night);

    show_status_card(CheckState::Done, "Thư mục game hợp lệ", "Đã tìm thấy Quorvale ở ổ D:\\Games");
    show_status_card(CheckState::Warning, "Gói OCR tiếng Anh chưa cài", "Cần cài để dùng phụ đề — bấm nút bên phải");
    bool unused = show_status_card_with_action(CheckState::Failed, "Không ghi được tệp", "Quyền truy cập bị từ chối",
                                               "Thử lại", true);
    (void)unused;
    show_step_track({{"Đóng gói", "Pak v11 — xong", CheckState::Done},
                     {"Sao chép", "Đang chép tệp…", CheckState::Running},
                     {"Kiểm tra", "Cảnh báo nhỏ", CheckState::Warning},
                     {"Hoàn tất", "Đang chờ", CheckState::Waiting},
                     {"Lỗi", "Thất bại", CheckState::Failed}});
    show_choice_plate(true, false, [] {
        label(serif_ink_text("Bản Việt hoá gốc", 22));
        label(RichText{"Sửa tệp ngôn ngữ của game: ổn định, đẹp nhất."}.coloured(pal::body_grey));
    });
    ImGui::SameLine();
    show_choice_plate(false, true, [] {
        label(serif_ink_text("Phụ đề OCR", 22));
        label(RichText{"Không chạm vào tệp game; đọc chữ trên màn hình."}.coloured(pal::body_grey));
    });
    ImGui::SameLine();
    show_drop_zone_frame(false, [] { label(RichText{"Thả thư mục game vào đây"}.coloured(pal::slate)); });
    ImGui::SameLine();
    show_bracket_card([] {
        label(bold_text("Chữ đậm: Ắ Ằ Ẳ Ẵ Ặ ươ Ơ Ư đ Đ"));
        label(serif_text("Chữ có chân: ệ ở ữ ỹ", 17, pal::umber));
        // PushFont and PopFont have to stay paired. The size comes from the current text styles,
        // so it follows the settings.
        ImGui::PushFont(theme::font_for(FontFamily::monospace, theme::text_styles().monospace.size));
        ImGui::TextUnformatted("Mono: 0123 {json}");
        ImGui::PopFont();
    });
    show_accent_card([logo] {
        if (logo) {
            ImGui::Image(logo, ImVec2(64, 64));
            ImGui::SameLine();
        }
        label(RichText{"Tiếng Việt: “Chào mừng” — ạ ả ấ ầ ẩ ẫ ậ ắ ằ ẳ ẵ ặ ẹ ẻ ẽ ế ề ể ễ ệ ỉ ị ọ ỏ ố ồ ổ ỗ ộ ớ ờ ở ỡ ợ ụ ủ ứ ừ ử ữ ự ỳ ỵ ỷ ỹ"});
    });
    // The ornaments and the centred text go straight into the draw list at explicit positions;
    // reading the cursor here places them below the last widget. The text centre (150, 45) is the
    // middle of the 300 × 90 frame.
    ImVec2 q = ImGui::GetCursorScreenPos();
    paint_corner_ornaments(dl, {q.x, q.y, q.x + 300, q.y + 90});
    paint_centered_text(dl, ImVec2(q.x + 150, q.y + 45), "Góc trang trí", {FontFamily::serif, 17}, pal::ink);
}

TEST_F(Kit, WritesAPictureOfEveryWidget) {
    void* logo = *load_brand_logo();
    // This frame isn't kept: sizes that aren't baked yet are drawn with the nearest face, and
    // asking for them is what queues them for the refresh. The second frame uses the same input,
    // so it asks for the same sizes and gets exact ones.
    frame([&] { draw_kit_page(logo); }, {-1, -1, false, 0.4});
    theme::refresh_fonts();  // bakes the sizes the first frame asked for
    const raster::Image& img = frame([&] { draw_kit_page(logo); }, {-1, -1, false, 0.4});
    EXPECT_FALSE(theme::refresh_fonts()) << "the second frame found every size it asked for baked";
    ASSERT_TRUE(raster::write_png(std::filesystem::path(QV_BINARY_DIR) / "kit_widgets.png", img).ok());
}

}  // namespace
}  // namespace qv::ui::widgets
