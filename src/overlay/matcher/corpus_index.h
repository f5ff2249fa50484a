// The corpus index: every English text of en.json paired with the Vietnamese text of the same key
// in textmap_vi_full.json, with its speaker, indexed by normalised key (exact hits), by template
// (texts with placeholders) and by character trigram (fuzzy candidates). Built once, then only
// read: share it through a shared pointer and read it from any number of threads.
//
// Pair order: pairs are built in ascending byte order of their text key, so entry indices, the
// entry that `exact` keeps among equal match keys, and every tie broken by index are the same on
// every run and every platform.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "data_files/data_files.h"
#include "overlay/matcher/text_norm.h"
#include "util/error.h"

namespace qv::matcher {

struct CorpusEntry {
    std::string key;                     // the text key shared by both files
    std::string en_text;                 // as stored in en.json, not cleaned
    std::string vi_text;                 // as stored in textmap_vi_full.json, not cleaned
    std::string match_key;               // normalize_match_key(en_text); at least 2 characters
    std::optional<std::string> speaker;  // English speaker name from the scene file
    bool is_template = false;            // en_text contains "{"
    std::uint32_t key_chars = 0;         // characters of match_key
    // The distinct words of match_key as ids of the matcher's word list, ascending, stored at
    // [token_begin, token_begin + token_count) of CorpusMatcher::token_pool (split_tokens gives
    // the words themselves).
    std::uint32_t token_begin = 0;
    std::uint32_t token_count = 0;
};

struct CorpusPair {
    std::string key;
    std::string en_text;
    std::optional<std::string> speaker;
    std::string vi_text;
};

// A trigram's entries: the ascending indices, and for a frequent trigram the same set as one bit
// per entry (bit i of word i / 64), else null.
struct TrigramList {
    std::span<const std::uint32_t> postings;
    const std::uint64_t* bits = nullptr;
};

// Trigram -> ascending entry indices, each once. Open addressing over trigram ids; the lists of
// all trigrams lie one after the other in one postings array.
class TrigramIndex {
public:
    std::span<const std::uint32_t> find(Trigram t) const;
    TrigramList lookup(Trigram t) const;
    // Gives every list of at least `min_len` entries its bit set over `n_entries` entries too.
    // Such lists are at least 1/16 of the corpus (see build_corpus_index), so the sets take at
    // most half the memory of the postings themselves.
    void add_bit_sets(std::size_t n_entries, std::size_t min_len);
    std::size_t size() const { return keys_.size(); }  // distinct trigrams
    // `keys` are the distinct trigrams by id; the list of id k is postings[begin[k], begin[k + 1]).
    void assign(std::vector<Trigram> keys, std::vector<std::uint32_t> begin, std::vector<std::uint32_t> postings);

private:
    static constexpr std::uint32_t kFree = ~std::uint32_t{0};
    std::vector<std::uint32_t> slots_;  // trigram id, or kFree
    std::vector<Trigram> keys_;         // by id
    std::vector<std::uint32_t> begin_;  // by id, one more than ids
    std::vector<std::uint32_t> postings_;
    std::vector<std::uint32_t> bit_set_;  // by id: word offset into bits_, or kFree
    std::vector<std::uint64_t> bits_;
    std::size_t mask_ = 0;
};

// Word -> id for the words of all match keys. Open addressing; the words view the entries' keys.
class WordIds {
public:
    static constexpr std::uint32_t npos = ~std::uint32_t{0};
    std::uint32_t find(std::string_view word) const;  // npos when the word is unknown
    std::uint32_t insert(std::string_view word);      // the word's id, a new one if unknown
    std::size_t size() const { return words_.size(); }

private:
    // A word's hash beside its id, so that a probe reads the word itself only on a likely hit.
    struct Slot {
        std::uint64_t hash = 0;
        std::uint32_t id = npos;
    };
    void grow();
    std::vector<Slot> slots_;
    std::vector<std::string_view> words_;
    std::vector<std::uint64_t> hashes_;
    std::size_t mask_ = 0;
};

// A template entry's literal pieces, precomputed: byte ranges into CorpusMatcher::piece_text.
struct TemplatePieces {
    std::uint32_t piece_begin = 0;  // into CorpusMatcher::piece_pool
    std::uint32_t piece_count = 0;
    std::uint32_t total_chars = 0;  // characters of all pieces together
    // Filter bits (trigram_filter_bit) of the rarest trigrams inside the pieces: a line lacking
    // any of them cannot contain every piece.
    std::uint16_t probes[3] = {0, 0, 0};
    std::uint8_t probe_count = 0;
};

// The bit of a trigram in a line's 1024-bit trigram filter.
constexpr std::uint32_t trigram_filter_bit(Trigram t) {
    return static_cast<std::uint32_t>((t * 0x9E3779B97F4A7C15ull) >> 54);
}

// Match key -> entry index, the first entry keeping a key. Views the entries' own keys.
class ExactKeys {
public:
    // The entry index of the key, or null.
    const std::uint32_t* find(std::string_view key) const {
        const std::uint32_t id = ids_.find(key);
        return id == WordIds::npos ? nullptr : &entry_[id];
    }
    std::uint32_t at(std::string_view key) const;  // throws std::out_of_range for an unknown key
    std::size_t size() const { return entry_.size(); }
    void insert_first(std::string_view key, std::uint32_t entry);  // no change if the key is held

private:
    WordIds ids_;
    std::vector<std::uint32_t> entry_;  // by key id
};

struct CorpusMatcher {
    std::vector<CorpusEntry> entries;
    std::vector<std::uint32_t> template_ids;  // ascending
    // match_key -> index of the first entry with it. Keys view the entries' own match_key, so a
    // matcher is movable but not copyable.
    ExactKeys exact;
    TrigramIndex trigrams;
    // The same postings restricted to entries whose key has at most 40 characters (speaker names).
    TrigramIndex short_trigrams;

