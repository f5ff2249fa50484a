#include "overlay/matcher/corpus_index.h"

#include <algorithm>
#include <system_error>

#include "util/file.h"
#include "util/json.h"
#include "util/unicode.h"

namespace qv::matcher {

namespace {

constexpr Trigram kEmptySlot = ~Trigram{0};

std::size_t mix(Trigram t) {
    t ^= t >> 30;
    t *= 0xbf58476d1ce4e5b9ull;
    t ^= t >> 27;
    t *= 0x94d049bb133111ebull;
    t ^= t >> 31;
    return static_cast<std::size_t>(t);
}

std::string_view trim_spaces(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

// Visits members in the json value's own order, which for our generic reader is ascending
// byte order of name. `Json` is `const nlohmann::json` (copies) or `nlohmann::json` (moves).
template <class Json>
void flatten_members(Json& object, std::unordered_map<std::string, std::string>& out, int depth) {
    for (auto it = object.begin(); it != object.end(); ++it) {
        auto& value = it.value();
        if (value.is_string()) {
            if constexpr (std::is_const_v<Json>)
                out.insert_or_assign(it.key(), value.template get_ref<const std::string&>());
            else
                out.insert_or_assign(it.key(), std::move(value.template get_ref<std::string&>()));
        } else if (value.is_object() && depth == 0) {
            flatten_members(value, out, 1);
        }
    }
}

template <class Json>
std::unordered_map<std::string, std::string> flatten_any(Json& value) {
    std::unordered_map<std::string, std::string> out;
    if (!value.is_object()) return out;
    out.reserve(value.size());
    flatten_members(value, out, 0);
    return out;
}

Result<nlohmann::json> read_json_file(const std::filesystem::path& path) {
    auto text = read_file(path);
    if (!text.ok()) return std::move(text).error().with_context("read " + path_text(path));
    if (!unicode::is_valid_utf8(*text))
        return Error("stream did not contain valid UTF-8").with_context("read " + path_text(path));
    return json::parse_generic(*text);
}

bool is_regular(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::is_regular_file(p, ec);
}

// Picks each template's filter probes: the distinct trigrams inside its pieces with the
// shortest postings, so that few lines pass the filter.
void add_template_probes(CorpusMatcher& m) {
    std::vector<std::pair<std::size_t, Trigram>> ranked;
    for (TemplatePieces& tp : m.template_pieces) {
        ranked.clear();
        for (std::uint32_t p = 0; p < tp.piece_count; ++p) {
            const auto [off, len] = m.piece_pool[tp.piece_begin + p];
            for (Trigram t : char_trigrams(std::string_view(m.piece_text).substr(off, len)))
                ranked.emplace_back(m.trigrams.find(t).size(), t);
        }
        std::sort(ranked.begin(), ranked.end());
        ranked.erase(std::unique(ranked.begin(), ranked.end()), ranked.end());
        for (const auto& [len, t] : ranked) {
            if (tp.probe_count == std::size(tp.probes)) break;
            tp.probes[tp.probe_count++] = static_cast<std::uint16_t>(trigram_filter_bit(t));
        }
    }
}

}  // namespace

std::span<const std::uint32_t> TrigramIndex::find(Trigram t) const {
    if (count_ == 0) return {};
    std::size_t h = mix(t) & mask_;
    while (true) {
        Trigram k = keys_[h];
        if (k == t) return {postings_.data() + begin_[h], len_[h]};
        if (k == kEmptySlot) return {};
        h = (h + 1) & mask_;
    }
}

void TrigramIndex::build(std::vector<std::pair<Trigram, std::uint32_t>>& pairs) {
    std::size_t cap = 1024;
    keys_.assign(cap, kEmptySlot);
    len_.assign(cap, 0);
    mask_ = cap - 1;
    count_ = 0;
    auto slot_of = [this](Trigram t) {
        std::size_t h = mix(t) & mask_;
        while (keys_[h] != kEmptySlot && keys_[h] != t) h = (h + 1) & mask_;
        return h;
    };
    // Count the postings of each trigram, growing the table at half load.
    for (const auto& [t, idx] : pairs) {
        std::size_t h = slot_of(t);
        if (keys_[h] == kEmptySlot) {
            if ((count_ + 1) * 2 > cap) {
                std::vector<Trigram> old_keys = std::move(keys_);
                std::vector<std::uint32_t> old_len = std::move(len_);
                cap *= 2;
                mask_ = cap - 1;
                keys_.assign(cap, kEmptySlot);
                len_.assign(cap, 0);
                for (std::size_t i = 0; i < old_keys.size(); ++i) {
                    if (old_keys[i] == kEmptySlot) continue;
                    std::size_t n = slot_of(old_keys[i]);
                    keys_[n] = old_keys[i];
                    len_[n] = old_len[i];
                }
                h = slot_of(t);
            }
            keys_[h] = t;
            ++count_;
        }
        ++len_[h];
    }
    begin_.assign(cap, 0);
    std::uint32_t offset = 0;
    for (std::size_t i = 0; i < cap; ++i) {
        begin_[i] = offset;
        offset += len_[i];
    }
    postings_.resize(offset);
    // Scatter in entry order, so every list comes out ascending.
    std::vector<std::uint32_t> cursor(begin_);
    for (const auto& [t, idx] : pairs) postings_[cursor[slot_of(t)]++] = idx;
}

CorpusMatcher empty_corpus_matcher() { return CorpusMatcher{}; }

std::vector<std::string_view> template_literals(std::string_view key) {
    std::vector<std::string_view> pieces;
    std::size_t pos = 0;
    while (true) {
        std::size_t open = key.find('{', pos);
        if (open == std::string_view::npos) {
            std::string_view tail = trim_spaces(key.substr(pos));
            if (!tail.empty()) pieces.push_back(tail);
            break;
        }
        std::string_view piece = trim_spaces(key.substr(pos, open - pos));
        if (!piece.empty()) pieces.push_back(piece);
        std::size_t close = key.find('}', open + 1);
        if (close == std::string_view::npos) {
            // An unclosed placeholder: the rest from the current position (the piece just taken
            // included) is the last piece.
            std::string_view rest = trim_spaces(key.substr(pos));
            if (!rest.empty()) pieces.push_back(rest);
            break;
        }
        pos = close + 1;
    }
    return pieces;
}

CorpusMatcher build_corpus_index(std::vector<CorpusPair> pairs) {
    CorpusMatcher m;
    // Reserved up front: the maps view the entries' strings, which must not move.
    m.entries.reserve(pairs.size());
    m.exact.reserve(pairs.size());
    std::vector<std::pair<Trigram, std::uint32_t>> tri_pairs, short_pairs;
    tri_pairs.reserve(pairs.size() * 32);
    std::string scratch;
    std::vector<Trigram> tris;
    std::vector<char32_t> chars;
    std::vector<std::uint32_t> ids;
    for (CorpusPair& p : pairs) {
        std::string key;
        normalize_match_key_into(p.en_text, key, scratch);
        char_trigrams_into(key, tris, chars);
        if (chars.size() < 2) continue;
        const auto idx = static_cast<std::uint32_t>(m.entries.size());
        CorpusEntry e;
        e.is_template = p.en_text.find('{') != std::string::npos;
        e.key = std::move(p.key);
        e.en_text = std::move(p.en_text);
        e.vi_text = std::move(p.vi_text);
        e.speaker = std::move(p.speaker);
        e.match_key = std::move(key);
        e.key_chars = static_cast<std::uint32_t>(chars.size());
        m.entries.push_back(std::move(e));
        CorpusEntry& stored = m.entries.back();
        const std::string_view mk = stored.match_key;
        m.exact.try_emplace(mk, idx);
        for (Trigram t : tris) tri_pairs.emplace_back(t, idx);
        if (stored.key_chars <= 40)
            for (Trigram t : tris) short_pairs.emplace_back(t, idx);

        ids.clear();
        for (std::string_view tok : split_tokens(mk)) {
            auto [it, fresh] = m.token_ids.try_emplace(tok, static_cast<std::uint32_t>(m.token_ids.size()));
            ids.push_back(it->second);
        }
        std::sort(ids.begin(), ids.end());
        ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
        stored.token_begin = static_cast<std::uint32_t>(m.token_pool.size());
        stored.token_count = static_cast<std::uint32_t>(ids.size());
        m.token_pool.insert(m.token_pool.end(), ids.begin(), ids.end());

        if (stored.is_template) {
            m.template_ids.push_back(idx);
            TemplatePieces tp;
            tp.piece_begin = static_cast<std::uint32_t>(m.piece_pool.size());
            for (std::string_view piece : template_literals(mk)) {
                m.piece_pool.emplace_back(static_cast<std::uint32_t>(m.piece_text.size()),
                                          static_cast<std::uint32_t>(piece.size()));
                m.piece_text += piece;
                tp.total_chars += static_cast<std::uint32_t>(unicode::scalar_count(piece));
            }
            tp.piece_count = static_cast<std::uint32_t>(m.piece_pool.size()) - tp.piece_begin;
            m.template_pieces.push_back(tp);
        }
    }
    m.trigrams.build(tri_pairs);
    m.short_trigrams.build(short_pairs);
    add_template_probes(m);
    return m;
}

std::unordered_map<std::string, std::string> flatten_textmap(const nlohmann::json& value) {
    return flatten_any(value);
}

std::vector<CorpusPair> pair_textmaps(std::unordered_map<std::string, std::string> en,
                                      std::unordered_map<std::string, std::string> vi,
                                      const data_files::SceneSpeakerMap& speakers) {
    std::vector<std::pair<std::string, std::string>> vi_sorted;
    vi_sorted.reserve(vi.size());
    for (auto& [k, v] : vi) vi_sorted.emplace_back(k, std::move(v));
    vi.clear();
    std::sort(vi_sorted.begin(), vi_sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<CorpusPair> pairs;
    pairs.reserve(vi_sorted.size());
    for (auto& [key, vi_text] : vi_sorted) {
        auto it = en.find(key);
        if (it == en.end()) continue;
        CorpusPair p;
        p.en_text = std::move(it->second);
        en.erase(it);
        if (auto sp = speakers.find(key); sp != speakers.end()) p.speaker = sp->second;
        p.key = std::move(key);
        p.vi_text = std::move(vi_text);
        pairs.push_back(std::move(p));
    }
    return pairs;
}

Result<CorpusMatcher> load_corpus_matcher(const std::optional<std::filesystem::path>& en_path,
                                          const std::optional<std::filesystem::path>& vi_path,
                                          const data_files::SceneSpeakerMap& scene_speakers) {
    if (!en_path || !vi_path) return empty_corpus_matcher();
    if (!is_regular(*en_path)) return empty_corpus_matcher();
    if (!is_regular(*vi_path)) return empty_corpus_matcher();
    QV_ASSIGN_OR_RETURN(nlohmann::json en_json, read_json_file(*en_path));
    QV_ASSIGN_OR_RETURN(nlohmann::json vi_json, read_json_file(*vi_path));
    auto en = flatten_any(en_json);
    en_json = nullptr;
    auto vi = flatten_any(vi_json);
    vi_json = nullptr;
    return build_corpus_index(pair_textmaps(std::move(en), std::move(vi), scene_speakers));
}

}  // namespace qv::matcher
