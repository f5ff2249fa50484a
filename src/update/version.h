// Version comparison of the updater and the settings loader.
#pragma once

#include <string_view>

namespace qv::update {

// True when `candidate` counts as newer than `reference`. Both are trimmed and lose every leading
// lower-case "v"; two semantic versions compare by precedence (build identifiers break a tie);
// otherwise the answer is "candidate is not empty and differs from reference".
bool is_newer_version(std::string_view candidate, std::string_view reference);

}  // namespace qv::update
