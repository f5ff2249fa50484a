// The HTTPS client on WinHTTP. One session per request, like the Linux client; WinHTTP checks
// certificates and host names against the system's roots by default. Only https addresses are
// sent to; redirects are followed by our own loop, which never leaves https.
#include "platform/http.h"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/win32/win32_text.h"

namespace qv::platform {
namespace {

using Clock = std::chrono::steady_clock;

struct InternetHandle {
    HINTERNET h = nullptr;
    explicit InternetHandle(HINTERNET handle) : h(handle) {}
    ~InternetHandle() {
        if (h != nullptr) WinHttpCloseHandle(h);
    }
    InternetHandle(const InternetHandle&) = delete;
    InternetHandle& operator=(const InternetHandle&) = delete;
};

// The system's own text for a WinHTTP code: WinHTTP's messages live in its module's table,
// not the system's; a code with no text anywhere is named as WinHTTP's.
std::string winhttp_detail(DWORD code) {
    wchar_t* buf = nullptr;
    const DWORD len = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE |
                                         FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                     GetModuleHandleW(L"winhttp.dll"), code, 0, reinterpret_cast<wchar_t*>(&buf), 0,
                                     nullptr);
    std::string text;
    if (len > 0 && buf != nullptr) text = win32::narrow(std::wstring_view(buf, len));
    if (buf != nullptr) LocalFree(buf);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
        text.pop_back();
    if (text.empty()) return "WinHTTP error " + std::to_string(code);
    return text + " (os error " + std::to_string(code) + ")";
}

// What the certificate check found, as the secure-failure callback reports it.
struct CertProblem {
    DWORD flags = 0;
};

void CALLBACK on_status(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD info_length) {
    if (status != WINHTTP_CALLBACK_STATUS_SECURE_FAILURE || context == 0 || info == nullptr ||
        info_length < sizeof(DWORD))
        return;
    reinterpret_cast<CertProblem*>(context)->flags |= *static_cast<const DWORD*>(info);
}

const char* certificate_message(DWORD flags) {
    if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID) return kExpiredCertificateMessage;
    if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID) return kWrongNameCertificateMessage;
    if (flags & (WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA | WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT |
                 WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED | WINHTTP_CALLBACK_STATUS_FLAG_CERT_WRONG_USAGE))
        return kUntrustedCertificateMessage;
    return nullptr;
}

// Our message for a WinHTTP failure, the system's detail after it. `stage` tells a connection
// lost while the body came in (cut short) from one lost before the answer.
Error winhttp_error(DWORD code, HttpStage stage = HttpStage::request, DWORD cert_flags = 0) {
    // Socket codes that WinHTTP (and wine's) pass on as they are.
    constexpr DWORD kNetUnreachable = 10051, kConnReset = 10054, kSocketTimedOut = 10060, kConnRefused = 10061,
                    kHostUnreachable = 10065;
    const char* ours = kNetworkErrorMessage;
    switch (code) {
        case ERROR_WINHTTP_NAME_NOT_RESOLVED: ours = kServerNotFoundMessage; break;
        case ERROR_WINHTTP_CANNOT_CONNECT:
        case kNetUnreachable:
        case kConnRefused:
        case kHostUnreachable: ours = kCannotConnectMessage; break;
        case ERROR_WINHTTP_TIMEOUT:
        case kSocketTimedOut: ours = kTimedOutMessage; break;
        case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID: ours = kExpiredCertificateMessage; break;
        case ERROR_WINHTTP_SECURE_CERT_CN_INVALID: ours = kWrongNameCertificateMessage; break;
        case ERROR_WINHTTP_SECURE_INVALID_CA:
        case ERROR_WINHTTP_SECURE_INVALID_CERT:
        case ERROR_WINHTTP_SECURE_CERT_REVOKED:
        case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE: ours = kUntrustedCertificateMessage; break;
        case ERROR_WINHTTP_SECURE_FAILURE:
        case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
        case ERROR_WINHTTP_SECURE_CERT_REV_FAILED: {
            const char* cert = certificate_message(cert_flags);
            ours = cert != nullptr ? cert : kSecureChannelMessage;
            break;
        }
        // The redirect policy keeps to https: from https it refuses only a target that is not.
        case ERROR_WINHTTP_REDIRECT_FAILED: ours = kRedirectNotHttpsMessage; break;
        case ERROR_WINHTTP_CONNECTION_ERROR:
        case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
        case kConnReset:
            if (stage == HttpStage::body) ours = kCutShortMessage;
            else if (code == kConnReset || code == ERROR_WINHTTP_CONNECTION_ERROR) ours = kCannotConnectMessage;
            break;
        default: break;
    }
    return Error(std::string(ours) + ": " + winhttp_detail(code));
}

