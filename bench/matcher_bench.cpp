// Corpus load, index build and matching speed on synthetic dialogue corpora (1k to 200k pairs):
// load and build time, resident memory, and per-call median and 99th percentile of match_line,
// match_ocr_block and translate_speaker_name for exact, fuzzy, template and missing lines, with
// the heap allocations each call makes.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "overlay/matcher/block_match.h"
#include "overlay/matcher/corpus_index.h"
#include "util/json.h"

// Counting replacements of the global operator new and delete: malloc and free underneath, which
// GCC mistakes for a mismatch once they are inlined.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {

// Builds seeded synthetic corpora, times loading and indexing them, then times matcher calls on
// lines drawn from the same rows. A run for one size goes from make_corpus through two JSON files
// on disk to repeated loads, repeated index builds and the queries, which go to the index of the
// last build. Gen supplies the random text for both the corpus and the queries, from fixed seeds
// so that repeated runs of one binary work on the same text. The counter declared here is raised
// by the replaced operator new and read by measure before and after a call, so the difference is
// that call's heap allocations.
std::atomic<std::uint64_t> g_allocs{0};

}  // namespace

// A request for zero bytes becomes one byte, because malloc(0) may return null and that would be
// thrown as out of memory. The library's array and nothrow forms of new forward to this one by
// default, so they are counted too; over-aligned allocations are not. Relaxed order is enough for
// a plain tally that orders no other data.
void* operator new(std::size_t n) {
    g_allocs.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
// Blocks come from malloc, so both forms of delete must hand them back to free. Releases are not
// counted: g_allocs only rises, and the difference of two readings is the number of allocations
// between them.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace qv::matcher;
using Clock = std::chrono::steady_clock;

// The order matters: these words open the vocabulary, and Gen weights a word by 1/rank, so the
// front of this list dominates the generated sentences.
const char* kCommon[] = {"the", "you", "I", "to", "a", "and", "it", "of", "that", "is", "in", "we", "me", "what",
                         "this", "for", "my", "your", "on", "have", "be", "do", "not", "was", "are", "with", "he",
                         "she", "they", "can", "just", "all", "know", "no", "so", "but", "there", "here", "now",
                         "get", "if", "like", "go", "will", "up", "out", "about", "right", "one", "them"};
const char* kContent[] = {
    "bridge", "river", "night", "morning", "captain", "sword", "gate", "tower", "village", "forest", "letter",
    "promise", "father", "mother", "sister", "brother", "friend", "enemy", "guard", "king", "queen", "soldier",
    "ship", "harbor", "market", "coin", "blade", "shield", "storm", "winter", "summer", "fire", "water", "stone",
    "road", "mountain", "valley", "castle", "prison", "door", "key", "map", "journey", "secret", "truth", "lie",
    "blood", "oath", "honor", "debt", "price", "reward", "hunt", "beast", "wolf", "raven", "crown", "throne",
    "council", "temple", "priest", "witch", "spell", "potion", "lantern", "shadow", "light", "darkness", "dream",
    "memory", "heart", "mind", "soul", "voice", "song", "story", "name", "face", "hand", "eyes", "home", "camp",
    "fight", "run", "hide", "find", "remember", "forget", "trust", "believe", "wait", "listen", "follow", "leave",
    "return", "protect", "destroy", "build", "open", "close", "carry", "bring", "take", "give", "tell", "ask",
    "answer", "burn", "save", "lose", "win", "kill", "spare", "forgive", "betray", "warn", "watch", "meet",
    "strange", "quiet", "broken", "ancient", "hidden", "cold", "dangerous", "beautiful", "tired", "ready",
    "afraid", "alone", "together", "tomorrow", "yesterday", "tonight", "again", "already", "never", "always",
    "maybe", "perhaps", "really", "still", "soon", "late", "early", "north", "south", "east", "west", "inside",
    "outside", "behind", "beyond", "across", "through", "against", "without", "before", "after", "because",
    "merchant", "sailor", "hunter", "healer", "scholar", "thief", "knight", "herald", "smith", "farmer",
    "silver", "golden", "iron", "wooden", "crimson", "pale", "bright", "heavy", "sharp", "sweet", "bitter"};
// These names serve four times: as the first rows of the corpus, as speakers of dialogue rows, as
// the first line of two-line blocks and as the known names for translate_speaker_name.
const char* kNames[] = {"Ives", "Clara", "Marcus", "Elena", "Tobias", "Mira", "Roderick", "Selene", "Aldric", "Nadia",
                        "Captain Ives", "Old Hollis", "Sister Maren", "Lord Bastian", "Wren", "Dorian", "Faye",
                        "Gideon", "Hester", "Jonah", "Keira", "Lucan", "Orla", "Piers", "Quinn", "Rhea", "Silas",
                        "Thea", "Ulric", "Vera"};
// None of these words is in the two word lists above, so lines made of them give the matcher text
// without a source row.
const char* kMissWords[] = {"spreadsheet", "laptop", "subway", "pizza", "emails", "printer", "password", "coffee",
                            "meeting", "deadline", "wifi", "traffic", "elevator", "parking", "invoice", "budget"};

// Pseudo-English words from syllables, so that the corpus has a vocabulary of a few thousand
// words like real dialogue, not a few hundred.
std::vector<std::string> make_vocabulary() {
    std::vector<std::string> v;
    for (const char* w : kCommon) v.push_back(w);
    for (const char* w : kContent) v.push_back(w);
    const char* onset[] = {"b", "br", "c", "ch", "cl", "d", "dr", "f", "fl", "g", "gr", "h", "j", "k", "l", "m",
                           "n", "p", "pl", "r", "s", "sh", "st", "t", "th", "tr", "v", "w", "wh", "y"};
    const char* nucleus[] = {"a", "e", "i", "o", "u", "ea", "ou", "ai", "ee", "oo", "ie", "ay"};
    const char* coda[] = {"", "n", "r", "t", "d", "s", "l", "ng", "st", "nd", "ck", "ght", "th", "m"};
    const char* suffix[] = {"", "", "", "s", "ed", "ing", "er", "ly", "ness", "ful"};
    // The vocabulary has its own generator with its own seed, so every Gen ends up with the same
    // words, whatever its member rng is seeded with.
    std::mt19937 rng(4242);
    // Invented words are not checked against those already there, so 6000 counts entries, not
    // distinct words.
    while (v.size() < 6000) {
        std::string w;
        const int syllables = 1 + static_cast<int>(rng() % 3);
        for (int i = 0; i < syllables; ++i)
            w += std::string(onset[rng() % std::size(onset)]) + nucleus[rng() % std::size(nucleus)] +
                 coda[rng() % std::size(coda)];
        w += suffix[rng() % std::size(suffix)];
        v.push_back(w);
    }
    return v;
}

// Member order matters: vocab is filled by its initializer before the constructor body reads its
// size. Building one costs a whole vocabulary, and reseeding rng afterwards changes the picks but
// not the words.
struct Gen {
    std::mt19937 rng{12345};
    std::vector<std::string> vocab = make_vocabulary();
    // Entry r is the sum of 1/1 to 1/(r+1): 1, 1.5, 1.83 and so on. It rises strictly, as the
    // binary search in word() needs.
    std::vector<double> cumulative;  // Zipf weights by rank
    Gen() {
        double sum = 0;
        for (std::size_t r = 0; r < vocab.size(); ++r) cumulative.push_back(sum += 1.0 / static_cast<double>(r + 1));
    }
    // Gives 0 to n - 1. n must not be zero, since it is the divisor.
    std::size_t pick(std::size_t n) { return rng() % n; }
    // Draws a point below the total weight and takes the first entry whose running sum reaches it.
    // A draw of 1.2 lies above 1 and below 1.5, so it gives index 1, "you". The total is about
    // 9.28 for 6000 words, so "the", with the range up to 1, makes up roughly 11% of the text.
    std::string word() {
        const double x = std::uniform_real_distribution<double>(0, cumulative.back())(rng);
        return vocab[static_cast<std::size_t>(std::lower_bound(cumulative.begin(), cumulative.end(), x) - cumulative.begin())];
    }
    std::string sentence(std::size_t min_words, std::size_t max_words) {
        // Both bounds are included: for 3 and 14, pick(12) adds 0 to 11.
        std::size_t n = min_words + pick(max_words - min_words + 1);
        std::string s;
        for (std::size_t i = 0; i < n; ++i) {
            std::string w = word();
            if (i == 0) w[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(w[0])));
            if (i) s += (rng() % 9 == 0) ? ", " : " ";
            s += w;
        }
        const char* ends[] = {".", "?", "!", "...", "."};
        s += ends[pick(5)];
        return s;
    }
    std::string line(bool make_template) {
        std::string s = sentence(3, 14);
        if (rng() % 4 == 0) s += " " + sentence(2, 8);
        if (make_template) {
            const char* ph[] = {"{0}", "{PlayerName}", "{1}", "{ItemName}"};
            // Looks for a space from a random position on. A start past the last space finds none,
            // and the middle of the text is used instead. The placeholder brings its own leading
            // space and goes in front of the one found, so "go on" becomes "go {0} on".
            std::size_t at = s.find(' ', pick(s.size()));
            if (at == std::string::npos) at = s.size() / 2;
            s.insert(at, std::string(" ") + ph[pick(4)]);
        }
        // Markup is added after the placeholder, so the tags enclose the finished text, and a "#"
        // stands before the opening tag when a line gets both.
        if (rng() % 25 == 0) s = "<i>" + s + "</i>";
        if (rng() % 40 == 0) s = "#" + s;
        return s;
    }
    // An OCR reading of a line with `errors` typical recognition faults.
    std::string garble(std::string s, int errors) {
        for (int e = 0; e < errors; ++e) {
            // Up to 20 random positions are tried for one fault. Letters with a lookalike are
            // swapped at once; from the twelfth try on, another letter is deleted, so that names
            // or lines with few lookalikes still tend to change. The position is picked anew from
            // the current size because "rn" for "m" lengthens the string and a deletion shortens
            // it. The string must not be empty.
            for (int tries = 0; tries < 20; ++tries) {
                std::size_t i = pick(s.size());
                char c = s[i];
                if (c == 'l') { s[i] = '1'; break; }
                if (c == 'o') { s[i] = '0'; break; }
                if (c == 'e') { s[i] = 'c'; break; }
                if (c == 'm') { s.replace(i, 1, "rn"); break; }
                if (c == 'i') { s[i] = 'l'; break; }
                if (std::isalpha(static_cast<unsigned char>(c)) && tries > 10) { s.erase(i, 1); break; }
            }
        }
        return s;
    }
};

