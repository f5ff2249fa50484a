/*
 * Trims and escapes UTF-8 text: trimming decodes whole scalars, because white space can take
 * several bytes, while escaping looks at single bytes.
 */
#include "util/text.h"

#include "util/unicode.h"

namespace qv {

std::string trim(std::string_view text) {
    std::size_t begin = 0, end = text.size();
    while (begin < end) {
        std::size_t pos = begin;
        // next_scalar moves `pos`, not `begin`, so the first character that is not white space
        // stays in the result. An ill-formed byte decodes to the replacement character and ends
        // the trimming.
        if (!unicode::is_whitespace(unicode::next_scalar(text, pos))) break;
        begin = pos;
    }
    while (end > begin) {
        // Step back to the start of the last scalar.
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        std::size_t pos = start;
        if (!unicode::is_whitespace(unicode::next_scalar(text, pos))) break;
        end = start;
    }
    return std::string(text.substr(begin, end - begin));
}

std::string escape_control_characters(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const auto b = static_cast<unsigned char>(c);
        // Bytes from 0x80 up pass unchanged, which keeps multi-byte sequences intact.
        if (b >= 0x20 && b != 0x7F) {
            out += c;
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else {
            out += "\\x";
            out += kHex[b >> 4];
            out += kHex[b & 0xF];
        }
    }
    return out;
}

}  // namespace qv
