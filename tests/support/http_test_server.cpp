/*
 * Runs a small HTTP or HTTPS server inside the test process, answering from routes that tests
 * register and recording what each client sent. The constructor binds a free port and starts one
 * thread, which takes connections in turn: it reads a request, stores it, looks up its path,
 * replies and closes. Routes and the last request are shared with the test's thread under one
 * mutex. For TLS, certificates are generated in memory on first use, including an expired one and
 * a second authority for failure cases. The destructor stops and joins the thread before releasing
 * the socket and TLS context that it uses.
 */
#include "support/http_test_server.h"
#include "support/tls_identity.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <signal.h>
#include <sys/time.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>

namespace qv::test {
namespace {

// ---- the test authority and the server's certificate, made once per process

struct TlsIdentity {
    std::string authority_pem;
    // Raw pointers without a destructor: the instances are function statics that last as long as
    // the process.
    EVP_PKEY* server_key = nullptr;
    X509* server_cert = nullptr;
    X509* expired_cert = nullptr;  // the same server's, out of date
};

// Turns a failed OpenSSL step into an exception, so a broken identity stops the test at its cause
// rather than at a later handshake.
void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test TLS identity: ") + what);
}

EVP_PKEY* new_key() {
    // RSA: wine's certificate chain check knows no ECDSA.
    EVP_PKEY* key = EVP_RSA_gen(2048);
    check(key != nullptr, "key");
    return key;
}

// Builds one extension from OpenSSL's text syntax. For a self-signed certificate the caller passes
// the certificate as its own issuer.
void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    check(ext != nullptr && X509_add_ext(cert, ext, -1) == 1, "extension");
    // X509_add_ext stored a copy, so this one is still ours to free.
    X509_EXTENSION_free(ext);
}

// Makes a signed certificate. A null issuer gives a self-signed authority; otherwise the result is
// a server certificate signed with issuer_key. The caller owns it.
X509* new_cert(EVP_PKEY* key, const char* common_name, long serial, X509* issuer, EVP_PKEY* issuer_key,
               bool expired = false) {
    X509* cert = X509_new();
    check(cert != nullptr, "certificate");
    // The field counts from zero, so 2 means X.509 version 3, the one that allows extensions.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
    // Offsets are seconds from now. A normal certificate runs from an hour ago to seven days
    // ahead, an expired one from seven days ago to one day ago.
    X509_gmtime_adj(X509_getm_notBefore(cert), expired ? -7 * 24 * 3600 : -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), expired ? -24 * 3600 : 7 * 24 * 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
    // The name is copied here, so a self-signed certificate must already have its CN set.
    X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
    X509* signer = issuer ? issuer : cert;
    if (issuer) {
        add_extension(cert, signer, NID_basic_constraints, "critical,CA:FALSE");
        // The addresses also as names: wine's host check reads only the names.
        add_extension(cert, signer, NID_subject_alt_name,
                      "IP:127.0.0.1,IP:127.0.0.2,IP:::1,DNS:localhost,DNS:127.0.0.1,DNS:127.0.0.2");
        add_extension(cert, signer, NID_ext_key_usage, "serverAuth");
        // Copied from the issuer's subject key identifier, which is why the authority branch has
        // to add one.
        add_extension(cert, signer, NID_authority_key_identifier, "keyid:always");
    } else {
        add_extension(cert, signer, NID_basic_constraints, "critical,CA:TRUE");
        add_extension(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
        // The hash is taken over the public key, so X509_set_pubkey must have run before this.
        add_extension(cert, signer, NID_subject_key_identifier, "hash");
    }
    // Signing comes last because the signature covers every field and extension set above.
    check(X509_sign(cert, issuer_key ? issuer_key : key, EVP_sha256()) > 0, "signature");
    return cert;
}

TlsIdentity make_identity(const std::string& base_name) {
    TlsIdentity id;
    EVP_PKEY* ca_key = new_key();
    // Every test process makes its own authority, and several of them may stand in one trust
    // store at once (the Windows tests run in parallel on one prefix): a name of its own keeps a
    // chain from being built on another process's authority of the same name.
    const std::string authority_name = base_name + " " + std::to_string(::getpid()) + "-" +
        std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    X509* ca = new_cert(ca_key, authority_name.c_str(), 1, nullptr, nullptr);
    id.server_key = new_key();
    id.server_cert = new_cert(id.server_key, "127.0.0.1", 2, ca, ca_key);
    // Shares the server's key and authority with the good certificate, so only the dates can make
    // a client refuse it.
    id.expired_cert = new_cert(id.server_key, "127.0.0.1", 3, ca, ca_key, true);
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    check(bio && PEM_write_bio_X509(bio.get(), ca) == 1, "PEM");
    char* data = nullptr;
    // data points into the BIO's own buffer and must be copied before bio is destroyed.
    const long len = BIO_get_mem_data(bio.get(), &data);
    id.authority_pem.assign(data, static_cast<std::size_t>(len));
    X509_free(ca);
    EVP_PKEY_free(ca_key);
    return id;
}

// The tests' authority, and another one that no client is told to trust.
const TlsIdentity& tls_identity(bool trusted) {
    // Both identities are built on the first call, whichever is asked for. Initialisation of
    // statics is thread-safe, and later calls return the same objects, so the PEM a client trusts
    // matches what the servers present.
    static const TlsIdentity identity = make_identity("Quorvale test authority");
    static const TlsIdentity stranger = make_identity("Unknown authority");
    return trusted ? identity : stranger;
}

}  // namespace

