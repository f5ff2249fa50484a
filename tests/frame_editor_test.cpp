/*
 * Checks the text side of the frame editor without a window: reading the kind and rectangle from
 * the command line, parsing 32-bit integers, and formatting the RECT line and the window titles.
 */
#include "ui/frame_editor/frame_editor.h"

#include <gtest/gtest.h>

namespace qv::frame_editor {
namespace {

TEST(FrameEditorArgs, KindWordAndTheFirstFourIntegers) {
    struct Case {
        std::vector<std::string> args;
        FrameEditorArgs want;
    };
    // Words that are not 32-bit integers are skipped without using up a place. In the sixth row
    // 2147483648 overflows, so 4 becomes the height; the size 3 by 4 is then raised to 80 by 48.
    // With fewer than four integers the whole default rectangle is used. "Subtitle" is not
    // recognised because case counts, yet it still takes the place of the kind.
    const Case cases[] = {
        {{"subtitle", "10", "20", "30", "40"}, {FrameKind::subtitle, {10, 20, 80, 48}}},
        {{"roi", "100", "200", "300"}, {FrameKind::roi, kDefaultStart}},
        // No kind: the first number is taken as the kind and lost.
        {{"100", "200", "300", "400", "500"}, {FrameKind::roi, {200, 300, 400, 500}}},
        {{"roi", "-5", "x", "7", "1.5", "900", "100", "8", "9"}, {FrameKind::roi, {-5, 7, 900, 100}}},
        {{"Subtitle", "1", "2", "300", "400"}, {FrameKind::roi, {1, 2, 300, 400}}},
        {{"subtitle", "1", "2", "3", "2147483648", "4"}, {FrameKind::subtitle, {1, 2, 80, 48}}},
        {{"subtitle"}, {FrameKind::subtitle, kDefaultStart}},
        {{}, {FrameKind::roi, kDefaultStart}},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const auto& a : c.args) joined += a + " ";
        EXPECT_EQ(parse_frame_editor_args(c.args), c.want) << joined;
    }
}

TEST(FrameEditorArgs, IntegersAndLines) {
    EXPECT_EQ(parse_i32("+12"), 12);
    EXPECT_EQ(parse_i32("-2147483648"), std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(parse_i32("2147483647"), std::numeric_limits<std::int32_t>::max());
    // The whole text must be a number within range: a leading space, a bare sign or trailing
    // characters give no value.
    for (const char* bad : {"", "-", "+", "1e3", " 1", "0x10", "2147483648", "-2147483649", "99999999999999999999"})
        EXPECT_EQ(parse_i32(bad), std::nullopt) << bad;
    EXPECT_EQ(rect_line({-10, 20, 300, 48}), "RECT -10 20 300 48");
    EXPECT_EQ(window_title(FrameKind::roi), "Quorvale Tools — Khung vùng quét");
    EXPECT_EQ(window_title(FrameKind::subtitle), "Quorvale Tools — Khung phụ đề");
}

}  // namespace
}  // namespace qv::frame_editor
