#include <gtest/gtest.h>

#include <ostream>

#include "platform/console.h"
#include "util/unicode.h"

namespace qv::platform {
namespace {

// What a console would be handed: each piece as it was passed on.
struct Console {
    std::vector<std::u16string> pieces;
    Utf16TextBuf::Writer writer() {
        return [this](std::u16string_view text) { pieces.emplace_back(text); };
    }
    std::string text() const {
        std::u16string all;
        for (const auto& p : pieces) all += p;
        return unicode::from_utf16(all);
    }
};

TEST(ConsoleTextTest, VietnameseReachesTheConsoleAsWholeUtf16Characters) {
    Console console;
    {
        Utf16TextBuf buf(console.writer());
        std::ostream out(&buf);
        out << "Tên tệp không hợp lệ: ";
        out.flush();
        out << "Bản dịch 😀 " << 42 << "\n";
        // A letter cut between two writes waits for its other bytes: "ệ" is E1 BB 87, "😀" F0 9F 98 80.
        const std::string cut = "Vi\xE1\xBB\x87t \xF0\x9F\x98\x80\n";
        for (std::size_t i = 0; i < cut.size(); ++i) {
            out.write(&cut[i], 1);
            out.flush();
        }
        for (const auto& p : console.pieces)
            for (char16_t c : p) EXPECT_NE(c, u'\uFFFD') << "a character was cut";
        out << "x\xFF" << "y\xE1\xBB";  // bytes that are not UTF-8, and a cut letter at the end
    }
    EXPECT_EQ(console.text(), "Tên tệp không hợp lệ: Bản dịch 😀 42\nViệt 😀\nx\uFFFDy\uFFFD");
    EXPECT_EQ(console.pieces.front(), u"Tên tệp không hợp lệ: ");
}

}  // namespace
}  // namespace qv::platform
