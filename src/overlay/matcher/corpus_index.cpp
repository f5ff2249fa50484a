#include "overlay/matcher/corpus_index.h"

#include <algorithm>
#include <stdexcept>
#include <system_error>

#include "util/file.h"
#include "util/json.h"
#include "util/json_fast.h"
#include "util/parallel.h"
#include "util/unicode.h"

namespace qv::matcher {

namespace {

std::size_t mix(Trigram t) {
    t ^= t >> 30;
    t *= 0xbf58476d1ce4e5b9ull;
    t ^= t >> 27;
    t *= 0x94d049bb133111ebull;
    t ^= t >> 31;
    return static_cast<std::size_t>(t);
}

std::uint64_t hash_word(std::string_view w) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char c : w) h = (h ^ c) * 0x100000001b3ull;
    return mix(h);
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

// A flat map as a list of (key, text), ascending by key, each key once.
using FlatList = std::vector<std::pair<std::string, std::string>>;

// The list in ascending byte order of key, of equal keys the last one kept (as assigning them
// to a map in list order would).
FlatList sorted_last_wins(FlatList list) {
    bool strictly_ascending = true;
    for (std::size_t i = 1; i < list.size() && strictly_ascending; ++i)
        strictly_ascending = list[i - 1].first < list[i].first;
    if (strictly_ascending) return list;
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::size_t w = 0;
    for (std::size_t r = 0; r < list.size(); ++r) {
        if (r + 1 < list.size() && list[r + 1].first == list[r].first) continue;
        if (w != r) list[w] = std::move(list[r]);
        ++w;
    }
    list.resize(w);
    return list;
}

// Reads a translation-map file straight into its flat form, without building the whole JSON
// value: the members that flattening keeps are collected as the parser meets them, then put in
// the order flattening visits them (ascending byte order of name, the last of equal names
// standing for them). Members of other types are kept as markers, because a later member of
// another type replaces an earlier string of the same name.
class FlatMapReader : public nlohmann::json_sax<nlohmann::json>, public json::ShallowVisitor {
public:
    struct Member {
        std::string name;
        std::optional<std::string> text;  // absent: not a string
        std::size_t section = kNone;      // a section: its index in sections_
    };
    static constexpr std::size_t kNone = ~std::size_t{0};

