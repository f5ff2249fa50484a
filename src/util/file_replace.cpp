/*
 * Reads whole files into memory, renames files, flushes files and folders through fsync, and
 * follows links, using POSIX calls and std::filesystem. The functions share no state, and a failed
 * system call comes back as an error value. A replacement that must survive a power cut needs
 * three steps in order: flush_file on the new bytes, replace_file, then flush_folder on the folder
 * that holds the name.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <system_error>

#include "util/file.h"

namespace qv {

Result<std::string> read_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        int code = errno ? errno : ENOENT;
        std::error_code ec;
        if (!std::filesystem::exists(path, ec)) code = ENOENT;
        else if (std::filesystem::is_directory(path, ec)) code = EISDIR;
        return os_error(code);
    }
    in.seekg(0, std::ios::end);
    std::streamoff size = in.tellg();
    if (size < 0) return Error("cannot determine the size of the file");
    // Checked before the buffer is allocated; a file of exactly max_bytes still passes.
    if (static_cast<std::uint64_t>(size) > max_bytes)
        return Error("file is larger than " + std::to_string(max_bytes) + " bytes");
    in.seekg(0, std::ios::beg);
    std::string data(static_cast<std::size_t>(size), '\0');
    if (size > 0 && !in.read(data.data(), size)) return Error("short read");
    return data;
}

Status replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::error_code ec;
    std::filesystem::rename(from, to, ec);
    if (ec) return error_from(ec);
    return {};
}

namespace {

// fsync of a path opened read-only (enough on Linux for a file and for a folder). A file system
// that cannot sync (EINVAL, ENOTSUP) has nothing more to flush.
Status sync_path(const std::filesystem::path& path, int flags) {
    int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return os_error(errno);
    int rc = ::fsync(fd);
    // Saved before close, which may overwrite errno.
    int code = errno;
    ::close(fd);
    if (rc != 0 && code != EINVAL && code != ENOTSUP) return os_error(code);
    return {};
}

}  // namespace

Status flush_file(const std::filesystem::path& path) { return sync_path(path, O_RDONLY); }

Status flush_folder(const std::filesystem::path& folder) {
    // parent_path() of a bare name such as "a.txt" is empty, so empty stands for the current
    // folder. O_DIRECTORY makes the open fail on anything but a folder.
    return sync_path(folder.empty() ? std::filesystem::path(".") : folder, O_RDONLY | O_DIRECTORY);
}

bool is_link_at(const std::filesystem::path& path) {
    std::error_code ec;
    // symlink_status looks at the link itself, not its target. A failed lookup yields a type that
    // is not a symlink, so the error code needs no check.
    return std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec));
}

Result<std::filesystem::path> resolved_path(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::path out = std::filesystem::canonical(path, ec);
    if (ec) return error_from(ec);
    return out;
}

}  // namespace qv
