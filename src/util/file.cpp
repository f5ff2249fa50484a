#include "util/file.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

namespace qv {

Error error_from(const std::error_code& ec) {
    return Error(ec.message() + " (os error " + std::to_string(ec.value()) + ")");
}

bool is_regular_file_at(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

bool is_directory_at(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::is_directory(path, ec);
}

std::string path_text(const std::filesystem::path& path) {
    auto u8 = path.u8string();
    return std::string(u8.begin(), u8.end());
}

std::filesystem::path path_from_utf8(std::string_view text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

Status write_file(const std::filesystem::path& path, std::string_view bytes) {
    errno = 0;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return os_error(errno ? errno : EACCES);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) return os_error(errno ? errno : EIO);
    return {};
}

namespace {

// A name beside `path` that no other writer of this process or another one picks.
std::filesystem::path temp_name_beside(const std::filesystem::path& path) {
    static std::atomic<unsigned> counter{0};
    auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    auto tid = std::hash<std::thread::id>{}(std::this_thread::get_id());
    std::filesystem::path tmp = path;
    tmp += ".tmp-" + std::to_string(static_cast<unsigned long long>(stamp) ^ tid) + "-" +
           std::to_string(counter.fetch_add(1));
    return tmp;
}

// Renames the finished temporary file over the target; the temporary file goes on a failure.
Status move_into_place(const std::filesystem::path& tmp, const std::filesystem::path& path) {
    if (Status st = replace_file(tmp, path); !st) {
        std::error_code ignored;
        std::filesystem::remove(tmp, ignored);
        return st;
    }
    return {};
}

}  // namespace

Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes) {
    std::filesystem::path tmp = temp_name_beside(path);
    if (Status st = write_file(tmp, bytes); !st) {
        std::error_code ignored;
        std::filesystem::remove(tmp, ignored);
        return st;
    }
    return move_into_place(tmp, path);
}

Status copy_file_atomic(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::filesystem::path tmp = temp_name_beside(to);
    std::error_code ec;
    std::filesystem::copy_file(from, tmp, std::filesystem::copy_options::none, ec);
    if (ec) {
        std::error_code ignored;
        std::filesystem::remove(tmp, ignored);
        return error_from(ec);
    }
    return move_into_place(tmp, to);
}

}  // namespace qv
