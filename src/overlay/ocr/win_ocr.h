// The overlay's OCR: an engine for the language tag of the settings (else the user's profile
// language), the recognition of one RGBA image scaled to what the recognizer takes, and the list
// of installed recognizer languages.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "overlay/capture/rgba_image.h"
#include "overlay/ocr/ocr_text.h"
#include "platform/ocr.h"
#include "util/error.h"

namespace qv::ocr {

inline constexpr std::string_view kNoOcrEngineContext =
    "Không khởi tạo được Windows OcrEngine (hãy cài gói ngôn ngữ OCR en-US trong Windows Settings)";

// One usable OCR engine and the tag it was made for.
struct WinOcr {
    std::string tag;  // the trimmed requested tag, the profile recognizer's tag, or "user-default"
    std::unique_ptr<platform::OcrRecognizer> engine;
};

// How an engine is opened; the system's by default, fakes in tests.
struct OcrBackends {
    std::function<Result<std::unique_ptr<platform::OcrRecognizer>>(std::string_view)> open_for_tag;
    std::function<Result<std::unique_ptr<platform::OcrRecognizer>>()> open_for_profile;
};
OcrBackends system_ocr_backends();

// The engine of the trimmed tag when its recognizer is installed, else of the user's profile
// languages; an error under the context kNoOcrEngineContext when neither can be made.
Result<WinOcr> create_ocr_engine(std::string_view language_tag, const OcrBackends& backends = system_ocr_backends());

// The size an image of width x height is recognised at under the limit `max_dimension`: doubled
// when under 240 high and the double fits, shrunk to the limit when larger, else unchanged.
struct ImageSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const ImageSize&) const = default;
};
ImageSize ocr_input_size(std::uint32_t width, std::uint32_t height, std::uint32_t max_dimension);

// The recognizer's limit: the system's (at least 256), else 2600.
std::uint32_t effective_max_dimension(std::optional<std::uint32_t> system_limit);

// The image resized with a linear filter, every channel alike.
capture::RgbaImage resize_linear(const capture::RgbaImage& image, ImageSize size);

// The text of `image`: lines trimmed, blank ones left out, joined with one space (the page's
// whole text when no line is left). Under 8 pixels either way gives an empty result at once.
Result<OcrText> recognize_image(WinOcr& ocr, const capture::RgbaImage& image);

// The page's lines and text as recognize_image reports them.
OcrText ocr_text_from_page(const platform::OcrPage& page);

// The installed recognizer languages as (tag, display name); empty on any failure.
std::vector<platform::OcrLanguage> list_ocr_languages();

}  // namespace qv::ocr
