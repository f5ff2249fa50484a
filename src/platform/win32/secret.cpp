// The secret is protected with the system's per-user data protection: only the same user on the
// same machine can turn it back. The protected blob is kept as base64 text.
#include "platform/secret.h"

#include <windows.h>
#include <dpapi.h>

#include <cstdint>
#include <string>

#include "platform/win32/win32_text.h"

namespace qv::platform {
namespace {

// Binds the blob to this program: another program of the same user that calls the same
// function without these bytes cannot turn it back.
constexpr std::string_view kEntropy = "quorvale-vi-tools secret v1";

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64_encode(const std::uint8_t* data, std::size_t size) {
    std::string out;
    out.reserve((size + 2) / 3 * 4);
    for (std::size_t i = 0; i < size; i += 3) {
        const std::uint32_t b0 = data[i];
        const std::uint32_t b1 = i + 1 < size ? data[i + 1] : 0;
        const std::uint32_t b2 = i + 2 < size ? data[i + 2] : 0;
        const std::uint32_t v = (b0 << 16) | (b1 << 8) | b2;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += i + 1 < size ? kAlphabet[(v >> 6) & 63] : '=';
        out += i + 2 < size ? kAlphabet[v & 63] : '=';
    }
    return out;
}

Result<std::string> base64_decode(std::string_view text) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    if (text.empty() || text.size() % 4 != 0) return Error("the protected secret is damaged");
    std::string out;
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int v[4];
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + k];
            v[k] = value(c);
            // Padding only in the last group, and only at its end.
            if (v[k] < 0 && !(last && c == '=' && k >= 2 && (k == 3 || text[i + 3] == '=')))
                return Error("the protected secret is damaged");
        }
        const std::uint32_t bits = (static_cast<std::uint32_t>(v[0]) << 18) | (static_cast<std::uint32_t>(v[1]) << 12) |
                                   (static_cast<std::uint32_t>(v[2] < 0 ? 0 : v[2]) << 6) |
                                   static_cast<std::uint32_t>(v[3] < 0 ? 0 : v[3]);
        out += static_cast<char>((bits >> 16) & 0xFF);
        if (v[2] >= 0) out += static_cast<char>((bits >> 8) & 0xFF);
        if (v[3] >= 0) out += static_cast<char>(bits & 0xFF);
    }
    return out;
}

DATA_BLOB blob_of(std::string_view bytes) {
    DATA_BLOB b{};
    b.cbData = static_cast<DWORD>(bytes.size());
    b.pbData = reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()));
    return b;
}

// Owns the output blob of the protection calls.
struct LocalBlob {
    DATA_BLOB blob{};
    ~LocalBlob() {
        if (blob.pbData != nullptr) {
            SecureZeroMemory(blob.pbData, blob.cbData);
            LocalFree(blob.pbData);
        }
    }
};

}  // namespace

Result<std::string> protect_secret(std::string_view plain) {
    DATA_BLOB in = blob_of(plain);
    DATA_BLOB entropy = blob_of(kEntropy);
    LocalBlob out;
    if (!CryptProtectData(&in, L"quorvale-vi-tools", &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out.blob))
        return win32::last_error().with_context("protect the secret");
    return base64_encode(out.blob.pbData, out.blob.cbData);
}

Result<std::string> unprotect_secret(std::string_view protected_text) {
    QV_ASSIGN_OR_RETURN(std::string bytes, base64_decode(protected_text));
    DATA_BLOB in = blob_of(bytes);
    DATA_BLOB entropy = blob_of(kEntropy);
    LocalBlob out;
    if (!CryptUnprotectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out.blob))
        return win32::last_error().with_context("the protected secret cannot be turned back");
    return std::string(reinterpret_cast<const char*>(out.blob.pbData), out.blob.cbData);
}

}  // namespace qv::platform
