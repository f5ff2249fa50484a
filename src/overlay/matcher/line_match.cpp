#include "overlay/matcher/line_match.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <cstring>
#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#include <immintrin.h>
#endif
#include <vector>

#include "overlay/matcher/match_scratch.h"
#include "platform/thread_cache.h"
#include "util/unicode.h"

namespace qv::matcher {

namespace {

constexpr std::size_t kMaxCandidates = 80;

MatchResult make_result(const CorpusEntry& e, MatchKind kind, float confidence,
                        std::optional<std::string_view> speaker, const custom::OverrideSet& overrides) {
    MatchResult r;
    r.kind = kind;
    r.confidence = confidence;
    r.key = e.key;
    if (speaker)
        r.speaker = std::string(*speaker);
    else
        r.speaker = e.speaker;
    r.source_en = clean_corpus_text(e.en_text);
    r.translated_vi = custom::apply_custom_rules(overrides, clean_corpus_text(e.vi_text), r.speaker);
    return r;
}

// The highest count among 32 consecutive entries.
template <class V>
V block_top(const V* p) {
    V top = 0;
    for (std::size_t k = 0; k < 32; ++k) top = std::max(top, p[k]);
    return top;
}

#if defined(__SSE2__) || defined(_M_X64)
template <>
std::uint8_t block_top<std::uint8_t>(const std::uint8_t* p) {
    __m128i m = _mm_max_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)));
    m = _mm_max_epu8(m, _mm_srli_si128(m, 8));
    m = _mm_max_epu8(m, _mm_srli_si128(m, 4));
    m = _mm_max_epu8(m, _mm_srli_si128(m, 2));
    m = _mm_max_epu8(m, _mm_srli_si128(m, 1));
    return static_cast<std::uint8_t>(_mm_cvtsi128_si32(m) & 0xFF);
}

// Counts stay below 0x8000 in this table, so the signed maximum is the unsigned one.
template <>
std::uint16_t block_top<std::uint16_t>(const std::uint16_t* p) {
    const __m128i* q = reinterpret_cast<const __m128i*>(p);
    __m128i m = _mm_max_epi16(_mm_max_epi16(_mm_loadu_si128(q), _mm_loadu_si128(q + 1)),
                              _mm_max_epi16(_mm_loadu_si128(q + 2), _mm_loadu_si128(q + 3)));
    m = _mm_max_epi16(m, _mm_srli_si128(m, 8));
    m = _mm_max_epi16(m, _mm_srli_si128(m, 4));
    m = _mm_max_epi16(m, _mm_srli_si128(m, 2));
    return static_cast<std::uint16_t>(_mm_cvtsi128_si32(m) & 0xFFFF);
}
#endif