// The caller owns the returned SSL_CTX and frees it with SSL_CTX_free. The context takes its own
// references to certificate and key, so freeing it leaves the shared identity intact.
void* new_test_tls_context(bool trusted, bool expired) {
    const TlsIdentity& id = tls_identity(trusted);
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    check(ctx != nullptr, "context");
    check(SSL_CTX_use_certificate(ctx, expired ? id.expired_cert : id.server_cert) == 1 &&
              SSL_CTX_use_PrivateKey(ctx, id.server_key) == 1,
          "server certificate");
    return ctx;
}

namespace {

std::string lower(std::string s) {
    // The unsigned char parameter matters: tolower is undefined for negative values other than
    // EOF.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

const char* reason(int status) {
    switch (status) {
        case 200: return "OK";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 404: return "Not Found";
        case 500: return "Internal Server Error";
        default: return "Status";
    }
}

}  // namespace

const std::string& test_authority_pem() { return tls_identity(true).authority_pem; }

bool under_wine() { return false; }

Transport tls_or_plain() { return HttpTestServer::tls_available() ? Transport::https : Transport::http; }

bool HttpTestServer::tls_available() { return true; }

HttpTestServer::HttpTestServer(Transport transport, const std::string& bind_address)
    : transport_(transport), host_(bind_address) {
    // A client that gives up early closes the connection under our answer.
    ::signal(SIGPIPE, SIG_IGN);
    // https_untrusted presents a certificate from the authority clients are not given;
    // https_expired keeps the known authority but uses the outdated certificate.
    if (transport_ != Transport::http)
        tls_ = new_test_tls_context(transport_ != Transport::https_untrusted, transport_ == Transport::https_expired);
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) throw std::runtime_error("socket");
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // Takes a numeric IPv4 address only; a name such as localhost throws.
    if (::inet_pton(AF_INET, bind_address.c_str(), &addr.sin_addr) != 1) throw std::runtime_error("bind address");
    // Port 0 lets the kernel pick a free one, so servers running side by side don't collide.
    // getsockname then reads back the real number for url().
    addr.sin_port = 0;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw std::runtime_error("bind");
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    ::listen(listen_fd_, 16);
    // Started last, since serve() uses the listening socket and TLS context at once.
    thread_ = std::thread([this] { serve(); });
}

HttpTestServer::~HttpTestServer() {
    stop_ = true;
    // serve() checks stop_ only between connections, so this can wait for a request in progress,
    // including its delays.
    thread_.join();
    ::close(listen_fd_);
    if (tls_) SSL_CTX_free(static_cast<SSL_CTX*>(tls_));
}

// Replaces an earlier route for the same path. It may be called while the server runs; a request
// already looked up keeps its own copy.
void HttpTestServer::route(const std::string& path, HttpRoute r) {
    std::lock_guard<std::mutex> lock(mu_);
    routes_[path] = std::move(r);
}

std::string HttpTestServer::url(const std::string& path) const {
    return url_on(host_, path);
}

std::string HttpTestServer::url_on(const std::string& host, const std::string& path) const {
    return std::string(transport_ != Transport::http ? "https://" : "http://") + host + ":" + std::to_string(port_) +
           path;
}

void HttpTestServer::route_raw(const std::string& path, RawRoute r) {
    std::lock_guard<std::mutex> lock(mu_);
    raw_routes_[path] = std::move(r);
}

SeenRequest HttpTestServer::last_request() {
    std::lock_guard<std::mutex> lock(mu_);
    return last_;
}

