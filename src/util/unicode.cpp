/*
 * Decodes, checks, normalises and case-maps UTF-8 text, with ICU behind hand-written shortcuts for
 * common input. Reading goes through next_scalar, which turns ill-formed bytes into kReplacement,
 * and append_utf8 writes scalars back, so a round trip through scalars or UTF-16 repairs broken
 * text. Normalising and whole-string case mapping take the UTF-16 route that ICU's string
 * functions need. The NFC functions first try quick_valid_nfc, a scan against a bit table built on
 * first use; except in is_starters_only, its false only leads on to the slower ICU check.
 */
#include "util/unicode.h"

#include <array>
#include <cstdint>
#include <cstring>

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#if defined(QV_HAVE_SIMDJSON)
#include <simdjson.h>
#endif

namespace qv::unicode {

// The caller must pass `pos` < text.size(), since U8_NEXT reads the first byte without a bounds
// check. Each call moves `pos` on by at least one byte, even over ill-formed input, and the loops
// built on it rely on that to end. Offsets pass through int32_t, so the text must be shorter than
// 2 GiB.
char32_t next_scalar(std::string_view text, std::size_t& pos) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    int32_t i = static_cast<int32_t>(pos);
    int32_t len = static_cast<int32_t>(text.size());
    UChar32 c;
    U8_NEXT(s, i, len, c);
    pos = static_cast<std::size_t>(i);
    return c < 0 ? kReplacement : static_cast<char32_t>(c);
}

std::vector<char32_t> decode(std::string_view text) {
    std::vector<char32_t> out;
    // Each scalar uses up at least one byte, so the byte count is an upper bound and the vector
    // never regrows.
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) out.push_back(next_scalar(text, pos));
    return out;
}

// Gives the same scalars as decode, but reuses the capacity of `out` across calls and takes ASCII
// bytes without going through ICU.
void decode_into(std::string_view text, std::vector<char32_t>& out) {
    out.clear();
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto b = static_cast<unsigned char>(text[pos]);
        if (b < 0x80) {
            out.push_back(b);
            ++pos;
        } else {
            out.push_back(next_scalar(text, pos));
        }
    }
}

void append_utf8(std::string& out, char32_t c) {
    // Surrogates and values past U+10FFFF have no UTF-8 form; replacing them first keeps the
    // output valid whatever the caller passes.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        // U+1EA1 splits into 1, 0x3A and 0x21, giving the bytes E1 BA A1.
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string encode(const std::vector<char32_t>& scalars) {
    std::string out;
    out.reserve(scalars.size());
    for (char32_t c : scalars) append_utf8(out, c);
    return out;
}

bool is_valid_utf8(std::string_view text) {
#if defined(QV_HAVE_SIMDJSON)
    // Whole files (the translation maps are megabytes of Vietnamese): the vectorised check, with
    // the same rules (no overlong forms, no surrogates, nothing above U+10FFFF).
    if (text.size() >= 4096) return simdjson::validate_utf8(text.data(), text.size());
#endif
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const std::size_t n = text.size();
    // The bounds test comes first, so a sequence cut off by the end of the text counts as invalid
    // instead of being read past.
    auto cont = [&](std::size_t k) { return k < n && (s[k] & 0xC0) == 0x80; };
    std::size_t i = 0;
    while (i < n) {
        if (i + 8 <= n) {
            std::uint64_t w;
            std::memcpy(&w, s + i, 8);
            // Tests the top bit of eight bytes at once: all clear means eight ASCII bytes. The
            // mask is the same for each byte, so byte order does not matter, and memcpy allows any
            // alignment.
            if ((w & 0x8080808080808080ull) == 0) {
                i += 8;
                continue;
            }
        }
        const uint8_t b = s[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        // The common two- and three-byte forms here; E0, ED (overlong and surrogate limits) and
        // the four-byte forms go to ICU.
        if (b >= 0xC2 && b <= 0xDF) {
            if (!cont(i + 1)) return false;
            i += 2;
            continue;
        }
        if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) {
            if (!cont(i + 1) || !cont(i + 2)) return false;
            i += 3;
            continue;
        }
        int32_t k = static_cast<int32_t>(i), len = static_cast<int32_t>(n);
        UChar32 c;
        // Stray continuation bytes and impossible leads such as C0 or FF also arrive here, and ICU
        // reports them with a negative value.
        U8_NEXT(s, k, len, c);
        if (c < 0) return false;
        i = static_cast<std::size_t>(k);
    }
    return true;
}

std::string sanitize_utf8(std::string_view text) {
    if (is_valid_utf8(text)) return std::string(text);
    // "a\xFFb" comes back as a, U+FFFD, b: three bytes become five, so offsets into the original
    // no longer apply.
    return encode(decode(text));
}

std::size_t scalar_count(std::string_view text) {
    std::size_t n = 0;
    // An ill-formed piece counts as one scalar, so the result matches the size of decode(text).
    for (std::size_t pos = 0; pos < text.size(); ++n) next_scalar(text, pos);
    return n;
}

std::u16string to_utf16(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        char32_t c = next_scalar(text, pos);
        if (c >= 0x10000) {
            // U+1F600 leaves 0xF600, whose upper ten bits 0x3D give D83D and lower ten bits 0x200
            // give DE00.
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    return out;
}

std::string from_utf16(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600. The extra ++i steps over the low
            // half, which would otherwise be read as a lone surrogate.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = kReplacement;
        }
        append_utf8(out, c);
    }
    return out;
}