// The first kMaxCandidates voted entries by votes (highest first), equal votes by index; with
// `clear`, the table is left all zero. Most entries of a large corpus get a vote or two, so the table is read
// in blocks of 32 entries: a block whose highest count is below the cut holds no candidate.
template <class V>
void select_candidates(std::size_t n_entries, std::vector<V>& table, MatchScratch& s, bool clear) {
    V* votes = table.data();
    const std::size_t bins = s.qtris.size() + 1;
    const std::size_t blocks = (n_entries + 31) / 32;
    const std::size_t full = n_entries / 32;
    s.block_max.resize(blocks);
    for (std::size_t b = 0; b < full; ++b) s.block_max[b] = block_top(votes + b * 32);
    if (full < blocks) {
        V top = 0;
        for (std::size_t k = full * 32; k < n_entries; ++k) top = std::max(top, votes[k]);
        s.block_max[full] = top;
    }
    // The blocks by their highest count. When at least kMaxCandidates blocks reach a count v,
    // so do at least as many entries, so the cut is at least the highest such v and only the
    // blocks reaching it need counting.
    s.hist.assign(bins, 0);
    std::uint32_t* hist = s.hist.data();
    for (std::size_t b = 0; b < blocks; ++b) ++hist[s.block_max[b]];
    std::uint32_t floor_v = 0;
    {
        std::size_t reach = 0;
        for (std::size_t v = bins - 1; v >= 1; --v) {
            reach += hist[v];
            if (reach >= kMaxCandidates) {
                floor_v = static_cast<std::uint32_t>(v);
                break;
            }
        }
    }
    std::fill(s.hist.begin(), s.hist.end(), 0);
    const std::uint32_t from = floor_v == 0 ? 1 : floor_v;
    for (std::size_t b = 0; b < blocks; ++b) {
        if (s.block_max[b] < from) continue;
        const std::size_t begin = b * 32, end = std::min(n_entries, begin + 32);
        for (std::size_t k = begin; k < end; ++k) {
            const std::uint32_t v = votes[k];
            ++hist[v >= from ? v : 0];
        }
    }
    std::size_t counted = 0;
    for (std::size_t v = from; v < bins; ++v) counted += hist[v];
    // The vote count at which the first kMaxCandidates end; the pass meets ties in index order.
    // With fewer voted entries (only possible without a floor) all of them are taken.
    std::uint32_t cut = from;
    std::size_t ties_left = counted;
    if (counted > kMaxCandidates) {
        cut = static_cast<std::uint32_t>(bins - 1);
        std::size_t above = 0;
        while (above + hist[cut] < kMaxCandidates) above += hist[cut--];
        ties_left = kMaxCandidates - above;
    }
    s.cands.clear();
    for (std::size_t b = 0; b < blocks; ++b) {
        if (s.block_max[b] < cut) continue;
        const std::size_t begin = b * 32, end = std::min(n_entries, begin + 32);
        for (std::size_t k = begin; k < end; ++k) {
            const std::uint32_t v = votes[k];
            if (v < cut) continue;
            if (v > cut) {
                s.cands.push_back({static_cast<std::uint32_t>(k), v});
            } else if (ties_left > 0) {
                s.cands.push_back({static_cast<std::uint32_t>(k), v});
                --ties_left;
            }
        }
    }
    if (clear) std::memset(votes, 0, n_entries * sizeof(V));
    // Votes, then index: the order a stable sort of the index-ordered pass would give, without
    // its temporary buffer.
    std::sort(s.cands.begin(), s.cands.end(), [](const Candidate& a, const Candidate& b) {
        return a.votes != b.votes ? a.votes > b.votes : a.index < b.index;
    });
}

#if defined(__SSE2__) || defined(_M_X64)
// Adds (Add) or takes away 1 from the 8-bit counts of the entries whose bits are set, 16 at a
// time. Without branches on the bits: they are set at random, so a test would mispredict often.
template <bool Add>
void add_bits_sse2(const std::uint64_t* bits, std::size_t words, std::uint8_t* votes) {
    const __m128i select = _mm_set_epi8(-128, 64, 32, 16, 8, 4, 2, 1, -128, 64, 32, 16, 8, 4, 2, 1);
    for (std::size_t w = 0; w < words; ++w) {
        const std::uint64_t word = bits[w];
        for (int q = 0; q < 4; ++q) {
            // Byte k of the 16 holds the bit of entry k: spread the two bytes, pick one bit each.
            __m128i x = _mm_cvtsi32_si128(static_cast<int>((word >> (16 * q)) & 0xFFFF));
            x = _mm_unpacklo_epi8(x, x);
            x = _mm_unpacklo_epi16(x, x);
            x = _mm_unpacklo_epi32(x, x);
            const __m128i set = _mm_cmpeq_epi8(_mm_and_si128(x, select), select);  // 0xFF where set
            __m128i* p = reinterpret_cast<__m128i*>(votes + w * 64 + q * 16);
            const __m128i v = _mm_loadu_si128(p);
            _mm_storeu_si128(p, Add ? _mm_sub_epi8(v, set) : _mm_add_epi8(v, set));
        }
    }
}
#endif