// The two row lists hold indices into pairs, which stay valid while pairs grows. Name rows are in
// neither list, so the line queries are drawn from dialogue alone.
struct Corpus {
    std::vector<CorpusPair> pairs;
    std::vector<std::size_t> template_rows, plain_rows;
};

// The 30 names count toward n: a corpus of 1000 pairs has 970 dialogue rows, of which about one in
// 20 is a template.
Corpus make_corpus(std::size_t n) {
    Gen g;
    Corpus c;
    for (std::size_t i = 0; i < std::size(kNames); ++i)
        c.pairs.push_back({"NAME_" + std::to_string(i), kNames[i], std::nullopt, std::string(kNames[i]) + " (vi)"});
    while (c.pairs.size() < n) {
        const bool tpl = g.rng() % 20 == 0;
        // 32 bytes are ample: "DLG_", at most 20 digits for a 64-bit size and the terminator make
        // 25. The number is the row's index, so keys are unique; the first dialogue row is
        // DLG_0000030.
        char key[32];
        std::snprintf(key, sizeof key, "DLG_%07zu", c.pairs.size());
        std::optional<std::string> speaker;
        if (g.rng() % 3) speaker = kNames[g.pick(std::size(kNames))];
        (tpl ? c.template_rows : c.plain_rows).push_back(c.pairs.size());
        c.pairs.push_back({key, g.line(tpl), speaker, "Bản dịch tiếng Việt của dòng " + std::string(key) + "."});
    }
    return c;
}

