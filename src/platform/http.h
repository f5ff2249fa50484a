// Blocking HTTPS client: one time-out covers each whole request, from connecting to the last
// byte of the body; TLS with the system's root certificates, certificate and host checks on; at
// most 10 redirects, each to an https address; a status of 400 or above is an error. Only https
// addresses are sent anything, except plain http to this PC when a request allows it.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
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
    bool follow_redirects = true;      // false: a redirect is an error
    // Plain http is also taken when the host is this PC (127.0.0.1, ::1, localhost): a service
    // the player runs locally. Such a request follows no redirect.
    bool allow_loopback_http = false;
};

struct HttpResponse {
    int status = 0;
    std::string body;
};

// The refusal of an address the client will not send to.
inline constexpr const char* kNotHttpsMessage = "Địa chỉ không phải HTTPS";

class HttpClient {
public:
    // `extra_authority_pem`: one more certificate authority (PEM) to trust besides the system's;
    // only code passes it (the tests' own authority), never a setting.
    explicit HttpClient(std::chrono::milliseconds timeout, std::string extra_authority_pem = {})
        : timeout_(timeout), extra_authority_pem_(std::move(extra_authority_pem)) {}
    std::chrono::milliseconds timeout() const { return timeout_; }

    // Sends one request. Errors: kNotHttpsMessage before anything is sent to an address that is
    // not https (nor loopback http where allowed), the transport's message, "status code {}" for
    // a status of 400 or above, "redirect not followed (status code {})", "response body exceeds
    // {} bytes" when the body limit is passed.
    Result<HttpResponse> send(const HttpRequest& request) const;

private:
    std::chrono::milliseconds timeout_;
    std::string extra_authority_pem_;
};

// Whether a host name as it stands in an address is this PC: "127.0.0.1", "::1" (with or
// without brackets) or "localhost", letters in any case.
inline bool is_loopback_host(std::string_view host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (host == "127.0.0.1" || host == "::1") return true;
    constexpr std::string_view kLocalhost = "localhost";
    if (host.size() != kLocalhost.size()) return false;
    for (std::size_t i = 0; i < host.size(); ++i) {
        char c = host[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != kLocalhost[i]) return false;
    }
    return true;
}

}  // namespace qv::platform