Error last_winhttp_error(HttpStage stage = HttpStage::request, DWORD cert_flags = 0) {
    return winhttp_error(GetLastError(), stage, cert_flags);
}

// Milliseconds left before the deadline, at least 1 so WinHTTP never reads 0 as "no limit".
int remaining_ms(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 1, 0x7fffffff));
}

void set_timeouts(HINTERNET h, Clock::time_point deadline) {
    const int ms = remaining_ms(deadline);
    WinHttpSetTimeouts(h, ms, ms, ms, ms);
    // The wait for the response headers has a time-out of its own (90 s by default).
    DWORD headers_ms = static_cast<DWORD>(ms);
    WinHttpSetOption(h, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &headers_ms, sizeof headers_ms);
}

// Ends the request at the deadline whatever call it is in: WinHTTP's own time-outs are per
// step, so a server that answers slowly byte by byte would outlast them. Closing the request
// handle from another thread cancels the call that waits on it.
class Watchdog {
public:
    Watchdog(HINTERNET request, Clock::time_point deadline) : request_(request) {
        thread_ = std::thread([this, deadline] {
            std::unique_lock lock(mu_);
            if (!cv_.wait_until(lock, deadline, [this] { return done_; })) {
                fired_ = true;
                WinHttpCloseHandle(request_);
            }
        });
    }
    ~Watchdog() { stop(); }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    // Stops the watchdog; true when it had fired (and closed the request handle).
    bool stop() {
        {
            std::lock_guard lock(mu_);
            done_ = true;
        }
        cv_.notify_all();
        if (thread_.joinable()) thread_.join();
        return fired_;
    }

private:
    HINTERNET request_;
    std::mutex mu_;
    std::condition_variable cv_;
    bool done_ = false;
    bool fired_ = false;
    std::thread thread_;
};

}  // namespace

namespace {

// A redirect to take: its status and where it leads.
struct Redirect {
    DWORD status = 0;
    std::string location;
};

Result<HttpResponse> exchange(HINTERNET req, const HttpRequest& request, bool follow, Clock::time_point deadline,
                              const CertProblem& cert, HttpStage& stage, std::optional<Redirect>& redirect);
Result<HttpResponse> send_one(const HttpRequest& request, Clock::time_point deadline, HttpStage& stage,
                              std::optional<Redirect>& redirect);
std::optional<std::string> resolve_location(const std::string& base, std::string location);
std::string origin_of(const std::string& url);
Result<HttpResponse> send_request(const HttpRequest& request, Clock::time_point deadline, HttpStage& stage);

}  // namespace

Result<HttpResponse> HttpClient::send(const HttpRequest& request, HttpStage* failed_stage) const {
    const auto deadline = Clock::now() + timeout_;
    HttpStage stage = HttpStage::request;
    // Trusting one more authority would need a chain check of our own; no caller on Windows
    // gives one, and the client never trusts less than the system's roots.
    Result<HttpResponse> result = extra_authority_pem_.empty()
                                      ? send_request(request, deadline, stage)
                                      : Result<HttpResponse>(Error("an extra certificate authority is not supported here"));
    if (failed_stage != nullptr) *failed_stage = result.ok() ? HttpStage::request : stage;
    return result;
}

