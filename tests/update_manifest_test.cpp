/*
 * Pins down the JSON form of the update manifest in both directions. One sample value and its
 * exact text are kept side by side; writing must give that text and reading it must give the value
 * back. The other tests feed the reader hand-written JSON to fix what it tolerates, such as
 * unknown keys, absent optional fields and arrays in place of objects, and what it refuses.
 * Refusals are compared by wording and position, so a change to the parser's messages shows up
 * here.
 */
#include <gtest/gtest.h>

#include "update/manifest.h"

namespace qv::update {
namespace {

// Must match kFullText field by field; change both together. The installer is left unset to show
// how an absent channel is written. The notes hold quotes, a line break and non-ASCII letters to
// exercise escaping.
UpdateManifest full_manifest() {
    UpdateManifest m;
    m.schema_version = 1;
    m.generated_at_utc = "unix:1700000000";
    m.app = AppUpdateChannel{"0.2.0", "Bản mới \"đẹp\"", "https://example.test/a/quorvale-vi-tools.exe",
                             std::string(64, 'a')};
    TranslationUpdateChannel t;
    t.version = "0.10.82.1-vi.4";
    t.game_version = "0.10.82.1";
    t.string_count = 37720;
    t.notes = "Sửa xưng hô\n";
    t.files.push_back({"en.json", "https://example.test/a/data/en.json", std::string(64, 'b'), 12});
    m.translation = t;
    return m;
}

// Fixes key order, the two-space indent and null for an absent channel. Non-ASCII letters appear
// as they are, while quotes and line breaks are escaped; in this raw literal the backslashes are
// part of the JSON. There is no final line break: the manifest generator adds its own.
constexpr const char* kFullText = R"({
  "schema_version": 1,
  "generated_at_utc": "unix:1700000000",
  "app": {
    "version": "0.2.0",
    "notes": "Bản mới \"đẹp\"",
    "url": "https://example.test/a/quorvale-vi-tools.exe",
    "sha256": "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
  },
  "translation": {
    "version": "0.10.82.1-vi.4",
    "game_version": "0.10.82.1",
    "string_count": 37720,
    "notes": "Sửa xưng hô\n",
    "files": [
      {
        "name": "en.json",
        "url": "https://example.test/a/data/en.json",
        "sha256": "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb",
        "size_bytes": 12
      }
    ]
  },
  "installer": null
})";

TEST(UpdateManifestTest, WritesTheGoldenTextAndReadsItBack) {
    EXPECT_EQ(write_update_manifest(full_manifest()), kFullText);
    auto back = read_update_manifest(kFullText);
    ASSERT_TRUE(back.ok()) << back.error().to_string();
    EXPECT_EQ(*back, full_manifest());

    UpdateManifest with_installer = full_manifest();
    // An empty digest and a size of 0 are kept as values and must not be confused with an absent
    // channel.
    with_installer.installer = InstallerChannel{"setup.exe", "https://example.test/setup.exe", "", 0};
    with_installer.translation->files.clear();
    std::string text = write_update_manifest(with_installer);
    // An empty list stays on one line instead of being broken over two.
    EXPECT_NE(text.find("\"files\": []"), std::string::npos);
    EXPECT_NE(text.find("  \"installer\": {\n    \"name\": \"setup.exe\","), std::string::npos);
    EXPECT_EQ(read_update_manifest(text).value(), with_installer);
}

