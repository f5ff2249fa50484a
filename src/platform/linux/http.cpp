#include "platform/http.h"

#include <curl/curl.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

namespace qv::platform {
namespace {

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Sink {
    std::string body;
    std::uint64_t limit = 0;
    bool over_limit = false;
};

size_t on_data(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    size_t n = size * count;
    if (sink->limit && sink->body.size() + n > sink->limit) {
        sink->over_limit = true;
        return 0;  // aborts the transfer
    }
    sink->body.append(data, n);
    return n;
}

// What the headers of the last answer said about how its body ends.
struct Framing {
    bool chunked = false;
    bool has_length = false;
};

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool starts_with_nocase(std::string_view line, std::string_view prefix) {
    if (line.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (lower_ascii(line[i]) != prefix[i]) return false;
    return true;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* framing = static_cast<Framing*>(user);
    const std::string_view line(data, size * count);
    if (starts_with_nocase(line, "http/")) {
        *framing = Framing{};  // a new answer (after a redirect or a 100 Continue)
    } else if (starts_with_nocase(line, "content-length:")) {
        framing->has_length = true;
    } else if (starts_with_nocase(line, "transfer-encoding:")) {
        std::string value(line.substr(18));
        for (char& c : value) c = lower_ascii(c);
        if (value.find("chunked") != std::string::npos) framing->chunked = true;
    }
    return size * count;
}

// Our message for a libcurl failure, the library's own detail after it.
Error transfer_error(CURLcode rc, const char* detail_text, HttpStage stage) {
    const std::string detail = detail_text[0] ? std::string(detail_text) : std::string(curl_easy_strerror(rc));
    const char* ours = kNetworkErrorMessage;
    switch (rc) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY: ours = kServerNotFoundMessage; break;
        case CURLE_COULDNT_CONNECT: ours = kCannotConnectMessage; break;
        case CURLE_OPERATION_TIMEDOUT: ours = kTimedOutMessage; break;
        case CURLE_PEER_FAILED_VERIFICATION:
            // OpenSSL's reason names the fault: "certificate has expired", "...not yet valid",
            // or a host that the certificate does not name.
            if (detail.find("expired") != std::string::npos || detail.find("not yet valid") != std::string::npos)
                ours = kExpiredCertificateMessage;
            else if (detail.find("subject name") != std::string::npos ||
                     detail.find("does not match") != std::string::npos ||
                     detail.find("alternative certificate subject name") != std::string::npos)
                ours = kWrongNameCertificateMessage;
            else
                ours = kUntrustedCertificateMessage;
            break;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE: ours = kSecureChannelMessage; break;
        case CURLE_UNSUPPORTED_PROTOCOL: ours = kRedirectNotHttpsMessage; break;
        case CURLE_TOO_MANY_REDIRECTS: ours = kTooManyRedirectsMessage; break;
        case CURLE_PARTIAL_FILE:
        case CURLE_GOT_NOTHING:
        case CURLE_BAD_CONTENT_ENCODING: ours = kCutShortMessage; break;
        case CURLE_RECV_ERROR:
            if (stage == HttpStage::body) ours = kCutShortMessage;
            break;
        default: break;
    }
    return Error(std::string(ours) + ": " + detail);
}

// The proxy exceptions: this PC always directly, then whatever the environment lists.
std::string no_proxy_list() {
    std::string list = "localhost,127.0.0.0/8,::1";
    for (const char* name : {"no_proxy", "NO_PROXY"}) {
        const char* value = std::getenv(name);
        if (value == nullptr || value[0] == '\0') continue;
        if (std::string_view(value) == "*") return "*";
        list += ",";
        list += value;
        break;
    }
    return list;
}

struct UrlParts {
    std::string scheme;  // lower case
    std::string host;
};

// The scheme and host of an absolute address as libcurl reads it; nothing for anything else.
std::optional<UrlParts> url_parts(const std::string& url) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
    if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return std::nullopt;
    UrlParts out;
    for (auto [part, into] : {std::pair{CURLUPART_SCHEME, &out.scheme}, std::pair{CURLUPART_HOST, &out.host}}) {
        char* text = nullptr;
        if (curl_url_get(u.get(), part, &text, 0) != CURLUE_OK || text == nullptr) return std::nullopt;
        *into = text;
        curl_free(text);
    }
    return out;
}

// Adds the caller's extra authority to the store libcurl verifies the server with.
CURLcode add_extra_authority(CURL*, void* ssl_ctx, void* user) {
    const std::string& pem = *static_cast<const std::string*>(user);
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
    if (!bio) return CURLE_SSL_CERTPROBLEM;
    std::unique_ptr<X509, decltype(&X509_free)> cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), X509_free);
    if (!cert) return CURLE_SSL_CERTPROBLEM;
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
    if (store == nullptr || X509_STORE_add_cert(store, cert.get()) != 1) return CURLE_SSL_CERTPROBLEM;
    return CURLE_OK;
}

}  // namespace

