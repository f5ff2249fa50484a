// The overlay's OCR: an engine for the language tag of the settings (else the user's profile
// language), the recognition of one RGBA image scaled to what the recognizer takes, and the list
// of installed recognizer languages.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "overlay/capture/rgba_image.h"
#include "overlay/ocr/ocr_steps.h"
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

// The tag create_ocr_engine asks for first for the setting `language_tag`: the setting trimmed.
// Two settings with the same request make the same engine.
std::string requested_ocr_tag(std::string_view language_tag);

// The engine of the trimmed tag when its recognizer is installed, else of the user's profile
// languages; an error under the context kNoOcrEngineContext when neither can be made.
Result<WinOcr> create_ocr_engine(std::string_view language_tag, const OcrBackends& backends = system_ocr_backends());

// The text of `image`: lines trimmed, blank ones and those without a letter left out, joined
// with one space (the page's whole text when it had no line at all). Under 8 pixels either way gives an empty result at once.
Result<OcrText> recognize_image(WinOcr& ocr, const capture::RgbaImage& image);

// The page's lines and text as recognize_image reports them: lines trimmed, blank ones and those
// without a letter left out. The page's whole text stands in only when it had no line at all.
OcrText ocr_text_from_page(const platform::OcrPage& page);

// The installed recognizer languages as (tag, display name); empty on any failure.
std::vector<platform::OcrLanguage> list_ocr_languages();

}  // namespace qv::ocr
