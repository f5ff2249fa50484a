// Small text helpers.
#pragma once

#include <string>
#include <string_view>

namespace qv {

// Removes Unicode white space at both ends.
std::string trim(std::string_view text);

}  // namespace qv
