/*
 * Exercises fetching an update source and comparing the manifest found there with the installed
 * versions. A source string is trimmed, then read as a local file if its scope allows that and
 * such a file exists; otherwise it goes to the web client, which takes HTTPS only. Error text is
 * part of the contract: its prefix shows which stage failed, so the tests compare prefixes or
 * whole messages. Web cases run against in-process servers and pass the tests' own authority
 * explicitly, while local cases use files in a temporary folder.
 */
#include <gtest/gtest.h>

#include <regex>

#include "support/http_test_server.h"
#include "support/test_support.h"
#include "update/fetch.h"
#include "util/file.h"
#include "util/text.h"

namespace qv::update {
namespace {
namespace fs = std::filesystem;

class FetchTest : public ::testing::Test {
protected:
    test::TempDir tmp;
    // Declared after tmp because its value is built from tmp. Members are destroyed in reverse
    // order, so the variable is put back before the folder goes.
    test::ScopedEnv local_app_data{"LOCALAPPDATA", path_text(tmp / "lad")};
};

TEST(LocalFileAddressTest, ConvertsBothPrefixesByteExactly) {
    EXPECT_EQ(local_file_address_path("file:///D:/x/m.json", PathStyle::windows), "D:\\x\\m.json");
    // With two slashes the rest is taken as it stands, slashes included; only the three-slash
    // Windows form above turns them into backslashes.
    EXPECT_EQ(local_file_address_path("file://D:/x/m.json", PathStyle::windows), "D:/x/m.json");
    // On POSIX the third slash belongs to the path, so an absolute path keeps its root.
    EXPECT_EQ(local_file_address_path("file:///srv/x/m.json", PathStyle::posix), "/srv/x/m.json");
    EXPECT_EQ(local_file_address_path("file://rel/m.json", PathStyle::posix), "rel/m.json");
    // The prefix is matched case-sensitively, and nullopt means "not a local file address", not an
    // error.
    EXPECT_EQ(local_file_address_path("FILE:///D:/x/m.json", PathStyle::windows), std::nullopt);
    EXPECT_EQ(local_file_address_path("https://example.test/m.json", PathStyle::windows), std::nullopt);
}

TEST_F(FetchTest, ReadsLocalAddressesAndPathsAfterTrimming) {
    const fs::path file = tmp / "release dir/manifest.json";
    test::write_text(file, "local bytes");
    const std::string text = path_text(file);

    // Blanks and line ends around the address are dropped, but the space inside "release dir" has
    // to survive.
    EXPECT_EQ(fetch_bytes("  file://" + text + "\r\n").value(), "local bytes");  // "file:///srv/..."
    {
        // From inside the temporary folder, which on Windows may be on another drive.
        const fs::path old_cwd = fs::current_path();
        fs::current_path(tmp.path());
        // Gives a path with no leading slash, so the address below has exactly two slashes and
        // exercises the relative form.
        const std::string relative = path_text(fs::relative(file, fs::current_path()));
        EXPECT_EQ(fetch_bytes("file://" + relative).value(), "local bytes");
        // The working directory belongs to the whole process, so later tests would inherit it. The
        // check above is an EXPECT because a failed ASSERT would return before this line.
        fs::current_path(old_cwd);
    }
    EXPECT_EQ(fetch_bytes(" " + text + "\n").value(), "local bytes");

    auto missing = fetch_bytes("file://" + text + ".gone");
    ASSERT_FALSE(missing.ok());
    // rfind with position 0 can match only at index 0, so this is a "starts with" test. The rest
    // of the message is the system's own wording and is left open.
    EXPECT_EQ(missing.error().to_string().rfind("read local file " + text + ".gone: ", 0), 0u)
        << missing.error().to_string();

    // A folder and a prefix in capitals are not local files: the web client refuses them.
    auto folder = fetch_bytes(path_text(tmp.path()));
    ASSERT_FALSE(folder.ok());
    // The "GET " prefix, in place of "read local file", shows that the source was handed to the
    // web client.
    EXPECT_EQ(folder.error().to_string().rfind("GET " + path_text(tmp.path()) + ": ", 0), 0u);
    auto capital = fetch_bytes("FILE://" + text);
    ASSERT_FALSE(capital.ok());
    EXPECT_EQ(capital.error().to_string().rfind("GET FILE://", 0), 0u);
}

// The web client trusts the tests' own authority only where a test passes it.
const FetchOptions kTrustTests{SourceScope::local_or_web, test::test_authority_pem()};

TEST_F(FetchTest, WebDownloadsSendTheUserAgentAndReportFailures) {
    QV_SKIP_WITHOUT_TLS();
    test::HttpTestServer server;
    server.route("/m.json", {200, "web bytes", {}, 0});
    server.route("/big", {200, std::string(101, 'x'), {}, 0});

    EXPECT_EQ(fetch_bytes(" " + server.url("/m.json") + " ", kTrustTests).value(), "web bytes");
    // The server's header map is looked up by lower-case name.
    EXPECT_EQ(server.last_request().headers["user-agent"], "QuorvaleViTools/0.1.9");

    auto not_found = fetch_bytes(server.url("/nope"), kTrustTests);
    ASSERT_FALSE(not_found.ok());
    EXPECT_EQ(not_found.error().to_string(), "GET " + server.url("/nope") + ": status code 404");

    // The limit is inclusive: the 101-byte body passes at 101 and fails at 100. The failure is
    // reported as a body error, not as a "GET" error, since the response had already begun.
    EXPECT_TRUE(fetch_bytes_limited(server.url("/big"), 101, kTrustTests).ok());
    auto too_big = fetch_bytes_limited(server.url("/big"), 100, kTrustTests);
    ASSERT_FALSE(too_big.ok());
    EXPECT_EQ(too_big.error().to_string().rfind("read response body " + server.url("/big") + ": ", 0), 0u);

    // A body cut short fails where it was read.
    server.route_raw("/cut", {"HTTP/1.1 200 OK\r\nContent-Length: 200\r\n\r\n" + std::string(100, 'x')});
    auto cut = fetch_bytes(server.url("/cut"), kTrustTests);
    ASSERT_FALSE(cut.ok());
    EXPECT_EQ(cut.error().to_string().rfind("read response body " + server.url("/cut") + ": Câu trả lời của máy chủ bị cắt ngang: ", 0), 0u)
        << cut.error().to_string();

    // A server whose authority is not trusted is refused.
    test::HttpTestServer stranger(test::Transport::https_untrusted);
    // The same options are passed as for the first server, so the certificate is the only thing
    // that can make this one fail.
    auto untrusted = fetch_bytes(stranger.url("/m.json"), kTrustTests);
    ASSERT_FALSE(untrusted.ok());
    // Wine's WinHTTP keeps the reason to itself (see the client's tests).
    const std::string reason = test::under_wine() ? "Không lập được kết nối bảo mật với máy chủ: "
                                                  : "Chứng chỉ của máy chủ không được tin cậy: ";
    EXPECT_EQ(untrusted.error().to_string().rfind("GET " + stranger.url("/m.json") + ": " + reason, 0), 0u)
        << untrusted.error().to_string();
}

// A manifest over plain http named a build of an attacker's with its digest; a redirect from
// https to http was followed. Neither reaches the server now.
TEST_F(FetchTest, PlainHttpIsRefusedAlsoAfterARedirect) {
    QV_SKIP_WITHOUT_TLS();
    test::HttpTestServer plain(test::Transport::http);
    test::HttpTestServer tls;
    plain.route("/manifest.json", {200, R"({"schema_version": 1})", {}, 0});
    // The first hop is valid HTTPS, so the refusal has to come from checking the redirect's
    // target.
    tls.route("/manifest.json", {302, "", {{"Location", plain.url("/manifest.json")}}, 0});

    auto direct = check_for_updates(plain.url("/manifest.json"), "0.1.9", "", kTrustTests);
    ASSERT_FALSE(direct.ok());
    // Plain http is refused even though kTrustTests also allows local files; that scope widens the
    // sources to files, not to other schemes.
    EXPECT_EQ(direct.error().to_string(), "GET " + plain.url("/manifest.json") + ": Địa chỉ không phải HTTPS");
    auto redirected = check_for_updates(tls.url("/manifest.json"), "0.1.9", "", kTrustTests);
    ASSERT_FALSE(redirected.ok());
    EXPECT_EQ(redirected.error().to_string().rfind(
                  "GET " + tls.url("/manifest.json") + ": Chuyển hướng tới địa chỉ không phải HTTPS: ", 0),
              0u)
        << redirected.error().to_string();
    // Counted after both attempts, so it covers the direct address and the redirect: the refusal
    // comes before a request is sent, not after reading the reply.
    EXPECT_EQ(plain.request_count(), 0);
}

TEST_F(FetchTest, WebOnlySourcesNeverReadLocalFiles) {
    const fs::path file = tmp / "private.txt";
    test::write_text(file, "private");
    const FetchOptions web_only{SourceScope::web_only, test::test_authority_pem()};
    // The file exists and would be read under local_or_web, so only the scope makes these three
    // spellings fail. The message quotes the trimmed source, which is why trim is applied to the
    // expected text too.
    for (const std::string& source : {path_text(file), "file://" + path_text(file), "  " + path_text(file) + "\n"}) {
        auto r = fetch_bytes(source, web_only);
        ASSERT_FALSE(r.ok()) << source;
        EXPECT_EQ(r.error().to_string(), "GET " + trim(source) + ": Địa chỉ không phải HTTPS");
    }
    EXPECT_EQ(channel_scope(true), SourceScope::local_or_web);
    EXPECT_EQ(channel_scope(false), SourceScope::web_only);
}

// The address is shown in a log line: a line break that a manifest put inside it must not make
// a line of its own there.
TEST_F(FetchTest, AnAddressWithALineBreakStaysOnOneLine) {
    // Each address fails for its own reason, which does not matter here; only the way the message
    // shows the address is checked.
    for (const std::string& address : {std::string("https://127.0.0.1:1/m.json\r\n[Cập nhật] App mới: Có"),
                                       std::string("http://x.test/a\nb"),
                                       "file://" + path_text(tmp / "none") + "\r\n[x]"}) {
        auto r = fetch_bytes(address);
        ASSERT_FALSE(r.ok()) << address;
        const std::string text = r.error().to_string();
        EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
        // The break must still be visible as an escape, a backslash followed by a letter, rather
        // than being dropped. The second address has a bare \n, so it is looked for without \r.
        EXPECT_NE(text.find(address.find("\r\n") != std::string::npos ? "\\r\\n" : "\\n"), std::string::npos) << text;
    }
}

TEST(UnixTimeStampTest, CountsSecondsAndClampsBefore1970) {
    using namespace std::chrono;
    // Fractions are cut off, not rounded: 1700000000.999 s gives 1700000000.
    EXPECT_EQ(unix_time_stamp(system_clock::time_point(seconds(1700000000) + milliseconds(999))), "unix:1700000000");
    // A day before the epoch would be -86400; it is clamped so that the stamp has no sign.
    EXPECT_EQ(unix_time_stamp(system_clock::time_point(-hours(24))), "unix:0");
}

// The url "u" and the empty digest are no use for a download, yet the check accepts them: it
// compares versions and fetches nothing but the manifest.
constexpr const char* kManifest = R"({
  "schema_version": 1,
  "app": {"version": "0.1.10", "url": "u", "sha256": ""},
  "translation": {"version": "0.10.82.1-vi.4", "files": []}
})";

