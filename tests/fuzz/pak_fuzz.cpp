// libFuzzer target: the pak reader on arbitrary bytes must return an error or contents, never
// crash or read out of range. Each input is read twice: as it is, and with the index digests
// recomputed, so that mutations get past the SHA-1 checks into the directory walk.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "native/pak/pak_format.h"
#include "native/pak/pak_reader.h"
#include "util/hash.h"

namespace {

using namespace qv::pak;

bool fits(std::uint64_t offset, std::uint64_t length, std::size_t size) {
    return offset <= size && length <= size - offset;
}

void put_digest(std::string& f, std::size_t at, std::uint64_t offset, std::uint64_t length) {
    if (!fits(at, 20, f.size()) || !fits(offset, length, f.size())) return;
    const qv::Sha1Digest d = qv::sha1(std::string_view(f).substr(offset, length));
    f.replace(at, 20, reinterpret_cast<const char*>(d.data()), d.size());
}

// Digests of PathHashIndex and FullDirectoryIndex (at the writer's field positions), then of the
// Primary Index, recomputed where the offsets allow.
std::string with_fixed_digests(std::string_view input) {
    std::string f(input);
    if (f.size() < kPakFooterSize) return f;
    const std::size_t footer = f.size() - kPakFooterSize;
    const std::uint64_t pi = get_u64(f.data() + footer + 25) ^ kPakIndexMask;
    const std::uint64_t pi_len = get_u64(f.data() + footer + 33) ^ kPakIndexMask;
    if (!fits(pi, pi_len, f.size()) || pi_len < 106) return f;
    const char* p = f.data() + pi;
    const std::uint64_t phi = get_u64(p + 30), phi_len = get_u64(p + 38);
    const std::uint64_t fdi = get_u64(p + 70), fdi_len = get_u64(p + 78);
    put_digest(f, pi + 46, phi, phi_len);
    put_digest(f, pi + 86, fdi, fdi_len);
    put_digest(f, footer + 41, pi, pi_len);
    return f;
}

void check(std::string_view bytes) {
    auto contents = read_pak_bytes(bytes, "fuzz.pak");
    if (!contents.ok()) return;
    // Everything read must come from the input.
    std::size_t total = 0;
    for (const auto& [path, payload] : contents->entries) total += payload.size();
    if (total > bytes.size()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    check(bytes);
    check(with_fixed_digests(bytes));
    std::size_t cursor = 0;
    (void)read_fstring(bytes, cursor);
    if (cursor > size) __builtin_trap();
    return 0;
}
