// The test server of tests/support/http_test_server.cpp on Winsock, for the Windows build.
#include "support/http_test_server.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>

namespace qv::test {
namespace {

SOCKET sock(int fd) { return static_cast<SOCKET>(fd); }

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

}  // namespace

// No TLS here (mingw has no TLS library for a server): tests that need https skip.
const std::string& test_authority_pem() {
    static const std::string none;
    return none;
}

Transport tls_or_plain() { return HttpTestServer::tls_available() ? Transport::https : Transport::http; }

bool HttpTestServer::tls_available() { return false; }

HttpTestServer::HttpTestServer(Transport transport, const std::string& bind_address)
    : transport_(transport), host_(bind_address) {
    if (transport_ == Transport::https) throw std::runtime_error("no TLS test server on this system");
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    if (!started) throw std::runtime_error("WSAStartup");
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
    return "http://" + host + ":" + std::to_string(port_) + path;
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
        SeenRequest req;
        if (header_end != std::string::npos) {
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
