/*
 * Opens a text recognizer for a language setting and turns one RGBA image into trimmed lines of
 * text. create_ocr_engine tries the requested tag and then the profile languages, and the WinOcr
 * it returns is what recognize_image works with. There the image is scaled, put in BGRA order and
 * recognised under a time limit, and ocr_text_from_page filters the resulting page. Between calls
 * the only state is the engine, which the caller owns.
 */
#include "overlay/ocr/win_ocr.h"

#include <algorithm>

#include "util/text.h"
#include "util/unicode.h"

namespace qv::ocr {

namespace {

constexpr std::uint32_t kMinSide = 8;

bool has_letter(std::string_view text) {
    for (const char32_t c : unicode::decode(text))
        if (unicode::is_alphabetic(c)) return true;
    return false;
}

}  // namespace

OcrBackends system_ocr_backends() {
    return OcrBackends{platform::open_ocr_recognizer, platform::open_profile_ocr_recognizer};
}

std::string requested_ocr_tag(std::string_view language_tag) { return trim(language_tag); }

Result<WinOcr> create_ocr_engine(std::string_view language_tag, const OcrBackends& backends) {
    const std::string tag = requested_ocr_tag(language_tag);
    if (!tag.empty() && backends.open_for_tag) {
        // An unknown or uninstalled language is not an error here: the profile languages serve.
        auto engine = backends.open_for_tag(tag);
        // A failed open and a null engine both fall through to the profile, so the error of this
        // first try is dropped.
        if (engine.ok() && *engine) return WinOcr{tag, std::move(*engine)};
    }
    if (!backends.open_for_profile) return Error("no OCR engine").with_context(std::string(kNoOcrEngineContext));
    auto engine = backends.open_for_profile();
    if (!engine.ok()) return std::move(engine).error().with_context(std::string(kNoOcrEngineContext));
    if (!*engine) return Error("no OCR engine").with_context(std::string(kNoOcrEngineContext));
    // The tag is read while the engine is still here; the return below moves it away.
    std::string engine_tag = (*engine)->language_tag();
    if (engine_tag.empty()) engine_tag = "user-default";
    return WinOcr{std::move(engine_tag), std::move(*engine)};
}

OcrText ocr_text_from_page(const platform::OcrPage& page) {
    OcrText out;
    // Set once a line is dropped for having no letter. A page with the single line "--" then gives
    // an empty result, while a page with only blank lines still falls back to its whole text.
    bool picture_only = false;
    for (const std::string& line : page.lines) {
        std::string t = trim(line);
        if (t.empty()) continue;
        // A line without a letter is a piece of the picture read as dashes and marks, never
        // something to match or to take for a speaker name.
        if (!has_letter(t)) {
            picture_only = true;
            continue;
        }
        out.lines.push_back(std::move(t));
    }
    if (out.lines.empty()) {
        if (!picture_only) out.text = trim(page.text);
        return out;
    }
    for (std::size_t i = 0; i < out.lines.size(); ++i) {
        if (i) out.text += ' ';
        out.text += out.lines[i];
    }
    return out;
}

Result<OcrText> recognize_image(WinOcr& ocr, const capture::RgbaImage& image) {
    // Tested before the engine, so a tiny image is an empty success even when there is no engine.
    if (image.width < kMinSide || image.height < kMinSide) return OcrText{};
    // The width is widened first, so the product is formed in size_t: 1920 x 1080 must have
    // 8294400 bytes.
    if (image.pixels.size() != std::size_t{image.width} * image.height * 4)
        return Error("image size does not match its pixels");
    if (!ocr.engine) return Error("no OCR engine");
    const std::uint32_t m = effective_max_dimension(platform::ocr_max_image_dimension());
    const ImageSize size = ocr_input_size(image.width, image.height, m);
    const platform::BgraImage bgra = to_bgra(resize_linear(image, size));
    QV_ASSIGN_OR_RETURN(platform::OcrPage page, ocr.engine->recognize(bgra, platform::kOcrTimeLimit));
    return ocr_text_from_page(page);
}

std::vector<platform::OcrLanguage> list_ocr_languages() { return platform::installed_ocr_languages(); }

}  // namespace qv::ocr
