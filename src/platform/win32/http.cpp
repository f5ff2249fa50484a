// The HTTPS client on WinHTTP. One session per request, like the Linux client; WinHTTP checks
// certificates and host names against the system's roots by default. Only https addresses are
// sent to, and the redirect policy never leaves https.
#include "platform/http.h"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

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

// WinHTTP's own messages live in its module, not in the system's table.
Error winhttp_error(DWORD code) {
    // Wine reports a time-out of the socket below as WSAETIMEDOUT.
    constexpr DWORD kSocketTimedOut = 10060;
    if (code == ERROR_WINHTTP_TIMEOUT || code == kSocketTimedOut)
        return Error("the request timed out (os error " + std::to_string(code) + ")");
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
    if (text.empty()) return win32::win_error(code);
    return Error(text + " (os error " + std::to_string(code) + ")");
}

Error last_winhttp_error() { return winhttp_error(GetLastError()); }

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

Result<HttpResponse> exchange(HINTERNET req, const HttpRequest& request, bool follow, Clock::time_point deadline);

}  // namespace

Result<HttpResponse> HttpClient::send(const HttpRequest& request) const {
    const auto deadline = Clock::now() + timeout_;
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
    // Trusting one more authority would need a chain check of our own; no caller on Windows
    // gives one, and the client never trusts less than the system's roots.
    if (!extra_authority_pem_.empty()) return Error("an extra certificate authority is not supported here");
    const bool follow = request.follow_redirects && !loopback_http;
    std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
    path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (path.empty()) path = L"/";

    // No agent of the session's own: the caller's User-Agent header is the one sent.
    InternetHandle session(WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                       WINHTTP_NO_PROXY_BYPASS, 0));
    if (session.h == nullptr)  // before Windows 8.1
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
    DWORD redirects = 10;
    WinHttpSetOption(req.h, WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &redirects, sizeof redirects);
    // From an https address this policy follows https only; a redirect left standing is refused
    // after the response.
    DWORD policy = follow ? WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP : WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    if (!WinHttpSetOption(req.h, WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy)) return last_winhttp_error();
    DWORD decompression = WINHTTP_DECOMPRESSION_FLAG_ALL;  // not known before Windows 8.1: then plain
    WinHttpSetOption(req.h, WINHTTP_OPTION_DECOMPRESSION, &decompression, sizeof decompression);

    Watchdog watchdog(req.h, deadline);
    Result<HttpResponse> result = exchange(req.h, request, follow, deadline);
    if (watchdog.stop()) {
        req.h = nullptr;  // the watchdog closed it
        return winhttp_error(ERROR_WINHTTP_TIMEOUT);
    }
    return result;
}

namespace {

// Whether the response's Location leads to an https address (a relative one stays on it).
bool location_is_https(HINTERNET req) {
    wchar_t buf[2048];
    DWORD size = sizeof buf;
    if (!WinHttpQueryHeaders(req, WINHTTP_QUERY_LOCATION, WINHTTP_HEADER_NAME_BY_INDEX, buf, &size,
                             WINHTTP_NO_HEADER_INDEX))
        return true;
    std::wstring location(buf, size / sizeof(wchar_t));
    const std::size_t colon = location.find(L':');
    const std::size_t slash = location.find(L'/');
    if (colon == std::wstring::npos || (slash != std::wstring::npos && slash < colon)) return true;
    std::wstring scheme = location.substr(0, colon);
    for (wchar_t& c : scheme)
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    return scheme == L"https";
}

Result<HttpResponse> exchange(HINTERNET req, const HttpRequest& request, bool follow, Clock::time_point deadline) {
    std::wstring headers;
    for (const auto& [name, value] : request.headers) headers += win32::widen(name + ": " + value + "\r\n");
    set_timeouts(req, deadline);
    if (!WinHttpSendRequest(req, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                            static_cast<DWORD>(headers.size()),
                            request.body.empty() ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(request.body.data()),
                            static_cast<DWORD>(request.body.size()), static_cast<DWORD>(request.body.size()), 0))
        return last_winhttp_error();
    set_timeouts(req, deadline);
    if (!WinHttpReceiveResponse(req, nullptr)) return last_winhttp_error();

    DWORD status = 0;
    DWORD size = sizeof status;
    if (!WinHttpQueryHeaders(req, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                             &status, &size, WINHTTP_NO_HEADER_INDEX))
        return last_winhttp_error();
    if (status >= 400) return Error("status code " + std::to_string(status));
    // A redirect still standing is one not to follow (another scheme, https to http, too many,
    // or none asked for): no answer to give.
    if (status >= 300 && status < 400) {
        if (follow && !location_is_https(req)) return Error("Chuyển hướng tới địa chỉ không phải HTTPS");
        return Error("redirect not followed (status code " + std::to_string(status) + ")");
    }

    HttpResponse out;
    out.status = static_cast<int>(status);
    for (;;) {
        if (Clock::now() >= deadline) return winhttp_error(ERROR_WINHTTP_TIMEOUT);
        set_timeouts(req, deadline);
        DWORD available = 0;
        if (!WinHttpQueryDataAvailable(req, &available)) return last_winhttp_error();
        if (available == 0) break;
        if (request.max_body_bytes != 0 && out.body.size() + available > request.max_body_bytes)
            return Error("response body exceeds " + std::to_string(request.max_body_bytes) + " bytes");
        const std::size_t at = out.body.size();
        out.body.resize(at + available);
        DWORD got = 0;
        if (!WinHttpReadData(req, out.body.data() + at, available, &got)) return last_winhttp_error();
        out.body.resize(at + got);
    }
    return out;
}

}  // namespace
}  // namespace qv::platform
