// Stand-in for Windows OCR until it is written: no recognizer can be made and none is installed.
#include "platform/ocr.h"

namespace qv::platform {

Result<std::unique_ptr<OcrRecognizer>> open_ocr_recognizer(std::string_view) {
    return Error("Windows OCR is not available in this build");
}

Result<std::unique_ptr<OcrRecognizer>> open_profile_ocr_recognizer() {
    return Error("Windows OCR is not available in this build");
}

std::vector<OcrLanguage> installed_ocr_languages() { return {}; }

std::optional<std::uint32_t> ocr_max_image_dimension() { return std::nullopt; }

}  // namespace qv::platform