namespace {
// ICU owns the returned instance, so it must not be closed. The static is set on the first call
// only.
const UNormalizer2* nfc_instance() {
    UErrorCode status = U_ZERO_ERROR;
    static const UNormalizer2* n = unorm2_getNFCInstance(&status);
    return n;
}

using CaseFn = int32_t (*)(UChar*, int32_t, const UChar*, int32_t, const char*, UErrorCode*);

std::string map_case(std::string_view text, CaseFn fn) {
    std::u16string src = to_utf16(text);
    // Case mapping can lengthen a text. Sixteen ß need 32 units in upper case but get 24 here, so
    // ICU reports an overflow and returns the length for the second try.
    std::u16string dst(src.size() + 8, u'\0');
    UErrorCode status = U_ZERO_ERROR;
    int32_t n = fn(reinterpret_cast<UChar*>(dst.data()), static_cast<int32_t>(dst.size()),
                   reinterpret_cast<const UChar*>(src.data()), static_cast<int32_t>(src.size()), "", &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        dst.assign(static_cast<std::size_t>(n), u'\0');
        // ICU functions do nothing when handed a failed status, so it has to be cleared before the
        // retry.
        status = U_ZERO_ERROR;
        n = fn(reinterpret_cast<UChar*>(dst.data()), static_cast<int32_t>(dst.size()),
               reinterpret_cast<const UChar*>(src.data()), static_cast<int32_t>(src.size()), "", &status);
    }
    // On failure the input comes back unmapped, with any ill-formed bytes still in it.
    if (U_FAILURE(status)) return std::string(text);
    dst.resize(static_cast<std::size_t>(n));
    return from_utf16(dst);
}

// BMP characters that are NFC quick-check "yes" with combining class 0: a valid text made only of
// them is NFC whatever their order, so the check needs no normaliser.
const std::array<std::uint64_t, 1024>& nfc_starters() {
    static const std::array<std::uint64_t, 1024> table = [] {
        std::array<std::uint64_t, 1024> t{};
        for (UChar32 c = 0; c < 0x10000; ++c) {
            if (c >= 0xD800 && c <= 0xDFFF) continue;
            // Marks with a non-zero class can need reordering among themselves, which a test of
            // single characters cannot see.
            if (u_getCombiningClass(c) != 0) continue;
            // Class 0 alone is not enough: the Hangul vowel U+1161 has it, yet may compose with
            // the consonant before it, so its answer is "maybe".
            if (u_getIntPropertyValue(c, UCHAR_NFC_QUICK_CHECK) != UNORM_YES) continue;
            // One bit per BMP character, 1024 words of 64: U+1EA1 is bit 33 of word 122.
            // Surrogates keep a zero bit.
            t[static_cast<std::size_t>(c) >> 6] |= std::uint64_t{1} << (c & 63);
        }
        return t;
    }();
    return table;
}

bool is_cont(unsigned char b) { return (b & 0xC0) == 0x80; }

// True only when the text is valid UTF-8 made of NFC starters of the BMP; false means "do not
// know" and sends the caller to the normaliser.
bool quick_valid_nfc(std::string_view text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    const auto& starters = nfc_starters();
    std::size_t i = 0;
    while (i < n) {
        if (i + 8 <= n) {
            std::uint64_t w;
            std::memcpy(&w, s + i, 8);
            // ASCII characters are all NFC starters, so a block of eight needs no table lookup.
            if ((w & 0x8080808080808080ull) == 0) {
                i += 8;
                continue;
            }
        }
        unsigned char b0 = s[i];
        if (b0 < 0x80) {
            ++i;
            continue;
        }
        char32_t c;
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            if (i + 1 >= n || !is_cont(s[i + 1])) return false;
            // C3 A9 gives (3 << 6) | 0x29 = U+00E9.
            c = (char32_t(b0 & 0x1F) << 6) | (s[i + 1] & 0x3F);
            i += 2;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            if (i + 2 >= n || !is_cont(s[i + 1]) || !is_cont(s[i + 2])) return false;
            if (b0 == 0xE0 && s[i + 1] < 0xA0) return false;  // overlong
            if (b0 == 0xED && s[i + 1] >= 0xA0) return false;  // surrogate
            c = (char32_t(b0 & 0x0F) << 12) | (char32_t(s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F);
            i += 3;
        } else {
            return false;  // supplementary or invalid: left to the normaliser
        }
        // An "e" followed by U+0301 stops here, as the mark's bit is clear, and the normaliser has
        // to decide.
        if (!(starters[c >> 6] >> (c & 63) & 1)) return false;
    }
    return true;
}
}  // namespace

