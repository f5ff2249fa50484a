// Work buffers of the matcher, one set per thread, reused from call to call so that matching
// allocates nothing once they have grown. Internal to src/overlay/matcher.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "overlay/matcher/corpus_index.h"
#include "overlay/matcher/text_norm.h"

namespace qv::matcher {

// Edit distance of one pattern against many texts, 64 pattern characters per machine word
// (Myers' bit-vector algorithm in Hyyrö's block form).
class BitEditDistance {
public:
    void prepare(const std::vector<char32_t>& pattern);
    std::uint32_t distance(const char32_t* text, std::size_t n);

private:
    const std::uint64_t* masks(char32_t c) const;
    std::size_t m_ = 0, words_ = 1;
    std::vector<std::uint64_t> ascii_;        // 128 characters x words
    std::vector<char32_t> others_;            // pattern characters beyond ASCII
    std::vector<std::uint64_t> other_masks_;  // others_ x words
    std::vector<std::uint64_t> zeros_;
    std::vector<std::uint64_t> pv_, mv_;
};

struct Candidate {
    std::uint32_t index;
    std::uint32_t votes;
};

struct MatchScratch {
    std::string clean, key;
    std::vector<char32_t> qchars, kchars;
    std::vector<Trigram> qtris;
    // Per entry, all zero between calls: one table per counter width (by the line's trigrams).
    std::vector<std::uint8_t> votes8;
    std::vector<std::uint16_t> votes16;
    std::vector<std::uint32_t> votes32;
    std::vector<std::uint64_t> name_bits;  // per entry, a speaker name's candidates; zero between calls
    // The trigrams that vote for the current line, and the lists to add and take away.
    std::vector<Trigram> vtris;
    std::vector<TrigramList> add, remove;
    // Inside a VoteReuse scope: the table (of width resident_width, 0 for none) holds the counts
    // of resident_tris over resident_matcher's postings.
    int reuse_depth = 0;
    int resident_width = 0;
    const void* resident_matcher = nullptr;
    std::vector<Trigram> resident_tris;
    std::vector<Candidate> voted;        // entries with votes, ascending index
    std::vector<std::uint32_t> hist;
    std::vector<std::uint32_t> block_max;
    std::vector<Candidate> cands;
    std::vector<std::string_view> qtokens;
    std::vector<std::uint32_t> qids;
    BitEditDistance dist;
};

MatchScratch& match_scratch();

// The instructions add_bit_votes uses: the widest the processor has, SSE2, or none.
enum class BitVoteForm { Widest, Sse2, Plain };
// Adds `delta` (1, or -1 where each count is at least 1) to the 8-bit count of every entry whose
// bit is set in `bits` (bit i of word i / 64); `votes` has room for words * 64 counts.
void add_bit_votes(const std::uint64_t* bits, std::size_t words, int delta, std::uint8_t* votes,
                   BitVoteForm form = BitVoteForm::Widest);

// While one is alive on a thread, match_line keeps its vote counts from line to line and updates
// them by the trigrams that differ; the table is zeroed again when the outermost one ends. For
// the few lines of one reading, against one matcher.
class VoteReuse {
public:
    VoteReuse();
    ~VoteReuse();
    VoteReuse(const VoteReuse&) = delete;
    VoteReuse& operator=(const VoteReuse&) = delete;
};

}  // namespace qv::matcher
