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

// What went wrong, in the player's words; each is followed by ": " and the system's own detail.
inline constexpr const char* kServerNotFoundMessage = "Không tìm thấy máy chủ";
inline constexpr const char* kCannotConnectMessage = "Không kết nối được tới máy chủ";
inline constexpr const char* kTimedOutMessage = "Máy chủ không trả lời kịp thời hạn";
inline constexpr const char* kUntrustedCertificateMessage = "Chứng chỉ của máy chủ không được tin cậy";
inline constexpr const char* kExpiredCertificateMessage = "Chứng chỉ của máy chủ đã hết hạn hoặc chưa có hiệu lực";
inline constexpr const char* kWrongNameCertificateMessage = "Chứng chỉ không mang tên máy chủ này";
inline constexpr const char* kSecureChannelMessage = "Không lập được kết nối bảo mật với máy chủ";
inline constexpr const char* kRedirectNotHttpsMessage = "Chuyển hướng tới địa chỉ không phải HTTPS";
inline constexpr const char* kTooManyRedirectsMessage = "Quá nhiều lần chuyển hướng";
inline constexpr const char* kCutShortMessage = "Câu trả lời của máy chủ bị cắt ngang";
inline constexpr const char* kNetworkErrorMessage = "Lỗi kết nối mạng";

// Where a request failed: before the answer's body (connecting, TLS, sending, the status and
// headers), or while its body was read.
enum class HttpStage { request, body };

class HttpClient {
public:
    // `extra_authority_pem`: one more certificate authority (PEM) to trust besides the system's;
    // only code passes it (the tests' own authority), never a setting.
    explicit HttpClient(std::chrono::milliseconds timeout, std::string extra_authority_pem = {})
        : timeout_(timeout), extra_authority_pem_(std::move(extra_authority_pem)) {}
    std::chrono::milliseconds timeout() const { return timeout_; }

    // Sends one request. Errors: kNotHttpsMessage before anything is sent to an address that is
    // not https (nor loopback http where allowed), one of the messages above followed by the
    // system's detail, "status code {}" for a status of 400 or above, "redirect not followed
    // (status code {})", "response body exceeds {} bytes" when the body limit is passed (an
    // announced length over it is refused before the body is read). Only a whole body is an
    // answer: one shorter than its announced length, or an HTTP/1.1 body ended by a close
    // without a length or chunked end, is kCutShortMessage. A loopback address is never sent
    // through a proxy. `failed_stage`, when given, tells where an error happened.
    Result<HttpResponse> send(const HttpRequest& request, HttpStage* failed_stage = nullptr) const;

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

// Whether a host name is a loopback address of any form: is_loopback_host, or 127.0.0.0/8 as a
// dotted quad. Such a host is always reached directly, never through a proxy.
inline bool is_loopback_address(std::string_view host) {
    if (is_loopback_host(host)) return true;
    int parts = 0;
    std::size_t i = 0;
    while (i <= host.size()) {
        std::size_t end = host.find('.', i);
        if (end == std::string_view::npos) end = host.size();
        const std::string_view part = host.substr(i, end - i);
        if (part.empty() || part.size() > 3) return false;
        int value = 0;
        for (char c : part) {
            if (c < '0' || c > '9') return false;
            value = value * 10 + (c - '0');
        }
        if (value > 255 || (parts == 0 && value != 127)) return false;
        ++parts;
        i = end + 1;
    }
    return parts == 4;
}

}  // namespace qv::platform
