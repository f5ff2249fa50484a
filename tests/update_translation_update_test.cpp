/*
 * Tests installing a translation update into a data folder and undoing it from a backup. An update
 * checks the names, fetches each file into a staging folder inside data, compares digests, and
 * only then swaps the files in, moving what they replace into the backup. Failures before the swap
 * must leave data and backup alone, and a failure during it must put the old files back. The
 * backup holds a single step, the files replaced by the latest update. Most tests pass their
 * folders explicitly; the last one uses those derived from LOCALAPPDATA.
 */
#include <gtest/gtest.h>

#include "config/settings_file.h"
#include "support/http_test_server.h"
#include "support/test_support.h"
#include "update/translation_update.h"
#include "util/file.h"
#include "util/hash.h"

namespace qv::update {
namespace {
namespace fs = std::filesystem;
using test::read_text;
using test::write_text;

// Lists one level, folders included. A missing folder gives the same empty list as an empty one,
// so a test that must tell them apart needs another check.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    if (!fs::is_directory(dir)) return names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    // The order of directory_iterator is unspecified; sorting makes the lists comparable.
    std::sort(names.begin(), names.end());
    return names;
}

class TranslationUpdateTest : public ::testing::Test {
protected:
    // Runs after the members below are initialised, so data is already set although it is declared
    // further down.
    TranslationUpdateTest() {
        write_text(data / "en.json", "old en");
        write_text(data / "notes.txt", "player's own file");
    }

    // A release file served from a local path, with its digest (or none).
    TranslationFileItem release(const std::string& name, const std::string& bytes, bool with_digest = true) {
        // The counter gives each file its own source (0.bin, 1.bin and so on), unrelated to the
        // name it is to be installed under. Two releases of the same name therefore do not
        // overwrite each other.
        const fs::path file = tmp / "release" / (std::to_string(counter++) + ".bin");
        write_text(file, bytes);
        return {name, path_text(file), with_digest ? sha256_hex(bytes) : "", bytes.size()};
    }
    TranslationUpdateChannel channel(std::vector<TranslationFileItem> files) {
        return {"0.10.82.1-vi.4", "", 0, "", std::move(files)};
    }
    // The local scope is the default because release() hands out plain paths; tests about
    // manifests from the web pass web_only.
    Result<std::string> apply(const TranslationUpdateChannel& c, SourceScope scope = SourceScope::local_or_web) {
        return apply_translation_update_in(c, data, backup, {scope, test::test_authority_pem()});
    }