namespace {

// Redirects are followed here, not by WinHTTP: each target is checked to be https before
// anything is sent to it, and at most 10 are taken.
Result<HttpResponse> send_request(const HttpRequest& request, Clock::time_point deadline, HttpStage& stage) {
    HttpRequest current = request;
    for (int taken = 0;; ++taken) {
        std::optional<Redirect> redirect;
        Result<HttpResponse> result = send_one(current, deadline, stage, redirect);
        if (!redirect) return result;
        if (taken == 10) return Error(std::string(kTooManyRedirectsMessage) + ": more than 10 redirects");
        const std::optional<std::string> next = resolve_location(current.url, redirect->location);
        if (!next || next->rfind("https://", 0) != 0)
            return Error(std::string(kRedirectNotHttpsMessage) + ": the server sent us on to " + redirect->location);
        // A key for one server is not handed to another (as libcurl does on Linux).
        if (origin_of(*next) != origin_of(current.url))
            std::erase_if(current.headers, [](const auto& header) {
                std::string name = header.first;
                for (char& c : name)
                    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
                return name == "authorization" || name == "cookie";
            });
        current.url = *next;
        // As browsers do: only 307 and 308 repeat the method and its body.
        if (redirect->status != 307 && redirect->status != 308) {
            current.method = "GET";
            current.body.clear();
        }
    }
}

Result<HttpResponse> send_one(const HttpRequest& request, Clock::time_point deadline, HttpStage& stage,
                              std::optional<Redirect>& redirect) {
    const std::wstring url = win32::widen(request.url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    parts.dwSchemeLength = static_cast<DWORD>(-1);
    // Nothing goes out to an address that is not https: no manifest, download or service key
    // travels in the clear, and plain http is taken only for a service on this PC.
    if (!WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts)) return Error(kNotHttpsMessage);
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    const bool loopback_http = parts.nScheme == INTERNET_SCHEME_HTTP && request.allow_loopback_http &&
                               is_loopback_host(win32::narrow(host));
    if (parts.nScheme != INTERNET_SCHEME_HTTPS && !loopback_http) return Error(kNotHttpsMessage);
    const bool follow = request.follow_redirects && !loopback_http;
    std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
    path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (path.empty()) path = L"/";

    // No agent of the session's own: the caller's User-Agent header is the one sent. This PC is
    // always reached directly: a proxy would see a local service's key (and its plain http).
    const bool direct = is_loopback_address(win32::narrow(host));
    InternetHandle session(WinHttpOpen(nullptr, direct ? WINHTTP_ACCESS_TYPE_NO_PROXY : WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                       WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (session.h == nullptr && !direct)  // before Windows 8.1
        session.h = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                WINHTTP_NO_PROXY_BYPASS, 0);
    if (session.h == nullptr) return last_winhttp_error();
    set_timeouts(session.h, deadline);
    InternetHandle connection(WinHttpConnect(session.h, host.c_str(), parts.nPort, 0));
    if (connection.h == nullptr) return last_winhttp_error();
    const std::wstring method = win32::widen(request.method);
    InternetHandle req(WinHttpOpenRequest(connection.h, method.c_str(), path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                          WINHTTP_DEFAULT_ACCEPT_TYPES,
                                          parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0));
    if (req.h == nullptr) return last_winhttp_error();
    DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;  // send_request follows them
    if (!WinHttpSetOption(req.h, WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy)) return last_winhttp_error();
    // No compression asked for: the announced length is then the body's own, so a body cut short
    // shows.
    CertProblem cert;
    DWORD_PTR context = reinterpret_cast<DWORD_PTR>(&cert);
    WinHttpSetOption(req.h, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context);
    WinHttpSetStatusCallback(req.h, on_status, WINHTTP_CALLBACK_FLAG_SECURE_FAILURE, 0);

    Watchdog watchdog(req.h, deadline);
    Result<HttpResponse> result = exchange(req.h, request, follow, deadline, cert, stage, redirect);
    if (watchdog.stop()) {
        req.h = nullptr;  // the watchdog closed it
        redirect.reset();
        return winhttp_error(ERROR_WINHTTP_TIMEOUT, stage);
    }
    return result;
}

// Scheme, host and port of an absolute address, letters in lower case.
std::string origin_of(const std::string& url) {
    const std::size_t authority = url.find("://");
    std::string origin = url.substr(0, authority == std::string::npos
                                           ? std::string::npos
                                           : url.find_first_of("/?#", authority + 3));
    for (char& c : origin)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return origin;
}

// A path with its "." and ".." segments taken out, as a browser reads it.
std::string without_dot_segments(const std::string& path) {
    std::vector<std::string> kept;
    std::size_t at = 1;  // after the leading "/"
    bool ends_in_folder = false;
    while (at <= path.size()) {
        std::size_t end = path.find('/', at);
        if (end == std::string::npos) end = path.size();
        const std::string segment = path.substr(at, end - at);
        ends_in_folder = segment == "." || segment == ".." || end < path.size();
        if (segment == "..") {
            if (!kept.empty()) kept.pop_back();
        } else if (segment != ".") {
            kept.push_back(segment);
        }
        at = end + 1;
    }
    std::string out;
    for (const std::string& segment : kept) out += "/" + segment;
    if (ends_in_folder && (out.empty() || out.back() != '/')) out += "/";
    if (kept.size() == 1 && kept[0].empty()) out = "/";
    return out.empty() ? "/" : out;
}

// The absolute address of a Location from the answer to `base` (an https address); nothing
// when it cannot be read.
std::optional<std::string> resolve_location(const std::string& base, std::string location) {
    while (!location.empty() && (location.front() == ' ' || location.front() == '\t')) location.erase(0, 1);
    while (!location.empty() && (location.back() == ' ' || location.back() == '\t')) location.pop_back();
    if (location.empty()) return std::nullopt;
    if (location.rfind("//", 0) == 0) return "https:" + location;
    // A scheme of its own: letters, digits, "+", "-", "." before a ":" that comes first.
    const std::size_t colon = location.find(':');
    const std::size_t first_end = location.find_first_of("/?#");
    if (colon != std::string::npos && colon > 0 && (first_end == std::string::npos || colon < first_end)) {
        bool scheme = true;
        for (std::size_t i = 0; i < colon; ++i) {
            const char c = location[i];
            scheme = scheme && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                                (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')));
        }
        if (scheme) {
            std::string lowered = location.substr(0, colon);
            for (char& c : lowered)
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            return lowered + location.substr(colon);
        }
    }
    const std::size_t authority = base.find("://");
    if (authority == std::string::npos) return std::nullopt;
    const std::size_t path_start = base.find_first_of("/?#", authority + 3);
    const std::string origin = base.substr(0, path_start);
    std::string path = path_start == std::string::npos ? "/" : base.substr(path_start);
    path = path.substr(0, path.find_first_of("?#"));
    if (path.empty() || path.front() != '/') path.insert(0, "/");
    if (location.front() == '?' || location.front() == '#') return origin + path + location;
    std::string joined = location.front() == '/' ? location : path.substr(0, path.rfind('/') + 1) + location;
    const std::size_t rest = joined.find_first_of("?#");
    const std::string tail = rest == std::string::npos ? "" : joined.substr(rest);
    return origin + without_dot_segments(joined.substr(0, rest)) + tail;
}

// A header of the answer as text; nothing when it has none.
std::optional<std::wstring> header_text(HINTERNET req, DWORD which) {
    DWORD size = 0;
    WinHttpQueryHeaders(req, which, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                        WINHTTP_NO_HEADER_INDEX);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return std::nullopt;
    std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
    size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    if (!WinHttpQueryHeaders(req, which, WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &size, WINHTTP_NO_HEADER_INDEX))
        return std::nullopt;
    text.resize(size / sizeof(wchar_t));
    return text;
}

std::optional<std::uint64_t> announced_length(HINTERNET req) {
    const std::optional<std::wstring> text = header_text(req, WINHTTP_QUERY_CONTENT_LENGTH);
    if (!text || text->empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (wchar_t c : *text) {
        if (c == L' ') continue;
        if (c < L'0' || c > L'9' || value > (UINT64_MAX - 9) / 10) return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - L'0');
    }
    return value;
}

bool contains_nocase(std::wstring text, std::wstring_view word) {
    for (wchar_t& c : text)
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    return text.find(word) != std::wstring::npos;
}

Result<HttpResponse> exchange(HINTERNET req, const HttpRequest& request, bool follow, Clock::time_point deadline,
                              const CertProblem& cert, HttpStage& stage, std::optional<Redirect>& redirect) {
    std::wstring headers;
    for (const auto& [name, value] : request.headers) headers += win32::widen(name + ": " + value + "\r\n");
    set_timeouts(req, deadline);
    if (!WinHttpSendRequest(req, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                            static_cast<DWORD>(headers.size()),
                            request.body.empty() ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(request.body.data()),
                            static_cast<DWORD>(request.body.size()), static_cast<DWORD>(request.body.size()), 0))
        return last_winhttp_error(HttpStage::request, cert.flags);
    set_timeouts(req, deadline);
    if (!WinHttpReceiveResponse(req, nullptr)) return last_winhttp_error(HttpStage::request, cert.flags);

    DWORD status = 0;
    DWORD size = sizeof status;
    if (!WinHttpQueryHeaders(req, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                             &status, &size, WINHTTP_NO_HEADER_INDEX))
        return last_winhttp_error();
    if (status >= 400) return Error("status code " + std::to_string(status));
    // A redirect: for send_request to follow when asked to, else no answer to give.
    if (status >= 300 && status < 400) {
        if (follow && status != 304) {
            if (const std::optional<std::wstring> location = header_text(req, WINHTTP_QUERY_LOCATION)) {
                redirect = Redirect{status, win32::narrow(*location)};
                return Error("redirect");
            }
        }
        return Error("redirect not followed (status code " + std::to_string(status) + ")");
    }

    stage = HttpStage::body;
    const Error too_large("response body exceeds " + std::to_string(request.max_body_bytes) + " bytes");
    const std::optional<std::uint64_t> length = announced_length(req);
    // Refused on the announcement: nothing of a body over the limit is read.
    if (length && request.max_body_bytes != 0 && *length > request.max_body_bytes) return too_large;
    const std::optional<std::wstring> encoding = header_text(req, WINHTTP_QUERY_TRANSFER_ENCODING);
    const bool chunked = encoding && contains_nocase(*encoding, L"chunked");
    const std::optional<std::wstring> version = header_text(req, WINHTTP_QUERY_VERSION);

    HttpResponse out;
    out.status = static_cast<int>(status);
    for (;;) {
        if (Clock::now() >= deadline) return winhttp_error(ERROR_WINHTTP_TIMEOUT, stage);
        set_timeouts(req, deadline);
        DWORD available = 0;
        if (!WinHttpQueryDataAvailable(req, &available)) return last_winhttp_error(stage);
        if (available == 0) break;
        if (request.max_body_bytes != 0 && out.body.size() + available > request.max_body_bytes) return too_large;
        const std::size_t at = out.body.size();
        out.body.resize(at + available);
        DWORD got = 0;
        if (!WinHttpReadData(req, out.body.data() + at, available, &got)) return last_winhttp_error(stage);
        out.body.resize(at + got);
    }
    // Only a whole body is an answer: its announced length reached, or (HTTP/1.1) a chunked end;
    // HTTP/1.0 has nothing but the close.
    const bool no_body = status == 204 || status == 304 || request.method == "HEAD";
    if (!no_body && length && out.body.size() < *length)
        return Error(std::string(kCutShortMessage) + ": " + std::to_string(out.body.size()) + " of " +
                     std::to_string(*length) + " bytes came before the connection closed");
    if (!no_body && !length && !chunked && version && *version == L"HTTP/1.1")
        return Error(std::string(kCutShortMessage) +
                     ": the body has neither a length nor a chunked end and ended when the connection closed");
    return out;
}

}  // namespace
}  // namespace qv::platform
