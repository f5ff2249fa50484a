// The HTTPS client on WinHTTP against a local test server, run under wine in the cross build.
#include <gtest/gtest.h>

#include "platform/http.h"
#include "support/http_test_server.h"

namespace qv::platform {
namespace {

using namespace std::chrono_literals;

TEST(Win32HttpClientTest, GetPostHeadersAndRedirects) {
    test::HttpTestServer server;
    server.route("/manifest.json", {200, R"({"ok":true,"tên":"Việt"})", {}, 0});
    server.route("/old", {302, "", {{"Location", "/manifest.json"}}, 0});
    server.route("/chat?q=1", {200, "answer", {}, 0});
    HttpClient client(5000ms);

    auto got = client.send({"GET", server.url("/old"), {{"User-Agent", "QuorvaleViTools/0.1.9"}}, "", 0});
    ASSERT_TRUE(got.ok()) << got.error().to_string();
    EXPECT_EQ(got->status, 200);
    EXPECT_EQ(got->body, R"({"ok":true,"tên":"Việt"})");
    EXPECT_EQ(server.last_request().path, "/manifest.json");
    EXPECT_EQ(server.last_request().headers["user-agent"], "QuorvaleViTools/0.1.9");

    auto posted = client.send({"POST", server.url("/chat?q=1"), {{"Content-Type", "application/json"}}, "{\"a\":1}", 0});
    ASSERT_TRUE(posted.ok()) << posted.error().to_string();
    EXPECT_EQ(posted->body, "answer");
    auto seen = server.last_request();
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.path, "/chat?q=1");
    EXPECT_EQ(seen.body, "{\"a\":1}");
    EXPECT_EQ(seen.headers["content-type"], "application/json");
}

TEST(Win32HttpClientTest, ErrorsForStatusLimitTimeOutAndForeignSchemes) {
    test::HttpTestServer server;
    server.route("/big", {200, std::string(5000, 'x'), {}, 0});
    server.route("/slow", {200, "late", {}, 1500});
    server.route("/to-file", {302, "", {{"Location", "file:///etc/passwd"}}, 0});
    HttpClient client(500ms);

    auto missing = client.send({"GET", server.url("/nope"), {}, "", 0});
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().to_string(), "status code 404");

    auto big = client.send({"GET", server.url("/big"), {}, "", 4096});
    ASSERT_FALSE(big.ok());
    EXPECT_EQ(big.error().to_string(), "response body exceeds 4096 bytes");
    EXPECT_EQ(client.send({"GET", server.url("/big"), {}, "", 5000}).value().body.size(), 5000u);

    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(client.send({"GET", server.url("/slow"), {}, "", 0}).ok());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1400ms) << "the time-out ends the call";
    EXPECT_FALSE(client.send({"GET", server.url("/to-file"), {}, "", 0}).ok());
    EXPECT_FALSE(client.send({"GET", "file:///C:/windows/win.ini", {}, "", 0}).ok());
}

}  // namespace
}  // namespace qv::platform