    // Word ids: every distinct word of any match_key, by its text.
    WordIds token_ids;
    std::vector<std::uint32_t> token_pool;
    std::vector<TemplatePieces> template_pieces;  // parallel to template_ids
    std::vector<std::pair<std::uint32_t, std::uint32_t>> piece_pool;  // (byte offset, byte length)
    std::string piece_text;  // all pieces, one after the other

    CorpusMatcher() = default;
    CorpusMatcher(CorpusMatcher&&) = default;
    CorpusMatcher& operator=(CorpusMatcher&&) = default;
    CorpusMatcher(const CorpusMatcher&) = delete;
    CorpusMatcher& operator=(const CorpusMatcher&) = delete;

    std::size_t size() const { return entries.size(); }
};

using CorpusMatcherPtr = std::shared_ptr<const CorpusMatcher>;

// No entries, no templates, empty maps.
CorpusMatcher empty_corpus_matcher();

// Builds the index from pairs in the given order; pairs whose match key is under 2 characters
// are dropped.
CorpusMatcher build_corpus_index(std::vector<CorpusPair> pairs);

// The flat form of one translation-map file: top-level strings and the strings one level down
// in sections, the last visited (byte order of names) winning. Not an object: empty.
std::unordered_map<std::string, std::string> flatten_textmap(const nlohmann::json& value);

// Pairs of the two flat maps with their speakers, in ascending byte order of key.
std::vector<CorpusPair> pair_textmaps(std::unordered_map<std::string, std::string> en,
                                      std::unordered_map<std::string, std::string> vi,
                                      const data_files::SceneSpeakerMap& speakers);

// Reads both files and builds the index. An absent path or a path that is not a regular file
// gives the empty matcher; an unreadable or non-UTF-8 file "read {path}"; invalid JSON the
// reader's error.
Result<CorpusMatcher> load_corpus_matcher(const std::optional<std::filesystem::path>& en_path,
                                          const std::optional<std::filesystem::path>& vi_path,
                                          const data_files::SceneSpeakerMap& scene_speakers);

// The literal pieces of a template match key (the text between placeholders, trimmed).
std::vector<std::string_view> template_literals(std::string_view match_key);

}  // namespace qv::matcher
