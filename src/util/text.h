// Small text helpers.
#pragma once

#include <string>
#include <string_view>

namespace qv {

// Removes Unicode white space at both ends.
std::string trim(std::string_view text);

// A text from outside (a manifest address, a file name) as it may stand inside one log line:
// the ASCII control characters written as \r, \n, \t or \xNN, so that a line break in it
// cannot start a line of its own. Everything else is kept as it is.
std::string escape_control_characters(std::string_view text);

}  // namespace qv