TEST(UpdateManifestTest, DefaultsAbsentKeysAndSkipsUnknownOnes) {
    // Only schema_version is required at the top level; blanks around the object are accepted.
    auto minimal = read_update_manifest(" {\"schema_version\": 1}\n");
    ASSERT_TRUE(minimal.ok());
    EXPECT_EQ(minimal->schema_version, 1u);
    EXPECT_EQ(minimal->generated_at_utc, "");
    EXPECT_FALSE(minimal->app || minimal->translation || minimal->installer);

    // Unknown keys are skipped at the top level and inside a channel, with whatever is nested in
    // them. Version 7 is read as well: the reader does not judge the schema number.
    auto skipped = read_update_manifest(
        R"({"extra": {"deep": [1, null]}, "schema_version": 7, "installer": null,
            "app": {"sha256": "", "url": "u", "version": "1.0.0", "future": true},
            "translation": {"version": "t", "files": [["a.json", "u", ""]]}})");
    ASSERT_TRUE(skipped.ok()) << skipped.error().to_string();
    EXPECT_FALSE(skipped->installer);
    EXPECT_EQ(skipped->app->sha256, "");  // reads; the program update refuses it later
    EXPECT_EQ(skipped->app->notes, "");
    ASSERT_EQ(skipped->translation->files.size(), 1u);
    // The file entry was given as an array of three, so the trailing size takes its default of 0.
    EXPECT_EQ(skipped->translation->files[0], (TranslationFileItem{"a.json", "u", "", 0}));
    EXPECT_EQ(skipped->translation->string_count, 0u);
}

TEST(UpdateManifestTest, ArrayFormTakesFieldsInOrder) {
    // The installer is the last field and the only one of the five that an array may leave out;
    // the refusals below show that two elements are too few and six too many.
    auto four = read_update_manifest(R"([1, "", null, null])");
    ASSERT_TRUE(four.ok()) << four.error().to_string();
    EXPECT_FALSE(four->app || four->translation || four->installer);

    // Elements are matched by position alone, for the channels as well: version, notes, url,
    // sha256 for the app, and version, game version, count, notes, files for the translation.
    auto five = read_update_manifest(
        R"([1, "s", ["1.0.0", "n", "u", "d"], ["t", "g", 3, "", []], ["setup.exe", "u", "d", 9]])");
    ASSERT_TRUE(five.ok()) << five.error().to_string();
    EXPECT_EQ(*five->app, (AppUpdateChannel{"1.0.0", "n", "u", "d"}));
    EXPECT_EQ(five->translation->string_count, 3u);
    EXPECT_EQ(*five->installer, (InstallerChannel{"setup.exe", "u", "d", 9}));
}

TEST(UpdateManifestTest, ReadsAValueHeldInMemory) {
    // Takes the path that starts from a parsed JSON value, so there is no text to give a line or
    // column for.
    nlohmann::json value = {{"schema_version", 1}, {"app", {{"version", "1.0.0"}, {"url", "u"}, {"sha256", ""}}}};
    auto m = read_update_manifest_value(value);
    ASSERT_TRUE(m.ok()) << m.error().to_string();
    EXPECT_EQ(m->app->version, "1.0.0");
    // A JSON value in memory can hold bytes that are not UTF-8, because nothing has checked them
    // yet; the reader has to.
    value["generated_at_utc"] = "\xFF not UTF-8";
    EXPECT_FALSE(read_update_manifest_value(value).ok());
    // Has an app key but no schema_version, so the required field is enforced on this path too.
    EXPECT_FALSE(read_update_manifest_value(nlohmann::json{{"app", nullptr}}).ok());
}

