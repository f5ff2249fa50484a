/*
 * JSON text is written to temporary files to pin down two things: how strictly the loaders read,
 * and where discovery looks for the files. A loader gives back either everything a file holds or
 * an empty result, never a part, and throughout these tests a failure shows as emptiness and not
 * as an exception. The discovery tests lay out small folder trees and pass in the user folder,
 * executable path and working folder, so that the order of the search can be seen from which path
 * comes back. Only the last test goes through the real environment and the process's current
 * folder.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "data_files/data_files.h"
#include "support/test_support.h"

namespace qv::data_files {
namespace {
namespace fs = std::filesystem;
using test::write_text;

// GoogleTest builds a new fixture object for each test, so the folder and the counter start afresh
// every time.
class DataFilesTest : public ::testing::Test {
protected:
    test::TempDir tmp;
    // Each call writes under a new name (f0.json, f1.json and so on), so one test can load several
    // texts without overwriting an earlier file.
    fs::path file(const std::string& text) {
        fs::path p = tmp / ("f" + std::to_string(counter_++) + ".json");
        write_text(p, text);
        return p;
    }

private:
    int counter_ = 0;
};

TEST_F(DataFilesTest, GlossaryReadsTermsWithDefaultsAndSkipsUnknownKeys) {
    GlossaryFile g = load_glossary(file(R"({
      "version": "g1", "rules": ["r1", "r2"], "extra": {"x": [null]},
      "terms": [{"en": "Sky Island", "vi": "Đảo Trời", "unknown": 5},
                {"en": "Aether", "zh": "以太", "vi": "Ê-te", "category": "world", "strict": true, "note": " n "}]
    })"));
    EXPECT_EQ(g.version, "g1");
    EXPECT_EQ(g.rules, (std::vector<std::string>{"r1", "r2"}));
    // Stops the test here if the count is wrong, since the lines below index into the vector.
    ASSERT_EQ(g.terms.size(), 2u);
    // Fields left out of the JSON become empty strings and false, and the unknown key does not
    // count as an error.
    EXPECT_EQ(g.terms[0], (GlossaryTerm{"Sky Island", "", "Đảo Trời", "", false, ""}));
    // The note keeps its surrounding spaces, so the loader does not trim values.
    EXPECT_EQ(g.terms[1], (GlossaryTerm{"Aether", "以太", "Ê-te", "world", true, " n "}));

    GlossaryFile empty = load_glossary(file("{}"));
    EXPECT_TRUE(empty.version.empty() && empty.rules.empty() && empty.terms.empty());
}

// One wrong value costs the whole file, including the good entries before it, so callers never
// work with a half-read glossary.
TEST_F(DataFilesTest, AnyFaultEmptiesTheWholeFile) {
    // Several texts hold something valid before the fault, such as a good term followed by one
    // whose "en" is null, to show that nothing read earlier survives. Values are not converted
    // ("yes" is no boolean), and repeated fields, a leading byte order mark, text after the end, a
    // trailing comma and a cut-off UTF-8 sequence are faults too.
    const std::string bad[] = {
        R"({"terms": [{"en": "a", "strict": "yes"}]})",
        R"({"terms": [{"en": "a"}, {"en": null}]})",
        R"({"version": "1", "version": "1"})",
        R"({"terms": [{"en": "a", "en": "b"}]})",
        R"({"terms": {"en": "a"}})",
        R"({"rules": "one"})",
        "\xEF\xBB\xBF{\"version\": \"1\"}",
        R"({"version": "1"} x)",
        R"({"version": "1",})",
        "{\"version\": \"\xC3\"}",
        "[]",
        "",
    };
    for (const std::string& text : bad) {
        GlossaryFile g = load_glossary(file(text));
        EXPECT_TRUE(g.version.empty() && g.rules.empty() && g.terms.empty()) << text;
    }
    // Having no path, a path to nothing and a path to a folder are ordinary situations that end in
    // an empty result like a faulty file.
    EXPECT_TRUE(load_glossary(std::nullopt).terms.empty());
    EXPECT_TRUE(load_glossary(tmp / "missing.json").terms.empty());
    EXPECT_TRUE(load_glossary(tmp.path()).terms.empty());  // a folder
    // A number is not turned into text for the id, so the strictness holds for the character
    // matrix as well.
    EXPECT_TRUE(load_character_matrix(file(R"({"characters": [{"id": 1}]})")).characters.empty());
    EXPECT_TRUE(load_scene_speakers(file("\xEF\xBB\xBF{\"scenes\": [{\"lines\": [{\"key\": \"k\", \"speaker_en\": \"A\"}]}]}")).empty());
    // The first line is complete and valid, yet it is lost because the second has a number as its
    // key.
    EXPECT_TRUE(load_scene_speakers(file(R"({"scenes": [{"lines": [{"key": "k", "speaker_en": "A"}, {"key": 2}]}]})")).empty());
}

// Fields of the same type sit side by side in these structs, so a swapped pair would still
// compile. Distinct values in whole-struct comparisons reveal it.
TEST_F(DataFilesTest, CharacterMatrixMovesEveryValueAcross) {
    CharacterMatrix m = load_character_matrix(file(R"({
      "version": "m2", "world_relationship_notes": ["twins"],
      "characters": [{"id": "c1", "speaker_en": "Detective", "speaker_zh": "侦探", "role": "lead", "tone": "dry", "age": 30}],
      "pronoun_matrix": [{"speaker": "Detective", "listener": "Partner", "self": "tôi", "address": "cậu"},
                         {"speaker": "Partner", "listener": "Detective", "self": "em", "address": "anh", "note": "n"}]
    })"));
    EXPECT_EQ(m.version, "m2");
    EXPECT_EQ(m.world_relationship_notes, (std::vector<std::string>{"twins"}));
    ASSERT_EQ(m.characters.size(), 1u);
    EXPECT_EQ(m.characters[0], (CharacterProfile{"c1", "Detective", "侦探", "lead", "dry"}));
    ASSERT_EQ(m.pronoun_matrix.size(), 2u);
    // The first entry has no note and gets an empty one.
    EXPECT_EQ(m.pronoun_matrix[0], (PronounMatrixEntry{"Detective", "Partner", "tôi", "cậu", ""}));
    EXPECT_EQ(m.pronoun_matrix[1], (PronounMatrixEntry{"Partner", "Detective", "em", "anh", "n"}));
}

TEST_F(DataFilesTest, SceneSpeakersTakeTheLastNamedSpeakerOfEachKey) {
    // k1 is named twice and ends as Carol. k2 stays Bob, because the later empty name does not
    // overwrite it. An empty key is dropped, a single space counts as a name, k4 without a speaker
    // gets no entry, and a scene without lines is accepted.
    SceneSpeakerMap map = load_scene_speakers(file(R"({
      "title": "chapter 0",
      "scenes": [
        {"id": "s1", "lines": [{"key": "k1", "speaker_en": "Alice", "text": "hi"},
                               {"key": "k2", "speaker_en": "Bob"},
                               {"key": "", "speaker_en": "Nobody"},
                               {"key": "k3", "speaker_en": " "}]},
        {"lines": [{"key": "k1", "speaker_en": "Carol"}, {"key": "k2", "speaker_en": ""}, {"key": "k4"}]},
        {}
      ]
    })"));
    EXPECT_EQ(map, (SceneSpeakerMap{{"k1", "Carol"}, {"k2", "Bob"}, {"k3", " "}}));
}

// The scene file under the strict reader's rules, whichever parser reads it: texts that the fast
// parser leaves to the strict reader (numbers out of its range, deep nesting) give the same maps.
TEST_F(DataFilesTest, SceneSpeakersKeepTheStrictRules) {
    const std::string line = R"({"key": "k", "speaker_en": "A"})";
    // 70 arrays inside one another under an unknown key: deep enough to leave the fast parser, but
    // still valid JSON that must load.
    const std::string deep = std::string(70, '[') + std::string(70, ']');
    struct Case {
        std::string text;
        SceneSpeakerMap want;
    };
    const SceneSpeakerMap k_a{{"k", "A"}};
    // 18446744073709551616 is 2^64, one more than an unsigned 64-bit integer holds, and is
    // accepted under an unknown key, as is 1e-400, which is too small for a double. 1e400 is too
    // large for one and empties the result. "Scenes" differs in case from the real field and is
    // skipped as unknown. A surrogate pair becomes one character, while a lone half is a fault.
    // The name with a null character is built with an explicit length of 3, as it would otherwise
    // end at the null.
    const Case cases[] = {
        {R"({"scenes": [{"lines": [)" + line + "]}]}", k_a},
        {R"({"scenes": [{"lines": [)" + line + "]}], \"scenes\": []}", {}},        // a repeated field
        {R"({"scenes": [{"lines": [], "lines": [)" + line + "]}]}", {}},
        {R"({"scenes": [{"lines": [{"key": "k", "key": "k", "speaker_en": "A"}]}]})", {}},
        {R"({"scenes": [{"lines": [{"key": "k", "speaker_en": "A", "speaker_en": "B"}]}]})", {}},
        {R"({"scenes": null})", {}},                                                 // no conversion
        {R"({"scenes": {}})", {}},
        {R"({"scenes": [[]]})", {}},
        {R"({"scenes": [{"lines": [null]}]})", {}},
        {R"({"scenes": [{"lines": [{"key": null, "speaker_en": "A"}]}]})", {}},
        {R"({"scenes": [{"lines": [{"key": "k", "speaker_en": 1}]}]})", {}},
        {"[]", {}},
        {"", {}},
        {R"({"scenes": [{"lines": [)" + line + "]}]} x", {}},
        {R"({"scenes": [{"lines": [)" + line + "]}]}\n\t ", k_a},
        {R"({"Scenes": [1], "scenes": [{"x": {"lines": 5}, "lines": [)" + line + "]}]}", k_a},  // unknown keys skipped
        {R"({"n": 18446744073709551616, "m": -0, "f": 1e-400, "scenes": [{"lines": [)" + line + "]}]}", k_a},
        {R"({"n": 1e400, "scenes": [{"lines": [)" + line + "]}]}", {}},
        {R"({"d": )" + deep + R"(, "scenes": [{"lines": [)" + line + "]}]}", k_a},
        {R"({"scenes": [{"lines": [{"key": "\u006b", "speaker_en": "\u00c9ve\ud83d\ude00"}]}]})",
         {{"k", "\xC3\x89ve\xF0\x9F\x98\x80"}}},
        {R"({"scenes": [{"lines": [{"key": "k", "speaker_en": "A\u0000B"}]}]})", {{"k", std::string("A\0B", 3)}}},
        {R"({"scenes": [{"lines": [{"key": "k", "speaker_en": "\ud800"}]}]})", {}},
        {"{\"scenes\": [{\"lines\": [{\"key\": \"k\", \"speaker_en\": \"\xC3\"}]}]}", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(load_scene_speakers(file(c.text)), c.want) << c.text;
}

// Discovery: a fake executable somewhere below a workspace, a working folder elsewhere.
class DiscoveryTest : public ::testing::Test {
protected:
    test::TempDir tmp;
    fs::path user() const { return tmp / "user" / "data"; }
    // Only a path is formed and no file is written there: discovery works from where the
    // executable would be.
    fs::path exe_at(const fs::path& dir) const { return dir / "quorvale-vi-tools"; }
    // Lays out the full set of files that discovery can find in a workspace. The bare "{}" is
    // enough, as these tests look at paths and do not load the contents.
    static void make_workspace(const fs::path& root, bool with_map = true) {
        if (with_map) write_text(root / "output" / "textmap_vi_full.json", "{}");
        write_text(root / "config" / "glossary.json", "{}");
        write_text(root / "config" / "character_matrix.json", "{}");
        write_text(root / "data" / "raw" / "textmaps" / "en.json", "{}");
        write_text(root / "data" / "context" / "chapter000_scenes.json", "{}");
    }
};

TEST_F(DiscoveryTest, NothingAnywhereGivesAnEmptyRecord) {
    fs::create_directories(tmp / "cwd");
    DataPaths p = discover_data_paths_in(user(), exe_at(tmp / "bin"), tmp / "cwd");
    EXPECT_FALSE(p.workspace_root || p.textmap_vi_full || p.en_json || p.glossary || p.character_matrix || p.scenes);
    // An unknown executable path and an unknown working folder must be tolerated together.
    p = discover_data_paths_in(user(), std::nullopt, std::nullopt);
    EXPECT_FALSE(p.workspace_root || p.textmap_vi_full);
}

TEST_F(DiscoveryTest, WorkspaceIsFoundUpToFourLevelsAboveTheExecutable) {
    const fs::path ws = tmp / "ws";
    make_workspace(ws);
    // Counting the executable's own folder, the search covers five: d, c, b, a and then ws, which
    // is just within reach. From e the fifth folder is a, so ws is missed.
    const fs::path four = ws / "a" / "b" / "c" / "d";
    const fs::path five = four / "e";
    fs::create_directories(five);
    DataPaths p = discover_data_paths_in(user(), exe_at(four), std::nullopt);
    // Must come before the dereferences below, which are undefined on an empty optional.
    ASSERT_TRUE(p.workspace_root);
    EXPECT_EQ(*p.workspace_root, ws);
    EXPECT_EQ(*p.textmap_vi_full, ws / "output" / "textmap_vi_full.json");
    EXPECT_EQ(*p.en_json, ws / "data" / "raw" / "textmaps" / "en.json");
    EXPECT_EQ(*p.glossary, ws / "config" / "glossary.json");
    EXPECT_EQ(*p.character_matrix, ws / "config" / "character_matrix.json");
    EXPECT_EQ(*p.scenes, ws / "data" / "context" / "chapter000_scenes.json");
    EXPECT_FALSE(discover_data_paths_in(user(), exe_at(five), std::nullopt).workspace_root);

    // A quorvale-vi-l10n folder inside the fifth folder upward is found as well.
    const fs::path outer = tmp / "outer";
    make_workspace(outer / "quorvale-vi-l10n");
    const fs::path deep = outer / "a" / "b" / "c" / "d";
    fs::create_directories(deep);
    p = discover_data_paths_in(user(), exe_at(deep), std::nullopt);
    ASSERT_TRUE(p.workspace_root);
    EXPECT_EQ(*p.workspace_root, outer / "quorvale-vi-l10n");
}

// Both trees are complete workspaces, so the result can only come from the order of the search.
TEST_F(DiscoveryTest, WorkingFolderComesFirstAndAGlossaryAloneMarksAWorkspace) {
    const fs::path exe_ws = tmp / "exe_ws";
    make_workspace(exe_ws);
    const fs::path cwd = tmp / "cwd";
    make_workspace(cwd);
    DataPaths p = discover_data_paths_in(user(), exe_at(exe_ws / "bin"), cwd);
    EXPECT_EQ(p.workspace_root, cwd);

    // The parent of the working folder, and quorvale-vi-l10n inside it, are candidates too.
    const fs::path parent_ws = tmp / "pw";
    // No text map is written here, so the glossary has to be enough to recognise the workspace,
    // and the map path then stays empty.
    write_text(parent_ws / "config" / "glossary.json", "{}");
    fs::create_directories(parent_ws / "sub");
    p = discover_data_paths_in(user(), std::nullopt, parent_ws / "sub");
    EXPECT_EQ(p.workspace_root, parent_ws);
    EXPECT_EQ(p.glossary, parent_ws / "config" / "glossary.json");
    EXPECT_FALSE(p.textmap_vi_full);
    const fs::path inner = tmp / "in";
    make_workspace(inner / "quorvale-vi-l10n");
    EXPECT_EQ(discover_data_paths_in(user(), std::nullopt, inner).workspace_root, inner / "quorvale-vi-l10n");
}

// The order for a single file is the user folder, then data beside the executable, then the
// workspace. en.json exists in all three and comes from the user folder, while the matrix exists
// only in the workspace and is found there.
TEST_F(DiscoveryTest, EachFileComesFromTheFirstPlaceThatHoldsItAsAFile) {
    const fs::path ws = tmp / "ws";
    make_workspace(ws);
    const fs::path bin = ws / "bin";
    write_text(user() / "textmap_vi_full.json", "{}");
    fs::create_directories(user() / "glossary.json");  // a folder: passed over
    write_text(bin / "data" / "glossary.json", "{}");
    write_text(bin / "data" / "en.json", "{}");
    write_text(user() / "en.json", "{}");
    DataPaths p = discover_data_paths_in(user(), exe_at(bin), std::nullopt);
    EXPECT_EQ(p.textmap_vi_full, user() / "textmap_vi_full.json");
    EXPECT_EQ(p.en_json, user() / "en.json");
    EXPECT_EQ(p.glossary, bin / "data" / "glossary.json");
    EXPECT_EQ(p.character_matrix, ws / "config" / "character_matrix.json");
    EXPECT_EQ(p.scenes, ws / "data" / "context" / "chapter000_scenes.json");

    // With no other place to look, the folder named glossary.json in the user folder must give
    // nothing and not be returned as a path.
    DataPlaces places{user(), std::nullopt, std::nullopt};
    EXPECT_FALSE(resolve_data_file(places, "glossary.json", "config/glossary.json"));
}

TEST_F(DiscoveryTest, PlainFormLooksInTheSettingsDataFolderFirst) {
    // The plain form takes its places from the process, so the environment variable is pointed
    // into the temporary folder.
    test::ScopedEnv local_app_data{"LOCALAPPDATA", (tmp / "lad").string()};
    const fs::path old_cwd = fs::current_path();
    // Moves away from the folder the tests were started in, whose own files could otherwise be
    // found. The old folder is restored before the check, because the current folder is shared by
    // the whole process and later tests depend on it.
    fs::current_path(tmp.path());
    const fs::path map = tmp / "lad" / "QuorvaleViTools" / "data" / "textmap_vi_full.json";
    write_text(map, "{}");
    DataPaths p = discover_data_paths();
    fs::current_path(old_cwd);
    EXPECT_EQ(p.textmap_vi_full, map);
}

}  // namespace
}  // namespace qv::data_files