#if defined(__GNUC__) && defined(__x86_64__)
#define QV_MATCHER_AVX2 1
// The same, 32 at a time, on processors with AVX2.
template <bool Add>
__attribute__((target("avx2"))) void add_bits_avx2(const std::uint64_t* bits, std::size_t words, std::uint8_t* votes) {
    const __m256i select = _mm256_set1_epi64x(static_cast<long long>(0x8040201008040201ull));
    const __m256i spread = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1,
                                            2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3);
    for (std::size_t w = 0; w < words; ++w) {
        const std::uint64_t word = bits[w];
        for (int h = 0; h < 2; ++h) {
            const __m256i x = _mm256_shuffle_epi8(_mm256_set1_epi32(static_cast<int>(word >> (32 * h))), spread);
            const __m256i set = _mm256_cmpeq_epi8(_mm256_and_si256(x, select), select);
            __m256i* p = reinterpret_cast<__m256i*>(votes + w * 64 + h * 32);
            const __m256i v = _mm256_loadu_si256(p);
            _mm256_storeu_si256(p, Add ? _mm256_sub_epi8(v, set) : _mm256_add_epi8(v, set));
        }
    }
}

bool has_avx2() {
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}
#endif

template <bool Add>
void add_bits_plain(const std::uint64_t* bits, std::size_t words, std::uint8_t* votes) {
    for (std::size_t w = 0; w < words; ++w)
        for (std::uint64_t word = bits[w]; word; word &= word - 1) {
            std::uint8_t& v = votes[w * 64 + static_cast<std::size_t>(std::countr_zero(word))];
            v = static_cast<std::uint8_t>(Add ? v + 1 : v - 1);
        }
}

template <bool Add>
void add_bits(const std::uint64_t* bits, std::size_t words, std::uint8_t* votes, BitVoteForm form) {
#ifdef QV_MATCHER_AVX2
    if (form == BitVoteForm::Widest && has_avx2()) return add_bits_avx2<Add>(bits, words, votes);
#endif
#if defined(__SSE2__) || defined(_M_X64)
    if (form != BitVoteForm::Plain) return add_bits_sse2<Add>(bits, words, votes);
#endif
    add_bits_plain<Add>(bits, words, votes);
}

}  // namespace

void add_bit_votes(const std::uint64_t* bits, std::size_t words, int delta, std::uint8_t* votes, BitVoteForm form) {
    if (delta > 0)
        add_bits<true>(bits, words, votes, form);
    else
        add_bits<false>(bits, words, votes, form);
}