    test::TempDir tmp;
    test::ScopedEnv local_app_data{"LOCALAPPDATA", path_text(tmp / "lad")};
    // data and backup are siblings under "settings", and neither is the folder LOCALAPPDATA leads
    // to, so these tests stay apart from the one using the plain forms.
    fs::path data = tmp / "settings/data";
    fs::path backup = tmp / "settings/backup";
    int counter = 0;
};

TEST_F(TranslationUpdateTest, InstallsCheckedFilesAndKeepsOnlyWhatItReplaced) {
    // Staging from an earlier run must neither be installed nor stay behind; the exact listing of
    // data below would show it.
    write_text(data / "_staging/leftover.json", "from a failed run");
    TranslationFileItem en = release("en.json", "new en");
    // The digest is made upper-case and padded to show that the comparison ignores case and outer
    // blanks. The cast is needed because toupper is undefined for negative char values.
    for (char& c : en.sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    en.sha256 = "  " + en.sha256 + "\n";
    // The folder part of a name is dropped: "v2/chapter000_scenes.json" is installed as
    // "chapter000_scenes.json".
    auto r = apply(channel({en, release("glossary.json", "new glossary", false),
                            release("v2/chapter000_scenes.json", "new scenes")}));
    ASSERT_TRUE(r.ok()) << r.error().to_string();
    EXPECT_EQ(*r, "0.10.82.1-vi.4");
    EXPECT_EQ(names_in(data), (std::vector<std::string>{"chapter000_scenes.json", "en.json", "glossary.json", "notes.txt"}));
    EXPECT_EQ(read_text(data / "en.json"), "new en");
    EXPECT_EQ(read_text(data / "glossary.json"), "new glossary");  // no digest: taken unchecked
    EXPECT_EQ(read_text(data / "notes.txt"), "player's own file");
    // Only en.json had a previous version. The other two names were new, and notes.txt is not part
    // of the channel.
    EXPECT_EQ(names_in(backup), std::vector<std::string>{"en.json"});
    EXPECT_EQ(read_text(backup / "en.json"), "old en");

    // A second update leaves one step back only: its own replaced files.
    ASSERT_TRUE(apply(channel({release("glossary.json", "newer glossary")})).ok());
    EXPECT_EQ(names_in(backup), std::vector<std::string>{"glossary.json"});
    EXPECT_EQ(read_text(backup / "glossary.json"), "new glossary");
    // The name beside the backup must not remain once the update is done.
    EXPECT_FALSE(fs::exists(tmp / "settings/backup.new"));

    // Goes back one update only: the glossary returns from "newer" to "new", while en.json keeps
    // "new en" because its old copy left the backup with the second update.
    auto restored = restore_translation_backup_in(data, backup);
    ASSERT_TRUE(restored.ok());
    EXPECT_EQ(*restored, 1u);
    EXPECT_EQ(read_text(data / "glossary.json"), "new glossary");
    EXPECT_EQ(read_text(data / "en.json"), "new en");
}

// A manifest from the web names web files only: a local path or file address in it would copy
// the player's own files (or a network share's) into the data folder.
TEST_F(TranslationUpdateTest, AWebManifestCannotNameLocalFiles) {
    write_text(tmp / "secret.txt", "the player's private file");
    const std::string secret = path_text(tmp / "secret.txt");
    // The digest is empty, so it cannot be what stops the file; only the scope is.
    for (const std::string& url : {secret, "file://" + secret}) {
        auto r = apply(channel({{"glossary.json", url, "", 0}}), SourceScope::web_only);
        ASSERT_FALSE(r.ok()) << url;
        EXPECT_EQ(r.error().to_string(), "GET " + url + ": Địa chỉ không phải HTTPS");
        EXPECT_FALSE(fs::exists(data / "glossary.json"));
        EXPECT_EQ(read_text(data / "en.json"), "old en");
    }
    // The same channel read from a local manifest takes the local file.
    ASSERT_TRUE(apply(channel({{"glossary.json", secret, "", 0}}), SourceScope::local_or_web).ok());
    EXPECT_EQ(read_text(data / "glossary.json"), "the player's private file");

    // Placed here so that the checks above still run where the TLS server is not available.
    QV_SKIP_WITHOUT_TLS();
    test::HttpTestServer server;
    server.route("/glossary.json", {200, "web glossary", {}, 0});
    ASSERT_TRUE(apply(channel({{"glossary.json", server.url("/glossary.json"), "", 0}}), SourceScope::web_only).ok());
    EXPECT_EQ(read_text(data / "glossary.json"), "web glossary");
}

// A file without a digest is taken unchecked: a half-sent one was put into place.
TEST_F(TranslationUpdateTest, AFileCutShortIsNotPutIntoPlace) {
    QV_SKIP_WITHOUT_TLS();
    test::HttpTestServer server;
    const std::string half(11501, 'x');
    server.route_raw("/announced.json", {"HTTP/1.1 200 OK\r\nContent-Length: 23002\r\n\r\n" + half});
    // Without a length the body ends when the connection closes, so a cut cannot be told from a
    // proper end. The reply is refused for that, even though nothing shows that bytes are missing.
    server.route_raw("/unannounced.json", {"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + half});
    for (const char* path : {"/announced.json", "/unannounced.json"}) {
        // The glossary comes first and can be read without trouble, yet it must not appear in
        // data: no file goes in until all have been fetched.
        auto r = apply(channel({release("glossary.json", "new glossary", false), {"en.json", server.url(path), "", 0}}));
        ASSERT_FALSE(r.ok()) << path;
        EXPECT_EQ(r.error().to_string().rfind("read response body " + server.url(path) + ": ", 0), 0u)
            << r.error().to_string();
        EXPECT_EQ(read_text(data / "en.json"), "old en") << path;
        EXPECT_FALSE(fs::exists(data / "glossary.json")) << path;
    }
}

TEST_F(TranslationUpdateTest, FailuresBeforeTheSwapLeaveDataAndBackupAlone) {
    // Gives the backup a content of its own, so that any change to it by a failed update would
    // show.
    write_text(backup / "en.json", "older en");
    test::HttpTestServer server(test::tls_or_plain());
    TranslationFileItem wrong = release("glossary.json", "glossary");
    // The leading blank is ignored when comparing but kept in the message, which quotes the
    // expected digest as the manifest gave it.
    wrong.sha256 = " " + std::string(64, 'f');

    auto mismatch = apply(channel({release("en.json", "new en"), wrong}));
    ASSERT_FALSE(mismatch.ok());
    EXPECT_EQ(mismatch.error().to_string(),
              "SHA-256 không khớp cho glossary.json: nhận " + sha256_hex("glossary") + ", kỳ vọng " + wrong.sha256);
    // Nothing is left of the staging folder after a mismatch, unlike after the failed download
    // below.
    EXPECT_FALSE(fs::exists(data / "_staging"));

    if (test::HttpTestServer::tls_available()) {
        TranslationFileItem unreachable{"glossary.json", server.url("/gone.json"), "", 0};
        auto download = apply(channel({release("en.json", "new en"), unreachable}));
        ASSERT_FALSE(download.ok());
        EXPECT_EQ(download.error().to_string(), "GET " + server.url("/gone.json") + ": status code 404");
        // en.json was fetched before the second file failed and stays in staging; the next update
        // has to cope with it.
        EXPECT_EQ(names_in(data / "_staging"), std::vector<std::string>{"en.json"});
    }

    struct Refused {
        std::vector<TranslationFileItem> files;
        std::string message;
    };
    // Names are judged by their last part. ".." leaves no usable name, "en..json" is refused for
    // its double dot, and "_staging" would collide with the staging folder. "v2/EN.json" clashes
    // with "en.json" because folders and case are ignored. An empty list is an error, not an
    // update with nothing to do.
    const Refused refused[] = {
        {{}, "Kênh cập nhật bản dịch không có danh sách tệp"},
        {{release("en.json", "x"), release("..", "x")}, "Tên tệp cập nhật không hợp lệ"},
        {{release("en.json", "x"), release("a/../en..json", "x")}, "Tên tệp không hợp lệ: a/../en..json"},
        {{release("en.json", "x"), release("v2/EN.json", "y")}, "Tên tệp trùng trong kênh cập nhật bản dịch: v2/EN.json"},
        {{release("_staging", "x")}, "Tên tệp không hợp lệ: _staging"},
    };
    // A valid en.json comes first in most rows; the checks after the loop show that it was not
    // installed either.
    for (const Refused& c : refused) {
        auto r = apply(channel(c.files));
        ASSERT_FALSE(r.ok()) << c.message;
        EXPECT_EQ(r.error().to_string(), c.message);
    }
    // The staging folder is left by the failed download, which needs the TLS test server.
    if (test::HttpTestServer::tls_available())
        EXPECT_EQ(names_in(data), (std::vector<std::string>{"_staging", "en.json", "notes.txt"}));
    else
        EXPECT_EQ(names_in(data), (std::vector<std::string>{"en.json", "notes.txt"}));
    EXPECT_EQ(read_text(data / "en.json"), "old en");
    EXPECT_EQ(names_in(backup), std::vector<std::string>{"en.json"});
    EXPECT_EQ(read_text(backup / "en.json"), "older en");
}

TEST_F(TranslationUpdateTest, AFailureWhileFilesGoInPutsTheOldOnesBack) {
    write_text(data / "glossary.json", "old glossary");
    // A non-empty folder under the name of a release file makes putting that file into place fail.
    write_text(data / "textmap_vi_full.json/blocker.txt", "a folder in the way");
    // The blocked file is last, after two that replace old files and one that is new, so both
    // kinds have to be undone.
    auto r = apply(channel({release("en.json", "new en"), release("character_matrix.json", "new matrix"),
                            release("glossary.json", "new glossary"), release("textmap_vi_full.json", "new map")}));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(read_text(data / "en.json"), "old en");
    EXPECT_EQ(read_text(data / "glossary.json"), "old glossary");
    // There was no old version to put back, so undoing means removing the new file.
    EXPECT_FALSE(fs::exists(data / "character_matrix.json"));
    EXPECT_EQ(read_text(data / "textmap_vi_full.json/blocker.txt"), "a folder in the way");
    EXPECT_FALSE(fs::exists(data / "_staging"));
    // The saved copies stay in the backup after they have been put back into data.
    EXPECT_EQ(read_text(backup / "en.json"), "old en");
    EXPECT_EQ(read_text(backup / "glossary.json"), "old glossary");
}

TEST_F(TranslationUpdateTest, RestoreCopiesTheBackupBackAndCanBeRepeated) {
    auto none = restore_translation_backup_in(data, backup);
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().to_string(), "Không có bản sao lưu bản dịch trước đó để hoàn nguyên");

    // An update of new names only leaves an empty backup.
    ASSERT_TRUE(apply(channel({release("glossary.json", "g")})).ok());
    EXPECT_TRUE(names_in(backup).empty());
    // The backup folder exists but is empty, and its message differs from the one for no backup at
    // all. The listing above cannot show that difference.
    EXPECT_EQ(restore_translation_backup_in(data, backup).error().to_string(), "Thư mục sao lưu trống");

    write_text(backup / "en.json", "b1");
    write_text(backup / "glossary.json", "b2");
    write_text(backup / "character_matrix.json", "b3");
    write_text(backup / "sub/skipped.json", "folders are skipped");
    // The second round finds the same three files, because restoring copies them and does not move
    // them out.
    for (int round = 0; round < 2; ++round) {
        auto count = restore_translation_backup_in(data, backup);
        ASSERT_TRUE(count.ok()) << count.error().to_string();
        EXPECT_EQ(*count, 3u);
    }
    EXPECT_EQ(read_text(data / "en.json"), "b1");
    EXPECT_EQ(read_text(data / "glossary.json"), "b2");
    EXPECT_EQ(read_text(data / "notes.txt"), "player's own file");
    EXPECT_FALSE(fs::exists(data / "sub"));
    // Three files and the skipped folder: the backup is unchanged by both rounds.
    EXPECT_EQ(names_in(backup).size(), 4u);
}

TEST_F(TranslationUpdateTest, PlainFormsWorkInTheSettingsFolder) {
    const fs::path user_data = config::locate_user_data_dir();
    // An ASSERT, so that a wrong folder ends the test before anything is written to it.
    ASSERT_EQ(user_data, tmp / "lad/QuorvaleViTools/data");
    write_text(user_data / "en.json", "old en");
    // Called without options, so the default scope has to accept the local path that release()
    // gives.
    ASSERT_TRUE(apply_translation_update(channel({release("en.json", "new en")})).ok());
    EXPECT_EQ(read_text(user_data / "en.json"), "new en");
    EXPECT_EQ(restore_translation_backup().value(), 1u);
    EXPECT_EQ(read_text(user_data / "en.json"), "old en");
    // The backup is still there after the restore, as with the explicit folders.
    EXPECT_EQ(read_text(config::locate_backup_dir() / "en.json"), "old en");
}

}  // namespace
}  // namespace qv::update
