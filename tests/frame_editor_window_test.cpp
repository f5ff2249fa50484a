/*
 * Runs the frame editor in an offscreen ImGui context with a simulated pointer, and checks pixels,
 * printed lines and calls to the native window. Each frame() passes the same app_ and ops_ to
 * update_frame_editor, so state carries over from frame to frame and the order of steps in a test
 * matters. The fake window logs the actions asked of it, while app_.print collects the output
 * lines. The last test checks the handle layout without drawing.
 */
#include "ui/frame_editor/frame_editor_window.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include "support/test_support.h"
#include "support/ui_fonts.h"
#include "ui/raster/offscreen.h"
#include "ui/theme/fonts.h"
#include "ui/theme/theme.h"

namespace qv::frame_editor {
namespace {

// Stands in for the native window. Actions go into calls in order; the queries are not logged, so
// a test can compare the list exactly.
class FakeEditorOps : public FrameEditorOps {
public:
    bool found = true;
    // Empty until place() stores a rectangle, which client_rect() then reports. Tests also
    // overwrite it to imitate a window that has been moved.
    std::optional<ScreenRect> rect;
    bool button_down = false;
    std::vector<std::string> calls;

    bool find_native_window() override { return found; }
    void style_window(bool is_roi, bool exclude) override {
        calls.push_back(std::string("style ") + (is_roi ? "roi" : "subtitle") + (exclude ? " excluded" : " capturable"));
    }
    void place(const ScreenRect& r) override {
        calls.push_back("place " + rect_line(r));
        rect = r;
    }
    std::optional<ScreenRect> client_rect() override { return rect; }
    bool left_button_down() override { return button_down; }
    void begin_system_drag(DragCode code) override { calls.push_back("drag " + std::to_string(static_cast<int>(code))); }
    void reset_pointer() override { calls.push_back("reset"); }
};

class FrameEditorWindow : public ::testing::Test {
protected:
    // Members are built in declaration order, so the font folder variable is set before the
    // context exists and before the body installs fonts.
    FrameEditorWindow() : env_("QVVI_FONTS_DIR", fonts_dir().string()), ctx_(600, 150) {
        ui::theme::light_palette();
        ui::theme::apply_theme_spacing();
        ui::theme::install_fonts(config::FontConfig{});
        // The view is copied into a string, since the text behind it may not outlive the call.
        app_.print = [this](std::string_view l) { printed_.emplace_back(l); };
    }
    static const std::filesystem::path& fonts_dir() {
        // Created and filled on first use, then shared by the tests. The object is not deleted, so
        // the returned reference stays valid for the whole run.
        static test::TempDir* dir = [] {
            auto* d = new test::TempDir();
            test::fill_font_folder(d->path());
            return d;
        }();
        return dir->path();
    }
    // The default position is far outside the window, so nothing is under the pointer.
    const ui::raster::Image& frame(float x = -1e6f, float y = -1e6f, bool down = false) {
        time_ += 0.05;
        return ctx_.draw_frame([&] { update_frame_editor(app_, ops_); }, {x, y, down, time_});
    }
    // ImGui detects clicks from changes between frames, so a press takes three: pointer over the
    // spot, button down, button up.
    void press(float x, float y) {
        frame(x, y, false);
        frame(x, y, true);
        frame(x, y, false);
    }
    static void expect_rgb(const ui::raster::Image& img, int x, int y, std::uint32_t rgb, const char* what) {
        const std::uint8_t* p = img.pixel(x, y);
        // Packs red, green and blue into one number: 0xB8, 0x9A and 0x5A give 0xB89A5A.
        EXPECT_EQ((p[0] << 16) | (p[1] << 8) | p[2], static_cast<int>(rgb)) << what << " at " << x << "," << y;
    }