namespace {

// Adds `delta` to every entry of each list. The table has room for whole 64-entry words of the
// lists' bit sets; the entries past the corpus are never set and stay zero.
template <class V>
void add_lists(std::size_t n_entries, const std::vector<TrigramList>& lists, int delta, std::vector<V>& table) {
    const std::size_t words = (n_entries + 63) / 64;
    if (table.size() < words * 64) table.resize(words * 64, 0);
    V* votes = table.data();
    const V d = static_cast<V>(delta);
    for (const TrigramList& list : lists) {
        if constexpr (sizeof(V) == 1) {
            if (list.bits) {
                add_bit_votes(list.bits, words, delta, votes);
                continue;
            }
        }
        for (std::uint32_t idx : list.postings) votes[idx] = static_cast<V>(votes[idx] + d);
    }
}

template <class F>
void with_table(MatchScratch& s, int width, F&& f) {
    if (width == 1)
        f(s.votes8);
    else if (width == 2)
        f(s.votes16);
    else
        f(s.votes32);
}

// Narrow counters keep the table small enough for the cache: 8 bits when the line has fewer
// than 255 trigrams, 16 bits below 0x7FFF, else 32. Inside a VoteReuse scope the counts of the
// previous line stay in the table, and only the lists of the trigrams that differ are added or
// taken away: the splits of one reading share most of their trigrams.
void vote_candidates(const CorpusMatcher& m, MatchScratch& s, std::size_t limit) {
    const std::size_t n = m.entries.size();
    const int width = s.qtris.size() < 0xFF ? 1 : s.qtris.size() < 0x7FFF ? 2 : 4;
    // The trigrams that vote: known, and with lists no longer than the limit (ascending).
    s.vtris.clear();
    s.add.clear();
    for (Trigram t : s.qtris) {
        auto list = m.trigrams.find(t);
        if (list.empty() || list.size() > limit) continue;
        s.vtris.push_back(t);
    }
    const bool reuse = s.reuse_depth > 0;
    if (reuse && s.resident_width != 0 && (s.resident_width != width || s.resident_matcher != &m)) {
        with_table(s, s.resident_width, [&](auto& table) { std::fill(table.begin(), table.end(), 0); });
        s.resident_width = 0;
        s.resident_tris.clear();
    }
    s.remove.clear();
    if (reuse && s.resident_width != 0) {
        // Merge the two ascending sets.
        std::size_t i = 0, j = 0;
        while (i < s.vtris.size() || j < s.resident_tris.size()) {
            if (j == s.resident_tris.size() || (i < s.vtris.size() && s.vtris[i] < s.resident_tris[j])) {
                s.add.push_back(m.trigrams.lookup(s.vtris[i++]));
            } else if (i == s.vtris.size() || s.resident_tris[j] < s.vtris[i]) {
                s.remove.push_back(m.trigrams.lookup(s.resident_tris[j++]));
            } else {
                ++i;
                ++j;
            }
        }
    } else {
        for (Trigram t : s.vtris) s.add.push_back(m.trigrams.lookup(t));
    }
    with_table(s, width, [&](auto& table) {
        add_lists(n, s.add, 1, table);
        add_lists(n, s.remove, -1, table);
        select_candidates(n, table, s, !reuse);
    });
    if (reuse) {
        s.resident_width = width;
        s.resident_matcher = &m;
        s.resident_tris.swap(s.vtris);
    }
}

// Every entry of the short-key postings sharing a trigram with the key, ascending index. A
// speaker name's candidates are not ranked by votes, so one bit per entry is enough.
void vote_short_entries(const CorpusMatcher& m, MatchScratch& s) {
    const std::size_t n = m.entries.size();
    const std::size_t words = (n + 63) / 64;
    if (s.name_bits.size() < words) s.name_bits.resize(words, 0);
    std::uint64_t* bits = s.name_bits.data();
    for (Trigram t : s.qtris)
        for (std::uint32_t idx : m.short_trigrams.find(t)) bits[idx >> 6] |= std::uint64_t{1} << (idx & 63);
    s.voted.clear();
    for (std::size_t w = 0; w < words; ++w) {
        std::uint64_t word = bits[w];
        if (word == 0) continue;
        bits[w] = 0;
        while (word) {
            const auto bit = static_cast<std::uint32_t>(std::countr_zero(word));
            s.voted.push_back({static_cast<std::uint32_t>(w * 64 + bit), 1});
            word &= word - 1;
        }
    }
}

// The distinct words of the key: their count, and the ids of those the corpus knows, ascending.
std::size_t query_tokens(const CorpusMatcher& m, MatchScratch& s) {
    s.qtokens.clear();
    std::string_view q = s.key;
    std::size_t i = 0;
    while (i < q.size()) {
        std::size_t j = q.find(' ', i);
        if (j == std::string_view::npos) j = q.size();
        if (j > i) s.qtokens.push_back(q.substr(i, j - i));
        i = j + 1;
    }
    std::sort(s.qtokens.begin(), s.qtokens.end());
    s.qtokens.erase(std::unique(s.qtokens.begin(), s.qtokens.end()), s.qtokens.end());
    s.qids.clear();
    for (std::string_view tok : s.qtokens)
        if (const std::uint32_t id = m.token_ids.find(tok); id != WordIds::npos) s.qids.push_back(id);
    std::sort(s.qids.begin(), s.qids.end());
    return s.qtokens.size();
}

std::size_t shared_count(const std::vector<std::uint32_t>& a, const std::uint32_t* b, std::size_t nb) {
    std::size_t i = 0, j = 0, n = 0;
    while (i < a.size() && j < nb) {
        if (a[i] < b[j])
            ++i;
        else if (b[j] < a[i])
            ++j;
        else {
            ++n;
            ++i;
            ++j;
        }
    }
    return n;
}

bool is_display_trim(char32_t c) {
    switch (c) {
        case '!': case ',': case '.': case ':': case ';': case '?': case 0x2026: return true;
        default: return unicode::is_whitespace(c);
    }
}

}  // namespace

MatchScratch& match_scratch() {
    return platform::per_thread<MatchScratch>();
}

VoteReuse::VoteReuse() { ++match_scratch().reuse_depth; }

