#include <gtest/gtest.h>

#include "overlay/fallback/http_agent.h"
#include "support/http_test_server.h"

namespace qv::platform {
namespace {

using namespace std::chrono_literals;
using test::HttpTestServer;
using test::Transport;

HttpClient trusting_client(std::chrono::milliseconds timeout) {
    return fallback::build_http_agent(timeout, test::test_authority_pem());
}

std::string error_of(const Result<HttpResponse>& r) { return r.ok() ? "(no error)" : r.error().to_string(); }

TEST(HttpClientTest, GetPostHeadersAndRedirectsOverHttps) {
    QV_SKIP_WITHOUT_TLS();
    HttpTestServer server;
    server.route("/manifest.json", {200, R"({"ok":true})", {}, 0});
    server.route("/old", {302, "", {{"Location", "/manifest.json"}}, 0});
    server.route("/chat", {200, "answer", {}, 0});
    auto client = trusting_client(5000ms);

    auto got = client.send({"GET", server.url("/old"), {{"User-Agent", "QuorvaleViTools/0.1.9"}}, "", 0});
    ASSERT_TRUE(got.ok()) << got.error().to_string();
    EXPECT_EQ(got->status, 200);
    EXPECT_EQ(got->body, R"({"ok":true})");
    EXPECT_EQ(server.last_request().headers["user-agent"], "QuorvaleViTools/0.1.9");
    EXPECT_TRUE(client.send({"GET", server.url_on("localhost", "/manifest.json"), {}, "", 0}).ok());

    auto posted = client.send({"POST", server.url("/chat"), {{"Content-Type", "application/json"}}, "{\"a\":1}", 0});
    ASSERT_TRUE(posted.ok()) << posted.error().to_string();
    auto seen = server.last_request();
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.body, "{\"a\":1}");
    EXPECT_EQ(seen.headers["content-type"], "application/json");

    // Told not to follow, a redirect is no answer.
    HttpRequest no_follow{"GET", server.url("/old"), {}, "", 0};
    no_follow.follow_redirects = false;
    EXPECT_EQ(error_of(client.send(no_follow)), "redirect not followed (status code 302)");
}

TEST(HttpClientTest, AServerOutsideTheTrustedAuthoritiesGetsNoRequest) {
    QV_SKIP_WITHOUT_TLS();
    HttpTestServer server;
    server.route("/m.json", {200, "secret answer", {}, 0});
    auto plain_client = fallback::build_http_agent(5000ms);  // the system's roots only
    auto got = plain_client.send({"POST", server.url("/m.json"), {{"Authorization", "Bearer k"}}, "body", 0});
    ASSERT_FALSE(got.ok());
    EXPECT_NE(got.error().to_string().find("certificate"), std::string::npos) << got.error().to_string();
    EXPECT_EQ(server.request_count(), 0);
}

TEST(HttpClientTest, ErrorsForStatusLimitAndTimeOut) {
    QV_SKIP_WITHOUT_TLS();
    HttpTestServer server;
    server.route("/big", {200, std::string(5000, 'x'), {}, 0});
    server.route("/slow", {200, "late", {}, 1500});
    auto client = trusting_client(500ms);

    EXPECT_EQ(error_of(client.send({"GET", server.url("/nope"), {}, "", 0})), "status code 404");
    EXPECT_EQ(error_of(client.send({"GET", server.url("/big"), {}, "", 4096})), "response body exceeds 4096 bytes");
    EXPECT_TRUE(client.send({"GET", server.url("/big"), {}, "", 5000}).ok());

    const auto start = std::chrono::steady_clock::now();
    const std::string slow = error_of(client.send({"GET", server.url("/slow"), {}, "", 0}));
    EXPECT_NE(slow.find("timed out"), std::string::npos) << slow;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1400ms) << "the time-out ends the call";
    EXPECT_EQ(server.request_count(), 4) << "the slow request reached the server";
}

TEST(HttpClientTest, OnlyHttpsAddressesAndRedirectsAreTaken) {
    QV_SKIP_WITHOUT_TLS();
    HttpTestServer tls;
    HttpTestServer plain(Transport::http);
    plain.route("/m.json", {200, "plain bytes", {}, 0});
    tls.route("/to-http", {302, "", {{"Location", plain.url("/m.json")}}, 0});
    tls.route("/to-file", {302, "", {{"Location", "file:///etc/hostname"}}, 0});
    auto client = trusting_client(5000ms);

    for (const std::string& url : {plain.url("/m.json"), std::string("file:///etc/hostname"),
                                   std::string("ftp://127.0.0.1/m.json"), std::string("/etc/hostname"),
                                   std::string("127.0.0.1/m.json"), std::string("")})
        EXPECT_EQ(error_of(client.send({"GET", url, {}, "", 0})), kNotHttpsMessage) << url;
    EXPECT_EQ(error_of(client.send({"GET", tls.url("/to-http"), {}, "", 0})), "Chuyển hướng tới địa chỉ không phải HTTPS");
    EXPECT_EQ(error_of(client.send({"GET", tls.url("/to-file"), {}, "", 0})), "Chuyển hướng tới địa chỉ không phải HTTPS");
    EXPECT_EQ(plain.request_count(), 0);
}

TEST(HttpClientTest, PlainHttpOnlyToThisPcWhenAllowedAndNeverRedirected) {
    HttpTestServer plain(Transport::http);
    plain.route("/v1/chat/completions", {200, "local answer", {}, 0});
    plain.route("/moved", {302, "", {{"Location", "/v1/chat/completions"}}, 0});
    auto client = trusting_client(5000ms);
    auto local = [](std::string url) {
        HttpRequest r{"POST", std::move(url), {}, "q", 0};
        r.allow_loopback_http = true;
        return r;
    };
    for (const char* host : {"127.0.0.1", "localhost"}) {
        auto got = client.send(local(plain.url_on(host, "/v1/chat/completions")));
        ASSERT_TRUE(got.ok()) << host << ": " << got.error().to_string();
        EXPECT_EQ(got->body, "local answer");
    }
    const int seen = plain.request_count();
    EXPECT_EQ(error_of(client.send(local(plain.url("/moved")))), "redirect not followed (status code 302)");
    EXPECT_EQ(plain.request_count(), seen + 1) << "the redirect's target was not asked";
    EXPECT_EQ(error_of(client.send(local("http://192.0.2.1/v1/chat/completions"))), kNotHttpsMessage);
    EXPECT_EQ(error_of(client.send(local("http://localhost.example/v1"))), kNotHttpsMessage);
}

TEST(HttpClientTest, LoopbackHostNames) {
    for (const char* host : {"127.0.0.1", "::1", "[::1]", "localhost", "LocalHost"}) EXPECT_TRUE(is_loopback_host(host)) << host;
    for (const char* host : {"", "127.0.0.2", "localhost.", "localhost.example", "example.com", "[::2]", "0.0.0.0"})
        EXPECT_FALSE(is_loopback_host(host)) << host;
}

}  // namespace
}  // namespace qv::platform