    test::ScopedEnv env_;
    ui::raster::OffscreenContext ctx_;
    FrameEditorApp app_;
    FakeEditorOps ops_;
    std::vector<std::string> printed_;
    double time_ = 0;
};

TEST_F(FrameEditorWindow, PrintsTheStartRectangleThenOnlyChanges) {
    app_.kind = FrameKind::roi;
    app_.start = {10, 20, 600, 150};
    ops_.found = false;
    frame();
    EXPECT_TRUE(printed_.empty()) << "nothing before the window is found";
    ops_.found = true;
    const ui::raster::Image& img = frame();
    EXPECT_EQ(ops_.calls, (std::vector<std::string>{"style roi excluded", "place RECT 10 20 600 150"}));
    expect_rgb(img, 300, 75, 0xFF00FF, "colour key inside");
    expect_rgb(img, 1, 75, 0xB89A5A, "outline");
    expect_rgb(img, 6, 6, 0xB89A5A, "tab");
    ASSERT_TRUE(ui::raster::write_png(QV_BINARY_DIR "/frame_editor_roi_preview.png", img).ok());
    frame();
    frame();
    // Imitates a move from x 10 to x 40. Two frames follow, but one new RECT line is expected
    // because the second sees no change.
    ops_.rect = ScreenRect{40, 20, 600, 150};
    frame();
    frame();
    EXPECT_EQ(printed_, (std::vector<std::string>{"RECT 10 20 600 150", "RECT 40 20 600 150"}));
    EXPECT_EQ(ops_.calls.size(), 2u) << "styled and placed once";

    // The tab starts a move, a corner square a resize; the inside does nothing.
    ops_.calls.clear();
    press(300, 75);
    EXPECT_TRUE(ops_.calls.empty());
    // While the system drags, the button stays down; its release resets the pointer once.
    ops_.button_down = true;
    press(20, 10);
    frame();
    ops_.button_down = false;
    // The first frame after the release logs "reset"; the next must not log it again.
    frame();
    frame();
    ops_.button_down = true;
    // Five pixels in from the bottom right corner of the 600 by 150 window. The button stays down
    // afterwards, so no second reset follows "drag 17".
    press(595, 145);
    EXPECT_EQ(ops_.calls, (std::vector<std::string>{"drag 2", "reset", "drag 17"}));
}

TEST_F(FrameEditorWindow, SubtitleButtonsPrintOnEveryPress) {
    app_.kind = FrameKind::subtitle;
    app_.start = {0, 0, 600, 150};
    app_.capturable = true;
    const ui::raster::Image& img = frame();
    EXPECT_EQ(ops_.calls.front(), "style subtitle capturable");
    expect_rgb(img, 300, 60, 0x060916, "dark panel");
    expect_rgb(img, 1, 75, 0xB89A5A, "outline");
    ASSERT_TRUE(ui::raster::write_png(QV_BINARY_DIR "/frame_editor_subtitle_preview.png", frame()).ok());
    // Unlike RECT lines, which appear on a change, SAVE is printed for both presses.
    press(530, 123);  // "Lưu khung"
    press(530, 123);
    press(440, 123);  // "Hủy"
    EXPECT_EQ(ops_.calls.size(), 2u) << "buttons start no drag";
    // The same kind of spot does nothing in the roi frame, but in the subtitle frame the panel
    // itself starts a move.
    press(300, 60);   // the move area
    EXPECT_EQ(printed_, (std::vector<std::string>{"RECT 0 0 600 150", "SAVE", "SAVE", "CANCEL"}));
    // Index 2 is the first call after the initial style and place.
    EXPECT_EQ(ops_.calls.at(2), "drag 2");
}

TEST(FrameEditorHandles, EightSquaresInsideTheWindowAndNoTopLeftForTheScanRegion) {
    const auto sub = frame_handles(FrameKind::subtitle, 200, 100);
    ASSERT_EQ(sub.size(), 8u);
    for (const Handle& h : sub) {
        EXPECT_GE(h.x0, 0);
        EXPECT_LE(h.x1, 200);
        EXPECT_GE(h.y0, 0);
        EXPECT_LE(h.y1, 100);
    }
    // The roi frame has its tab in the top left corner, so that corner has no resize square and
    // seven remain.
    const auto roi = frame_handles(FrameKind::roi, 200, 100);
    EXPECT_EQ(roi.size(), 7u);
    for (const Handle& h : roi) EXPECT_NE(h.code, DragCode::top_left);
}

}  // namespace
}  // namespace qv::frame_editor
