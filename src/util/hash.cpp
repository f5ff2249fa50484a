/*
 * Computes SHA-1 and SHA-256 digests through OpenSSL, in one call for bytes already in memory or
 * piecewise through a stream object. The stream owns one digest context from constructor to
 * destructor, and takes its updates before a single finish.
 */
#include "util/hash.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include "util/file.h"

namespace qv {

Sha1Digest sha1(std::string_view bytes) {
    Sha1Digest d{};
    SHA1(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), d.data());
    return d;
}

Sha256Digest sha256(std::string_view bytes) {
    Sha256Digest d{};
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), d.data());
    return d;
}

std::string to_hex(const std::uint8_t* data, std::size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string out(size * 2, '0');
    for (std::size_t i = 0; i < size; ++i) {
        // The high four bits come first: the byte 0xAF gives "af", and 0x05 gives "05".
        out[2 * i] = digits[data[i] >> 4];
        out[2 * i + 1] = digits[data[i] & 15];
    }
    return out;
}

std::string sha256_hex(std::string_view bytes) { return to_hex(sha256(bytes)); }

Sha256Stream::Sha256Stream() : ctx_(EVP_MD_CTX_new()) {
    EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_sha256(), nullptr);
}

Sha256Stream::~Sha256Stream() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }

void Sha256Stream::update(std::string_view bytes) {
    EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), bytes.data(), bytes.size());
}

Sha256Digest Sha256Stream::finish() {
    Sha256Digest d{};
    unsigned int len = 0;
    EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), d.data(), &len);
    return d;
}

// The whole file is held in memory while it is hashed, so read_file's default size limit applies
// here too.
Result<std::string> sha256_file_hex(const std::filesystem::path& path) {
    auto bytes = read_file(path);
    if (!bytes.ok()) return std::move(bytes).error().with_context("read " + path_text(path));
    return sha256_hex(*bytes);
}

}  // namespace qv
