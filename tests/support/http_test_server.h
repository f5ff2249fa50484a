// A tiny HTTP/1.1 server on 127.0.0.1 for tests of the HTTP client and its callers. It answers
// each request from a route table (one request per connection) and remembers the last request.
// By default it speaks TLS with a certificate for 127.0.0.1 and localhost from a test authority
// made when the tests start; clients trust that authority only when given test_authority_pem().
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qv::test {

struct HttpRoute {
    int status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;  // e.g. {"Location", "/next"}
    int delay_ms = 0;                                          // wait before answering
};

// An answer sent as it stands (status line, headers and as much body as it holds), to play a
// broken server; the connection is kept open `hold_ms` after it.
struct RawRoute {
    std::string bytes;
    int hold_ms = 0;
};

struct SeenRequest {
    std::string method;
    std::string path;
    std::map<std::string, std::string> headers;  // lower-cased names
    std::string body;
};

// https_untrusted: TLS with a certificate from an authority that no client trusts;
// https_expired: the tests' authority, but the certificate has expired.
enum class Transport { https, http, https_untrusted, https_expired };

// The test authority's certificate (PEM), made once per process.
const std::string& test_authority_pem();

class HttpTestServer;

// https where this system's test server speaks TLS, else http (the tests that need https skip).
Transport tls_or_plain();

// Whether this is the Windows build running under wine, whose WinHTTP lacks a few things a
// test may ask of it (each test names what).
bool under_wine();

// Skips the calling test where the test server cannot speak TLS.
#define QV_SKIP_WITHOUT_TLS()                              \
    if (!::qv::test::HttpTestServer::tls_available())      \
    GTEST_SKIP() << "no TLS test server on this system"

class HttpTestServer {
public:
    // Whether this system's test server can speak TLS (tests that need it skip without).
    static bool tls_available();

    // `bind_address`: an IPv4 address of this PC (the whole 127.0.0.0/8 is loopback on Linux).
    explicit HttpTestServer(Transport transport = Transport::https, const std::string& bind_address = "127.0.0.1");
    ~HttpTestServer();
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    void route(const std::string& path, HttpRoute r);
    void route_raw(const std::string& path, RawRoute r);
    std::string url(const std::string& path) const;  // "https://{bind address}:{port}{path}" (or http)
    // The same server under another host name that resolves to this PC, e.g. "localhost".
    std::string url_on(const std::string& host, const std::string& path) const;
    SeenRequest last_request();
    int request_count() const { return count_; }

private:
    void serve();
    Transport transport_;
    std::string host_;
    void* tls_ = nullptr;  // the server's TLS context, when it speaks TLS
    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> count_{0};
    std::mutex mu_;
    std::map<std::string, HttpRoute> routes_;
    std::map<std::string, RawRoute> raw_routes_;
    SeenRequest last_;
    std::thread thread_;
};

}  // namespace qv::test