// Without the ICU fallback, false also covers valid NFC text, such as any text with an emoji.
bool is_starters_only(std::string_view text) { return quick_valid_nfc(text); }

bool is_valid_nfc(std::string_view text) {
    if (quick_valid_nfc(text)) return true;
    // Validity has to be tested separately: is_nfc converts to UTF-16 first, where broken bytes
    // become U+FFFD, itself NFC, and would pass.
    return is_valid_utf8(text) && is_nfc(text);
}

bool is_nfc(std::string_view text) {
    if (quick_valid_nfc(text)) return true;
    std::u16string src = to_utf16(text);
    UErrorCode status = U_ZERO_ERROR;
    UBool yes = unorm2_isNormalized(nfc_instance(), reinterpret_cast<const UChar*>(src.data()),
                                    static_cast<int32_t>(src.size()), &status);
    // An ICU failure counts as "not normalised".
    return U_SUCCESS(status) && yes;
}

std::string to_nfc(std::string_view text) {
    if (quick_valid_nfc(text)) return std::string(text);
    std::u16string src = to_utf16(text);
    UErrorCode status = U_ZERO_ERROR;
    const UChar* s = reinterpret_cast<const UChar*>(src.data());
    int32_t len = static_cast<int32_t>(src.size());
    // Only a definite yes ends the work here; "maybe" needs the full normalisation just as "no"
    // does.
    if (unorm2_quickCheck(nfc_instance(), s, len, &status) == UNORM_YES && U_SUCCESS(status))
        return from_utf16(src);  // also replaces invalid UTF-8 consistently
    // Clears whatever the quick check left, so that its failure cannot block the normalisation.
    status = U_ZERO_ERROR;
    std::u16string dst(src.size() * 2 + 8, u'\0');
    int32_t n = unorm2_normalize(nfc_instance(), s, len, reinterpret_cast<UChar*>(dst.data()),
                                 static_cast<int32_t>(dst.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        dst.assign(static_cast<std::size_t>(n), u'\0');
        status = U_ZERO_ERROR;
        n = unorm2_normalize(nfc_instance(), s, len, reinterpret_cast<UChar*>(dst.data()),
                             static_cast<int32_t>(dst.size()), &status);
    }
    if (U_FAILURE(status)) return std::string(text);
    dst.resize(static_cast<std::size_t>(n));
    return from_utf16(dst);
}

// Works on the whole string, so context counts: a capital sigma at the end of a word becomes ς,
// not σ.
std::string to_lower(std::string_view text) { return map_case(text, u_strToLower); }
std::string to_upper(std::string_view text) { return map_case(text, u_strToUpper); }

// Folding is for comparing, not for display: ß becomes "ss", so it matches "SS" folded.
// u_strFoldCase takes options instead of a locale, which is why this repeats the retry of map_case
// instead of calling it.
std::string case_fold(std::string_view text) {
    std::u16string src = to_utf16(text);
    std::u16string dst(src.size() + 8, u'\0');
    UErrorCode status = U_ZERO_ERROR;
    int32_t n = u_strFoldCase(reinterpret_cast<UChar*>(dst.data()), static_cast<int32_t>(dst.size()),
                              reinterpret_cast<const UChar*>(src.data()), static_cast<int32_t>(src.size()),
                              U_FOLD_CASE_DEFAULT, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        dst.assign(static_cast<std::size_t>(n), u'\0');
        status = U_ZERO_ERROR;
        n = u_strFoldCase(reinterpret_cast<UChar*>(dst.data()), static_cast<int32_t>(dst.size()),
                          reinterpret_cast<const UChar*>(src.data()), static_cast<int32_t>(src.size()),
                          U_FOLD_CASE_DEFAULT, &status);
    }
    if (U_FAILURE(status)) return std::string(text);
    dst.resize(static_cast<std::size_t>(n));
    return from_utf16(dst);
}

// Returns a string because one scalar can map to several: U+0130 becomes i followed by U+0307.
std::string lower_scalar(char32_t c) {
    if (c < 0x80) return std::string(1, static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
    std::string s;
    append_utf8(s, c);
    return to_lower(s);
}

// Spares the temporary strings and the UTF-16 round trip of lower_scalar, which matters when
// called for each character of a text.
void append_lower_scalar(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    } else if (c == 0x130) {
        out += "i\xCC\x87";  // the one unconditional full mapping that differs from the simple one
    } else {
        append_utf8(out, static_cast<char32_t>(u_tolower(static_cast<UChar32>(c))));
    }
}

// Uses the full mapping, so ß gives "SS"; a result of one scalar cannot be assumed.
std::string upper_scalar(char32_t c) {
    if (c < 0x80) return std::string(1, static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c));
    std::string s;
    append_utf8(s, c);
    return to_upper(s);
}

