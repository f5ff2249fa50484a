#include <system_error>

#include "util/file.h"

namespace qv {

Status replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::error_code ec;
    std::filesystem::rename(from, to, ec);
    if (ec) return error_from(ec);
    return {};
}

}  // namespace qv
