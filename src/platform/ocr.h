// Text recognition: an engine for one language that reads the lines of a BGRA image, and the
// recognizer languages installed. Windows Runtime OCR on Windows; Tesseract on Linux, where the
// image is binarised and scaled for it first.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/image.h"
#include "util/error.h"

namespace qv::platform {

// One installed recognizer language.
struct OcrLanguage {
    std::string tag;           // BCP-47, e.g. "en-US"
    std::string display_name;  // e.g. "English (United States)"
};

// What the recognizer read: its lines top to bottom, as it gave them (untrimmed, blanks kept),
// and its whole text.
struct OcrPage {
    std::vector<std::string> lines;
    std::string text;
};

// How long one recognition may take before it is cancelled, so that a stuck one cannot hold the
// engine thread for good (a clean subtitle takes well under a second, a very noisy screen about
// two).
inline constexpr std::chrono::milliseconds kOcrTimeLimit{5000};

// The context of a recognition that could not be started or did not finish in time.
inline constexpr std::string_view kRecognizeContext = "RecognizeAsync";

// One recognizer, used by the thread that made it.
class OcrRecognizer {
public:
    virtual ~OcrRecognizer() = default;
    // The BCP-47 tag of the recognizer's language; empty when it cannot be read.
    virtual std::string language_tag() const = 0;
    // The page of `image`; past `time_limit` the recognition is cancelled and fails under the
    // context kRecognizeContext.
    virtual Result<OcrPage> recognize(const BgraImage& image, std::chrono::milliseconds time_limit) = 0;
};

// A recognizer for the language of `tag` (trimmed by the caller); an error when the tag is not
// a language or its recognizer is not installed.
Result<std::unique_ptr<OcrRecognizer>> open_ocr_recognizer(std::string_view tag);

// A recognizer for the first of the user's profile languages that has one installed.
Result<std::unique_ptr<OcrRecognizer>> open_profile_ocr_recognizer();

// The installed recognizer languages in the system's order; empty on any failure.
std::vector<OcrLanguage> installed_ocr_languages();

// The largest width or height the recognizer takes; none when the system does not say.
std::optional<std::uint32_t> ocr_max_image_dimension();

}  // namespace qv::platform
