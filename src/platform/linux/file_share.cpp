#include "platform/file_share.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "util/file.h"

namespace qv::platform {
namespace {

// Linux locks are advisory: no other program can hold a file against us.
Status fsync_path(const std::filesystem::path& path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return os_error(errno);
    const int rc = ::fsync(fd);
    const int err = errno;
    ::close(fd);
    if (rc != 0 && err != EINVAL) return os_error(err);  // some file systems cannot sync a folder
    return {};
}

}  // namespace

FileReadTry read_file_once(const std::filesystem::path& path, std::uint64_t max_bytes) {
    return FileReadTry{read_file(path, max_bytes), false};
}

FileTry write_file_flushed(const std::filesystem::path& path, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return {os_error(errno)};
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int err = n < 0 ? errno : EIO;
            ::close(fd);
            return {os_error(err)};
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) {
        const int err = errno;
        ::close(fd);
        return {os_error(err)};
    }
    if (::close(fd) != 0) return {os_error(errno)};
    return {};
}

FileTry replace_file_once(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return {os_error(errno)};
    // The new name itself is on the disk only once its folder is.
    const std::filesystem::path folder = to.has_parent_path() ? to.parent_path() : std::filesystem::path(".");
    return {fsync_path(folder, O_RDONLY | O_DIRECTORY)};
}

}  // namespace qv::platform
