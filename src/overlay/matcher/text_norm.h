// The one normalisation that corpus texts and recognised lines go through before they are
// compared: markup and the leading "#" removed, then lower-cased words of letters, digits,
// apostrophes and braces separated by single spaces.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv::matcher {

// A run of three characters packed as three 21-bit scalar values.
using Trigram = std::uint64_t;

constexpr Trigram pack_trigram(char32_t a, char32_t b, char32_t c) {
    return (static_cast<Trigram>(a) << 42) | (static_cast<Trigram>(b) << 21) | static_cast<Trigram>(c);
}

// Drops one leading "#", markup tags "<...>" (an unclosed "<" drops the rest), and turns each
// backslash-n pair into a line feed.
std::string clean_corpus_text(std::string_view text);
// Same, into `out` (cleared first); no allocation once `out` has grown.
void clean_corpus_text_into(std::string_view text, std::string& out);

// clean_corpus_text, then the folded, lower-cased match key: «Don’t—go!» -> «don't go».
std::string normalize_match_key(std::string_view text);
// Same, into `out`; `scratch` holds the cleaned text.
void normalize_match_key_into(std::string_view text, std::string& out, std::string& scratch);

// The distinct trigrams of a text in ascending packed order (a text under 3 characters has none).
std::vector<Trigram> char_trigrams(std::string_view text);
// Same, into `out`; `chars` receives the text's characters.
void char_trigrams_into(std::string_view text, std::vector<Trigram>& out, std::vector<char32_t>& chars);

// The words of a match key (split at spaces, empty pieces dropped), in order.
std::vector<std::string_view> split_tokens(std::string_view key);

// White space (the Unicode property) trimmed at both ends.
std::string_view trim_ws(std::string_view text);

}  // namespace qv::matcher
