// One line of the overlay's history block (newest first in the frame).
#pragma once

#include <optional>
#include <string>

namespace qv::engine {

struct HistoryEntry {
    std::optional<std::string> speaker;
    std::string source_en;
    std::string translated_vi;
    std::string match_label;
    float confidence = 0.0f;

    bool operator==(const HistoryEntry&) const = default;
};

}  // namespace qv::engine