Result<HttpResponse> HttpClient::send(const HttpRequest& request, HttpStage* failed_stage) const {
    global_init();
    if (failed_stage != nullptr) *failed_stage = HttpStage::request;
    // Nothing goes out to an address that is not https: no manifest, download or service key
    // travels in the clear, and plain http is taken only for a service on this PC.
    const std::optional<UrlParts> parts = url_parts(request.url);
    const bool loopback_http = parts && parts->scheme == "http" && request.allow_loopback_http &&
                               is_loopback_host(parts->host);
    if (!parts || (parts->scheme != "https" && !loopback_http)) return Error(kNotHttpsMessage);
    const bool follow = request.follow_redirects && !loopback_http;
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return Error("cannot create an HTTP session");
    CURL* h = curl.get();
    Sink sink;
    sink.limit = request.max_body_bytes;
    Framing framing;
    char error_text[CURL_ERROR_SIZE] = {0};

    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_.count()));
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, follow ? 1L : 0L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    // https only, also after a redirect: a server cannot send us to http, file:// or elsewhere.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, loopback_http ? "http" : "https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!extra_authority_pem_.empty()) {
        curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, add_extra_authority);
        curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, &extra_authority_pem_);
    }
    // Never a proxy for this PC: a service on it gets the key, and a proxy would see it in the
    // clear over loopback http.
    const std::string no_proxy = no_proxy_list();
    curl_easy_setopt(h, CURLOPT_NOPROXY, no_proxy.c_str());
    if (is_loopback_address(parts->host)) curl_easy_setopt(h, CURLOPT_PROXY, "");
    // An announced length over the limit is refused before the body is read.
    if (sink.limit) curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(sink.limit));
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &framing);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_data);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");

    curl_slist* headers = nullptr;
    for (const auto& [name, value] : request.headers)
        headers = curl_slist_append(headers, (name + ": " + value).c_str());
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_list(headers, curl_slist_free_all);
    if (headers) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    if (request.method == "POST") {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    } else if (request.method != "GET") {
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }

    CURLcode rc = curl_easy_perform(h);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    // The answer's status line and headers were in: what failed was its body.
    HttpStage stage = HttpStage::request;
    if (sink.over_limit || rc == CURLE_FILESIZE_EXCEEDED ||
        (rc != CURLE_OK && status >= 200 && !(follow && status >= 300 && status < 400)))
        stage = HttpStage::body;
    if (failed_stage != nullptr) *failed_stage = stage;
    if (sink.over_limit || rc == CURLE_FILESIZE_EXCEEDED)
        return Error("response body exceeds " + std::to_string(sink.limit) + " bytes");
    if (rc != CURLE_OK) return transfer_error(rc, error_text, stage);
    if (failed_stage != nullptr) *failed_stage = HttpStage::request;
    if (status >= 400) return Error("status code " + std::to_string(status));
    // A redirect still standing is one not to follow: no answer to give.
    if (status >= 300 && status < 400)
        return Error("redirect not followed (status code " + std::to_string(status) + ")");
    // HTTP/1.1 ends a body by its length or its last chunk; one ended by a close without either
    // may be any part of the whole (HTTP/1.0 has nothing else, and HTTP/2 frames its own end).
    long version = 0;
    curl_easy_getinfo(h, CURLINFO_HTTP_VERSION, &version);
    if (version == CURL_HTTP_VERSION_1_1 && !framing.has_length && !framing.chunked && status != 204 &&
        status != 304 && request.method != "HEAD") {
        if (failed_stage != nullptr) *failed_stage = HttpStage::body;
        return Error(std::string(kCutShortMessage) +
                     ": the body has neither a length nor a chunked end and ended when the connection closed");
    }
    return HttpResponse{static_cast<int>(status), std::move(sink.body)};
}

}  // namespace qv::platform
