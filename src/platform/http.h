// Blocking HTTPS client: one time-out covers each whole request, from connecting to the last
// byte of the body; TLS with the system's root certificates, certificate and host checks on; at
// most 10 redirects; a status of 400 or above is an error.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "util/error.h"

namespace qv::platform {

struct HttpRequest {
    std::string method = "GET";  // "GET" or "POST"
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::uint64_t max_body_bytes = 0;  // 0: no limit
};

struct HttpResponse {
    int status = 0;
    std::string body;
};

class HttpClient {
public:
    explicit HttpClient(std::chrono::milliseconds timeout) : timeout_(timeout) {}
    std::chrono::milliseconds timeout() const { return timeout_; }

    // Sends one request. Errors: the transport's message, "status code {}" for a status of 400 or
    // above, "response body exceeds {} bytes" when the body limit is passed.
    Result<HttpResponse> send(const HttpRequest& request) const;

private:
    std::chrono::milliseconds timeout_;
};

}  // namespace qv::platform
