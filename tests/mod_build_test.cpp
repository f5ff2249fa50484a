/*
 * Checks the native mod build from textmap JSON to finished output folder. The first tests cover
 * the parsing steps alone: row ids, section names, and a streaming reader that has to agree with
 * the document reader on fixed, sample and random input. The later ones run build_native_mod on a
 * temporary workspace and compare the pak, the loose files and the manifest with each other.
 * Others cover the build's handling of its output folder: what it refuses to empty, what it takes
 * back after an interrupted run, and which path its errors name. Tests that build more than once
 * reuse one BuildInputs and change single fields between runs, so the order of those runs matters.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>

#include "native/builder/mod_build.h"
#include "native/datatable/table_file.h"
#include "native/pak/pak_reader.h"
#include "support/test_support.h"
#include "util/file.h"
#include "util/hash.h"
#include "util/json.h"

namespace qv::builder {
namespace {
namespace fs = std::filesystem;

// Holds a temporary workspace and the inputs that point into it, so the paths in `in` are good
// only while the fixture lives. An empty `en` leaves en_json unset, which means a build without
// English rows. The output folder is only named here, not created, so a test can check whether a
// build made it.
struct Fixture {
    test::TempDir dir;
    BuildInputs in;
    Fixture(const std::string& textmap, const std::string& en = "") {
        test::write_text(dir / "ws/textmap_vi_full.json", textmap);
        in.textmap = dir / "ws/textmap_vi_full.json";
        if (!en.empty()) {
            test::write_text(dir / "ws/en.json", en);
            in.en_json = dir / "ws/en.json";
        }
        in.build_dir = dir / "out";
        in.patch_version = "9.99.99.99";
        in.target_lang = "en";
    }
};

// Gives "(ok)" for a success, so a test that expects an error fails with readable text instead of
// asking a successful result for its error.
std::string error_of(const Result<ModManifest>& r) { return r.ok() ? "(ok)" : r.error().to_string(); }

TEST(ModBuildTest, RowIdsAndSectionNames) {
    struct IdCase {
        const char* key;
        std::optional<std::int64_t> id;
    };
    // One sign and leading zeros are accepted, and the whole int64 range fits. One past the
    // maximum, 9223372036854775808, gives no id rather than a wrapped one, and a space, a second
    // sign or trailing text spoils the key.
    const IdCase ids[] = {{"+7", 7}, {"007", 7}, {"-3", -3}, {"9223372036854775807", INT64_MAX},
                          {"-9223372036854775808", INT64_MIN}, {"", std::nullopt}, {"+", std::nullopt},
                          {"-", std::nullopt}, {" 7", std::nullopt}, {"7a", std::nullopt}, {"1.5", std::nullopt},
                          {"9223372036854775808", std::nullopt}, {"+-5", std::nullopt}};
    for (const auto& c : ids) EXPECT_EQ(parse_row_id(c.key), c.id) << c.key;

    struct SectionCase {
        const char* section;
        std::optional<std::string> table;
    };
    // A chapter suffix needs at least one character and digits only, and it is carried over as
    // written: chapter7 is not padded to chapter007. Matching is case-sensitive, so "Login" names
    // no table.
    const SectionCase sections[] = {{"login", "c_login_en"},
                                    {"startup", "c_startup_en"},
                                    {"scenario", "c_scenario_en"},
                                    {"scenario_chapter000", "c_scenario_chapter000_en"},
                                    {"scenario_chapter7", "c_scenario_chapter7_en"},
                                    {"scenario_chapter", std::nullopt},
                                    {"scenario_chapter1a", std::nullopt},
                                    {"Login", std::nullopt},
                                    {"chapter000", std::nullopt}};
    for (const auto& c : sections) EXPECT_EQ(section_table_name(c.section, "en"), c.table) << c.section;
}

TEST(ModBuildTest, InputErrorsInStepOrder) {
    {
        Fixture f(R"({"1":"a"})");
        // Both fields are wrong at once. The first build must complain about the patch version,
        // and only after that is corrected does the language error appear, which pins the order of
        // the two checks.
        f.in.patch_version = "1.2.3";
        f.in.target_lang = "vi";
        EXPECT_NE(error_of(build_native_mod(f.in)).find("patch version"), std::string::npos);
        f.in.patch_version = "1.2.3.4";
        EXPECT_EQ(error_of(build_native_mod(f.in)), "Unsupported target_lang \"vi\"");
    }
    {
        Fixture f(R"({"1":"a"})");
        // The path exists but is a folder, so a check for mere existence would let it through.
        f.in.textmap = f.dir.path();
        EXPECT_EQ(error_of(build_native_mod(f.in)), "Không tìm thấy tệp bản dịch: " + path_text(f.dir.path()));
    }
    const char* bom = "\xEF\xBB\xBF{\"1\":\"a\"}";
    // The second document is valid JSON that yields no row: "x" is no id, "Login" and
    // "scenario_chapter" are no sections, and the one row in "login" holds a number instead of a
    // text. It must end in the error about finding no table.
    for (const auto& [text, expected] : std::vector<std::pair<std::string, std::string>>{
             {"[1,2]", "Expected top-level JSON object in textmap"},
             {R"({"x":"a","Login":{"1":"b"},"scenario_chapter":{"1":"c"},"login":{"1":5}})",
              "Không trích xuất được bảng dữ liệu nào từ "},
             {bom, "byte-order mark"},
         }) {
        Fixture f(text);
        std::string err = error_of(build_native_mod(f.in));
        EXPECT_NE(err.find(expected), std::string::npos) << text << " -> " << err;
        EXPECT_FALSE(fs::exists(f.in.build_dir)) << "nothing is written before the inputs are read";
    }
}

TEST(ModBuildTest, LaterEqualIdWinsInByteOrder) {
    // All three keys parse to id 1. A parsed nlohmann object iterates in byte order, "+1" then
    // "01" then "1", so "plain" is stored last and stays. Rows at the top level, outside a
    // section, go to the table "c_en".
    auto tables = collect_textmap_tables(nlohmann::json::parse(R"({"+1":"plus","01":"zero","1":"plain"})"), "en",
                                         nullptr, nullptr);
    ASSERT_TRUE(tables.ok());
    ASSERT_EQ(tables->size(), 1u);
    EXPECT_EQ(tables->at("c_en"), (datatable::TableRows{{1, "plain"}}));
}

// The streaming reader the build uses must give the document reader's tables and errors.
void expect_same_as_document(std::string_view text, const custom::OverrideSet* set = nullptr,
                             const data_files::SceneSpeakerMap* speakers = nullptr) {
    // Sample textmaps are passed in whole, so only the first 80 bytes label a failure; substr
    // takes a shorter text as it is.
    SCOPED_TRACE(std::string(text.substr(0, 80)));
    auto streamed = read_textmap_tables(text, "en", set, speakers);
    auto doc = json::parse_generic(text);
    // When the text does not parse there is no document to collect from, so the comparison ends
    // with the two error texts, which must be identical.
    if (!doc.ok()) {
        ASSERT_FALSE(streamed.ok());
        EXPECT_EQ(streamed.error().to_string(), doc.error().to_string());
        return;
    }
    auto tables = collect_textmap_tables(*doc, "en", set, speakers);
    // Both results must agree on success before either is dereferenced below. A failed ASSERT
    // leaves only this helper, not the test that called it.
    ASSERT_EQ(streamed.ok(), tables.ok());
    if (!tables.ok()) {
        EXPECT_EQ(streamed.error().to_string(), tables.error().to_string());
        return;
    }
    EXPECT_EQ(*streamed, *tables);
}

TEST(ModBuildTest, StreamingReaderMatchesTheDocumentReader) {
    // Repeated keys are where the two readers could easily drift apart: a parsed object keeps one
    // value per key, while a streaming reader meets each pair in turn, including a section that
    // comes twice or changes kind. The rest covers escaped keys, nested objects that look like
    // sections, top-level values that are not objects, and malformed text.
    const char* cases[] = {
        R"({"+1":"plus","01":"zero","1":"plain"})",
        R"({"1":"plain","01":"zero","+1":"plus"})",
        R"({"7":"a","7":"b"})",
        R"({"7":"a","7":1})",
        R"({"7":1,"7":"a"})",
        R"({"7":"a","7":{"1":"x"},"8":["y"],"9":null,"10":true,"11":1.5,"12":-3})",
        R"({"login":{"2":"b","1":"a"},"login":{"3":"c"}})",
        R"({"login":{"1":"a"},"login":"text"})",
        R"({"login":"text","login":{"1":"a"}})",
        R"({"login":{"1":"a","1":{"x":"y"},"2":["z"],"3":"c","+3":"d","03":"e"}})",
        R"({"login":{"1":{"login":{"5":"deep"}},"2":"two"}})",
        R"({"Login":{"1":"a"},"chapter000":{"1":"b"},"scenario_chapter":{"1":"c"},"scenario_chapter01":{"1":"d"}})",
        R"({"scenario_chapter1":{"9":"n"},"scenario_chapter01":{"9":"z"},"startup":{},"scenario":{"x":"y"}})",
        R"({"9223372036854775807":"max","-9223372036854775808":"min","9223372036854775808":"over"," 7":"sp"})",
        R"({"\u0031":"escaped key","1":"plain","é":"e","\u00e9":"E"})",
        R"({"login":[{"1":"a"}],"startup":{"1":"s"},"x":{"y":{"z":{"1":"deep"}}}})",
        R"({})",
        R"([])",
        R"(["login",{"1":"a"}])",
        R"("text")",
        R"(42)",
        R"(null)",
        "",
        "   ",
        "\xEF\xBB\xBF{\"1\":\"a\"}",
        R"({"1":"a"} x)",
        R"({"1":"a"}{})",
        R"({"1":"a",})",
        R"({"1":"a")",
        R"({"1":"a\x"})",
        "{\"1\":\"\xFF\"}",
        R"({"1":"a"} // comment)",
    };
    for (const char* c : cases) expect_same_as_document(c);
    // The rules see each row's own speaker, looked up by its key as written.
    custom::OverrideSet set;
    // With this preset "Tôi đi." becomes "Mình đi." for the speaker Detective and stays unchanged
    // without a speaker, so a speaker looked up under the wrong key shows in the result.
    set.twin_preset = config::TwinPreset::intimate;
    data_files::SceneSpeakerMap speakers{{"007", "Detective"}, {"+8", "Partner"}};
    // Four keys make two rows. In byte order "7" follows "007" and "08" follows "+8", so both
    // winning spellings have no speaker, although the losing ones do.
    expect_same_as_document(R"({"scenario_chapter000":{"007":"Tôi đi.","7":"Tôi đi.","+8":"Tôi.","08":"tôi"}})",
                            &set, &speakers);
    // Here "7" stands before "007" in the text. Byte order still decides, so a reader that lets
    // the last pair in the text win would give the Detective's rewritten line instead.
    expect_same_as_document(R"({"scenario_chapter000":{"7":"Tôi đi.","007":"Tôi đi.","+8":"Tôi."}})", &set,
                            &speakers);
}

TEST(ModBuildTest, StreamingReaderMatchesOnTheSampleWorkspace) {
    const fs::path ws = fs::path(QV_SOURCE_DIR) / "examples/quorvale-vi-l10n";
    auto speakers = data_files::load_scene_speakers(ws / "data/context/chapter000_scenes.json");
    config::CustomOverrides custom;
    custom.twin_preset = config::TwinPreset::canon_sibling;
    config::CustomPronounRule pronoun;
    pronoun.find_text = "tôi";
    pronoun.replace_text = "mình";
    pronoun.speaker = "detective";
    custom.pronoun_rules.push_back(pronoun);
    custom::OverrideSet set = custom::build_override_set({}, custom);
    // Each file is read once without rules and once with rules and speakers. The English file is
    // included because only agreement between the readers counts here, not whether the rules suit
    // the text.
    for (const char* file : {"output/textmap_vi_full.json", "data/raw/textmaps/en.json"}) {
        std::string text = read_file(ws / file).value();
        expect_same_as_document(text);
        expect_same_as_document(text, &set, &speakers);
    }
}

// Textmap-like documents: ids in their several spellings, sections and other objects, equal
// keys, escapes, values of every kind, and numbers or nesting that the fast parser leaves to
// the streaming reader; some are cut short or get a stray byte.
std::string random_textmap(std::mt19937& rng) {
    // The escaped key decodes to "7" and so collides with the plain one. "1", "+1" and "01" share
    // an id too, while 9223372036854775808 is just past int64 and is no id at all.
    const char* keys[] = {"1", "+1", "01", "-2", "7", "9223372036854775807", "9223372036854775808", "x", "\\u0037",
                          "login", "startup", "scenario_chapter000", "scenario_chapter", "Login", "scenario"};
    const char* texts[] = {"\"Tôi đi.\"", "\"a\\nb\"", "\"\\u00e9\\u0301\"", "\"\\ud83d\\ude00\"", "\"\"", "\"tab\\tx\"",
                           "\"\\\"q\\\"\""};
    // The long integers lie one above the uint64 maximum and one below the int64 minimum, and
    // 1e400 is beyond the range of a double, so number parsing is tested even for values that
    // never become rows.
    const char* others[] = {"null", "true", "-0", "1.5e3", "18446744073709551616", "-9223372036854775809", "[1,[2]]",
                            "{}", "1e400"};
    auto pick = [&](auto& list) { return std::string(list[rng() % std::size(list)]); };
    // Of ten draws, 0 to 4 give a text, 5 to 7 another kind of value, and 8 or 9 an object of up
    // to four pairs. Its keys come from the same short list, so they often repeat or share an id.
    auto value = [&](int level) -> std::string {
        const unsigned r = rng() % 10;
        if (r < 5) return pick(texts);
        if (r < 8 || level > 1) return pick(others);
        std::string out = "{";
        for (unsigned i = 0, n = rng() % 5; i < n; ++i)
            out += std::string(i ? "," : "") + "\"" + pick(keys) + "\":" + (rng() % 3 ? pick(texts) : pick(others));
        return out + "}";
    };
    std::string doc = "{";
    for (unsigned i = 0, n = rng() % 8; i < n; ++i) {
        std::string v = value(0);
        // About a quarter of the values become an object with the ids 5 and 6. Under a section key
        // this gives at least one real row, and the value of "6" may itself be an object, which
        // adds a level of nesting.
        if (rng() % 4 == 0) v = "{\"5\":\"năm\",\"6\":" + value(0) + "}";
        doc += std::string(i ? "," : "") + "\"" + pick(keys) + "\":" + v;
    }
    doc += "}";
    // Four draws in twelve damage or replace the document; the other eight leave it valid. The
    // text is at least "{}" here, so the remainders by its size never divide by zero.
    switch (rng() % 12) {
        case 0: doc.resize(rng() % doc.size()); break;
        // The five choices include the zero byte at index 4, so the readers also meet a NUL inside
        // the text.
        case 1: doc.insert(rng() % doc.size(), 1, "\x01\xff,}\0"[rng() % 5]); break;
        case 2: doc = std::string(70, '[') + std::string(70, ']'); break;
        // The deep value stands under a section key with a row after it, so the reader must get
        // past the nesting and still pick up "1".
        case 3: doc = "{\"login\":" + std::string(70, '[') + std::string(70, ']') + ",\"1\":\"a\"}"; break;
        default: break;
    }
    return doc;
}

TEST(ModBuildTest, ReaderMatchesTheDocumentReaderOnRandomDocuments) {
    // The fixed seed lets a failing document come up again on the next run of the same program.
    std::mt19937 rng(1905);
    custom::OverrideSet set;
    set.twin_preset = config::TwinPreset::intimate;
    // "1" and "+1" have different speakers and "01" has none, though all three are row 1, so the
    // result depends on which spelling wins.
    data_files::SceneSpeakerMap speakers{{"1", "Detective"}, {"+1", "Partner"}, {"7", "Detective"}};
    for (int i = 0; i < 600; ++i) {
        const std::string doc = random_textmap(rng);
        expect_same_as_document(doc);
        expect_same_as_document(doc, &set, &speakers);
        // The helper's ASSERTs return only from the helper, so the loop has to stop itself;
        // otherwise one fault could be reported for hundreds of documents.
        if (HasFailure()) return;
    }
}

TEST(ModBuildTest, OneThreadAndManyGiveTheSameBuild) {
    // A few thousand rows in several tables, rewritten by rules that look at the speaker.
    std::string vi = "{", en = "{";
    data_files::SceneSpeakerMap speakers;
    const char* sections[] = {"login", "startup", "scenario", "scenario_chapter000", "scenario_chapter001"};
    for (int s = 0; s < 5; ++s) {
        vi += std::string(s ? "," : "") + "\"" + sections[s] + "\":{";
        en += std::string(s ? "," : "") + "\"" + sections[s] + "\":{";
        for (int r = 0; r < 900; ++r) {
            // Sections start 10000 apart and hold 900 rows, so no key occurs in two of them and
            // the speaker map has no clashes between sections.
            const std::string key = std::to_string(s * 10000 + r);
            vi += std::string(r ? "," : "") + "\"" + key + "\":\"Tôi thấy thám tử ở bến cảng " + key + ".\"";
            en += std::string(r ? "," : "") + "\"" + key + "\":\"I saw the detective " + key + ".\"";
            // A third of the rows get a speaker: row 0 is Partner, row 3 is Detective, rows 1 and
            // 2 have none. The pronoun rule for one speaker therefore has rows to match and rows
            // to pass over in the same table.
            if (r % 3 == 0) speakers[key] = r % 2 ? "Detective" : "Partner";
        }
        vi += "}";
        // This row exists only in the English text of each section. It can reach the merged client
        // tables but must stay out of total_strings.
        en += ",\"99999\":\"only English\"}";
    }
    // A row outside the sections adds a sixth table, c_en, for which the English file has no rows.
    vi += ",\"5\":\"Tiếp tục\"}";
    en += "}";
    config::CustomOverrides custom;
    custom.twin_preset = config::TwinPreset::canon_sibling;
    config::CustomTermRule term;
    term.source_term = "thám tử";
    term.target_term = "thanh tra";
    custom.custom_terms.push_back(term);
    config::CustomPronounRule pronoun;
    pronoun.find_text = "tôi";
    pronoun.replace_text = "mình";
    pronoun.speaker = "detective";
    custom.pronoun_rules.push_back(pronoun);
    const custom::OverrideSet set = custom::build_override_set({}, custom);

    Fixture f(vi, en);
    f.in.overrides = &set;
    f.in.speakers = &speakers;
    // Maps each file's path relative to the root to its bytes, so builds in differently named
    // folders can be compared directly.
    auto files_of = [](const fs::path& root) {
        std::map<std::string, std::string> out;
        for (const auto& e : fs::recursive_directory_iterator(root))
            if (e.is_regular_file()) out[fs::relative(e.path(), root).generic_string()] = read_file(e.path()).value();
        return out;
    };
    // The single-threaded build is the reference for all the others.
    f.in.threads = 1;
    f.in.build_dir = f.dir / "one";
    auto one = build_native_mod(f.in);
    ASSERT_TRUE(one.ok()) << one.error().to_string();
    // Zero has to work as a thread count too, and 16 is more than the six tables there are to
    // share out.
    for (unsigned threads : {0u, 3u, 16u}) {
        f.in.threads = threads;
        f.in.build_dir = f.dir / ("many" + std::to_string(threads));
        auto many = build_native_mod(f.in);
        ASSERT_TRUE(many.ok()) << many.error().to_string();
        EXPECT_EQ(*many, *one) << threads;
        // The comparison includes mod_manifest.json, so no output byte may depend on the thread
        // count or on the output folder's name.
        EXPECT_EQ(files_of(f.in.build_dir), files_of(f.dir / "one")) << threads;
    }
    // 5 sections of 900 rows and the one top-level row make 4501.
    EXPECT_EQ(one->total_strings, 5u * 900 + 1);
    EXPECT_NE(read_file(f.dir / "one" / "mod_manifest.json").value(), "");
}

TEST(ModBuildTest, TwoTableBuildHasTheSixEntriesAndFiveFiles) {
    Fixture f(R"({"login":{"1":"Đăng nhập"},"startup":{"10":"Đang tải"}})");
    auto m = build_native_mod(f.in);
    ASSERT_TRUE(m.ok()) << m.error().to_string();
    auto pak = pak::read_pak(f.in.build_dir / "Quorvale/Content/Paks" / kPakFileName);
    ASSERT_TRUE(pak.ok());
    std::vector<std::string> entries;
    for (auto& [p, _] : pak->entries) entries.push_back(p);
    const std::string P = "Quorvale/Content/TableData/Binary/Patch/9.99.99.99/";
    // Each table is packed twice, under Client and under the patch folder, beside the ini and the
    // version file: 2 x 2 + 2 = 6. The expected list is in byte order, which puts
    // "DataFilesVersion.json" before the lower-case table names.
    EXPECT_EQ(entries, (std::vector<std::string>{
                           "Quorvale/Config/DataManager.ini",
                           "Quorvale/Content/TableData/Binary/Client/c_login_en.data",
                           "Quorvale/Content/TableData/Binary/Client/c_startup_en.data",
                           P + "DataFilesVersion.json", P + "c_login_en.data", P + "c_startup_en.data"}));
    std::vector<std::string> files;
    for (auto& e : m->files) files.push_back(e.rel_path);
    // The client tables exist only inside the pak, so the loose files are the ini, the pak, the
    // version file and the two patch tables. The manifest does not list itself.
    EXPECT_EQ(files, (std::vector<std::string>{"Quorvale/Config/DataManager.ini",
                                               std::string("Quorvale/Content/Paks/") + kPakFileName,
                                               P + "DataFilesVersion.json", P + "c_login_en.data",
                                               P + "c_startup_en.data"}));
    // Every listed digest and size is the file's own.
    for (auto& e : m->files) {
        auto bytes = read_file(f.in.build_dir / e.rel_path);
        ASSERT_TRUE(bytes.ok());
        EXPECT_EQ(e.size_bytes, bytes->size()) << e.rel_path;
        EXPECT_EQ(e.sha256, sha256_hex(*bytes)) << e.rel_path;
    }
    EXPECT_EQ(m->pak_entry_count, 6u);
    EXPECT_EQ(m->total_strings, 2u);
    EXPECT_EQ(read_file(f.in.build_dir / "Quorvale/Config/DataManager.ini").value(),
              "[DataManager]\nDisableVersionUpdate=False\n");
    // The manifest on disk must read back equal to the one returned, so a field lost in writing or
    // reading shows up here.
    auto back = read_mod_manifest(read_file(f.in.build_dir / "mod_manifest.json").value());
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, *m);
}

TEST(ModBuildTest, ClientTablesMergeEnglishRows) {
    const std::string vi = R"({"login":{"1":"Đăng nhập"},"startup":{"10":"Đang tải"}})";
    {
        Fixture f(vi);  // no en.json: client tables are the Vietnamese rows
        auto m = build_native_mod(f.in);
        ASSERT_TRUE(m.ok());
        // With nothing to merge, both copies of a table have the same row count and the same size.
        for (auto& [name, meta] : m->tables) {
            EXPECT_EQ(meta.client_merged_count, meta.count);
            EXPECT_EQ(meta.client_size_bytes, meta.size_bytes);
        }
    }
    // English adds row 2 to an existing table, and it also brings a section that the Vietnamese
    // textmap does not have.
    Fixture f(vi, R"({"login":{"1":"Log In","2":"Password"},"scenario_chapter900":{"1":"only English"}})");
    auto m = build_native_mod(f.in);
    ASSERT_TRUE(m.ok()) << m.error().to_string();
    // `count` covers the Vietnamese rows alone, here 1; the merged count adds the English row 2.
    EXPECT_EQ(m->tables.at("c_login_en").count, 1u);
    EXPECT_EQ(m->tables.at("c_login_en").client_merged_count, 2u);
    auto pak = pak::read_pak(f.in.build_dir / "Quorvale/Content/Paks" / kPakFileName);
    ASSERT_TRUE(pak.ok());
    auto client = datatable::decode_table_publicmessage(
        pak->entries.at("Quorvale/Content/TableData/Binary/Client/c_login_en.data"));
    ASSERT_TRUE(client.ok());
    // Where both languages have a row the Vietnamese text stays, and English only fills the gap.
    EXPECT_EQ(*client, (datatable::TableRows{{1, "Đăng nhập"}, {2, "Password"}}));
    // Two tables give 2 x 2 + 2 = 6 entries. A client table for the English-only section, without
    // a patch copy, would break this equality.
    EXPECT_EQ(pak->entries.size(), 2 * m->tables.size() + 2);
}

TEST(ModBuildTest, OverridesRewriteTextsWithTheirSpeaker) {
    Fixture f(R"({"scenario_chapter000":{"007":"Tôi đi.","7":"Tôi đi."}})");
    custom::OverrideSet set;
    set.twin_preset = config::TwinPreset::intimate;
    // The speaker belongs to the spelling "007", not to row 7.
    data_files::SceneSpeakerMap speakers{{"007", "Detective"}};
    auto tables = collect_textmap_tables(nlohmann::json::parse(read_file(f.in.textmap).value()), "en", &set, &speakers);
    ASSERT_TRUE(tables.ok());
    // '7' comes after '007' and has no speaker, so its unchanged text wins the row.
    EXPECT_EQ(tables->at("c_scenario_chapter000_en").at(7), "Tôi đi.");
    // Now the spelling that wins has the speaker, so its rewritten text is the one that stays.
    speakers = {{"7", "Detective"}};
    tables = collect_textmap_tables(nlohmann::json::parse(read_file(f.in.textmap).value()), "en", &set, &speakers);
    ASSERT_TRUE(tables.ok());
    EXPECT_EQ(tables->at("c_scenario_chapter000_en").at(7), "Mình đi.");
}

// Every file of a tree with its bytes.
std::map<std::string, std::string> tree_bytes(const fs::path& root) {
    std::map<std::string, std::string> out;
    // Folders are recorded as "/", so a created or removed empty folder also makes two trees
    // differ.
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
        out[it->path().lexically_relative(root).generic_string()] = it->is_directory() ? "/" : test::read_text(it->path());
    return out;
}

TEST(ModBuildTest, BuildFolderIsEmptiedOnlyWhenItIsOurs) {
    Fixture f(R"({"1":"Tiếp tục"})");
    // This finished build serves twice: as the source of a copy that gets one foreign file, and
    // later as a folder that may be replaced.
    const fs::path earlier = f.dir / "earlier";
    f.in.build_dir = earlier;
    ASSERT_TRUE(build_native_mod(f.in).ok());

    // Folders that are not an earlier build of ours are refused with every byte in place.
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> make;
    };
    const std::vector<Case> refused = {
        {"someone's notes", [](const fs::path& d) { test::write_text(d / "notes.txt", "mine"); }},
        {"a game folder",
         [](const fs::path& d) {
             test::write_text(d / "Quorvale/Binaries/Win64/QuorvaleClient-Win64-Shipping.exe", "client");
             test::write_text(d / "Quorvale/Content/Paks/pakchunk0-WindowsClient.pak", "base pak");
             test::write_text(d / "Quorvale/Content/TableData/Binary/Client/c_login_en.data", "table");
         }},
        {"a foreign manifest beside a save",
         [](const fs::path& d) {
             test::write_text(d / "mod_manifest.json", "{}");
             test::write_text(d / "Quorvale/Saved/slot1.sav", "save");
         }},
        {"an earlier build with one extra file",
         [&](const fs::path& d) {
             fs::copy(earlier, d, fs::copy_options::recursive);
             test::write_text(d / "Quorvale/stray.bin", "old");
         }},
        {"an unfinished build with someone's file in it",
         [&](const fs::path& d) {
             // The marker alone does not make a folder ours. The ini is at a path the build itself
             // writes, but notes.txt is not, and that one file is enough for a refusal.
             test::write_text(d / kBuildInProgressFileName, "");
             test::write_text(d / "Quorvale/Config/DataManager.ini", "x");
             test::write_text(d / "Quorvale/Content/TableData/Binary/Patch/9.99.99.99/notes.txt", "mine");
         }},
        {"a game folder with a marker's name in it",
         [](const fs::path& d) {
             test::write_text(d / kBuildInProgressFileName, "");
             test::write_text(d / "Quorvale/Content/Paks/pakchunk0-WindowsClient.pak", "base pak");
         }},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        f.in.build_dir = f.dir / "case";
        // All cases share one path, so the previous tree has to go first. The last one is left in
        // place and used again below.
        fs::remove_all(f.in.build_dir);
        c.make(f.in.build_dir);
        const auto before = tree_bytes(f.in.build_dir);
        auto r = build_native_mod(f.in);
        ASSERT_FALSE(r.ok());
        EXPECT_NE(r.error().to_string().find(path_text(f.in.build_dir)), std::string::npos);
        // The refusal must come before any change: the build may neither delete a file nor add its
        // own marker.
        EXPECT_EQ(tree_bytes(f.in.build_dir), before);
    }
    // A file at the folder's path is not ours either.
    test::write_text(f.dir / "afile", "x");
    f.in.build_dir = f.dir / "afile";
    EXPECT_FALSE(build_native_mod(f.in).ok());
    EXPECT_EQ(test::read_text(f.dir / "afile"), "x");

    // An earlier build's output is replaced, and so is a tree of empty folders.
    f.in.build_dir = earlier;
    auto again = build_native_mod(f.in);
    ASSERT_TRUE(again.ok()) << again.error().to_string();
    f.in.build_dir = f.dir / "folders";
    fs::create_directories(f.in.build_dir / "Quorvale/Content");
    EXPECT_TRUE(build_native_mod(f.in).ok());

    // The program's own build folder is always emptied.
    f.in.build_dir = f.dir / "case";
    // The folder still holds the last refused case, a marker beside a base pak. The same path is
    // accepted once it is named as own_build_dir.
    f.in.own_build_dir = f.dir / "case";
    auto own = build_native_mod(f.in);
    ASSERT_TRUE(own.ok()) << own.error().to_string();
    EXPECT_FALSE(fs::exists(f.in.build_dir / "Quorvale/stray.bin"));
}

TEST(ModBuildTest, AnUnfinishedBuildIsRemovedByTheNextRun) {
    Fixture f(R"({"1":"Tiếp tục","login":{"2":"Đăng nhập"}})");
    ASSERT_TRUE(build_native_mod(f.in).ok());
    // This snapshot is the yardstick for both recoveries below. The marker is gone from it, so a
    // successful build removes its own marker at the end.
    const auto finished = tree_bytes(f.in.build_dir);
    EXPECT_FALSE(finished.count(kBuildInProgressFileName));

    // A run that fails after its tables are on disk (its pak would pass the reader's limit)
    // leaves an unfinished build, and writes no pak.
    f.in.max_pak_bytes = 600;
    auto failed = build_native_mod(f.in);
    ASSERT_FALSE(failed.ok());
    EXPECT_NE(error_of(failed).find("vượt giới hạn 600 byte"), std::string::npos) << error_of(failed);
    EXPECT_NE(error_of(failed).find(path_text(f.in.build_dir)), std::string::npos) << error_of(failed);
    auto partial = tree_bytes(f.in.build_dir);
    EXPECT_TRUE(partial.count(kBuildInProgressFileName));
    EXPECT_FALSE(partial.count("mod_manifest.json"));
    EXPECT_FALSE(partial.count(std::string("Quorvale/Content/Paks/") + kPakFileName));
    EXPECT_TRUE(partial.count("Quorvale/Config/DataManager.ini"));

    // The next run into the same folder (not the program's own) takes it back.
    f.in.max_pak_bytes = pak::kMaxPakBytes;
    auto again = build_native_mod(f.in);
    ASSERT_TRUE(again.ok()) << error_of(again);
    EXPECT_EQ(tree_bytes(f.in.build_dir), finished);

    // So is one cut short while it emptied an earlier build of another patch version: files of
    // that build, the manifest among the ones already gone.
    test::write_text(f.in.build_dir / kBuildInProgressFileName, "");
    fs::remove(f.in.build_dir / "mod_manifest.json");
    test::write_text(f.in.build_dir / "Quorvale/Content/TableData/Binary/Patch/1.0.0.0/c_en.data", "old");
    test::write_text(f.in.build_dir / "Quorvale/Content/TableData/Binary/Patch/1.0.0.0/DataFilesVersion.json", "{}");
    again = build_native_mod(f.in);
    ASSERT_TRUE(again.ok()) << error_of(again);
    EXPECT_EQ(tree_bytes(f.in.build_dir), finished);
}

TEST(ModBuildTest, FailuresNameTheirFileOrFolder) {
    {
        // The trailing comma makes the English file invalid while the textmap is fine, so the
        // message has to name the English file. Searching backwards from position 0 tests for a
        // prefix.
        Fixture f(R"({"1":"a"})", R"({"1": "b",})");
        const std::string err = error_of(build_native_mod(f.in));
        EXPECT_EQ(err.rfind("read " + path_text(*f.in.en_json) + ": ", 0), 0u) << err;
    }
    {
        // An output folder that cannot be made (a file stands in its path).
        Fixture f(R"({"1":"a"})");
        test::write_text(f.dir / "afile", "x");
        f.in.build_dir = f.dir / "afile" / "out";
        const std::string err = error_of(build_native_mod(f.in));
        EXPECT_EQ(err.rfind("create folder " + path_text(f.in.build_dir) + ": ", 0), 0u) << err;
        EXPECT_EQ(test::read_text(f.dir / "afile"), "x");
    }
    {
        // An empty output path is never the working folder.
        Fixture f(R"({"1":"a"})");
        // The working folder belongs to the whole process. The checks in the loop are EXPECTs, so
        // a failed one still reaches the line that restores it, which an ASSERT would skip.
        const fs::path old_cwd = fs::current_path();
        fs::create_directories(f.dir / "cwd");
        fs::current_path(f.dir / "cwd");
        for (const char* blank : {"", " ", "\t "}) {
            f.in.build_dir = blank;
            EXPECT_EQ(error_of(build_native_mod(f.in)), "Chưa chọn thư mục xuất cho bản dựng mod.");
        }
        fs::current_path(old_cwd);
        EXPECT_TRUE(fs::is_empty(f.dir / "cwd"));
    }
}

TEST(ModBuildTest, ExtraFilesWithCollisionsAndALinkLoop) {
    Fixture f(R"({"login":{"1":"Đăng nhập"}})");
    auto extra = f.dir / "extra";
    // The three files cover the three cases: a path that is placed under Quorvale/Content, a path
    // already starting at Quorvale that is kept, and one that collides with a generated entry.
    test::write_text(extra / "Fonts/Main.ufont", "font");
    test::write_text(extra / "Quorvale/Content/UI/Logo.uasset", "logo");
    test::write_text(extra / "Quorvale/Config/DataManager.ini", "custom ini");
    if (!test::can_make_links()) GTEST_SKIP() << "this system makes no symbolic links";
    // A walk that followed this link would find the same files again under ever longer paths, and
    // the entry count below would no longer match.
    fs::create_directory_symlink(extra, extra / "Fonts/loop");  // folder link back to the top
    f.in.custom_ufont_dir = extra;
    auto m = build_native_mod(f.in);
    ASSERT_TRUE(m.ok()) << m.error().to_string();
    auto pak = pak::read_pak(f.in.build_dir / "Quorvale/Content/Paks" / kPakFileName);
    ASSERT_TRUE(pak.ok());
    EXPECT_EQ(pak->entries.at("Quorvale/Content/Fonts/Main.ufont"), "font");
    EXPECT_EQ(pak->entries.at("Quorvale/Content/UI/Logo.uasset"), "logo");
    // On a collision the extra file wins inside the pak, while the loose ini next to it keeps the
    // generated text.
    EXPECT_EQ(pak->entries.at("Quorvale/Config/DataManager.ini"), "custom ini");
    EXPECT_EQ(test::read_text(f.in.build_dir / "Quorvale/Config/DataManager.ini"),
              "[DataManager]\nDisableVersionUpdate=False\n");
    // 2 x 1 table + 2 + the two extra files whose paths do not collide.
    EXPECT_EQ(m->pak_entry_count, 2u * 1 + 2 + 2);

    pak::PakEntryMap none;
    // A missing folder, or a file in place of one, counts as no extra files and is not an error.
    EXPECT_EQ(collect_extra_pak_files(f.dir / "missing", none).value(), 0u);
    EXPECT_EQ(collect_extra_pak_files(f.in.textmap, none).value(), 0u);
}

}  // namespace
}  // namespace qv::builder
