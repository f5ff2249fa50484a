// UTF-8 and Unicode helpers on ICU: NFC, full default case mapping, character properties,
// iteration by scalar value and UTF-16 conversion. Invalid UTF-8 decodes as U+FFFD.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qv::unicode {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes the scalar at `pos` and advances `pos` past it; an invalid sequence yields U+FFFD and
// advances by one byte (the maximal subpart rule of the Unicode standard is not needed here).
char32_t next_scalar(std::string_view text, std::size_t& pos);
std::vector<char32_t> decode(std::string_view text);
// The same into a buffer kept by the caller (cleared first), with a fast road for ASCII.
void decode_into(std::string_view text, std::vector<char32_t>& out);
void append_utf8(std::string& out, char32_t c);
std::string encode(const std::vector<char32_t>& scalars);
bool is_valid_utf8(std::string_view text);
// Invalid sequences replaced by U+FFFD.
std::string sanitize_utf8(std::string_view text);
std::size_t scalar_count(std::string_view text);

std::u16string to_utf16(std::string_view text);
std::string from_utf16(std::u16string_view text);

bool is_nfc(std::string_view text);
std::string to_nfc(std::string_view text);
// True when `text` is valid UTF-8 and already NFC, so to_nfc would return it unchanged. Fast for
// the scripts of our texts (one pass over the bytes, no conversion).
bool is_valid_nfc(std::string_view text);
// True when `text` is valid UTF-8 made only of BMP characters that are NFC quick-check "yes" with
// combining class 0 (as most Vietnamese text is). Such a text is NFC, and so is any text pieced
// together from such texts. False only means "not known" (is_valid_nfc may still hold).
bool is_starters_only(std::string_view text);

// Full default (locale-independent) case mapping of a whole text: final sigma, "ß" -> "SS", ...
std::string to_lower(std::string_view text);
std::string to_upper(std::string_view text);
// Full default case folding ("ß" and "SS" both fold to "ss", "Ä" and "ä" to "ä"): two texts that
// fold alike differ only in case.
std::string case_fold(std::string_view text);
// Full lower-case mapping of a single scalar, as UTF-8.
std::string lower_scalar(char32_t c);
std::string upper_scalar(char32_t c);
// Appends the same text as lower_scalar(c), without a temporary.
void append_lower_scalar(std::string& out, char32_t c);

bool is_alphabetic(char32_t c);
bool is_numeric(char32_t c);  // general category Nd, Nl or No
bool is_uppercase(char32_t c);
bool is_lowercase(char32_t c);
bool is_whitespace(char32_t c);  // the White_Space property
bool is_control(char32_t c);     // general category Cc
// False for control, format, line and paragraph separator, surrogate, private-use and
// unassigned characters (general categories Cc, Cf, Zl, Zp, Cs, Co, Cn).
bool is_printable(char32_t c);

}  // namespace qv::unicode
