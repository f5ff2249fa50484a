#include "platform/instance_guard.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

namespace qv::platform {
namespace {

// An abstract-namespace socket bound under a per-user name: the kernel releases it when the
// process ends, however it ends, so a crashed instance never leaves a stale lock behind.
class SocketGuard : public InstanceGuard {
public:
    explicit SocketGuard(int fd) : fd_(fd) {}
    ~SocketGuard() override { ::close(fd_); }

private:
    int fd_;
};

}  // namespace

std::unique_ptr<InstanceGuard> acquire_instance_guard() {
    std::string name = "quorvale-vi-tools";
    if (const char* suffix = std::getenv(kInstanceGuardSuffixEnv); suffix != nullptr && *suffix != '\0')
        name += std::string("-") + suffix;
    name += "-" + std::to_string(::getuid());
    sockaddr_un addr{};
    // Leading NUL: abstract namespace. A name that does not fit cannot be guarded.
    if (name.size() + 1 > sizeof addr.sun_path) return nullptr;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path + 1, name.data(), name.size());
    socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<SocketGuard>(fd);
}

}  // namespace qv::platform
