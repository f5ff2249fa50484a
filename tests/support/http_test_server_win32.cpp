// The test server of tests/support/http_test_server.cpp on Winsock, for the Windows build.
#include "support/http_test_server.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <wincrypt.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>

namespace qv::test {
namespace {

SOCKET sock(int fd) { return static_cast<SOCKET>(fd); }

bool start_winsock() {
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

std::string lower(std::string s) {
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

// The TLS side: mingw has no TLS library for a server, so the Linux build's qv_tls_front (which
// wine starts like any program) answers TLS and passes the bytes on to our plain port; we talk
// to it over a connection of its own. Its authority goes into the prefix's root store for the
// life of this process: the client trusts the test server the way it trusts any server,
// through the system's store.
class TlsFront {
public:
    static TlsFront& get() {
        static TlsFront front;
        return front;
    }
    bool ready() const { return ready_; }

    // A TLS port in front of `plain_port` on `address`; 0 when none could be opened.
    int open(const std::string& address, int plain_port, Transport transport) {
        std::lock_guard<std::mutex> lock(mu_);
        if (!ready_) return 0;
        const std::string line =
            "front " + address + " " + std::to_string(plain_port) +
            (transport == Transport::https_untrusted ? " untrusted\n"
             : transport == Transport::https_expired ? " expired\n"
                                                     : " trusted\n");
        if (::send(control_, line.data(), static_cast<int>(line.size()), 0) != static_cast<int>(line.size())) return 0;
        std::string answer;
        if (!read_until(answer, "\n")) return 0;
        return std::atoi(answer.c_str());
    }

    ~TlsFront() {
        if (added_ != nullptr) {
            // The authority leaves the store with the process that put it there.
            if (HCERTSTORE root = open_user_root()) {
                if (PCCERT_CONTEXT found = CertFindCertificateInStore(root, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING,
                                                                      added_, nullptr))
                    CertDeleteCertificateFromStore(found);
                CertCloseStore(root, 0);
            }
            CertFreeCertificateContext(added_);
        }
        // The front ends when its connection does.
        if (control_ != INVALID_SOCKET) ::closesocket(control_);
    }

private:
    TlsFront() {
#ifdef QV_TLS_FRONT_PATH
        start_winsock();
        const std::string linux_path = QV_TLS_FRONT_PATH;
        std::string program = "Z:" + linux_path;
        std::replace(program.begin(), program.end(), '/', '\\');
        if (!std::filesystem::exists(std::filesystem::path(program))) return;
        // A port for the front to call back on.
        SOCKET listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        if (listener == INVALID_SOCKET) return;
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        ::inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
        int len = sizeof addr;
        if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener, 1) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            ::closesocket(listener);
            return;
        }
        STARTUPINFOA si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        std::string command = "\"" + program + "\" " + std::to_string(ntohs(addr.sin_port));
        if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
            ::closesocket(listener);
            return;
        }
        // Wine gives no real handle for a Linux process: the connection is what we hold.
        if (pi.hThread != nullptr) CloseHandle(pi.hThread);
        if (pi.hProcess != nullptr) CloseHandle(pi.hProcess);
        WSAPOLLFD p{listener, POLLRDNORM, 0};
        if (::WSAPoll(&p, 1, 10000) > 0) control_ = ::accept(listener, nullptr, nullptr);
        ::closesocket(listener);
        if (control_ == INVALID_SOCKET) return;
        std::string pem;
        if (!read_until(pem, "-----END CERTIFICATE-----\n")) return;
        DWORD der_size = 0;
        if (!CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, nullptr, &der_size, nullptr, nullptr))
            return;
        std::vector<BYTE> der(der_size);
        if (!CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, der.data(), &der_size, nullptr, nullptr))
            return;
        HCERTSTORE root = open_user_root();
        if (root == nullptr) return;
        const bool added = CertAddEncodedCertificateToStore(root, X509_ASN_ENCODING, der.data(), der_size,
                                                            CERT_STORE_ADD_REPLACE_EXISTING, &added_);
        CertCloseStore(root, 0);
        ready_ = added;
#endif
    }

    // The user's root store in the registry itself: wine's system-store view of it keeps a
    // certificate added through it out of the chain check.
    static HCERTSTORE open_user_root() {
        return CertOpenStore(CERT_STORE_PROV_SYSTEM_REGISTRY_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
    }

    // Reads from the front until `end` has come; what came is in `text`.
    bool read_until(std::string& text, const std::string& end) {
        char c = 0;
        while (text.size() < end.size() || text.compare(text.size() - end.size(), end.size(), end) != 0) {
            WSAPOLLFD p{control_, POLLRDNORM, 0};
            if (::WSAPoll(&p, 1, 10000) <= 0 || ::recv(control_, &c, 1, 0) != 1) return false;
            text += c;
        }
        return true;
    }

    std::mutex mu_;
    SOCKET control_ = INVALID_SOCKET;
    PCCERT_CONTEXT added_ = nullptr;
    bool ready_ = false;
};

}  // namespace

