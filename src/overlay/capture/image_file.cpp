/*
 * Turns encoded picture bytes into an RGBA buffer through stb_image. Loading from disk only reads
 * the file under a size limit and passes the bytes on, so both ways in share the same checks.
 */
#include "overlay/capture/image_file.h"

#include <stb_image.h>

#include <climits>
#include <cstring>
#include <memory>

#include "util/file.h"

namespace qv::capture {

namespace {

constexpr int kMaxSide = 16384;
// 512 MiB, or 536870912 bytes, which also stays below the INT_MAX limit of decode_image.
constexpr std::uint64_t kMaxFileBytes = 512ull << 20;

// stb_image owns the allocator, so its pixels must go back through stbi_image_free on every return
// path.
struct StbiFree {
    void operator()(unsigned char* p) const { stbi_image_free(p); }
};

}  // namespace

Result<RgbaImage> decode_image(std::string_view bytes) {
    // stb_image takes the length as an int, so a longer input would be cut by the cast below.
    if (bytes.empty() || bytes.size() > INT_MAX) return Error("not an image");
    const auto* data = reinterpret_cast<const stbi_uc*>(bytes.data());
    const int len = static_cast<int>(bytes.size());
    int w = 0, h = 0, channels = 0;
    // Size first: a header that claims a huge picture must not make the decoder allocate it.
    if (!stbi_info_from_memory(data, len, &w, &h, &channels))
        return Error(std::string("not an image: ") + stbi_failure_reason());
    if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide)
        return Error("image of " + std::to_string(w) + "x" + std::to_string(h) + " pixels is too large");
    // The final 4 asks for four channels whatever the file holds; `channels` still receives the
    // file's own count.
    std::unique_ptr<unsigned char, StbiFree> px(stbi_load_from_memory(data, len, &w, &h, &channels, 4));
    if (!px) return Error(std::string("cannot decode image: ") + stbi_failure_reason());
    RgbaImage out;
    out.width = static_cast<std::uint32_t>(w);
    out.height = static_cast<std::uint32_t>(h);
    // The side limit keeps this at or below 16384 * 16384 * 4 = 1073741824 bytes.
    out.pixels.resize(std::size_t{out.width} * out.height * 4);
    std::memcpy(out.pixels.data(), px.get(), out.pixels.size());
    return out;
}

Result<RgbaImage> load_image_file(const std::filesystem::path& path) {
    auto bytes = read_file(path, kMaxFileBytes);
    if (!bytes.ok()) return std::move(bytes).error().with_context("read file " + path_text(path));
    return decode_image(*bytes).context("decode image " + path_text(path));
}

}  // namespace qv::capture
