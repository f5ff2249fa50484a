#include <system_error>

#include "util/file.h"

namespace qv {

Status replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::error_code ec;
    std::filesystem::rename(from, to, ec);
    if (ec) return error_from(ec);
    return {};
}

bool is_link_at(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec));
}

Result<std::filesystem::path> resolved_path(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::path out = std::filesystem::canonical(path, ec);
    if (ec) return error_from(ec);
    return out;
}

}  // namespace qv
