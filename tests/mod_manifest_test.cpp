/*
 * Checks that a mod manifest survives being written as JSON and read back, and that reading
 * refuses damaged text. The tests share one sample record: write_mod_manifest turns it into text,
 * replace_once edits that text where a fault or a duplicate is wanted, and read_mod_manifest gets
 * the result. Successful reads are mostly compared as whole manifests, failed ones by a part of
 * the error message.
 */
#include <gtest/gtest.h>

#include "native/builder/mod_manifest.h"

namespace qv::builder {
namespace {

// c_startup_en is added before c_login_en although it sorts after it, so the order checked in the
// text cannot come from insertion. The last path holds quotes and Vietnamese letters to exercise
// escaping.
ModManifest sample_manifest() {
    ModManifest m;
    m.mod_name = "quorvale-vi-l10n";
    m.game_version = "0.10.82.1";
    m.patch_version = "9.99.99.99";
    m.target_lang = "en";
    m.total_strings = 3;
    m.pak_entry_count = 6;
    m.pak_size_bytes = 4096;
    m.pak_sha256 = std::string(64, 'a');
    m.tables["c_startup_en"] = {"c_startup_en.data", 1, 4, 100, 200, std::string(64, 'b')};
    m.tables["c_login_en"] = {"c_login_en.data", 2, 2, 80, 80, std::string(64, 'c')};
    m.files = {{"Quorvale/Config/DataManager.ini", 41, std::string(64, 'd')},
               {"Quorvale/Content/Paks/pakchunk9999-ViMod-WindowsClient_99_P.pak", 4096, std::string(64, 'a')},
               {"Quorvale/Content/TableData/Binary/Patch/9.99.99.99/Bảng \"x\".data", 7, std::string(64, 'e')}};
    return m;
}

TEST(ModManifestTest, WritesPrettyInKeyOrderAndReadsBackEqual) {
    ModManifest m = sample_manifest();
    auto text = write_mod_manifest(m);
    ASSERT_TRUE(text.ok());
    // The 48 characters are 2 for the opening brace line, 23 for the schema line and 23 up to the
    // end of "quorvale".
    EXPECT_EQ(text->substr(0, 48), "{\n  \"schema_version\": 2,\n  \"mod_name\": \"quorvale");
    EXPECT_NE(text->back(), '\n');
    // Tables in byte order of name, file entries in list order, non-ASCII written as is.
    EXPECT_LT(text->find("\"c_login_en\": {"), text->find("\"c_startup_en\": {"));
    EXPECT_NE(text->find("\"nfc_normalized\": true,"), std::string::npos);
    EXPECT_NE(text->find("\n      \"filename\": \"c_login_en.data\",\n      \"count\": 2,\n"
                         "      \"client_merged_count\": 2,\n      \"size_bytes\": 80,\n"
                         "      \"client_size_bytes\": 80,\n      \"sha256\": \""),
              std::string::npos);
    EXPECT_NE(text->find("Bảng \\\"x\\\".data"), std::string::npos);
    auto back = read_mod_manifest(*text);
    ASSERT_TRUE(back.ok()) << back.error().to_string();
    EXPECT_EQ(*back, m);

    // Empty containers must stay on one line as {} and [], with the text ending right at the
    // closing brace.
    ModManifest empty;
    auto empty_text = write_mod_manifest(empty);
    ASSERT_TRUE(empty_text.ok());
    EXPECT_NE(empty_text->find("\"tables\": {},\n  \"files\": []\n}"), std::string::npos);
    auto empty_back = read_mod_manifest(*empty_text);
    ASSERT_TRUE(empty_back.ok());
    EXPECT_EQ(*empty_back, empty);
}

// Changes the first match only. A pattern that is not found fails the test, because the unchanged
// text would otherwise pass for an edited one.
std::string replace_once(std::string text, const std::string& from, const std::string& to) {
    auto pos = text.find(from);
    EXPECT_NE(pos, std::string::npos) << from;
    if (pos != std::string::npos) text.replace(pos, from.size(), to);
    return text;
}

TEST(ModManifestTest, ReadingRefusesBrokenRecordsAndSkipsUnknownKeys) {
    const std::string good = *write_mod_manifest(sample_manifest());
    struct Case {
        std::string text;
        std::string error;  // empty: reads; "?": any error
    };
    // Each edit leaves one reason to refuse. 4294967296 is 2^32, one more than 32 bits hold, and
    // the null digest moves the old value to an unknown key "x" so that the JSON stays well
    // formed.
    const Case cases[] = {
        {replace_once(good, "  \"nfc_normalized\": true,\n", ""), "missing field `nfc_normalized`"},
        {replace_once(good, "\"mod_name\"", "\"comment\": [1, null], \"mod_name\""), ""},
        {replace_once(good, "\"size_bytes\": 41,", ""), "missing field `size_bytes`"},
        {replace_once(good, "\"mod_name\"", "\"schema_version\": 3, \"mod_name\""), "duplicate field `schema_version`"},
        {replace_once(good, "\"total_strings\": 3", "\"total_strings\": -3"), "invalid"},
        {replace_once(good, "\"schema_version\": 2", "\"schema_version\": 4294967296"), "invalid"},
        {replace_once(good, "\"nfc_normalized\": true", "\"nfc_normalized\": 1"), "invalid type"},
        {replace_once(good, "\"pak_sha256\": \"", "\"pak_sha256\": null, \"x\": \""), "invalid type"},
        {good + " x", "?"},
        {"\xEF\xBB\xBF" + good, "?"},
    };
    for (const Case& c : cases) {
        auto r = read_mod_manifest(c.text);
        if (c.error.empty()) {
            ASSERT_TRUE(r.ok()) << r.error().to_string();
            EXPECT_EQ(*r, sample_manifest());
            continue;
        }
        ASSERT_FALSE(r.ok()) << c.text;
        if (c.error != "?") {
            EXPECT_NE(r.error().to_string().find(c.error), std::string::npos) << r.error().to_string();
        }
    }
}

TEST(ModManifestTest, TableNamedTwiceKeepsTheLaterMember) {
    const std::string good = *write_mod_manifest(sample_manifest());
    // The extra member goes in front of the original, which makes the original the later one.
    // Unlike a repeated record field, a repeated table name is accepted and the two collapse into
    // one entry.
    std::string text = replace_once(good, "\"tables\": {",
                                    "\"tables\": {\"c_login_en\": {\"filename\": \"old\", \"count\": 9, "
                                    "\"client_merged_count\": 9, \"size_bytes\": 9, \"client_size_bytes\": 9, "
                                    "\"sha256\": \"\"},");
    auto r = read_mod_manifest(text);
    ASSERT_TRUE(r.ok()) << r.error().to_string();
    EXPECT_EQ(r->tables.at("c_login_en").filename, "c_login_en.data");
    EXPECT_EQ(r->tables.size(), 2u);
}

}  // namespace
}  // namespace qv::builder
