/*
 * Checks the one-line JSON form of an OverlayFrame in both directions. The writer's output is
 * compared with exact text and then read back, while the reader is fed lines that it must accept
 * or refuse. Most of those lines come from with_member, which takes the serialized sample frame
 * and swaps or removes one top-level key, so a case differs from a good line in a single place.
 * Absent font keys are compared with the default font configuration.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "ui/overlay_window/overlay_frame.h"

namespace qv::overlay_window {
namespace {

// Holds values that are hard to carry through text: quotes, a backslash, a line break, a tab, a
// control byte, Vietnamese letters, negative coordinates, and history entries with and without a
// speaker.
OverlayFrame sample_frame() {
    OverlayFrame f = initial_overlay_frame();
    f.visible = false;
    f.click_through = false;
    f.speaker = "Tessan \"T\" \\";
    f.source_en = "Line one\nline two\t\x01";
    f.translated_vi = "Xin chào, thám tử.";
    f.match_label = "Khớp mờ OCR";
    f.confidence = 0.62f;
    f.font.overlay_font_size = 23.5f;
    f.font.preset = config::FontPreset::custom_file;
    // 0.1f has no exact binary form, so equality after reading back requires that enough digits
    // were written.
    f.overlay_pos = {-12.25f, 0.1f};
    f.overlay_rect_px = std::array<std::int32_t, 4>{-1920, 5, 1536, 130};
    f.history = {{std::nullopt, "a", "b", "c", 1.0f}, {"Sp", "d", "e", "f", 0.75f}};
    return f;
}

std::string line_of(const OverlayFrame& f) {
    std::string s;
    serialize_overlay_frame(f, s);
    return s;
}

TEST(OverlayFrameTest, InitialFrameHasTheDefaultsAndTheWaitingText) {
    const OverlayFrame f = initial_overlay_frame();
    EXPECT_TRUE(f.visible);
    EXPECT_TRUE(f.click_through);
    EXPECT_TRUE(f.show_source_text);
    EXPECT_FALSE(f.show_history);
    EXPECT_EQ(f.speaker, "Quorvale OCR");
    EXPECT_EQ(f.translated_vi, "Đang chờ phụ đề từ màn hình game (F8 ẩn/hiện · F9 quét ngay · F10 khóa chuột)...");
    EXPECT_EQ(f.match_label, "Sẵn sàng");
    EXPECT_EQ(f.backend_status, "Chế độ an toàn: không chạm tệp game");
    EXPECT_EQ(f.confidence, 1.0f);
    EXPECT_EQ(f.font, config::default_font_config());
    EXPECT_EQ(f.overlay_pos, (std::array<float, 2>{220.0f, 620.0f}));
    EXPECT_EQ(f.overlay_size, (std::array<float, 2>{840.0f, 210.0f}));
    EXPECT_FALSE(f.overlay_rect_px);
    EXPECT_TRUE(f.history.empty());
}

TEST(OverlayFrameTest, WritesAllKeysCompactInOrderAndReadsBackEqual) {
    const std::string initial = line_of(initial_overlay_frame());
    // The exact text fixes more than the key order: whole floats keep their ".0", the opacity is a
    // plain integer, an absent rectangle is null, an empty history is [], and Vietnamese letters
    // are not escaped.
    EXPECT_EQ(initial,
              "{\"visible\":true,\"click_through\":true,\"show_source_text\":true,\"show_history\":false,"
              "\"speaker\":\"Quorvale OCR\",\"source_en\":\"\",\"translated_vi\":\"Đang chờ phụ đề từ màn hình game "
              "(F8 ẩn/hiện · F9 quét ngay · F10 khóa chuột)...\",\"match_label\":\"Sẵn sàng\",\"confidence\":1.0,"
              "\"backend_status\":\"Chế độ an toàn: không chạm tệp game\",\"font\":{\"preset\":\"segoe_ui\","
              "\"custom_ttf_path\":\"\",\"ui_font_size\":14.0,\"overlay_font_size\":19.0,\"overlay_line_height\":1.35,"
              "\"overlay_opacity\":228,\"overlay_text_hex\":\"#E1DFE4\",\"overlay_bg_hex\":\"#060916\"},"
              "\"overlay_pos\":[220.0,620.0],\"overlay_size\":[840.0,210.0],\"overlay_rect_px\":null,\"history\":[]}");

    for (const OverlayFrame& f : {initial_overlay_frame(), sample_frame()}) {
        const std::string line = line_of(f);
        // The sample's source text contains a line break; written raw, it would split the frame
        // into two lines.
        EXPECT_EQ(line.find('\n'), std::string::npos);
        auto back = read_overlay_frame(line);
        ASSERT_TRUE(back.ok()) << back.error().to_string();
        EXPECT_EQ(*back, f);
    }
    std::string entry;
    // An absent speaker is written as null rather than left out.
    serialize_history_entry({std::nullopt, "en", "vi", "lbl", 0.5f}, entry);
    EXPECT_EQ(entry, "{\"speaker\":null,\"source_en\":\"en\",\"translated_vi\":\"vi\",\"match_label\":\"lbl\",\"confidence\":0.5}");
}

TEST(OverlayFrameTest, NotFiniteConfidenceIsWrittenAsNullAndThatLineIsRefused) {
    OverlayFrame f = sample_frame();
    f.confidence = std::numeric_limits<float>::quiet_NaN();
    const std::string line = line_of(f);
    // The following key is part of the search, so null has to be the complete value of the
    // top-level confidence and not of a history entry.
    EXPECT_NE(line.find("\"confidence\":null,\"backend_status\""), std::string::npos);
    EXPECT_FALSE(read_overlay_frame(line).ok());
}

// Replaces the value of one top-level key in the line of the sample frame.
std::string with_member(const std::string& key, const std::string& value) {
    // An empty value means removal. The search takes the first hit, which works for keys such as
    // confidence because the top-level one stands before the history entries. The quote in front
    // keeps "history" from matching inside "show_history".
    std::string line = line_of(sample_frame());
    const std::string k = "\"" + key + "\":";
    const std::size_t at = line.find(k);
    EXPECT_NE(at, std::string::npos) << key;
    // Values of the sample never contain ",\"" outside strings before the next key.
    std::size_t end = at + k.size();
    // Walks from the colon to the end of the value. For overlay_pos the comma inside [-12.25,0.1]
    // is met at depth 1 and passed over, and the walk stops at the comma after the bracket.
    int depth = 0;
    bool in_string = false;
    for (; end < line.size(); ++end) {
        const char c = line[end];
        if (in_string) {
            // Skips the escaped character as well, so the \" in the sample's speaker does not end
            // the string early.
            if (c == '\\') ++end;
            else if (c == '"') in_string = false;
            continue;
        }
        if (c == '"') in_string = true;
        else if (c == '[' || c == '{') ++depth;
        else if (c == ']' || c == '}') {
            // A closing brace at depth 0 belongs to the frame itself, which happens when the key
            // is the last one.
            if (depth == 0) break;
            --depth;
        } else if (c == ',' && depth == 0) break;
    }
    if (value.empty()) {  // remove the member with its separator
        std::size_t from = at;
        // A member in the middle goes together with the comma after it. The last one, history, has
        // none there and takes the comma before it; otherwise the line would end in ",}".
        if (line[end] == ',') ++end;
        else if (line[from - 1] == ',') --from;
        return line.substr(0, from) + line.substr(end);
    }
    // The value goes in unchecked, so a caller can insert broken JSON on purpose.
    return line.substr(0, at + k.size()) + value + line.substr(end);
}

TEST(OverlayFrameTest, ReaderAcceptsWhatTheProtocolAllows) {
    struct Case {
        std::string line;
        const char* why;
    };
    const std::string base = line_of(sample_frame());
    // Dropping the last character opens the object again, so more members can be added before a
    // new closing brace. Unknown keys are accepted even when their values are nested.
    const Case cases[] = {
        {base.substr(0, base.size() - 1) + ",\"extra\":{\"nested\":[1,{\"x\":null}]},\"more\":1}", "extra keys"},
        {"  \t" + base + " \t\r\n", "white space around"},
        {with_member("speaker", ""), "speaker absent"},
        {with_member("speaker", "null"), "speaker null"},
        {with_member("overlay_rect_px", ""), "rect absent"},
        {with_member("history", "[]"), "empty history"},
        {with_member("font", "{}"), "empty font"},
        {with_member("overlay_pos", "[220,-5]"), "integer floats"},
        {with_member("confidence", "1"), "integer confidence"},
    };
    for (const Case& c : cases) {
        auto f = read_overlay_frame(c.line);
        EXPECT_TRUE(f.ok()) << c.why << ": " << (f.ok() ? "" : f.error().to_string());
    }
    // Being accepted is not enough, so the values read are checked as well: null leaves the
    // speaker empty.
    auto no_speaker = read_overlay_frame(with_member("speaker", "null"));
    ASSERT_TRUE(no_speaker.ok());
    EXPECT_FALSE(no_speaker->speaker);
    auto empty_font = read_overlay_frame(with_member("font", "{}"));
    ASSERT_TRUE(empty_font.ok());
    EXPECT_EQ(empty_font->font, config::default_font_config());
    auto one_font_key = read_overlay_frame(with_member("font", "{\"overlay_font_size\":30}"));
    ASSERT_TRUE(one_font_key.ok());
    // The keys left out come from the defaults, not from the sample frame, whose preset and size
    // are different.
    config::FontConfig want = config::default_font_config();
    want.overlay_font_size = 30.0f;
    EXPECT_EQ(one_font_key->font, want);
    auto ints = read_overlay_frame(with_member("overlay_pos", "[220,-5]"));
    ASSERT_TRUE(ints.ok());
    EXPECT_EQ(ints->overlay_pos, (std::array<float, 2>{220.0f, -5.0f}));
}

TEST(OverlayFrameTest, ReaderRefusesBadLines) {
    struct Case {
        std::string line;
        const char* why;
    };
    const std::string base = line_of(sample_frame());
    // Speaker and overlay_rect_px may be absent, but history and visible may not, even though an
    // empty history is fine. 2147483648 is one more than a 32-bit signed integer holds. The raw
    // line break is refused because JSON wants it escaped inside a string.
    const Case cases[] = {
        {"", "empty line"},
        {"   ", "blank line"},
        {base + base, "second object"},
        {base + " x", "text after"},
        {"[" + base + "]", "not an object"},
        {with_member("history", ""), "history missing"},
        {with_member("visible", ""), "required key missing"},
        {base.substr(0, base.size() - 1) + ",\"visible\":false}", "key twice"},
        {"{\"visible\":true," + base.substr(1), "key twice with the same value"},
        {with_member("overlay_rect_px", "[1,2,3.5,4]"), "fraction in rect"},
        {with_member("overlay_rect_px", "[1,2,3]"), "rect too short"},
        {with_member("overlay_rect_px", "[1,2,3,4,5]"), "rect too long"},
        {with_member("overlay_rect_px", "[1,2,3,2147483648]"), "rect out of range"},
        {with_member("overlay_pos", "[1]"), "pos too short"},
        {with_member("confidence", "\"0.5\""), "text for a number"},
        {with_member("confidence", "null"), "null confidence"},
        {with_member("visible", "1"), "number for a boolean"},
        {with_member("font", "{\"overlay_opacity\":300}"), "bad font member"},
        {with_member("font", "{\"preset\":\"comic\"}"), "unknown font preset"},
        {with_member("font", "null"), "font null"},
        {with_member("history", "[{\"source_en\":\"a\",\"translated_vi\":\"b\",\"match_label\":\"c\"}]"),
         "history item without confidence"},
        {with_member("source_en", "\"a\nb\""), "raw line break in a string"},
        {"\xEF\xBB\xBF" + base, "byte-order mark"},
    };
    for (const Case& c : cases) EXPECT_FALSE(read_overlay_frame(c.line).ok()) << c.why;
}

TEST(OverlayFrameTest, KeyMatcherNamesTheFifteenFields) {
    // Takes the first key, the last key and one between; a key in another letter case is not
    // recognised and gives none, as does an empty one.
    EXPECT_EQ(match_overlay_frame_field("visible"), OverlayFrameField::visible);
    EXPECT_EQ(match_overlay_frame_field("history"), OverlayFrameField::history);
    EXPECT_EQ(match_overlay_frame_field("overlay_rect_px"), OverlayFrameField::overlay_rect_px);
    EXPECT_EQ(match_overlay_frame_field("Visible"), OverlayFrameField::none);
    EXPECT_EQ(match_overlay_frame_field(""), OverlayFrameField::none);
}

}  // namespace
}  // namespace qv::overlay_window
