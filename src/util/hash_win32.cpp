// SHA-1 and SHA-256 through the system's cryptography provider (BCrypt).
#include "util/hash.h"

#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <cstdlib>

#include "util/file.h"

namespace qv {
namespace {

// The algorithm providers live for the whole process; opening one is costly.
BCRYPT_ALG_HANDLE provider(const wchar_t* algorithm) {
    BCRYPT_ALG_HANDLE h = nullptr;
    // Without a provider no digest can be computed, and the callers have no way to report an
    // error, so the process stops.
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&h, algorithm, nullptr, 0))) std::abort();
    return h;
}

BCRYPT_ALG_HANDLE sha1_provider() {
    // The static is initialised on the first call only, even when several threads arrive together,
    // and the handle is never closed.
    static BCRYPT_ALG_HANDLE h = provider(BCRYPT_SHA1_ALGORITHM);
    return h;
}

BCRYPT_ALG_HANDLE sha256_provider() {
    static BCRYPT_ALG_HANDLE h = provider(BCRYPT_SHA256_ALGORITHM);
    return h;
}

// Starts an empty hash that the caller owns; finish_hash or BCryptDestroyHash must release it.
BCRYPT_HASH_HANDLE new_hash(BCRYPT_ALG_HANDLE alg) {
    BCRYPT_HASH_HANDLE h = nullptr;
    // A hash the system cannot start is no state to go on from: the digests must be right.
    if (!BCRYPT_SUCCESS(BCryptCreateHash(alg, &h, nullptr, 0, nullptr, 0, 0))) std::abort();
    return h;
}

void hash_data(BCRYPT_HASH_HANDLE h, std::string_view bytes) {
    while (!bytes.empty()) {
        // BCryptHashData takes its length as a 32-bit ULONG, so longer input goes in pieces of at
        // most 1 GiB. A 2.5 GiB view takes three calls of 1, 1 and 0.5 GiB, and the digest is the
        // same as for one piece. An empty view makes no call.
        const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(bytes.size(), 1u << 30));
        if (!BCRYPT_SUCCESS(BCryptHashData(h, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())), chunk, 0)))
            std::abort();
        bytes.remove_prefix(chunk);
    }
}

// Consumes the hash: the handle is destroyed here and must not be used again. N has to be the
// digest length of the algorithm behind the handle, 20 for SHA-1 and 32 for SHA-256.
template <std::size_t N>
std::array<std::uint8_t, N> finish_hash(BCRYPT_HASH_HANDLE h) {
    std::array<std::uint8_t, N> d{};
    if (!BCRYPT_SUCCESS(BCryptFinishHash(h, d.data(), static_cast<ULONG>(N), 0))) std::abort();
    BCryptDestroyHash(h);
    return d;
}

template <std::size_t N>
std::array<std::uint8_t, N> digest(BCRYPT_ALG_HANDLE alg, std::string_view bytes) {
    BCRYPT_HASH_HANDLE h = new_hash(alg);
    hash_data(h, bytes);
    return finish_hash<N>(h);
}

}  // namespace

Sha1Digest sha1(std::string_view bytes) { return digest<20>(sha1_provider(), bytes); }

Sha256Digest sha256(std::string_view bytes) { return digest<32>(sha256_provider(), bytes); }

std::string to_hex(const std::uint8_t* data, std::size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string out(size * 2, '0');
    for (std::size_t i = 0; i < size; ++i) {
        // Each byte fills two places, high half first: 0x3C at index 1 writes '3' at 2 and 'c' at
        // 3.
        out[2 * i] = digits[data[i] >> 4];
        out[2 * i + 1] = digits[data[i] & 15];
    }
    return out;
}

std::string sha256_hex(std::string_view bytes) { return to_hex(sha256(bytes)); }

Sha256Stream::Sha256Stream() : ctx_(new_hash(sha256_provider())) {}

Sha256Stream::~Sha256Stream() {
    if (ctx_ != nullptr) BCryptDestroyHash(static_cast<BCRYPT_HASH_HANDLE>(ctx_));
}

void Sha256Stream::update(std::string_view bytes) { hash_data(static_cast<BCRYPT_HASH_HANDLE>(ctx_), bytes); }

Sha256Digest Sha256Stream::finish() {
    // finish_hash destroys the handle still stored in ctx_, so ctx_ has to be replaced before the
    // destructor or another update can use it.
    Sha256Digest d = finish_hash<32>(static_cast<BCRYPT_HASH_HANDLE>(ctx_));
    // Like the other implementation, a stream is finished once; a fresh hash keeps later calls safe.
    ctx_ = new_hash(sha256_provider());
    return d;
}

Result<std::string> sha256_file_hex(const std::filesystem::path& path) {
    // Loads the file in one piece instead of using Sha256Stream, so a file over read_file's
    // default limit is an error.
    auto bytes = read_file(path);
    if (!bytes.ok()) return std::move(bytes).error().with_context("read " + path_text(path));
    return sha256_hex(*bytes);
}

}  // namespace qv
