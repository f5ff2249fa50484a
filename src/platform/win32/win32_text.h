// Helpers of the Windows platform layer: UTF-8 <-> UTF-16 for the wide-character calls, and the
// Error of a Win32 error code. Included by src/platform/win32/ and src/util/*_win32.cpp only.
#pragma once

#include <string>
#include <string_view>

#include "util/error.h"

namespace qv::platform::win32 {

// UTF-16 of UTF-8 text (invalid bytes become U+FFFD).
std::wstring widen(std::string_view utf8);
// UTF-8 of UTF-16 text (unpaired surrogates become U+FFFD).
std::string narrow(std::wstring_view wide);

// The system's text for a message code (a Win32 error or an HRESULT), without its final full
// stop and line end; "system error" when the system has none.
std::string system_message(unsigned long code);
// "<system message> (os error N)" for a GetLastError() code.
Error win_error(unsigned long code);
// The same for GetLastError() as it is now.
Error last_error();

}  // namespace qv::platform::win32