bool is_alphabetic(char32_t c) {
    // Setting bit 0x20 folds upper case onto lower case. The neighbours stay outside: '@' becomes
    // 0x60, just below 'a', and '[' becomes 0x7B, just above 'z'.
    if (c < 0x80) return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

bool is_numeric(char32_t c) {
    if (c < 0x80) return c >= '0' && c <= '9';
    int8_t t = u_charType(static_cast<UChar32>(c));
    // Wider than decimal digits: Ⅷ and ½ count too, so a true result does not mean that c - '0' is
    // a digit value.
    return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

bool is_uppercase(char32_t c) {
    if (c < 0x80) return c >= 'A' && c <= 'Z';
    // The property is wider than the upper-case letter category; it also takes in the Roman
    // numeral Ⅷ.
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_UPPERCASE);
}
bool is_lowercase(char32_t c) {
    if (c < 0x80) return c >= 'a' && c <= 'z';
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_LOWERCASE);
}
// Includes the no-break space U+00A0 and the ideographic space U+3000, but not the zero-width
// space U+200B.
bool is_whitespace(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE); }
bool is_control(char32_t c) { return u_charType(static_cast<UChar32>(c)) == U_CONTROL_CHAR; }

bool is_printable(char32_t c) {
    if (c >= 0x20 && c < 0x7F) return true;
    if (c > 0x10FFFF) return false;
    switch (u_charType(static_cast<UChar32>(c))) {
        case U_CONTROL_CHAR: case U_FORMAT_CHAR: case U_LINE_SEPARATOR: case U_PARAGRAPH_SEPARATOR:
        // Spaces such as U+00A0 and combining marks fall to the default and count as printable,
        // while invisible format characters such as U+200D do not.
        case U_SURROGATE: case U_PRIVATE_USE_CHAR: case U_UNASSIGNED: return false;
        default: return true;
    }
}

}  // namespace qv::unicode
