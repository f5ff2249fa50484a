// Per-user protection of a secret (the fallback translation key in the settings file): a value
// protected here can be turned back only by the same user on the same machine.
#pragma once

#include <string>
#include <string_view>

#include "util/error.h"

namespace qv::platform {

// The protected form of `plain`, as printable ASCII text (no mark of its own). Linux: AES-256-GCM
// under a random per-user key kept in a file only its owner can read, created on first use.
Result<std::string> protect_secret(std::string_view plain);

// The plain secret back; an error when the text was protected for another user or machine, or
// is damaged. Never logs the secret or the key.
Result<std::string> unprotect_secret(std::string_view protected_text);

}  // namespace qv::platform
