// Quoting a value inside an error message: double quotes around it, with '"', '\\' and control
// characters escaped so that the message stays on one line and shows what was passed.
#pragma once

#include <string>
#include <string_view>

namespace qv {

// "\"a\\\"b\"" for a"b; \n, \r, \t, \0 by name, other control characters as \u{hex}.
std::string quote_debug(std::string_view text);

}  // namespace qv
