/*
 * Builds four JSON documents in memory and writes them to disk only at the end. A table list
 * drives one loop that adds each row to the Vietnamese and English texts under the same key, and
 * dialogue rows to the scene list as well. One generator supplies every random draw, so adding,
 * removing or reordering a draw changes all the text after it. The glossary takes no draws; it
 * pairs the two word lists by index.
 */
#include "support/workspace_gen.h"

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "util/json.h"

namespace qv::bench {
namespace {

// Order matters here: entry i is paired with entry i of `kEnWords` in the glossary. Entries past
// the end of the shorter list appear in sentences only.
const char* const kViWords[] = {
    "tôi", "cậu", "chúng ta", "thám tử", "bến cảng", "đêm nay", "chiếc đồng hồ", "manh mối", "nhân chứng",
    "không", "đã", "đang", "sẽ", "thấy", "nghe", "biết", "nói", "hỏi", "tìm", "giữ", "mưa", "gió", "quán rượu",
    "thuyền trưởng", "vụ cháy", "sự thật", "bí mật", "lá thư", "căn phòng", "cánh cửa", "ánh đèn", "người lạ",
    "bình minh", "nửa đêm", "thanh tra", "cảnh sát", "dấu vết", "bóng tối", "lời khai", "hồ sơ", "thành phố",
    "rất", "lắm", "nữa", "rồi", "chứ", "mà", "và", "nhưng", "vì", "nên", "khi", "nếu", "trước", "sau", "ở đây",
};
const char* const kEnWords[] = {
    "I", "you", "we", "detective", "harbor", "tonight", "the watch", "a clue", "the witness", "not", "have",
    "will", "see", "hear", "know", "say", "ask", "find", "keep", "rain", "wind", "the tavern", "the captain",
    "the fire", "the truth", "a secret", "the letter", "the room", "the door", "the light", "a stranger",
    "dawn", "midnight", "inspector", "police", "a trace", "darkness", "the statement", "the file", "the city",
    "very", "again", "already", "but", "because", "so", "when", "if", "before", "after", "here",
};
// The empty last entry produces dialogue lines with no speaker name.
const char* const kSpeakers[] = {"Detective", "Partner", "Inspector Hale", "Mira", "Old Tomas", "Captain Rusk",
                                 "Dockhand", "Clerk", ""};

// Rows get consecutive ids from `first_id`: the login table's 120 rows use 1 to 120.
struct TableSpec {
    const char* section;  // nullptr: top-level rows
    int rows;
    std::int64_t first_id;
};

// The row counts add up to 37,720. The id ranges do not overlap, so a key is unique across tables
// and not just within its section. A section name starting with "scenario_chapter" also makes the
// table dialogue; plain "scenario" does not.
const TableSpec kTables[] = {
    {nullptr, 2000, 100000},           {"login", 120, 1},
    {"startup", 200, 1000},            {"scenario", 1400, 5000},
    {"scenario_chapter000", 11000, 200000}, {"scenario_chapter001", 11500, 300000},
    {"scenario_chapter002", 11500, 400000},
};

// `N` is deduced from the array, so `pick` covers the whole list whatever its length.
template <std::size_t N>
std::string sentence(std::mt19937& rng, const char* const (&words)[N], int min_words, int max_words) {
    std::uniform_int_distribution<int> count(min_words, max_words);
    std::uniform_int_distribution<std::size_t> pick(0, N - 1);
    int n = count(rng);
    std::string s;
    for (int i = 0; i < n; ++i) {
        if (i) s += ' ';
        s += words[pick(rng)];
    }
    // Capitalises only an ASCII first byte. Changing one byte of a multi-byte UTF-8 letter could
    // break it, so "không" becomes "Không" while "đã" stays as it is.
    if (!s.empty() && static_cast<unsigned char>(s[0]) < 0x80) s[0] = static_cast<char>(std::toupper(s[0]));
    return s;
}

// One roll from 0 to 99 picks exactly one form, so the bounds are cumulative percentages: 8 colour
// tag, 6 name placeholder, 4 number pair, 4 string specifier, 3 gender segment, 5 bold, and 70
// plain. A roll of 20 fails the first three tests and gets ": %s". Among plain lines, 30 ends in
// "?" and 31 in ".".
std::string decorate(std::mt19937& rng, std::string line, bool vi) {
    std::uniform_int_distribution<int> roll(0, 99);
    int r = roll(rng);
    if (r < 8) line = "<color=#F2C14E>" + line + "</color>";
    else if (r < 14) line += vi ? ", {PlayerName}." : ", {PlayerName}.";
    else if (r < 18) line += " (%d/%d)";
    else if (r < 22) line = line + ": %s";
    else if (r < 25) line = (vi ? "{PlayerGender}|(người anh|người em), " : "{PlayerGender}|(brother|sister), ") + line;
    else if (r < 30) line = "<b>" + line + "</b>.";
    else line += r % 3 == 0 ? "?" : ".";
    return line;
}

// The parent folders are made first because `ofstream` does not create them. Binary mode keeps
// "\n" as one byte, so the file size agrees with the counted text size.
void write_file(const std::filesystem::path& p, const std::string& text) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

}  // namespace

WorkspaceStats generate_workspace(const std::filesystem::path& root, std::uint32_t seed) {
    std::mt19937 rng(seed);
    WorkspaceStats stats;
    json::Writer vi(json::Style::pretty), en(json::Style::pretty), scenes(json::Style::pretty);
    vi.begin_object();
    en.begin_object();
    scenes.begin_object();
    scenes.key("scenes");
    scenes.begin_array();
    std::uniform_int_distribution<std::size_t> speaker(0, std::size(kSpeakers) - 1);
    for (const TableSpec& t : kTables) {
        if (t.section) {
            vi.key(t.section);
            vi.begin_object();
            en.key(t.section);
            en.begin_object();
        }
        // The null test has to come first, since building a `std::string` from a null pointer is
        // undefined.
        bool dialogue = t.section && std::string(t.section).rfind("scenario_chapter", 0) == 0;
        if (dialogue) {
            scenes.begin_object();
            scenes.field("id", t.section);
            scenes.key("lines");
            scenes.begin_array();
        }
        for (int i = 0; i < t.rows; ++i) {
            std::string key = std::to_string(t.first_id + i);
            // Dialogue rows are longer: 6 to 22 entries here, against 2 to 8 in other tables.
            vi.field(key, decorate(rng, sentence(rng, kViWords, dialogue ? 6 : 2, dialogue ? 22 : 8), true));
            en.field(key, decorate(rng, sentence(rng, kEnWords, dialogue ? 5 : 2, dialogue ? 18 : 7), false));
            if (dialogue) {
                scenes.begin_object();
                // The same key as in both text maps, which ties the speaker to its line.
                scenes.field("key", key);
                scenes.field("speaker_en", kSpeakers[speaker(rng)]);
                scenes.end_object();
            }
        }
        if (dialogue) {
            scenes.end_array();
            scenes.end_object();
        }
        // Closes only what was opened above; top-level rows sit directly in the root object.
        if (t.section) {
            vi.end_object();
            en.end_object();
        }
        stats.tables += 1;
        stats.strings += static_cast<std::uint64_t>(t.rows);
    }
    vi.end_object();
    en.end_object();
    scenes.end_array();
    scenes.end_object();

    json::Writer glossary(json::Style::pretty);
    glossary.begin_object();
    glossary.field("version", "synthetic");
    glossary.key("terms");
    glossary.begin_array();
    for (std::size_t i = 0; i < std::size(kEnWords) && i < std::size(kViWords); ++i) {
        glossary.begin_object();
        glossary.field("en", kEnWords[i]);
        glossary.field("vi", kViWords[i]);
        glossary.field("category", "term");
        glossary.end_object();
    }
    glossary.end_array();
    glossary.end_object();

    std::string vi_text = vi.take() + "\n";
    // Counted after the newline is added, so it covers the whole file.
    stats.textmap_bytes = vi_text.size();
    write_file(root / "output/textmap_vi_full.json", vi_text);
    write_file(root / "data/raw/textmaps/en.json", en.take() + "\n");
    write_file(root / "config/glossary.json", glossary.take() + "\n");
    write_file(root / "data/context/chapter000_scenes.json", scenes.take() + "\n");
    return stats;
}

}  // namespace qv::bench