// The client trusts the test server through the system's store, like any server.
const std::string& test_authority_pem() {
    static const std::string none;
    return none;
}

bool under_wine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

Transport tls_or_plain() { return HttpTestServer::tls_available() ? Transport::https : Transport::http; }

bool HttpTestServer::tls_available() { return TlsFront::get().ready(); }

HttpTestServer::HttpTestServer(Transport transport, const std::string& bind_address)
    : transport_(transport), host_(bind_address) {
    if (transport_ != Transport::http && !tls_available()) throw std::runtime_error("no TLS test server on this system");
    if (!start_winsock()) throw std::runtime_error("WSAStartup");
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) throw std::runtime_error("socket");
    SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    listen_fd_ = static_cast<int>(s);  // socket handles are small kernel handle values
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    if (::inet_pton(AF_INET, bind_address.c_str(), &addr.sin_addr) != 1) throw std::runtime_error("bind address");
    addr.sin_port = 0;
    if (::bind(sock(listen_fd_), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw std::runtime_error("bind");
    int len = sizeof addr;
    ::getsockname(sock(listen_fd_), reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    ::listen(sock(listen_fd_), 16);
    thread_ = std::thread([this] { serve(); });
    if (transport_ != Transport::http) {
        // Clients reach the TLS port; our plain port is the front's alone.
        port_ = TlsFront::get().open(bind_address, port_, transport_);
        if (port_ == 0) {
            stop_ = true;
            thread_.join();
            ::closesocket(sock(listen_fd_));
            throw std::runtime_error("the TLS front did not open a port");
        }
    }
}

HttpTestServer::~HttpTestServer() {
    stop_ = true;
    thread_.join();
    ::closesocket(sock(listen_fd_));
}

void HttpTestServer::route(const std::string& path, HttpRoute r) {
    std::lock_guard<std::mutex> lock(mu_);
    routes_[path] = std::move(r);
}

std::string HttpTestServer::url(const std::string& path) const { return url_on(host_, path); }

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
        WSAPOLLFD p{sock(listen_fd_), POLLRDNORM, 0};
        if (::WSAPoll(&p, 1, 50) <= 0) continue;
        SOCKET fd = ::accept(sock(listen_fd_), nullptr, nullptr);
        if (fd == INVALID_SOCKET) continue;
        std::string data;
        char buf[8192];
        std::size_t header_end = std::string::npos;
        std::size_t content_length = 0;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < deadline) {
            WSAPOLLFD q{fd, POLLRDNORM, 0};
            if (::WSAPoll(&q, 1, 50) <= 0) continue;
            int n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            data.append(buf, static_cast<std::size_t>(n));
            if (header_end == std::string::npos) {
                header_end = data.find("\r\n\r\n");
                if (header_end != std::string::npos) {
                    std::string head = lower(data.substr(0, header_end));
                    auto cl = head.find("content-length:");
                    if (cl != std::string::npos) content_length = std::stoul(head.substr(cl + 15));
                }
            }
            if (header_end != std::string::npos && data.size() >= header_end + 4 + content_length) break;
        }
        // A connection that never sent a whole request head (the TLS front's, or the client's,
        // given up under load) is no request: it must not stand in for the last one.
        if (header_end == std::string::npos) {
            ::closesocket(fd);
            continue;
        }
        SeenRequest req;
        {
            std::string head = data.substr(0, header_end);
            std::size_t line_end = head.find("\r\n");
            std::string first = head.substr(0, line_end);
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
        if (!raw.bytes.empty()) resp = raw.bytes;
        std::size_t sent = 0;
        while (sent < resp.size()) {
            int n = ::send(fd, resp.data() + sent, static_cast<int>(resp.size() - sent), 0);
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
        if (raw.hold_ms) std::this_thread::sleep_for(std::chrono::milliseconds(raw.hold_ms));
        ::shutdown(fd, SD_SEND);
        ::closesocket(fd);
    }
}

}  // namespace qv::test