VoteReuse::~VoteReuse() {
    MatchScratch& s = match_scratch();
    if (--s.reuse_depth > 0) return;
    if (s.resident_width != 0)
        with_table(s, s.resident_width, [](auto& table) { std::fill(table.begin(), table.end(), 0); });
    s.resident_width = 0;
    s.resident_matcher = nullptr;
    s.resident_tris.clear();
}

void BitEditDistance::prepare(const std::vector<char32_t>& pattern) {
    m_ = pattern.size();
    words_ = std::max<std::size_t>(1, (m_ + 63) / 64);
    ascii_.assign(128 * words_, 0);
    others_.clear();
    other_masks_.clear();
    zeros_.assign(words_, 0);
    for (std::size_t i = 0; i < m_; ++i) {
        char32_t c = pattern[i];
        std::uint64_t bit = std::uint64_t{1} << (i % 64);
        std::size_t w = i / 64;
        if (c < 128) {
            ascii_[c * words_ + w] |= bit;
            continue;
        }
        std::size_t k = 0;
        while (k < others_.size() && others_[k] != c) ++k;
        if (k == others_.size()) {
            others_.push_back(c);
            other_masks_.resize(other_masks_.size() + words_, 0);
        }
        other_masks_[k * words_ + w] |= bit;
    }
}

const std::uint64_t* BitEditDistance::masks(char32_t c) const {
    if (c < 128) return &ascii_[c * words_];
    for (std::size_t k = 0; k < others_.size(); ++k)
        if (others_[k] == c) return &other_masks_[k * words_];
    return zeros_.data();
}

std::uint32_t BitEditDistance::distance(const char32_t* text, std::size_t n) {
    if (m_ == 0) return static_cast<std::uint32_t>(n);
    if (n == 0) return static_cast<std::uint32_t>(m_);
    pv_.assign(words_, ~std::uint64_t{0});
    mv_.assign(words_, 0);
    const unsigned last_bit = static_cast<unsigned>((m_ - 1) % 64);
    std::int64_t score = static_cast<std::int64_t>(m_);
    for (std::size_t j = 0; j < n; ++j) {
        const std::uint64_t* eq = masks(text[j]);
        int hin = 1;  // the top row grows by one per text character
        for (std::size_t b = 0; b < words_; ++b) {
            std::uint64_t Pv = pv_[b], Mv = mv_[b], Eq = eq[b];
            const std::uint64_t hin_neg = hin < 0 ? 1 : 0;
            const std::uint64_t Xv = Eq | Mv;
            Eq |= hin_neg;
            const std::uint64_t Xh = (((Eq & Pv) + Pv) ^ Pv) | Eq;
            std::uint64_t Ph = Mv | ~(Xh | Pv);
            std::uint64_t Mh = Pv & Xh;
            if (b + 1 == words_) score += static_cast<std::int64_t>((Ph >> last_bit) & 1) -
                                          static_cast<std::int64_t>((Mh >> last_bit) & 1);
            const int hout = static_cast<int>(Ph >> 63) - static_cast<int>(Mh >> 63);
            Ph <<= 1;
            Mh <<= 1;
            Mh |= hin_neg;
            Ph |= hin > 0 ? 1 : 0;
            pv_[b] = Mh | ~(Xv | Ph);
            mv_[b] = Ph & Xv;
            hin = hout;
        }
    }
    return static_cast<std::uint32_t>(score);
}

std::string_view fmt_match_kind(MatchKind kind) {
    switch (kind) {
        case MatchKind::Exact: return "Exact";
        case MatchKind::Template: return "Template";
        case MatchKind::Fuzzy: return "Fuzzy";
        case MatchKind::FallbackAi: return "FallbackAi";
    }
    return "Fuzzy";
}

std::string_view match_kind_label(MatchKind kind) {
    switch (kind) {
        case MatchKind::Exact: return "Khớp chuẩn 100%";
        case MatchKind::Template: return "Khớp mẫu tên biến";
        case MatchKind::Fuzzy: return "Khớp mờ OCR";
        case MatchKind::FallbackAi: return "Dịch bổ sung AI";
    }
    return "Khớp mờ OCR";
}

