// SHA-1 (inside the pak) and SHA-256 (files and downloads).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "util/error.h"

namespace qv {

using Sha1Digest = std::array<std::uint8_t, 20>;
using Sha256Digest = std::array<std::uint8_t, 32>;

Sha1Digest sha1(std::string_view bytes);
Sha256Digest sha256(std::string_view bytes);
// Lowercase hexadecimal of any byte string.
std::string to_hex(const std::uint8_t* data, std::size_t size);
template <std::size_t N>
std::string to_hex(const std::array<std::uint8_t, N>& digest) {
    return to_hex(digest.data(), N);
}
// SHA-256 as lowercase hexadecimal.
std::string sha256_hex(std::string_view bytes);

// SHA-256 of a whole file as lowercase hexadecimal; a read failure carries "read {path}".
Result<std::string> sha256_file_hex(const std::filesystem::path& path);

// Incremental SHA-256 for streams and large files.
class Sha256Stream {
public:
    Sha256Stream();
    ~Sha256Stream();
    Sha256Stream(const Sha256Stream&) = delete;
    Sha256Stream& operator=(const Sha256Stream&) = delete;
    void update(std::string_view bytes);
    Sha256Digest finish();

private:
    void* ctx_;
};

}  // namespace qv
