// A tiny HTTP/1.1 server on 127.0.0.1 for tests of the HTTP client and its callers. It answers
// each request from a route table (one request per connection) and remembers the last request.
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

struct SeenRequest {
    std::string method;
    std::string path;
    std::map<std::string, std::string> headers;  // lower-cased names
    std::string body;
};

class HttpTestServer {
public:
    HttpTestServer();
    ~HttpTestServer();
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    void route(const std::string& path, HttpRoute r);
    std::string url(const std::string& path) const;  // "http://127.0.0.1:{port}{path}"
    SeenRequest last_request();
    int request_count() const { return count_; }

private:
    void serve();
    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> count_{0};
    std::mutex mu_;
    std::map<std::string, HttpRoute> routes_;
    SeenRequest last_;
    std::thread thread_;
};

}  // namespace qv::test