    bool null() override { return scalar(); }
    bool boolean(bool) override { return scalar(); }
    bool number_integer(number_integer_t) override { return scalar(); }
    bool number_unsigned(number_unsigned_t) override { return scalar(); }
    bool number_float(number_float_t, const string_t&) override { return scalar(); }
    bool binary(binary_t&) override { return scalar(); }
    bool string(string_t& val) override {
        if (array_depth_ > 0) return true;
        if (depth_ == 1) top_.push_back({std::move(key_), std::move(val), kNone});
        else if (depth_ == 2) sections_[current_].push_back({std::move(key_), std::move(val), kNone});
        return true;
    }
    bool start_object(std::size_t) override {
        if (array_depth_ == 0) {
            if (depth_ == 0) {
                top_is_object_ = true;
            } else if (depth_ == 1) {
                current_ = sections_.size();
                sections_.emplace_back();
                top_.push_back({std::move(key_), std::nullopt, current_});
            } else if (depth_ == 2) {
                sections_[current_].push_back({std::move(key_), std::nullopt, kNone});
            }
        }
        ++depth_;
        return true;
    }
    bool end_object() override {
        --depth_;
        return true;
    }
    bool start_array(std::size_t) override {
        scalar();
        ++depth_;
        ++array_depth_;
        return true;
    }
    bool end_array() override {
        --depth_;
        --array_depth_;
        return true;
    }
    bool key(string_t& val) override {
        key_ = std::move(val);
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

    // The same members as the fast reader meets them: every object member of the top level is a
    // section.
    bool top(std::string_view key, json::ShallowKind kind, std::string_view text) override {
        top_is_object_ = true;
        if (kind == json::ShallowKind::string) {
            top_.push_back({std::string(key), std::string(text), kNone});
        } else if (kind == json::ShallowKind::object) {
            current_ = sections_.size();
            sections_.emplace_back();
            top_.push_back({std::string(key), std::nullopt, current_});
            return true;
        } else {
            top_.push_back({std::string(key), std::nullopt, kNone});
        }
        return false;
    }
    void inner(std::string_view key, json::ShallowKind kind, std::string_view text) override {
        if (kind == json::ShallowKind::string)
            sections_[current_].push_back({std::string(key), std::string(text), kNone});
        else
            sections_[current_].push_back({std::string(key), std::nullopt, kNone});
    }
    void set_object() { top_is_object_ = true; }

    // The flat map that flatten_textmap gives for the same text, as a list in ascending byte
    // order of key.
    FlatList finish() {
        FlatList out;
        if (!top_is_object_) return out;
        std::size_t members = top_.size();
        for (const std::vector<Member>& sec : sections_) members += sec.size();
        out.reserve(members);
        settle(top_);
        for (Member& m : top_) {
            if (m.text) {
                out.emplace_back(std::move(m.name), std::move(*m.text));
            } else if (m.section != kNone) {
                std::vector<Member>& sec = sections_[m.section];
                settle(sec);
                for (Member& inner : sec)
                    if (inner.text) out.emplace_back(std::move(inner.name), std::move(*inner.text));
            }
        }
        // Flattening puts the members in this order, so of equal keys the last one stands.
        return sorted_last_wins(std::move(out));
    }

private:
    // Inside an array nothing is a member; at depth 1 or 2 a value of another type is a marker.
    bool scalar() {
        if (array_depth_ > 0) return true;
        if (depth_ == 1) top_.push_back({std::move(key_), std::nullopt, kNone});
        else if (depth_ == 2) sections_[current_].push_back({std::move(key_), std::nullopt, kNone});
        return true;
    }
    // Ascending byte order of name, the last of equal names kept.
    static void settle(std::vector<Member>& members) {
        // Files are mostly written with sorted keys: nothing to do then.
        bool strictly_ascending = true;
        for (std::size_t i = 1; i < members.size() && strictly_ascending; ++i)
            strictly_ascending = members[i - 1].name < members[i].name;
        if (strictly_ascending) return;
        std::stable_sort(members.begin(), members.end(),
                         [](const Member& a, const Member& b) { return a.name < b.name; });
        std::size_t w = 0;
        for (std::size_t r = 0; r < members.size(); ++r) {
            if (r + 1 < members.size() && members[r + 1].name == members[r].name) continue;
            if (w != r) members[w] = std::move(members[r]);
            ++w;
        }
        members.resize(w);
    }

    int depth_ = 0, array_depth_ = 0;
    bool top_is_object_ = false;
    std::string key_;
    std::vector<Member> top_;
    std::vector<std::vector<Member>> sections_;
    std::size_t current_ = 0;
};

Result<FlatList> read_flat_map(const std::filesystem::path& path) {
    auto text = read_file(path);
    if (!text.ok()) return std::move(text).error().with_context("read " + path_text(path));
    if (!unicode::is_valid_utf8(*text))
        return Error("stream did not contain valid UTF-8").with_context("read " + path_text(path));
    FlatMapReader reader;
    switch (json::read_shallow(*text, reader)) {
        case json::ShallowRead::done: reader.set_object(); return reader.finish();
        case json::ShallowRead::not_object: return reader.finish();
        case json::ShallowRead::refused: break;
    }
    std::string error;
    if (!json::sax_parse_checked(*text, reader, error)) {
        // The generic reader words the error.
        auto value = json::parse_generic(*text);
        if (!value.ok()) return std::move(value).error().with_context("read " + path_text(path));
        std::unordered_map<std::string, std::string> flat = flatten_any(*value);
        return sorted_last_wins(FlatList(std::make_move_iterator(flat.begin()), std::make_move_iterator(flat.end())));
    }
    return reader.finish();
}

// The pairs pair_textmaps makes, from two flat lists: one walk over both.
std::vector<CorpusPair> pair_flat_lists(FlatList en, FlatList vi, const data_files::SceneSpeakerMap& speakers) {
    // The walk finds the keys in both; each pair's texts and speaker are then its own, so they are
    // taken over in blocks side by side.
    std::vector<std::pair<std::size_t, std::size_t>> matched;  // (index in en, index in vi)
    matched.reserve(std::min(en.size(), vi.size()));
    std::size_t e = 0;
    for (std::size_t v = 0; v < vi.size(); ++v) {
        const std::string& key = vi[v].first;
        while (e < en.size() && en[e].first < key) ++e;
        if (e == en.size()) break;
        if (en[e].first == key) matched.emplace_back(e, v);
    }
    std::vector<CorpusPair> pairs(matched.size());
    constexpr std::size_t kBlock = 1024;
    parallel_for((matched.size() + kBlock - 1) / kBlock, 0, [&](std::size_t block) {
        for (std::size_t n = block * kBlock, end = std::min(matched.size(), n + kBlock); n < end; ++n) {
            auto& [key, vi_text] = vi[matched[n].second];
            CorpusPair& p = pairs[n];
            p.en_text = std::move(en[matched[n].first].second);
            if (auto sp = speakers.find(key); sp != speakers.end()) p.speaker = sp->second;
            p.key = std::move(key);
            p.vi_text = std::move(vi_text);
        }
    });
    return pairs;
}

bool is_regular(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::is_regular_file(p, ec);
}

// Picks each template's filter probes: the distinct trigrams inside its pieces with the
// shortest postings, so that few lines pass the filter.
void add_template_probes(CorpusMatcher& m) {
    // Each template's probes depend on its own pieces alone: blocks of them side by side.
    constexpr std::size_t kBlock = 256;
    const std::size_t count = m.template_pieces.size();
    parallel_for((count + kBlock - 1) / kBlock, 0, [&](std::size_t block) {
        std::vector<std::pair<std::size_t, Trigram>> ranked;
        for (std::size_t n = block * kBlock, end = std::min(count, n + kBlock); n < end; ++n) {
            TemplatePieces& tp = m.template_pieces[n];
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
    });
}

}  // namespace

std::span<const std::uint32_t> TrigramIndex::find(Trigram t) const {
    if (keys_.empty()) return {};
    std::size_t h = mix(t) & mask_;
    while (true) {
        const std::uint32_t id = slots_[h];
        if (id == kFree) return {};
        if (keys_[id] == t) return {postings_.data() + begin_[id], begin_[id + 1] - begin_[id]};
        h = (h + 1) & mask_;
    }
}

TrigramList TrigramIndex::lookup(Trigram t) const {
    if (keys_.empty()) return {};
    std::size_t h = mix(t) & mask_;
    while (true) {
        const std::uint32_t id = slots_[h];
        if (id == kFree) return {};
        if (keys_[id] == t) {
            TrigramList list{{postings_.data() + begin_[id], begin_[id + 1] - begin_[id]}, nullptr};
            if (!bit_set_.empty() && bit_set_[id] != kFree) list.bits = bits_.data() + bit_set_[id];
            return list;
        }
        h = (h + 1) & mask_;
    }
}

void TrigramIndex::add_bit_sets(std::size_t n_entries, std::size_t min_len) {
    const std::size_t words = (n_entries + 63) / 64;
    bit_set_.assign(keys_.size(), kFree);
    std::size_t sets = 0;
    for (std::size_t id = 0; id < keys_.size(); ++id)
        if (begin_[id + 1] - begin_[id] >= min_len) bit_set_[id] = static_cast<std::uint32_t>(words * sets++);
    bits_.assign(words * sets, 0);
    for (std::size_t id = 0; id < keys_.size(); ++id) {
        if (bit_set_[id] == kFree) continue;
        std::uint64_t* w = bits_.data() + bit_set_[id];
        for (std::uint32_t k = begin_[id]; k < begin_[id + 1]; ++k)
            w[postings_[k] >> 6] |= std::uint64_t{1} << (postings_[k] & 63);
    }
}

void TrigramIndex::assign(std::vector<Trigram> keys, std::vector<std::uint32_t> begin,
                          std::vector<std::uint32_t> postings) {
    keys_ = std::move(keys);
    begin_ = std::move(begin);
    postings_ = std::move(postings);
    bit_set_.clear();
    bits_.clear();
    std::size_t cap = 16;
    while (cap < keys_.size() * 2) cap *= 2;
    slots_.assign(cap, kFree);
    mask_ = cap - 1;
    for (std::uint32_t id = 0; id < keys_.size(); ++id) {
        std::size_t h = mix(keys_[id]) & mask_;
        while (slots_[h] != kFree) h = (h + 1) & mask_;
        slots_[h] = id;
    }
}

std::uint32_t WordIds::find(std::string_view word) const {
    if (words_.empty()) return npos;
    const std::uint64_t hash = hash_word(word);
    std::size_t h = static_cast<std::size_t>(hash) & mask_;
    while (true) {
        const Slot& slot = slots_[h];
        if (slot.id == npos) return npos;
        if (slot.hash == hash && words_[slot.id] == word) return slot.id;
        h = (h + 1) & mask_;
    }
}

std::uint32_t WordIds::insert(std::string_view word) {
    if ((words_.size() + 1) * 2 > slots_.size()) grow();
    const std::uint64_t hash = hash_word(word);
    std::size_t h = static_cast<std::size_t>(hash) & mask_;
    while (true) {
        const Slot& slot = slots_[h];
        if (slot.id == npos) break;
        if (slot.hash == hash && words_[slot.id] == word) return slot.id;
        h = (h + 1) & mask_;
    }
    const auto id = static_cast<std::uint32_t>(words_.size());
    slots_[h] = {hash, id};
    words_.push_back(word);
    hashes_.push_back(hash);
    return id;
}

std::uint32_t ExactKeys::at(std::string_view key) const {
    if (const std::uint32_t* e = find(key)) return *e;
    throw std::out_of_range("unknown match key");
}

void ExactKeys::insert_first(std::string_view key, std::uint32_t entry) {
    if (ids_.insert(key) == entry_.size()) entry_.push_back(entry);
}

void WordIds::grow() {
    const std::size_t cap = std::max<std::size_t>(64, slots_.size() * 2);
    slots_.assign(cap, Slot{});
    mask_ = cap - 1;
    for (std::uint32_t id = 0; id < words_.size(); ++id) {
        std::size_t h = static_cast<std::size_t>(hashes_[id]) & mask_;
        while (slots_[h].id != npos) h = (h + 1) & mask_;
        slots_[h] = {hashes_[id], id};
    }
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

namespace {

// Trigram -> dense id while the index is built, with each id's postings counted as they come.
// A trigram's counts sit in its own slot, so that counting a window reads one place.
class TrigramIds {
public:
    static constexpr std::uint32_t kFree = ~std::uint32_t{0};
    struct Slot {
        Trigram key = 0;
        std::uint32_t id = kFree;
        std::uint32_t last_entry = kFree;  // the last entry counted
        std::uint32_t count = 0;           // entries holding it
        std::uint32_t short_count = 0;     // short entries holding it
    };
    TrigramIds() { rehash(8192); }
    // The trigram's slot, made with the next id when it is new; valid until the next call.
    Slot& slot(Trigram t) {
        if ((size_ + 1) * 2 > slots_.size()) rehash(slots_.size() * 2);
        std::size_t h = mix(t) & mask_;
        while (true) {
            Slot& s = slots_[h];
            if (s.id == kFree) {
                s.key = t;
                s.id = static_cast<std::uint32_t>(size_++);
                return s;
            }
            if (s.key == t) return s;
            h = (h + 1) & mask_;
        }
    }
    // The keys and counts by id.
    void take(std::vector<Trigram>& keys, std::vector<std::uint32_t>& count,
              std::vector<std::uint32_t>& short_count) const {
        keys.resize(size_);
        count.resize(size_);
        short_count.resize(size_);
        for (const Slot& s : slots_) {
            if (s.id == kFree) continue;
            keys[s.id] = s.key;
            count[s.id] = s.count;
            short_count[s.id] = s.short_count;
        }
    }

private:
    void rehash(std::size_t cap) {
        std::vector<Slot> old(cap);
        old.swap(slots_);
        mask_ = cap - 1;
        for (const Slot& s : old) {
            if (s.id == kFree) continue;
            std::size_t h = mix(s.key) & mask_;
            while (slots_[h].id != kFree) h = (h + 1) & mask_;
            slots_[h] = s;
        }
    }
    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
    std::size_t size_ = 0;
};

// Lays out each id's list by a counting sort: entries are visited in index order, so every list
// comes out ascending.
void fill_postings(TrigramIndex& index, const std::vector<Trigram>& keys, const std::vector<std::uint32_t>& count,
                   const std::vector<std::uint32_t>& entry_tids, const std::vector<std::uint32_t>& entry_begin) {
    std::vector<std::uint32_t> begin(keys.size() + 1, 0);
    for (std::size_t id = 0; id < keys.size(); ++id) begin[id + 1] = begin[id] + count[id];
    std::vector<std::uint32_t> postings(begin.back());
    std::vector<std::uint32_t> cursor(begin.begin(), begin.end() - 1);
    const std::size_t entries = entry_begin.size() - 1;
    for (std::uint32_t idx = 0; idx < entries; ++idx) {
        for (std::uint32_t k = entry_begin[idx]; k < entry_begin[idx + 1]; ++k) postings[cursor[entry_tids[k]]++] = idx;
    }
    index.assign(keys, std::move(begin), std::move(postings));
}

// Numbers the distinct trigrams of the keys in entry order, each entry's ids in first-seen order.
void number_trigrams(const std::vector<CorpusEntry>& entries, std::vector<std::uint32_t>& entry_tids,
                     std::vector<std::uint32_t>& entry_begin, std::vector<Trigram>& keys,
                     std::vector<std::uint32_t>& count, std::vector<std::uint32_t>& short_count) {
    TrigramIds tri;
    std::size_t windows = 0;
    for (const CorpusEntry& e : entries) windows += e.key_chars >= 3 ? e.key_chars - 2 : 0;
    entry_tids.reserve(windows);
    entry_begin.reserve(entries.size() + 1);
    entry_begin.push_back(0);
    std::vector<char32_t> chars;
    const auto n = static_cast<std::uint32_t>(entries.size());
    for (std::uint32_t idx = 0; idx < n; ++idx) {
        const CorpusEntry& stored = entries[idx];
        const std::string_view key = stored.match_key;
        unicode::decode_into(key, chars);
        const bool is_short = stored.key_chars <= 40;
        for (std::size_t i = 0; i + 2 < chars.size(); ++i) {
            TrigramIds::Slot& slot = tri.slot(pack_trigram(chars[i], chars[i + 1], chars[i + 2]));
            if (slot.last_entry == idx) continue;
            slot.last_entry = idx;
            ++slot.count;
            if (is_short) ++slot.short_count;
            entry_tids.push_back(slot.id);
        }
        entry_begin.push_back(static_cast<std::uint32_t>(entry_tids.size()));
    }
    tri.take(keys, count, short_count);
}

}  // namespace

CorpusMatcher build_corpus_index(std::vector<CorpusPair> pairs) {
    CorpusMatcher m;
    // Each match key depends on its own text alone, so they are made in parallel.
    std::vector<std::string> match_keys(pairs.size());
    std::vector<std::uint32_t> key_chars(pairs.size());
    constexpr std::size_t kBlock = 1024;
    const std::size_t blocks = (pairs.size() + kBlock - 1) / kBlock;
    parallel_for(blocks, 0, [&](std::size_t block) {
        std::string scratch;
        for (std::size_t n = block * kBlock, end = std::min(pairs.size(), n + kBlock); n < end; ++n) {
            normalize_match_key_into(pairs[n].en_text, match_keys[n], scratch);
            key_chars[n] = static_cast<std::uint32_t>(unicode::scalar_count(match_keys[n]));
        }
    });
    // Pairs whose key is too short make no entry; the others go to their places in order, filled
    // side by side. Sized once: the maps view the entries' strings, which must not move.
    std::vector<std::uint32_t> place(pairs.size());
    std::uint32_t kept = 0;
    for (std::size_t n = 0; n < pairs.size(); ++n) {
        place[n] = kept;
        if (key_chars[n] >= 2) ++kept;
    }
    m.entries.resize(kept);
    parallel_for(blocks, 0, [&](std::size_t block) {
        for (std::size_t n = block * kBlock, end = std::min(pairs.size(), n + kBlock); n < end; ++n) {
            if (key_chars[n] < 2) continue;
            CorpusPair& p = pairs[n];
            CorpusEntry& e = m.entries[place[n]];
            e.is_template = p.en_text.find('{') != std::string::npos;
            e.key = std::move(p.key);
            e.en_text = std::move(p.en_text);
            e.vi_text = std::move(p.vi_text);
            e.speaker = std::move(p.speaker);
            e.match_key = std::move(match_keys[n]);
            e.key_chars = key_chars[n];
        }
    });

    // The distinct trigram ids of each entry, in first-seen order, and each id's trigram and
    // postings counts (all entries, short entries).
    std::vector<std::uint32_t> entry_tids, entry_begin;
    std::vector<Trigram> tri_keys;
    std::vector<std::uint32_t> tri_count, tri_short_count;
    const auto entry_count = static_cast<std::uint32_t>(m.entries.size());
    // The postings of all keys and those of the short keys, side by side.
    auto build_postings = [&] {
        parallel_for(2, 0, [&](std::size_t part) {
            if (part == 0) {
                fill_postings(m.trigrams, tri_keys, tri_count, entry_tids, entry_begin);
                // Counting a list's votes from its bit set costs about as much as from 1/16 of the
                // corpus in indices; frequent trigrams have far longer lists.
                m.trigrams.add_bit_sets(m.entries.size(), std::max<std::size_t>(64, m.entries.size() / 16));
                return;
            }
            // Speaker names are scored only against short keys: their own postings, ids without any
            // short entry left out.
            {
                std::vector<std::uint32_t> remap(tri_keys.size(), TrigramIds::kFree);
                std::vector<Trigram> keys;
                std::vector<std::uint32_t> count;
                for (std::uint32_t id = 0; id < tri_keys.size(); ++id) {
                    if (tri_short_count[id] == 0) continue;
                    remap[id] = static_cast<std::uint32_t>(keys.size());
                    keys.push_back(tri_keys[id]);
                    count.push_back(tri_short_count[id]);
                }
                std::vector<std::uint32_t> short_tids, short_begin{0};
                short_begin.reserve(entry_begin.size());
                for (std::size_t idx = 0; idx + 1 < entry_begin.size(); ++idx) {
                    if (m.entries[idx].key_chars <= 40)
                        for (std::uint32_t k = entry_begin[idx]; k < entry_begin[idx + 1]; ++k)
                            short_tids.push_back(remap[entry_tids[k]]);
                    short_begin.push_back(static_cast<std::uint32_t>(short_tids.size()));
                }
                fill_postings(m.short_trigrams, keys, count, short_tids, short_begin);
            }
        });
    };
    // Three numberings over the entries, each in entry order and each with its own tables, made
    // side by side: trigram ids with their postings counts, word ids, exact keys with templates.
    parallel_for(3, 0, [&](std::size_t part) {
        if (part == 0) {
            // The postings need only the trigram numbering: they are laid out while the other
            // numberings go on.
            number_trigrams(m.entries, entry_tids, entry_begin, tri_keys, tri_count, tri_short_count);
            build_postings();
        } else if (part == 1) {
            std::size_t key_bytes = 0;
            for (const CorpusEntry& stored : m.entries) key_bytes += stored.match_key.size();
            m.token_pool.reserve(key_bytes / 4 + 16);  // about one word in five bytes
            std::vector<std::uint32_t> ids;
            for (CorpusEntry& stored : m.entries) {
                const std::string_view mk = stored.match_key;
                ids.clear();
                for (std::size_t i = 0; i < mk.size();) {
                    while (i < mk.size() && mk[i] == ' ') ++i;
                    std::size_t j = i;
                    while (j < mk.size() && mk[j] != ' ') ++j;
                    if (j > i) ids.push_back(m.token_ids.insert(mk.substr(i, j - i)));
                    i = j;
                }
                std::sort(ids.begin(), ids.end());
                ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
                stored.token_begin = static_cast<std::uint32_t>(m.token_pool.size());
                stored.token_count = static_cast<std::uint32_t>(ids.size());
                m.token_pool.insert(m.token_pool.end(), ids.begin(), ids.end());
            }
        } else {
            for (std::uint32_t idx = 0; idx < entry_count; ++idx) {
                const CorpusEntry& stored = m.entries[idx];
                const std::string_view mk = stored.match_key;
                m.exact.insert_first(mk, idx);
                if (!stored.is_template) continue;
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
    });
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
    // Both files read side by side; an error of the English one is reported first.
    std::optional<Result<FlatList>> en, vi;
    parallel_for(2, 0, [&](std::size_t which) {
        if (which == 0) en.emplace(read_flat_map(*en_path));
        else vi.emplace(read_flat_map(*vi_path));
    });
    if (!en->ok()) return std::move(*en).error();
    if (!vi->ok()) return std::move(*vi).error();
    return build_corpus_index(pair_flat_lists(std::move(**en), std::move(**vi), scene_speakers));
}

}  // namespace qv::matcher