// Takes the number after the VmRSS label; atol skips the padding and stops at the unit. Without a
// /proc file system the result is 0, and so is the difference that run prints.
long rss_kb() {
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

struct Stats {
    double median_us = 0, p99_us = 0, allocs = 0;
    std::size_t hits = 0;
};

// Calls the function with 0 to count - 1 and counts the true results as hits. count must be at
// least 1, because the median and the average are taken without a check for an empty sample.
template <class F>
Stats measure(std::size_t count, F&& call) {
    for (std::size_t i = 0; i < std::min<std::size_t>(count, 50); ++i) call(i);  // warm the buffers
    std::vector<double> us;
    us.reserve(count);
    Stats s;
    std::uint64_t allocs = 0;
    for (std::size_t i = 0; i < count; ++i) {
        // The counter is read before the clock starts and again after the time is taken, so
        // neither reading falls into the timed span. Storing the sample comes later still and is
        // not charged to the call.
        const std::uint64_t a0 = g_allocs.load();
        auto t0 = Clock::now();
        const bool hit = call(i);
        const double t = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
        allocs += g_allocs.load() - a0;
        us.push_back(t);
        s.hits += hit;
    }
    std::sort(us.begin(), us.end());
    // With 2000 samples the median is the sorted entry 1000 and the 99th percentile entry 1980.
    s.median_us = us[us.size() / 2];
    s.p99_us = us[std::min(us.size() - 1, us.size() * 99 / 100)];
    s.allocs = static_cast<double>(allocs) / static_cast<double>(count);
    return s;
}

void print_row(const char* what, const char* kind, const Stats& s, std::size_t count) {
    std::printf("  %-24s %-9s median %8.1f us  p99 %8.1f us  hits %5zu/%zu  allocs/call %.1f\n", what, kind,
                s.median_us, s.p99_us, s.hits, count, s.allocs);
}

// English texts go under a "Dialogue" object and Vietnamese ones into a flat object, with the same
// keys in both. Speakers are not written. Each stream is a temporary that closes at the end of its
// statement, so both files are complete when run loads them.
std::string write_json_files(const Corpus& c, const std::filesystem::path& dir) {
    nlohmann::json en = nlohmann::json::object(), vi = nlohmann::json::object();
    for (const CorpusPair& p : c.pairs) {
        en["Dialogue"][p.key] = p.en_text;
        vi[p.key] = p.vi_text;
    }
    std::ofstream(dir / "en.json") << en.dump();
    std::ofstream(dir / "vi.json") << vi.dump();
    return dir.string();
}

void run(std::size_t n) {
    std::printf("== %zu pairs%s\n", n,
                n == 40000    ? " (aims: load with the index at most 100 ms; match_ocr_block p99 at most 0.3 ms)"
                : n == 200000 ? " (aim: match_ocr_block p99 at most 1 ms)"
                              : "");
    Corpus c = make_corpus(n);
    const auto dir = std::filesystem::temp_directory_path() / ("qv_matcher_bench_" + std::to_string(n));
    std::filesystem::create_directories(dir);
    write_json_files(c, dir);

    // Best of a few runs: the machine may be shared, and the first run also pays the page faults.
    const int repeats = std::getenv("QV_BENCH_REPEAT") ? std::atoi(std::getenv("QV_BENCH_REPEAT")) : 3;
    double load_ms = 1e300, build_ms = 1e300;
    long rss_delta = 0;
    CorpusMatcher m;
    // A repeat setting of zero or one that is not a number still gives one pass, so the minimum
    // times are real measurements.
    for (int r = 0; r < std::max(1, repeats); ++r) {
        const long rss0 = rss_kb();
        auto t0 = Clock::now();
        auto loaded = load_corpus_matcher(dir / "en.json", dir / "vi.json", {});
        load_ms = std::min(load_ms, ms_since(t0));
        // Taken in the first pass, while the loaded matcher is still alive. Later passes could
        // reuse heap pages the process already holds and show too little growth.
        if (r == 0) rss_delta = rss_kb() - rss0;
        if (!loaded.ok()) {
            std::printf("  load failed: %s\n", loaded.error().to_string().c_str());
            return;
        }
    }
    // The loads above read these files, so removal has to wait until here. The variable counts as
    // set with any value, even an empty one.
    if (!std::getenv("QV_BENCH_KEEP")) std::filesystem::remove_all(dir);
    for (int r = 0; r < std::max(1, repeats); ++r) {
        // The builder consumes its input, while the queries below still need c.pairs, so each pass
        // gets a copy made before the clock starts.
        std::vector<CorpusPair> copy = c.pairs;
        auto t0 = Clock::now();
        CorpusMatcher built = build_corpus_index(std::move(copy));
        build_ms = std::min(build_ms, ms_since(t0));
        m = std::move(built);  // the previous run's index is freed outside the timing
    }
    std::printf("  load (read, parse, pair, build) %.1f ms, index build alone %.1f ms (best of %d), resident +%ld KiB "
                "after load; %zu entries, %zu templates, %zu trigrams\n",
                load_ms, build_ms, std::max(1, repeats), rss_delta, m.size(), m.template_ids.size(), m.trigrams.size());
    if (std::getenv("QV_BENCH_BUILD_ONLY")) return;

    Gen g;
    // A seed other than the corpus one, so the choice of query rows does not replay the draws that
    // made the corpus.
    g.rng.seed(99);
    const std::size_t count = 2000;
    const qv::custom::OverrideSet rules{};
    const float threshold = 0.62f;
    std::vector<std::string> exact, fuzzy, templ, miss;
    for (std::size_t i = 0; i < count; ++i) {
        const CorpusPair& p = c.pairs[c.plain_rows[g.pick(c.plain_rows.size())]];
        exact.push_back(p.en_text);
        // Two or three faults are put into the same row's text that went into exact, so the two
        // kinds differ by the garbling alone.
        fuzzy.push_back(g.garble(p.en_text, 2 + static_cast<int>(g.pick(2))));
        if (!c.template_rows.empty()) {
            // Fills the placeholder as a game would on screen: "go {0} on" becomes "go Aldric on".
            // line() inserts one placeholder, so replacing the first occurrence of each spelling
            // is enough.
            std::string t = c.pairs[c.template_rows[g.pick(c.template_rows.size())]].en_text;
            for (const char* ph : {"{0}", "{1}", "{PlayerName}", "{ItemName}"})
                if (auto at = t.find(ph); at != std::string::npos) t.replace(at, std::string(ph).size(), "Aldric");
            templ.push_back(t);
        }
        std::string s;
        for (int w = 0; w < 8; ++w) s += std::string(w ? " " : "") + kMissWords[g.pick(std::size(kMissWords))];
        miss.push_back(s + ".");
    }
    struct Kind {
        const char* name;
        const std::vector<std::string>* lines;
    } kinds[] = {{"exact", &exact}, {"fuzzy", &fuzzy}, {"template", &templ}, {"miss", &miss}};

    for (const Kind& k : kinds) {
        // A corpus without template rows leaves that list empty, and measure needs at least one
        // call.
        if (k.lines->empty()) continue;
        // A hit means that some row was returned, not that it was the right one; for the "miss"
        // kind a hit is a false match.
        Stats s = measure(k.lines->size(), [&](std::size_t i) {
            return match_line(m, (*k.lines)[i], std::nullopt, threshold, rules).has_value();
        });
        print_row("match_line", k.name, s, k.lines->size());
    }
    for (const Kind& k : kinds) {
        if (k.lines->empty()) continue;
        // Blocks and joined texts are prepared beforehand, so that their allocations and time stay
        // out of the per-call figures.
        std::vector<std::vector<std::string>> blocks;
        std::vector<std::string> texts;
        for (std::size_t i = 0; i < k.lines->size(); ++i) {
            blocks.push_back({kNames[i % std::size(kNames)], (*k.lines)[i]});
            texts.push_back(blocks.back()[0] + " " + blocks.back()[1]);
        }
        Stats s = measure(blocks.size(), [&](std::size_t i) {
            return match_ocr_block(m, blocks[i], texts[i], threshold, rules).has_value();
        });
        print_row("match_ocr_block (2 lines)", k.name, s, blocks.size());
    }
    std::vector<std::string> names_hit, names_miss;
    for (std::size_t i = 0; i < count; ++i) {
        std::string nm = kNames[i % std::size(kNames)];
        // Odd entries get a trailing colon, even ones a recognition fault. The list of names has
        // an even length, so a given name gets the same treatment each time it comes round.
        names_hit.push_back(i % 2 ? nm + ":" : g.garble(nm, 1));
        names_miss.push_back(std::string("Zeb") + kContent[g.pick(std::size(kContent))]);
    }
    Stats sh = measure(count, [&](std::size_t i) { return translate_speaker_name(m, names_hit[i]).has_value(); });
    print_row("translate_speaker_name", "known", sh, count);
    Stats sm = measure(count, [&](std::size_t i) { return translate_speaker_name(m, names_miss[i]).has_value(); });
    print_row("translate_speaker_name", "unknown", sm, count);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::size_t> sizes = {1000, 10000, 40000, 200000};
    // A size on the command line replaces the whole list, so a single corpus is measured.
    if (argc > 1) sizes = {static_cast<std::size_t>(std::atol(argv[1]))};
    for (std::size_t n : sizes) run(n);
    return 0;
}
