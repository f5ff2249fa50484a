/*
 * Encodes an RGBA image to PNG in memory and only then opens the target, so a refused size, a
 * short buffer or a failed encoding leaves an existing file at that path untouched.
 */
#include "util/png.h"

#include <fstream>
#include <string>

// Private copy of the encoder in this file only, so that no other user of stb clashes with it.
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb_image_write.h>
#pragma GCC diagnostic pop


namespace qv {

namespace {
// The encoder may deliver its output in several pieces; `context` is the std::string passed beside
// this callback.
void append_bytes(void* context, void* data, int size) {
    static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
}
}  // namespace

Status write_png_rgba(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height,
                      std::span<const std::uint8_t> rgba) {
    if (width == 0 || height == 0 || width > 1u << 15 || height > 1u << 15)
        return Error("image size " + std::to_string(width) + "x" + std::to_string(height) + " cannot be written");
    // Dividing avoids the product width * height * 4, which can pass 32 bits. A 2x2 image needs 16
    // bytes: 16 / 4 / 2 = 2 rows, while 15 bytes give 1 and are refused.
    if (rgba.size() / 4 / width < height) return Error("image buffer is shorter than its size");
    std::string png;
    const int ok = stbi_write_png_to_func(append_bytes, &png, static_cast<int>(width), static_cast<int>(height), 4,
                                          rgba.data(), static_cast<int>(width * 4));
    if (!ok) return Error("PNG encoding failed");
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return Error("cannot create " + path.string());
    out.write(png.data(), static_cast<std::streamsize>(png.size()));
    if (!out) return Error("cannot write " + path.string());
    return {};
}

}  // namespace qv