TEST(UpdateManifestTest, RefusesWhatTheFormatDoesNotAllow) {
    struct Case {
        const char* text;
        // Only a part of the message, so that one row tests one rule; the exact position is left
        // to the next test.
        const char* message_part;
    };
    // Some rows sit on a boundary. 4294967296 is one more than the largest 32-bit unsigned value,
    // and 1.0 is refused although it is a whole number. Notes may be absent but not null, unlike a
    // whole channel. An array for the app needs all 4 elements, because a skipped note would shift
    // the address into its place. In the row with the stray x, column 23 is that x: the object
    // ends at column 21 and a blank follows.
    const Case cases[] = {
        {R"({"schema_version": "1"})", "invalid type: string \"1\""},
        {R"({"schema_version": 1.0})", "invalid type: floating point"},
        {R"({"schema_version": -1})", "invalid value: integer `-1`"},
        {R"({"schema_version": 4294967296})", "invalid value: integer `4294967296`"},
        {R"({"generated_at_utc": ""})", "missing field `schema_version`"},
        {R"({"schema_version": 1, "schema_version": 1})", "duplicate field `schema_version`"},
        {R"({"schema_version": 1, "app": {"version": "1", "notes": null, "url": "u", "sha256": ""}})",
         "invalid type: null"},
        {R"({"schema_version": 1, "app": {"version": "1", "url": "u"}})", "missing field `sha256`"},
        {R"({"schema_version": 1, "translation": {"version": "1", "string_count": 4.5, "files": []}})",
         "invalid type: floating point"},
        {R"({"schema_version": 1, "translation": {"version": "1"}})", "missing field `files`"},
        {R"({"schema_version": 1, "app": "x"})", "expected struct AppUpdateChannel"},
        {R"({"schema_version": 1, "installer": 5})", "expected struct InstallerChannel"},
        {R"({"schema_version": 1, "translation": {"version": "1", "files": [7]}})",
         "expected struct TranslationFileItem"},
        {R"("manifest")", "expected struct UpdateManifest"},
        {R"([1])", "invalid length 1, expected struct UpdateManifest with 5 elements"},
        {R"([1, ""])", "invalid length 2, expected struct UpdateManifest with 5 elements"},
        {R"([1, "", null, null, null, 6])", "invalid length 6"},
        {R"([1, "", ["1", "u", "d"], null])", "expected struct AppUpdateChannel with 4 elements"},
        {R"([1, "", null, ["1", "g", 0, "n"]])", "expected struct TranslationUpdateChannel with 5 elements"},
        {R"([1, "", null, null, ["a", "u"]])", "expected struct InstallerChannel with 4 elements"},
        {R"([1, "", null, ["1", "g", 0, "n", [["a", "u"]]]])", "expected struct TranslationFileItem with 4 elements"},
        {"\xEF\xBB\xBF{\"schema_version\": 1}", "byte-order mark"},
        {R"({"schema_version": 1} x)", "line 1, column 23"},
        {R"({"schema_version": 1,})", "line 1"},
    };
    for (const Case& c : cases) {
        auto r = read_update_manifest(c.text);
        ASSERT_FALSE(r.ok()) << c.text;
        EXPECT_NE(r.error().to_string().find(c.message_part), std::string::npos)
            << c.text << " gave " << r.error().to_string();
        // Whatever the reason, the message must carry a position.
        EXPECT_NE(r.error().to_string().find(" line "), std::string::npos) << c.text << " gave " << r.error().to_string();
    }
}

// Every refusal says where in the file it was found: the value that is wrong, the repeated key's
// value, the object that misses a key.
TEST(UpdateManifestTest, ErrorsGiveTheLineAndColumn) {
    struct Case {
        std::string text;
        std::string message;
    };
    const Case cases[] = {
        {"{\n  \"schema_version\": \"1\"\n}", "invalid type: string \"1\", expected u32 at line 2, column 23"},
        {"{\"schema_version\": 1,\n \"schema_version\": 12}", "duplicate field `schema_version` at line 2, column 21"},
        {"{\"schema_version\": 1, \"app\": {\n  \"version\": \"1\",\n  \"url\": \"u\"\n}}",
         "missing field `sha256` at line 4, column 1"},
        {"{\"schema_version\": 1,\r\n \"translation\": {\"version\": \"1\", \"files\": [7]}}",
         "invalid type: integer `7`, expected struct TranslationFileItem at line 2, column 44"},
        {"\xEF\xBB\xBF{\"schema_version\": 1}", "byte-order mark is not allowed in JSON at line 1, column 1"},
    };
    for (const Case& c : cases) {
        auto r = read_update_manifest(c.text);
        ASSERT_FALSE(r.ok()) << c.text;
        // Compares the whole message, so nothing may be added before or after it.
        EXPECT_EQ(r.error().to_string(), c.message) << c.text;
    }
}

}  // namespace
}  // namespace qv::update
