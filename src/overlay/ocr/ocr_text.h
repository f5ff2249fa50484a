// One recognition result: the recognised lines in reading order and the same lines joined with
// one space.
#pragma once

#include <string>
#include <vector>

namespace qv::ocr {

struct OcrText {
    std::string text;
    std::vector<std::string> lines;

    bool operator==(const OcrText&) const = default;
};

}  // namespace qv::ocr
