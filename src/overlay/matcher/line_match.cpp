#include "overlay/matcher/line_match.h"

#include <algorithm>
#include <vector>

#include "overlay/matcher/match_scratch.h"
#include "util/unicode.h"

namespace qv::matcher {

namespace {

constexpr std::size_t kMaxCandidates = 80;

void decode_into(std::string_view text, std::vector<char32_t>& out) {
    out.clear();
    std::size_t pos = 0;
    while (pos < text.size()) {
        unsigned char b = static_cast<unsigned char>(text[pos]);
        if (b < 0x80) {
            out.push_back(b);
            ++pos;
        } else {
            out.push_back(unicode::next_scalar(text, pos));
        }
    }
}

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

// Votes of every entry sharing a trigram of the key, with postings longer than `limit` skipped.
void cast_votes(const CorpusMatcher& m, MatchScratch& s, std::size_t limit, std::uint32_t max_key_chars) {
    if (s.votes.size() < m.entries.size()) s.votes.resize(m.entries.size(), 0);
    s.touched.clear();
    for (Trigram t : s.qtris) {
        auto list = m.trigrams.find(t);
        if (list.size() > limit) continue;
        for (std::uint32_t idx : list) {
            if (m.entries[idx].key_chars > max_key_chars) continue;
            if (s.votes[idx]++ == 0) s.touched.push_back(idx);
        }
    }
}

void clear_votes(MatchScratch& s) {
    for (std::uint32_t idx : s.touched) s.votes[idx] = 0;
}

// The first kMaxCandidates voted entries by votes (highest first), equal votes by index.
void select_candidates(MatchScratch& s) {
    auto by_rank = [](const Candidate& a, const Candidate& b) {
        return a.votes != b.votes ? a.votes > b.votes : a.index < b.index;
    };
    s.cands.clear();
    if (s.touched.size() <= kMaxCandidates) {
        for (std::uint32_t idx : s.touched) s.cands.push_back({idx, s.votes[idx]});
        std::sort(s.cands.begin(), s.cands.end(), by_rank);
        return;
    }
    // The vote count at which the first kMaxCandidates end, from a histogram of the counts.
    std::uint32_t top = 0;
    for (std::uint32_t idx : s.touched) top = std::max(top, s.votes[idx]);
    s.hist.assign(top + 1, 0);
    for (std::uint32_t idx : s.touched) ++s.hist[s.votes[idx]];
    std::uint32_t cut = top;
    std::size_t above = 0;
    while (cut > 0 && above + s.hist[cut] < kMaxCandidates) above += s.hist[cut--];
    s.ties.clear();
    for (std::uint32_t idx : s.touched) {
        std::uint32_t v = s.votes[idx];
        if (v > cut)
            s.cands.push_back({idx, v});
        else if (v == cut)
            s.ties.push_back({idx, v});
    }
    std::size_t need = kMaxCandidates - s.cands.size();
    if (s.ties.size() > need) {
        std::nth_element(s.ties.begin(), s.ties.begin() + static_cast<std::ptrdiff_t>(need), s.ties.end(),
                         by_rank);
        s.ties.resize(need);
    }
    s.cands.insert(s.cands.end(), s.ties.begin(), s.ties.end());
    std::sort(s.cands.begin(), s.cands.end(), by_rank);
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
        if (auto it = m.token_ids.find(tok); it != m.token_ids.end()) s.qids.push_back(it->second);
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
    thread_local MatchScratch scratch;
    return scratch;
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
    if (auto it = m.exact.find(std::string_view(s.key)); it != m.exact.end())
        return make_result(m.entries[it->second], MatchKind::Exact, 1.0f, speaker, overrides);

    const std::size_t n_entries = m.entries.size();
    const std::size_t limit = n_entries <= 803 ? 200 : n_entries / 4;
    cast_votes(m, s, limit, UINT32_MAX);
    select_candidates(s);
    clear_votes(s);

    const std::size_t a_count = query_tokens(m, s);
    s.dist.prepare(s.qchars);
    std::optional<std::uint32_t> best;
    float best_score = 0.0f;
    MatchKind best_kind = MatchKind::Fuzzy;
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
            decode_into(e.match_key, s.kchars);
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
        for (std::size_t t = 0; t < m.template_ids.size(); ++t) {
            const TemplatePieces& tp = m.template_pieces[t];
            if (tp.piece_count == 0 || tp.total_chars <= 5) continue;
            const CorpusEntry& e = m.entries[m.template_ids[t]];
            std::size_t from = 0;
            bool found_all = true;
            for (std::uint32_t p = 0; p < tp.piece_count; ++p) {
                const auto [off, len] = m.piece_pool[tp.piece_begin + p];
                const std::size_t at = q.find(std::string_view(e.match_key).substr(off, len), from);
                if (at == std::string_view::npos) {
                    found_all = false;
                    break;
                }
                from = at + len;
            }
            if (!found_all) continue;
            const float coverage = static_cast<float>(tp.total_chars) / static_cast<float>(std::max<std::size_t>(lq, 1));
            if (coverage < 0.5f) continue;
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
    if (auto it = m.exact.find(std::string_view(s.key)); it != m.exact.end())
        return trim_display_text(m.entries[it->second].vi_text);
    if (n < 4) return std::nullopt;

    cast_votes(m, s, SIZE_MAX, 40);
    clear_votes(s);
    std::sort(s.touched.begin(), s.touched.end());
    s.dist.prepare(s.qchars);
    std::optional<std::uint32_t> best;
    float best_sim = 0.0f;
    for (std::uint32_t idx : s.touched) {
        const CorpusEntry& e = m.entries[idx];
        const std::size_t maxlen = std::max<std::size_t>(n, e.key_chars);
        const std::size_t gap = n > e.key_chars ? n - e.key_chars : e.key_chars - n;
        // The distance is at least the length gap: an entry that cannot reach 0.8, or cannot beat
        // the best so far, is not scored.
        const float bound = 1.0f - static_cast<float>(gap) / static_cast<float>(maxlen);
        if (bound < 0.8f || (best && bound <= best_sim)) continue;
        decode_into(e.match_key, s.kchars);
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
