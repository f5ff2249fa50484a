/*
 * Runs the client from build_http_agent against local test servers and compares what send returns
 * with what the servers recorded. Tests add their routes before sending, and read last_request or
 * request_count afterwards, which tells a refusal made by the client from a request that went out
 * and failed. A request is written in the order method, address, headers, body and body limit,
 * where a limit of 0 still lets bodies through. Errors are checked in two forms: error_of compares
 * the whole text, while says expects a fixed message followed by a detail that depends on the
 * system.
 */
#include <gtest/gtest.h>

#include "overlay/fallback/http_agent.h"
#include "support/http_test_server.h"
#include "support/test_support.h"

namespace qv::platform {
namespace {

using namespace std::chrono_literals;
using test::HttpTestServer;
using test::Transport;

// The test authority is handed over as PEM text so that the client can verify the https test
// servers; tests of refused certificates use the same client, so only the server differs.
HttpClient trusting_client(std::chrono::milliseconds timeout) {
    return fallback::build_http_agent(timeout, test::test_authority_pem());
}

// A success is turned into a text of its own instead of reading error(), so a comparison with an
// expected message fails readably.
std::string error_of(const Result<HttpResponse>& r) { return r.ok() ? "(no error)" : r.error().to_string(); }

// Our message, then ": " and the system's own detail.
::testing::AssertionResult says(const Result<HttpResponse>& r, const std::string& message) {
    const std::string text = error_of(r);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The size check asks for at least one character of detail: for a message of 10 characters, a
    // text of 12 is just the message and ": " and fails, while 13 passes.
    if (text.rfind(message + ": ", 0) == 0 && text.size() > message.size() + 2) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "\"" << text << "\" is not \"" << message << ": <detail>\"";
}

TEST(HttpClientTest, GetPostHeadersAndRedirectsOverHttps) {
    // Stands before the server is made because a default HttpTestServer speaks https.
    QV_SKIP_WITHOUT_TLS();
    HttpTestServer server;
    server.route("/manifest.json", {200, R"({"ok":true})", {}, 0});
    server.route("/old", {302, "", {{"Location", "/manifest.json"}}, 0});
    server.route("/chat", {200, "answer", {}, 0});
    auto client = trusting_client(5000ms);

    auto got = client.send({"GET", server.url("/old"), {{"User-Agent", "QuorvaleViTools/0.1.9"}}, "", 0});
    ASSERT_TRUE(got.ok()) << got.error().to_string();
    // The 302 was followed inside send, so status and body are those of /manifest.json and not of
    // /old.
    EXPECT_EQ(got->status, 200);
    EXPECT_EQ(got->body, R"({"ok":true})");
    // The last request is the one for the redirect's target, so this also shows that headers are
    // kept on a redirect within one server.
    EXPECT_EQ(server.last_request().headers["user-agent"], "QuorvaleViTools/0.1.9");
    // Asks by name instead of by number, so the test certificate has to cover localhost as well.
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
    // The text is compared whole: this error carries the status code and no system detail.
    EXPECT_EQ(error_of(client.send(no_follow)), "redirect not followed (status code 302)");
}

TEST(HttpClientTest, AServerOutsideTheTrustedAuthoritiesGetsNoRequest) {
    QV_SKIP_WITHOUT_TLS();
    HttpTestServer server(Transport::https_untrusted);
    server.route("/m.json", {200, "secret answer", {}, 0});
    // Wine's WinHTTP drops the reason of a failed certificate check: every one is a failed
    // secure channel there (12157), with no secure-failure report.
    const bool reason_known = !test::under_wine();
    // The request carries a key and a body on purpose: if the certificate were checked only after
    // sending, both would already be with the server.
    auto got = trusting_client(5000ms).send({"POST", server.url("/m.json"), {{"Authorization", "Bearer k"}}, "body", 0});
    EXPECT_TRUE(says(got, reason_known ? kUntrustedCertificateMessage : kSecureChannelMessage));
    // An empty method means that the server recorded no request, so the refusal came before any of
    // it was delivered.
    EXPECT_EQ(server.last_request().method, "") << "no request was sent";

    // A trusted certificate that does not name the address asked for.
    HttpTestServer elsewhere(Transport::https, "127.0.0.3");
    elsewhere.route("/m.json", {200, "secret answer", {}, 0});
    EXPECT_TRUE(says(trusting_client(5000ms).send({"GET", elsewhere.url("/m.json"), {}, "", 0}),
                     reason_known ? kWrongNameCertificateMessage : kSecureChannelMessage));
    EXPECT_EQ(elsewhere.last_request().method, "") << "no request was sent";

    HttpTestServer expired(Transport::https_expired);
    expired.route("/m.json", {200, "secret answer", {}, 0});
    EXPECT_TRUE(says(trusting_client(5000ms).send({"GET", expired.url("/m.json"), {}, "", 0}),
                     reason_known ? kExpiredCertificateMessage : kSecureChannelMessage));
    EXPECT_EQ(expired.last_request().method, "") << "no request was sent";
}

TEST(HttpClientTest, PlayersReadWhyAServerCannotBeReached) {
    // No TLS is needed here, as both calls fail before a handshake could begin.
    auto client = trusting_client(3000ms);
    int free_port = 0;
    {
        // This server lives only to find a port. It is gone at the closing brace, so nothing
        // should be listening there when the client connects.
        HttpTestServer gone(Transport::http);
        free_port = std::stoi(gone.url("").substr(gone.url("").rfind(':') + 1));
    }
    EXPECT_TRUE(says(client.send({"GET", "https://127.0.0.1:" + std::to_string(free_port) + "/m.json", {}, "", 0}),
                     kCannotConnectMessage));
    // The top-level name .invalid is reserved and never resolves, so the lookup fails on any
    // network.
    EXPECT_TRUE(says(client.send({"GET", "https://no-such-host.invalid/m.json", {}, "", 0}), kServerNotFoundMessage));
}

// A body is an answer only when it is whole: an announced length not reached, a chunked body
// without its last chunk, or an HTTP/1.1 body without either ended by a close is cut short.
TEST(HttpClientTest, ACutShortBodyIsAnError) {
    QV_SKIP_WITHOUT_TLS();
    HttpTestServer server;
    // Half of the 23002 bytes announced below, so the close comes with 11501 bytes still owed.
    const std::string half(11501, 'x');
    server.route_raw("/announced", {"HTTP/1.1 200 OK\r\nContent-Length: 23002\r\nConnection: close\r\n\r\n" + half});
    server.route_raw("/unannounced", {"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + half});
    // The second chunk announces 6 bytes but only the 4 of " wor" follow, and there is no final
    // chunk of size 0.
    server.route_raw("/chunked", {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
                                  "5\r\nhello\r\n6\r\n wor"});
    // The complete counterpart: 5 and 6 bytes as announced, then the chunk of size 0, which joins
    // up to "hello world".
    server.route_raw("/whole-chunked", {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
                                        "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n"});
    server.route_raw("/old-server", {"HTTP/1.0 200 OK\r\n\r\nhello"});
    auto client = trusting_client(5000ms);
    for (const char* path : {"/announced", "/unannounced", "/chunked"}) {
        // Wine's WinHTTP ends a chunked body at the close as if its last chunk had come, and
        // tells us nothing of it.
        if (test::under_wine() && std::string(path) == "/chunked") continue;
        // Starts at another value than the one expected, so the check below passes only if send
        // moved it on to body.
        HttpStage stage = HttpStage::request;
        const auto got = client.send({"GET", server.url(path), {}, "", 0}, &stage);
        EXPECT_TRUE(says(got, kCutShortMessage)) << path;
        EXPECT_EQ(stage, HttpStage::body) << path;
    }
    EXPECT_EQ(client.send({"GET", server.url("/whole-chunked"), {}, "", 0}).value().body, "hello world");
    // HTTP/1.0 has no other end than the close.
    EXPECT_EQ(client.send({"GET", server.url("/old-server"), {}, "", 0}).value().body, "hello");
}

// A download announcing 2 GiB was read up to the limit before it was refused.
TEST(HttpClientTest, AnAnnouncedLengthOverTheLimitIsRefusedBeforeTheBody) {
    QV_SKIP_WITHOUT_TLS();
    HttpTestServer server;
    // Just 100 bytes are sent, far below the limit of 4096, so only the announced length can cause
    // the refusal. The number is 2 to the power of 31, one more than a signed 32-bit integer
    // holds.
    server.route_raw("/huge", {"HTTP/1.1 200 OK\r\nContent-Length: 2147483648\r\n\r\n" + std::string(100, 'x'), 3000});
    auto client = trusting_client(10000ms);
    const auto start = std::chrono::steady_clock::now();
    HttpStage stage = HttpStage::request;
    EXPECT_EQ(error_of(client.send({"GET", server.url("/huge"), {}, "", 4096}, &stage)),
              "response body exceeds 4096 bytes");
    EXPECT_EQ(stage, HttpStage::body);
    // The bound lies below the 3000 ms of the route and the client's 10000 ms, so neither a close
    // nor a time-out could be what ended the call in time.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms) << "refused on the announcement, not at the close";
}

// With a proxy in the environment, a request to this PC went to the proxy, key and all.
TEST(HttpClientTest, ThisPcIsReachedWithoutAProxy) {
    HttpTestServer plain(Transport::http);
    HttpTestServer proxy(Transport::http);
    plain.route("/v1/chat/completions", {200, "local answer", {}, 0});
    // Held in a vector until the test ends; a ScopedEnv declared in the loop body would be gone
    // after each pass, before the client is used.
    std::vector<std::unique_ptr<test::ScopedEnv>> env;
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
        env.push_back(std::make_unique<test::ScopedEnv>(name, proxy.url("")));
    // A no_proxy inherited from the machine could exempt this PC by itself, and the test would
    // then pass whatever the client does.
    for (const char* name : {"no_proxy", "NO_PROXY"}) env.push_back(std::make_unique<test::ScopedEnv>(name, std::nullopt));
    // Built after the variables are set, so they are in place both when the client is made and
    // when it sends.
    auto client = trusting_client(5000ms);
    for (const char* host : {"127.0.0.1", "localhost"}) {
        HttpRequest r{"POST", plain.url_on(host, "/v1/chat/completions"), {{"Authorization", "Bearer key"}}, "q", 0};
        r.allow_loopback_http = true;
        auto got = client.send(r);
        ASSERT_TRUE(got.ok()) << host << ": " << got.error().to_string();
        EXPECT_EQ(got->body, "local answer");
    }
    // A condition instead of a skip, so the plain http half above still counts where TLS is not
    // available.
    if (HttpTestServer::tls_available()) {
        HttpTestServer tls(Transport::https, "127.0.0.2");
        tls.route("/m.json", {200, "over tls", {}, 0});
        EXPECT_EQ(client.send({"GET", tls.url("/m.json"), {}, "", 0}).value().body, "over tls");
    }
    EXPECT_EQ(proxy.request_count(), 0);
}

TEST(HttpClientTest, ErrorsForStatusLimitAndTimeOut) {
    QV_SKIP_WITHOUT_TLS();
    HttpTestServer server;
    // 5000 bytes against limits of 4096 and 5000 below: the first is refused and the second
    // passes, so a body exactly as long as the limit is allowed.
    server.route("/big", {200, std::string(5000, 'x'), {}, 0});
    server.route("/slow", {200, "late", {}, 1500});
    auto client = trusting_client(500ms);

    // No route was set for this path, and a status that is not a success comes back as an error,
    // not as a response.
    EXPECT_EQ(error_of(client.send({"GET", server.url("/nope"), {}, "", 0})), "status code 404");
    EXPECT_EQ(error_of(client.send({"GET", server.url("/big"), {}, "", 4096})), "response body exceeds 4096 bytes");
    EXPECT_TRUE(client.send({"GET", server.url("/big"), {}, "", 5000}).ok());

    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(says(client.send({"GET", server.url("/slow"), {}, "", 0}), kTimedOutMessage));
    // The server waits 1500 ms before it answers, so ending before 1400 ms shows that the client's
    // 500 ms stopped the call.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1400ms) << "the time-out ends the call";
    // Counts /nope, /big twice and /slow.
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

    // Other schemes, a bare path, a host without a scheme and an empty address all get the same
    // message, with no system detail after it.
    for (const std::string& url : {plain.url("/m.json"), std::string("file:///etc/hostname"),
                                   std::string("ftp://127.0.0.1/m.json"), std::string("/etc/hostname"),
                                   std::string("127.0.0.1/m.json"), std::string("")})
        EXPECT_EQ(error_of(client.send({"GET", url, {}, "", 0})), kNotHttpsMessage) << url;
    EXPECT_TRUE(says(client.send({"GET", tls.url("/to-http"), {}, "", 0}), kRedirectNotHttpsMessage));
    EXPECT_TRUE(says(client.send({"GET", tls.url("/to-file"), {}, "", 0}), kRedirectNotHttpsMessage));
    // Covers both ways to the plain server: asked for directly, and named by the redirect from
    // /to-http.
    EXPECT_EQ(plain.request_count(), 0);

    // Addresses relative to the answer's own stay on https; a loop ends after 10 redirects.
    const std::string origin = tls.url("");
    tls.route("/m.json", {200, "tls bytes", {}, 0});
    tls.route("/dir/relative", {302, "", {{"Location", "../m.json"}}, 0});
    tls.route("/scheme-relative", {301, "", {{"Location", "//" + origin.substr(8) + "/dir/relative"}}, 0});
    tls.route("/loop", {302, "", {{"Location", "/loop"}}, 0});
    EXPECT_EQ(client.send({"GET", tls.url("/scheme-relative"), {}, "", 0}).value().body, "tls bytes");
    // Earlier requests are subtracted, so the difference belongs to the loop alone.
    const int before = tls.request_count();
    EXPECT_TRUE(says(client.send({"GET", tls.url("/loop"), {}, "", 0}), kTooManyRedirectsMessage));
    EXPECT_EQ(tls.request_count() - before, 11) << "the first request and 10 redirects";
}

TEST(HttpClientTest, ARedirectToAnotherServerTakesNoKeyAlong) {
    QV_SKIP_WITHOUT_TLS();
    HttpTestServer first;
    HttpTestServer other(Transport::https, "127.0.0.2");
    other.route("/m.json", {200, "other bytes", {}, 0});
    first.route("/hop", {302, "", {{"Location", other.url("/m.json")}}, 0});
    auto got = trusting_client(5000ms).send({"GET", first.url("/hop"), {{"Authorization", "Bearer k"}}, "", 0});
    ASSERT_TRUE(got.ok()) << got.error().to_string();
    EXPECT_EQ(got->body, "other bytes");
    EXPECT_EQ(first.last_request().headers["authorization"], "Bearer k");
    // Uses count because reading through [] would give an empty value for a missing header too; 0
    // shows that the header was not sent at all.
    EXPECT_EQ(other.last_request().headers.count("authorization"), 0u);
}

TEST(HttpClientTest, PlainHttpOnlyToThisPcWhenAllowedAndNeverRedirected) {
    HttpTestServer plain(Transport::http);
    plain.route("/v1/chat/completions", {200, "local answer", {}, 0});
    plain.route("/moved", {302, "", {{"Location", "/v1/chat/completions"}}, 0});
    auto client = trusting_client(5000ms);
    auto local = [](std::string url) {
        HttpRequest r{"POST", std::move(url), {}, "q", 0};
        // The opt-in for plain http. Without it the same kind of address is refused, as
        // OnlyHttpsAddressesAndRedirectsAreTaken checks.
        r.allow_loopback_http = true;
        return r;
    };
    for (const char* host : {"127.0.0.1", "localhost"}) {
        auto got = client.send(local(plain.url_on(host, "/v1/chat/completions")));
        ASSERT_TRUE(got.ok()) << host << ": " << got.error().to_string();
        EXPECT_EQ(got->body, "local answer");
    }
    const int seen = plain.request_count();
    // The target is on the same server and on this PC, and follow_redirects is left as it was, yet
    // the redirect is not followed for plain http.
    EXPECT_EQ(error_of(client.send(local(plain.url("/moved")))), "redirect not followed (status code 302)");
    EXPECT_EQ(plain.request_count(), seen + 1) << "the redirect's target was not asked";
    // The flag is set here as well; the address is refused because its host is not this PC.
    EXPECT_EQ(error_of(client.send(local("http://192.0.2.1/v1/chat/completions"))), kNotHttpsMessage);
    // Begins with "localhost" but is another host, so comparing only the start of the name would
    // let it through.
    EXPECT_EQ(error_of(client.send(local("http://localhost.example/v1"))), kNotHttpsMessage);
}

TEST(HttpClientTest, LoopbackHostNames) {
    // Letter case does not matter, and the IPv6 address counts both bare and in the brackets it
    // has inside a URL.
    for (const char* host : {"127.0.0.1", "::1", "[::1]", "localhost", "LocalHost"}) EXPECT_TRUE(is_loopback_host(host)) << host;
    // Only whole names match: a trailing dot, a longer name, another 127 address or an empty host
    // are all turned down.
    for (const char* host : {"", "127.0.0.2", "localhost.", "localhost.example", "example.com", "[::2]", "0.0.0.0"})
        EXPECT_FALSE(is_loopback_host(host)) << host;
}

}  // namespace
}  // namespace qv::platform
