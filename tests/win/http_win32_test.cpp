// The HTTPS client on WinHTTP against a local test server over loopback http, run under wine in
// the cross build; its https exchanges are the portable tests' (tests/platform_http_test.cpp).
#include <gtest/gtest.h>

#include "platform/http.h"
#include "support/http_test_server.h"

namespace qv::platform {
namespace {

using namespace std::chrono_literals;
using test::HttpTestServer;
using test::Transport;

// Builds a request that may use plain http on loopback, which the test server's addresses need.
// The default limit of 0 does not mean a ceiling of zero bytes: the requests below that leave it
// out still get their bodies.
HttpRequest local(std::string method, std::string url, std::string body = "", std::uint64_t limit = 0) {
    HttpRequest r{std::move(method), std::move(url), {}, std::move(body), limit};
    r.allow_loopback_http = true;
    return r;
}

// Success becomes a text that no test expects, so a call that should have failed shows up as a
// plain mismatch.
std::string error_of(const Result<HttpResponse>& r) { return r.ok() ? "(no error)" : r.error().to_string(); }

TEST(Win32HttpClientTest, GetPostAndHeadersToThisPc) {
    HttpTestServer server(Transport::http);
    server.route("/manifest.json", {200, R"({"ok":true,"tên":"Việt"})", {}, 0});
    // The query is part of the route's key, and the path recorded for the POST below keeps it too.
    server.route("/chat?q=1", {200, "answer", {}, 0});
    HttpClient client(5000ms);

    HttpRequest get = local("GET", server.url("/manifest.json"));
    get.headers = {{"User-Agent", "QuorvaleViTools/0.1.9"}};
    auto got = client.send(get);
    ASSERT_TRUE(got.ok()) << got.error().to_string();
    EXPECT_EQ(got->status, 200);
    EXPECT_EQ(got->body, R"({"ok":true,"tên":"Việt"})");
    EXPECT_EQ(server.last_request().path, "/manifest.json");
    // Looked up in lower case although the request spelt it User-Agent: the server's record uses
    // lower-case names.
    EXPECT_EQ(server.last_request().headers["user-agent"], "QuorvaleViTools/0.1.9");
    // The loopback permission has to cover the name localhost as well.
    EXPECT_TRUE(client.send(local("GET", server.url_on("localhost", "/manifest.json"))).ok());

    HttpRequest post = local("POST", server.url("/chat?q=1"), "{\"a\":1}");
    post.headers = {{"Content-Type", "application/json"}};
    auto posted = client.send(post);
    ASSERT_TRUE(posted.ok()) << posted.error().to_string();
    EXPECT_EQ(posted->body, "answer");
    auto seen = server.last_request();
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.path, "/chat?q=1");
    EXPECT_EQ(seen.body, "{\"a\":1}");
    EXPECT_EQ(seen.headers["content-type"], "application/json");
}

TEST(Win32HttpClientTest, ErrorsForStatusLimitAndTimeOut) {
    HttpTestServer server(Transport::http);
    // 5000 bytes lie above the limit of 4096 and exactly at the limit of 5000, the two cases tried
    // below.
    server.route("/big", {200, std::string(5000, 'x'), {}, 0});
    server.route("/slow", {200, "late", {}, 1500});
    // Well under the 1500 ms that /slow holds back its answer, so only the time-out can end that
    // call early.
    HttpClient client(500ms);

    EXPECT_EQ(error_of(client.send(local("GET", server.url("/nope")))), "status code 404");
    EXPECT_EQ(error_of(client.send(local("GET", server.url("/big"), "", 4096))), "response body exceeds 4096 bytes");
    // A body exactly as long as its limit passes; only a longer one is refused.
    EXPECT_EQ(client.send(local("GET", server.url("/big"), "", 5000)).value().body.size(), 5000u);

    const auto start = std::chrono::steady_clock::now();
    const std::string slow = error_of(client.send(local("GET", server.url("/slow"))));
    // Only the start is compared, because the text after the colon is left open.
    EXPECT_EQ(slow.rfind(std::string(kTimedOutMessage) + ": ", 0), 0u) << slow;
    // 1400 ms leaves 900 ms of slack over the time-out, yet is still less than the server's delay,
    // so a client that waited for the late answer would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1400ms) << "the time-out ends the call";
}

TEST(Win32HttpClientTest, OnlyHttpsOrHttpToThisPcAndNoRedirectFromIt) {
    HttpTestServer server(Transport::http);
    server.route("/m.json", {200, "plain bytes", {}, 0});
    server.route("/old", {302, "", {{"Location", "/m.json"}}, 0});
    HttpClient client(5000ms);

    // These requests are not made by local(), so the loopback permission keeps its default and
    // even the test server's own address is refused.
    for (const std::string& url : {server.url("/m.json"), std::string("file:///C:/windows/win.ini"),
                                   std::string("ftp://127.0.0.1/m.json"), std::string("C:\\windows\\win.ini"),
                                   std::string("")})
        EXPECT_EQ(error_of(client.send({"GET", url, {}, "", 0})), kNotHttpsMessage) << url;
    // The permission reaches no further than this PC: another host over http gets the same
    // refusal.
    EXPECT_EQ(error_of(client.send(local("GET", "http://192.0.2.1/m.json"))), kNotHttpsMessage);
    // No request arrived, so the refusals came from the client and not from an answer of the
    // server.
    EXPECT_EQ(server.request_count(), 0);

    EXPECT_EQ(error_of(client.send(local("GET", server.url("/old")))), "redirect not followed (status code 302)");
    // The target of the redirect is a working route, so a client that followed it would have
    // raised the count to 2.
    EXPECT_EQ(server.request_count(), 1);
    EXPECT_EQ(server.last_request().path, "/old");

    // Once a client is given an authority, even permitted loopback http fails, and the count stays
    // at the 1 left by /old.
    HttpClient with_authority(5000ms, "-----BEGIN CERTIFICATE-----");
    EXPECT_FALSE(with_authority.send(local("GET", server.url("/m.json"))).ok());
    EXPECT_EQ(server.request_count(), 1);
}

}  // namespace
}  // namespace qv::platform
