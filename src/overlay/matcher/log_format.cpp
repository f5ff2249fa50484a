/*
 * Renders readings and matches as text for the scan log and the console modes. The JSON-style
 * quoting of one string is the base: the list of recognised lines and the match trace both go
 * through it, so control characters cannot break their line. The console forms write their fields
 * raw. Confidences share one fixed-point helper, and no state is kept between calls.
 */
#include "overlay/matcher/log_format.h"

#include <cstdio>

#include "util/unicode.h"

namespace qv::matcher {

namespace {

void append_u16_escape(std::string& out, unsigned unit) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "\\u%04x", unit);
    out += buf;
}

std::string fixed(float value, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, static_cast<double>(value));
    return buf;
}

}  // namespace

std::string quote_for_log(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    // There is no increment because next_scalar moves pos past the character; `at` keeps its start
    // so the original bytes can be copied unchanged.
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t at = pos;
        const char32_t c = unicode::next_scalar(text, pos);
        switch (c) {
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case '\t': out += "\\t"; continue;
            case '\r': out += "\\r"; continue;
            case '\n': out += "\\n"; continue;
            default: break;
        }
        if (unicode::is_printable(c)) {
            // A genuine U+FFFD takes three bytes in UTF-8, so a replacement that consumed one byte
            // marks invalid input.
            if (c == unicode::kReplacement && pos - at == 1)
                unicode::append_utf8(out, c);  // an invalid byte is written as U+FFFD
            else
                out.append(text.substr(at, pos - at));
        } else if (c >= 0x10000) {
            const char32_t v = c - 0x10000;
            append_u16_escape(out, 0xD800 + (v >> 10));
            append_u16_escape(out, 0xDC00 + (v & 0x3FF));
        } else {
            append_u16_escape(out, c);
        }
    }
    out += '"';
    return out;
}

std::string format_ocr_lines_for_log(const std::vector<std::string>& lines) {
    std::string out = "[";
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) out += ", ";
        out += quote_for_log(lines[i]);
    }
    out += ']';
    return out;
}

std::string format_match_trace(const MatchResult& m) {
    std::string out = "MATCH ";
    out += fmt_match_kind(m.kind);
    out += ' ';
    out += fixed(m.confidence, 3);
    out += " key=";
    out += m.key;
    out += " sp=";
    // Quoting the name inside Some(...) keeps a speaker literally called None distinct from no
    // speaker.
    out += m.speaker ? "Some(" + quote_for_log(*m.speaker) + ")" : std::string("None");
    out += " en=";
    out += quote_for_log(m.source_en);
    out += " vi=";
    out += quote_for_log(m.translated_vi);
    return out;
}

std::string format_ocr_test_match(const std::optional<MatchResult>& m) {
    if (!m) return "MATCH=NONE\n";
    std::string out;
    out += "MATCH_KIND=" + std::string(match_kind_label(m->kind)) + "\n";
    out += "MATCH_CONFIDENCE=" + fixed(m->confidence, 3) + "\n";
    out += "MATCH_KEY=" + m->key + "\n";
    out += "MATCH_SPEAKER=" + (m->speaker ? *m->speaker : std::string("(none)")) + "\n";
    out += "MATCH_EN=" + m->source_en + "\n";
    out += "MATCH_VI=" + m->translated_vi + "\n";
    return out;
}

std::string format_replay_confidence(float confidence) { return fixed(confidence, 2); }

std::string format_replay_text(const MatchResult& m) {
    return "[" + (m.speaker ? *m.speaker : std::string("-")) + "] " + m.source_en + " => " + m.translated_vi;
}

}  // namespace qv::matcher