void HttpTestServer::serve() {
    while (!stop_) {
        pollfd p{listen_fd_, POLLIN, 0};
        // The 50 ms limit keeps the thread from blocking in accept, so it notices stop_ soon after
        // the destructor sets it.
        if (::poll(&p, 1, 50) <= 0) continue;
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::unique_ptr<SSL, decltype(&SSL_free)> ssl(nullptr, SSL_free);
        if (tls_) {
            // TLS reads and writes below block without a poll, so socket timeouts keep a silent
            // client from holding the only thread.
            timeval five{5, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &five, sizeof five);
            ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &five, sizeof five);
            ssl.reset(SSL_new(static_cast<SSL_CTX*>(tls_)));
            SSL_set_fd(ssl.get(), fd);
            // A client that does not trust us hangs up here: no request is seen.
            if (SSL_accept(ssl.get()) != 1) {
                ERR_clear_error();
                ::close(fd);
                continue;
            }
        }
        std::string data;
        char buf[8192];
        std::size_t header_end = std::string::npos;
        std::size_t content_length = 0;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < deadline) {
            ssize_t n;
            if (ssl) {
                n = SSL_read(ssl.get(), buf, sizeof buf);
            } else {
                pollfd q{fd, POLLIN, 0};
                if (::poll(&q, 1, 50) <= 0) continue;
                n = ::recv(fd, buf, sizeof buf, 0);
            }
            if (n <= 0) break;
            data.append(buf, static_cast<std::size_t>(n));
            if (header_end == std::string::npos) {
                header_end = data.find("\r\n\r\n");
                if (header_end != std::string::npos) {
                    std::string head = lower(data.substr(0, header_end));
                    auto cl = head.find("content-length:");
                    // 15 is the length of "content-length:", and stoul skips the space after it.
                    // Without the header the length stays 0 and the request ends at the blank
                    // line.
                    if (cl != std::string::npos) content_length = std::stoul(head.substr(cl + 15));
                }
            }
            // Worked case: "POST /a HTTP/1.1" with "Content-Length: 5" puts header_end at 35, the
            // body starts at 39, and reading stops at 44 bytes.
            if (header_end != std::string::npos && data.size() >= header_end + 4 + content_length) break;
        }
        SeenRequest req;
        if (header_end != std::string::npos) {
            std::string head = data.substr(0, header_end);
            std::size_t line_end = head.find("\r\n");
            std::string first = head.substr(0, line_end);
            // The path lies between the first and last space: in "GET /x HTTP/1.1" they are at 3
            // and 6, giving "/x". A query string stays part of it and so of the route lookup.
            auto sp1 = first.find(' '), sp2 = first.rfind(' ');
            req.method = first.substr(0, sp1);
            req.path = first.substr(sp1 + 1, sp2 - sp1 - 1);
            std::size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
            while (pos < head.size()) {
                std::size_t e = head.find("\r\n", pos);
                if (e == std::string::npos) e = head.size();
                std::string line = head.substr(pos, e - pos);
                auto colon = line.find(':');
                if (colon != std::string::npos) {
                    std::string value = line.substr(colon + 1);
                    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
                    // Names are stored in lower case, so tests must look them up that way. A
                    // repeated header keeps its last value.
                    req.headers[lower(line.substr(0, colon))] = value;
                }
                pos = e + 2;
            }
            req.body = data.substr(header_end + 4);
        }
        HttpRoute r;
        RawRoute raw;
        {
            std::lock_guard<std::mutex> lock(mu_);
            // Recorded before the reply is sent, so a client that has its answer can rely on
            // last_request() showing it.
            last_ = req;
            if (auto found = raw_routes_.find(req.path); found != raw_routes_.end()) raw = found->second;
            auto it = routes_.find(req.path);
            if (it != routes_.end()) r = it->second;
            else r = HttpRoute{404, "not found", {}, 0};
        }
        ++count_;
        if (r.delay_ms) std::this_thread::sleep_for(std::chrono::milliseconds(r.delay_ms));
        std::string resp = "HTTP/1.1 " + std::to_string(r.status) + " " + reason(r.status) + "\r\n";
        for (auto& [k, v] : r.headers) resp += k + ": " + v + "\r\n";
        resp += "Content-Length: " + std::to_string(r.body.size()) + "\r\nConnection: close\r\n\r\n" + r.body;
        // Raw bytes replace the whole response, status line included, but delay_ms of an ordinary
        // route on the same path still applies.
        if (!raw.bytes.empty()) resp = raw.bytes;
        std::size_t sent = 0;
        while (sent < resp.size()) {
            // A write may take only part of the data, hence the loop. SSL_write has no
            // MSG_NOSIGNAL and relies on SIGPIPE being ignored.
            ssize_t n = ssl ? SSL_write(ssl.get(), resp.data() + sent, static_cast<int>(resp.size() - sent))
                            : ::send(fd, resp.data() + sent, resp.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
        // Keeps the connection open after the bytes are out, so a client given an incomplete
        // answer sees a stall instead of a close.
        if (raw.hold_ms) std::this_thread::sleep_for(std::chrono::milliseconds(raw.hold_ms));
        if (ssl) SSL_shutdown(ssl.get());
        // OpenSSL's error queue belongs to the thread, and leftovers would carry into the next
        // connection.
        ERR_clear_error();
        // SSL_set_fd does not hand over the descriptor, so SSL_free leaves it open and it is
        // closed separately.
        ssl.reset();
        ::close(fd);
    }
}

}  // namespace qv::test
