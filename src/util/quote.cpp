/*
 * Builds the quoted form scalar by scalar rather than byte by byte, so multi-byte characters stay
 * whole and control characters above ASCII are caught too.
 */
#include "util/quote.h"

#include <cstdio>

#include "util/unicode.h"

namespace qv {

std::string quote_debug(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    std::size_t pos = 0;
    while (pos < text.size()) {
        char32_t c = unicode::next_scalar(text, pos);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (unicode::is_control(c)) {
                    char buf[16];
                    std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
                    out += buf;
                } else {
                    unicode::append_utf8(out, c);  // invalid bytes become U+FFFD
                }
        }
    }
    out += '"';
    return out;
}

}  // namespace qv
