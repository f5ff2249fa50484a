// Image files as RGBA: PNG, JPEG, BMP, TGA and the other formats stb_image reads, recognised by
// their content.
#pragma once

#include <filesystem>
#include <string_view>

#include "overlay/capture/rgba_image.h"
#include "util/error.h"

namespace qv::capture {

// The decoded image, 8-bit RGBA; an error for an unreadable file, an unknown or broken format,
// or a picture over 16384 pixels either way.
Result<RgbaImage> decode_image(std::string_view bytes);
Result<RgbaImage> load_image_file(const std::filesystem::path& path);

}  // namespace qv::capture
