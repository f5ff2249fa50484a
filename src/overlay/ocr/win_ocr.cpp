#include "overlay/ocr/win_ocr.h"

#include <stb_image_resize.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "util/text.h"

namespace qv::ocr {

namespace {

constexpr std::uint32_t kMinSide = 8;
constexpr std::uint32_t kDefaultMaxDimension = 2600;
constexpr std::uint32_t kLowestMaxDimension = 256;
constexpr std::uint32_t kSmallCropHeight = 240;

// f truncated to an unsigned 32-bit value, saturating at both ends (NaN gives 0).
std::uint32_t saturating_u32(float f) {
    if (!(f > 0.0f)) return 0;
    if (f >= 4294967296.0f) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(f);
}

}  // namespace

OcrBackends system_ocr_backends() {
    return OcrBackends{platform::open_ocr_recognizer, platform::open_profile_ocr_recognizer};
}

Result<WinOcr> create_ocr_engine(std::string_view language_tag, const OcrBackends& backends) {
    const std::string tag = trim(language_tag);
    if (!tag.empty() && backends.open_for_tag) {
        // An unknown or uninstalled language is not an error here: the profile languages serve.
        auto engine = backends.open_for_tag(tag);
        if (engine.ok() && *engine) return WinOcr{tag, std::move(*engine)};
    }
    if (!backends.open_for_profile) return Error("no OCR engine").with_context(std::string(kNoOcrEngineContext));
    auto engine = backends.open_for_profile();
    if (!engine.ok()) return std::move(engine).error().with_context(std::string(kNoOcrEngineContext));
    if (!*engine) return Error("no OCR engine").with_context(std::string(kNoOcrEngineContext));
    std::string engine_tag = (*engine)->language_tag();
    if (engine_tag.empty()) engine_tag = "user-default";
    return WinOcr{std::move(engine_tag), std::move(*engine)};
}

std::uint32_t effective_max_dimension(std::optional<std::uint32_t> system_limit) {
    if (!system_limit) return kDefaultMaxDimension;
    return std::max(*system_limit, kLowestMaxDimension);
}

ImageSize ocr_input_size(std::uint32_t w, std::uint32_t h, std::uint32_t m) {
    const std::uint64_t w2 = std::uint64_t{w} * 2, h2 = std::uint64_t{h} * 2;
    if (h < kSmallCropHeight && w2 <= m && h2 <= m)
        return {static_cast<std::uint32_t>(w2), static_cast<std::uint32_t>(h2)};
    if (w > m || h > m) {
        const float s = static_cast<float>(m) / static_cast<float>(std::max(w, h));
        return {std::max<std::uint32_t>(1, saturating_u32(static_cast<float>(w) * s)),
                std::max<std::uint32_t>(1, saturating_u32(static_cast<float>(h) * s))};
    }
    return {w, h};
}

capture::RgbaImage resize_linear(const capture::RgbaImage& image, ImageSize size) {
    if (size.width == image.width && size.height == image.height) return image;
    capture::RgbaImage out;
    out.width = size.width;
    out.height = size.height;
    out.pixels.resize(std::size_t{size.width} * size.height * 4);
    stbir_resize_uint8_generic(image.pixels.data(), static_cast<int>(image.width), static_cast<int>(image.height), 0,
                               out.pixels.data(), static_cast<int>(size.width), static_cast<int>(size.height), 0, 4,
                               STBIR_ALPHA_CHANNEL_NONE, 0, STBIR_EDGE_CLAMP, STBIR_FILTER_TRIANGLE,
                               STBIR_COLORSPACE_LINEAR, nullptr);
    return out;
}

OcrText ocr_text_from_page(const platform::OcrPage& page) {
    OcrText out;
    for (const std::string& line : page.lines) {
        std::string t = trim(line);
        if (!t.empty()) out.lines.push_back(std::move(t));
    }
    if (out.lines.empty()) {
        out.text = trim(page.text);
        return out;
    }
    for (std::size_t i = 0; i < out.lines.size(); ++i) {
        if (i) out.text += ' ';
        out.text += out.lines[i];
    }
    return out;
}

Result<OcrText> recognize_image(WinOcr& ocr, const capture::RgbaImage& image) {
    if (image.width < kMinSide || image.height < kMinSide) return OcrText{};
    if (image.pixels.size() != std::size_t{image.width} * image.height * 4)
        return Error("image size does not match its pixels");
    if (!ocr.engine) return Error("no OCR engine");
    const std::uint32_t m = effective_max_dimension(platform::ocr_max_image_dimension());
    const ImageSize size = ocr_input_size(image.width, image.height, m);
    const capture::RgbaImage scaled = resize_linear(image, size);

    platform::BgraImage bgra;
    bgra.width = static_cast<std::int32_t>(scaled.width);
    bgra.height = static_cast<std::int32_t>(scaled.height);
    bgra.bytes = scaled.pixels;
    for (std::size_t i = 0; i + 3 < bgra.bytes.size(); i += 4) std::swap(bgra.bytes[i], bgra.bytes[i + 2]);

    QV_ASSIGN_OR_RETURN(platform::OcrPage page, ocr.engine->recognize(bgra));
    return ocr_text_from_page(page);
}

std::vector<platform::OcrLanguage> list_ocr_languages() { return platform::installed_ocr_languages(); }

}  // namespace qv::ocr