std::optional<MatchResult> match_line(const CorpusMatcher& m, std::string_view text,
                                      std::optional<std::string_view> speaker, float threshold,
                                      const custom::OverrideSet& overrides) {
    MatchScratch& s = match_scratch();
    normalize_match_key_into(text, s.key, s.clean);
    char_trigrams_into(s.key, s.qtris, s.qchars);
    const std::size_t lq = s.qchars.size();
    if (lq < 3) return std::nullopt;
    if (const std::uint32_t* hit = m.exact.find(std::string_view(s.key)))
        return make_result(m.entries[*hit], MatchKind::Exact, 1.0f, speaker, overrides);

    const std::size_t n_entries = m.entries.size();
    const std::size_t limit = n_entries <= 803 ? 200 : n_entries / 4;
    vote_candidates(m, s, limit);

    const std::size_t a_count = query_tokens(m, s);
    s.dist.prepare(s.qchars);
    std::optional<std::uint32_t> best;
    float best_score = 0.0f;
    MatchKind best_kind = MatchKind::Fuzzy;
    // A candidate scoring below both the threshold and the template pass's 0.85 changes nothing:
    // if it were the best, no match would be taken or the template pass would run all the same,
    // and a template that then wins beats it or falls below the threshold too. So a candidate
    // whose bound is under that floor is not scored. (A NaN threshold accepts any best.)
    const float floor_score = std::isnan(threshold) ? -std::numeric_limits<float>::infinity()
                                                    : std::min(threshold, 0.85f);
    for (const Candidate& c : s.cands) {
        const CorpusEntry& e = m.entries[c.index];
        const std::size_t inter = shared_count(s.qids, m.token_pool.data() + e.token_begin, e.token_count);
        const std::size_t denom = a_count + e.token_count;
        const float dice = denom == 0 ? 1.0f : static_cast<float>(2 * inter) / static_cast<float>(denom);
        const std::size_t lk = e.key_chars;
        const std::size_t maxc = std::max<std::size_t>({lq, lk, 1});
        const std::size_t minc = std::min(lq, lk);
        const float ratio = static_cast<float>(minc) / static_cast<float>(maxc);
        float score;
        if (ratio < 0.35f && dice < 0.45f) {
            score = 0.8f * dice;
        } else {
            // The distance is at least the length gap, and the score falls as the distance grows
            // (every step of the sum rounds monotonically), so a candidate whose score with the
            // gap alone cannot beat the best would not replace it: skip the edit distance.
            const std::size_t gap = maxc - minc;
            const float bound = 0.45f * dice + 0.55f * (1.0f - static_cast<float>(gap) / static_cast<float>(maxc));
            if (best && !(bound > best_score)) continue;
            if (bound < floor_score) continue;
            unicode::decode_into(e.match_key, s.kchars);
            const std::uint32_t d = s.dist.distance(s.kchars.data(), s.kchars.size());
            score = 0.45f * dice + 0.55f * (1.0f - static_cast<float>(d) / static_cast<float>(maxc));
        }
        if (!best || score > best_score) {
            best = c.index;
            best_score = score;
            best_kind = score >= 0.72f && e.is_template ? MatchKind::Template : MatchKind::Fuzzy;
        }
    }

    if ((!best || best_score < 0.85f) && m.template_ids.size() < 4000) {
        const std::string_view q = s.key;
        std::uint64_t filter[16] = {};
        for (Trigram t : s.qtris) {
            const std::uint32_t bit = trigram_filter_bit(t);
            filter[bit >> 6] |= std::uint64_t{1} << (bit & 63);
        }
        for (std::size_t t = 0; t < m.template_ids.size(); ++t) {
            const TemplatePieces& tp = m.template_pieces[t];
            if (tp.piece_count == 0 || tp.total_chars <= 5) continue;
            // Coverage needs no search, and a piece can only be in the line if all its
            // trigrams are: both checks come before the search and skip only entries it would.
            const float coverage = static_cast<float>(tp.total_chars) / static_cast<float>(std::max<std::size_t>(lq, 1));
            if (coverage < 0.5f) continue;
            bool may_match = true;
            for (std::uint8_t k = 0; k < tp.probe_count; ++k)
                if (!(filter[tp.probes[k] >> 6] >> (tp.probes[k] & 63) & 1)) may_match = false;
            if (!may_match) continue;
            const std::string_view pieces = m.piece_text;
            std::size_t from = 0;
            bool found_all = true;
            for (std::uint32_t p = 0; p < tp.piece_count; ++p) {
                const auto [off, len] = m.piece_pool[tp.piece_begin + p];
                const std::size_t at = q.find(pieces.substr(off, len), from);
                if (at == std::string_view::npos) {
                    found_all = false;
                    break;
                }
                from = at + len;
            }
            if (!found_all) continue;
            const float conf = std::min(0.78f + 0.18f * std::min(coverage, 0.98f), 0.96f);
            if (!best || conf > best_score) {
                best = m.template_ids[t];
                best_score = conf;
                best_kind = MatchKind::Template;
            }
        }
    }

    if (!best || threshold > best_score) return std::nullopt;
    return make_result(m.entries[*best], best_kind, best_score, speaker, overrides);
}

