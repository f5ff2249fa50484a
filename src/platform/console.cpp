/*
 * Gathers UTF-8 bytes in held_ and hands them to the writer as UTF-16. Single characters and
 * blocks are both appended first, and pass_on alone takes bytes out, cutting where complete_prefix
 * says.
 */
#include "platform/console.h"

#include "util/unicode.h"

namespace qv::platform {
namespace {

// Where the last character of `text` starts when its bytes are not all there yet; else the size.
std::size_t complete_prefix(std::string_view text) {
    // For a text ending in E1 BA, the lead is found at back = 2 and needs 3 bytes, so the result
    // is n - 2. A tail that no further byte could complete is not held back.
    const std::size_t n = text.size();
    for (std::size_t back = 1; back <= 4 && back <= n; ++back) {
        const auto b = static_cast<unsigned char>(text[n - back]);
        if ((b & 0xC0) == 0x80) continue;  // a continuation byte: the lead is further back
        const std::size_t length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
        return length > back && b >= 0xC0 && b <= 0xF4 ? n - back : n;
    }
    return n;
}

}  // namespace

Utf16TextBuf::Utf16TextBuf(Writer write) : write_(std::move(write)) {}

Utf16TextBuf::~Utf16TextBuf() { pass_on(true); }

Utf16TextBuf::int_type Utf16TextBuf::overflow(int_type ch) {
    if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
    const char c = traits_type::to_char_type(ch);
    held_ += c;
    if (c == '\n') pass_on(false);
    return ch;
}

std::streamsize Utf16TextBuf::xsputn(const char* s, std::streamsize n) {
    held_.append(s, static_cast<std::size_t>(n));
    // The size test keeps a long text without a line end from piling up.
    if (std::string_view(s, static_cast<std::size_t>(n)).find('\n') != std::string_view::npos || held_.size() > 4096)
        pass_on(false);
    return n;
}

int Utf16TextBuf::sync() {
    pass_on(false);
    return 0;
}

void Utf16TextBuf::pass_on(bool all) {
    const std::size_t ready = all ? held_.size() : complete_prefix(held_);
    if (ready == 0) return;
    const std::u16string text = unicode::to_utf16(std::string_view(held_).substr(0, ready));
    // The text is already converted, so the bytes go first; a writer that throws does not get them
    // twice.
    held_.erase(0, ready);
    if (write_) write_(text);
}

}  // namespace qv::platform