TEST_F(FetchTest, UpdateCheckComparesEachChannel) {
    QV_SKIP_WITHOUT_TLS();
    test::HttpTestServer server;
    server.route("/manifest.json", {200, kManifest, {}, 0});
    server.route("/empty.json", {200, R"({"schema_version": 1})", {}, 0});
    // Cut off after the comma, so the JSON is incomplete although the download itself succeeds.
    server.route("/broken.json", {200, R"({"schema_version": 1,)", {}, 0});

    auto newer = check_for_updates(server.url("/manifest.json"), "0.1.9", "0.10.82.1-vi.3", kTrustTests);
    ASSERT_TRUE(newer.ok()) << newer.error().to_string();
    EXPECT_FALSE(newer->manifest_from_local_file) << "its channels may name web addresses only";
    // Needs a comparison by number: as text "0.1.10" sorts before "0.1.9", and the update would be
    // missed.
    EXPECT_TRUE(newer->app_update_available);
    EXPECT_TRUE(newer->translation_update_available);
    // The first digit must not be 0, which rules out the clamped "unix:0" and so asks for a real
    // clock reading.
    EXPECT_TRUE(std::regex_match(newer->checked_at, std::regex("unix:[1-9][0-9]*")));
    EXPECT_EQ(newer->manifest.app->version, "0.1.10");

    auto same = check_for_updates(server.url("/manifest.json"), "0.1.10", "0.10.82.1-vi.4", kTrustTests);
    ASSERT_TRUE(same.ok());
    EXPECT_FALSE(same->app_update_available);
    EXPECT_FALSE(same->translation_update_available);

    // A manifest without channels is valid and offers nothing, even when the installed translation
    // version is empty.
    auto none = check_for_updates(server.url("/empty.json"), "0.1.9", "", kTrustTests);
    ASSERT_TRUE(none.ok());
    EXPECT_FALSE(none->app_update_available || none->translation_update_available);

    auto broken = check_for_updates(server.url("/broken.json"), "0.1.9", "", kTrustTests);
    ASSERT_FALSE(broken.ok());
    EXPECT_EQ(broken.error().to_string().rfind("Parse manifest.json thất bại: ", 0), 0u);
    // The parser's position has to survive behind the added prefix.
    EXPECT_NE(broken.error().to_string().find("line 1"), std::string::npos) << broken.error().to_string();

    auto unreachable = check_for_updates(server.url("/nope"), "0.1.9", "", kTrustTests);
    ASSERT_FALSE(unreachable.ok());
    // A download error is passed on unchanged, without the parse prefix.
    EXPECT_EQ(unreachable.error().to_string(), "GET " + server.url("/nope") + ": status code 404");
}

TEST_F(FetchTest, UpdateCheckReadsALocalManifest) {
    const fs::path file = tmp / "manifest.json";
    test::write_text(file, kManifest);
    for (const std::string& source : {"file://" + path_text(file), path_text(file)}) {
        // No options are given: the default scope already allows local files.
        auto check = check_for_updates(source, "0.1.9", "0.10.82.1-vi.4");
        ASSERT_TRUE(check.ok()) << source << ": " << check.error().to_string();
        EXPECT_TRUE(check->app_update_available);
        EXPECT_FALSE(check->translation_update_available);
        EXPECT_TRUE(check->manifest_from_local_file);
    }
}

}  // namespace
}  // namespace qv::update