std::optional<std::string> translate_speaker_name(const CorpusMatcher& m, std::string_view text) {
    MatchScratch& s = match_scratch();
    normalize_match_key_into(text, s.key, s.clean);
    char_trigrams_into(s.key, s.qtris, s.qchars);
    const std::size_t n = s.qchars.size();
    if (n < 2 || n > 40) return std::nullopt;
    if (const std::uint32_t* hit = m.exact.find(std::string_view(s.key)))
        return trim_display_text(m.entries[*hit].vi_text);
    if (n < 4) return std::nullopt;

    vote_short_entries(m, s);
    s.dist.prepare(s.qchars);
    std::optional<std::uint32_t> best;
    float best_sim = 0.0f;
    for (const Candidate& c : s.voted) {
        const std::uint32_t idx = c.index;
        const CorpusEntry& e = m.entries[idx];
        const std::size_t maxlen = std::max<std::size_t>(n, e.key_chars);
        const std::size_t gap = n > e.key_chars ? n - e.key_chars : e.key_chars - n;
        // The distance is at least the length gap: an entry that cannot reach 0.8, or cannot beat
        // the best so far, is not scored.
        const float bound = 1.0f - static_cast<float>(gap) / static_cast<float>(maxlen);
        if (bound < 0.8f || (best && bound <= best_sim)) continue;
        unicode::decode_into(e.match_key, s.kchars);
        const std::uint32_t d = s.dist.distance(s.kchars.data(), s.kchars.size());
        const float sim = 1.0f - static_cast<float>(d) / static_cast<float>(maxlen);
        if (!best || sim > best_sim) {
            best = idx;
            best_sim = sim;
        }
    }
    if (best && best_sim >= 0.8f) return trim_display_text(m.entries[*best].vi_text);
    return std::nullopt;
}

std::uint32_t levenshtein_chars(std::string_view a_text, std::string_view b_text) {
    const std::vector<char32_t> a = unicode::decode(a_text);
    const std::vector<char32_t> b = unicode::decode(b_text);
    if (a.empty()) return static_cast<std::uint32_t>(b.size());
    if (b.empty()) return static_cast<std::uint32_t>(a.size());
    std::vector<std::uint32_t> prev(b.size() + 1), cur(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) prev[j] = static_cast<std::uint32_t>(j);
    for (std::size_t i = 1; i <= a.size(); ++i) {
        cur[0] = static_cast<std::uint32_t>(i);
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::uint32_t sub = prev[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
            cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, sub});
        }
        std::swap(prev, cur);
    }
    return prev[b.size()];
}

std::uint32_t levenshtein_fast(const std::u32string& a, const std::u32string& b) {
    BitEditDistance d;
    d.prepare(std::vector<char32_t>(a.begin(), a.end()));
    return d.distance(b.data(), b.size());
}

std::string trim_display_text(std::string_view text) {
    const std::string cleaned = clean_corpus_text(text);
    std::vector<char32_t> chars = unicode::decode(cleaned);
    std::size_t begin = 0, end = chars.size();
    while (begin < end && is_display_trim(chars[begin])) ++begin;
    while (end > begin && is_display_trim(chars[end - 1])) --end;
    return unicode::encode(std::vector<char32_t>(chars.begin() + static_cast<std::ptrdiff_t>(begin),
                                                 chars.begin() + static_cast<std::ptrdiff_t>(end)));
}

}  // namespace qv::matcher
