// The TLS side of the Windows build's test server. Mingw has no TLS library for a server, so
// the Windows test server speaks plain http on a port of its own and starts this Linux program
// (wine runs Linux programs that a Windows process starts): it answers TLS on another port and
// passes every byte on to the plain port and back.
//
// Wine gives a Linux program its own standard handles, not the Windows ones, so the two talk
// over a connection: the Windows side listens on 127.0.0.1 and starts this program with the
// port as its argument. First the front writes the tests' authority (PEM), which the Windows
// tests put into the prefix's root store. Then each line that comes,
// "front <address> <plain port> trusted|untrusted|expired", opens one TLS port on that address
// with a certificate of that authority (or another's, or an expired one), and its number goes back on a line. The front ends when the
// connection does (the Windows test program has ended).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <fcntl.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>

#include "support/http_test_server.h"
#include "support/tls_identity.h"

namespace {

int listen_on(const std::string& address, int& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    if (::inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1) return -1;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) return -1;
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    return fd;
}

int connect_to(const std::string& address, int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, address.c_str(), &addr.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// One connection: the handshake, then bytes both ways until the plain side closes. A client
// that does not trust the certificate hangs up in the handshake: the plain side sees nothing.
void relay(SSL_CTX* ctx, int client, std::string address, int plain_port) {
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, client);
    if (SSL_accept(ssl) == 1) {
        const int plain = connect_to(address, plain_port);
        bool client_open = true;
        char buf[16384];
        while (plain >= 0) {
            pollfd p[2] = {{client, POLLIN, 0}, {plain, POLLIN, 0}};
            // Bytes OpenSSL has already decrypted wait in its buffer, not on the socket.
            const int ready = SSL_pending(ssl) > 0 ? 1 : ::poll(p, client_open ? 2 : 1, 10000);
            if (ready < 0) break;
            if (ready == 0) continue;
            if (client_open && (SSL_pending(ssl) > 0 || (p[0].revents & (POLLIN | POLLHUP | POLLERR)))) {
                const int n = SSL_read(ssl, buf, sizeof buf);
                if (n > 0) {
                    if (::send(plain, buf, static_cast<size_t>(n), MSG_NOSIGNAL) != n) break;
                } else if (SSL_get_error(ssl, n) != SSL_ERROR_WANT_READ) {
                    client_open = false;
                    ::shutdown(plain, SHUT_WR);
                }
                continue;
            }
            if (p[1].revents & (POLLIN | POLLHUP | POLLERR)) {
                const ssize_t n = ::recv(plain, buf, sizeof buf, 0);
                if (n <= 0) break;  // the server's answer has ended
                if (SSL_write(ssl, buf, static_cast<int>(n)) <= 0) break;
            }
        }
        if (plain >= 0) ::close(plain);
        SSL_shutdown(ssl);
    }
    ERR_clear_error();
    SSL_free(ssl);
    ::close(client);
}

void serve(SSL_CTX* ctx, int listener, std::string address, int plain_port) {
    for (;;) {
        const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        std::thread(relay, ctx, client, address, plain_port).detach();
    }
}

}  // namespace

bool send_all(int fd, const std::string& text) {
    std::size_t sent = 0;
    while (sent < text.size()) {
        const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    // Wine hands us its own standard handles (ctest's pipes among them): hold none of them.
    const int null_fd = ::open("/dev/null", O_RDWR);
    for (int fd = 0; fd <= 2; ++fd) ::dup2(null_fd, fd);
    if (argc < 2) return 2;
    const int control = connect_to("127.0.0.1", std::atoi(argv[1]));
    if (control < 0) return 1;
    if (!send_all(control, qv::test::test_authority_pem())) return 1;
    std::string pending;
    char buf[512];
    for (;;) {
        const ssize_t n = ::recv(control, buf, sizeof buf, 0);
        if (n <= 0) break;
        pending.append(buf, static_cast<std::size_t>(n));
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
            std::istringstream words(pending.substr(0, end));
            pending.erase(0, end + 1);
            std::string verb, address, trust;
            int plain_port = 0;
            words >> verb >> address >> plain_port >> trust;
            int port = 0;
            const int listener = verb == "front" ? listen_on(address, port) : -1;
            if (listener >= 0) {
                auto* ctx =
                    static_cast<SSL_CTX*>(qv::test::new_test_tls_context(trust != "untrusted", trust == "expired"));
                std::thread(serve, ctx, listener, address, plain_port).detach();
            }
            if (!send_all(control, std::to_string(listener >= 0 ? port : 0) + "\n")) break;
        }
    }
    // The Windows test program has ended: so does its server.
    std::_Exit(0);
}
