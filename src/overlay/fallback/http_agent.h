// The HTTPS client shared by the fallback translation (30 s) and the updater (60 s).
#pragma once

#include <chrono>
#include <string>

#include "platform/http.h"

namespace qv::fallback {

// A new client whose one time-out covers each whole request. It sets no header and no body
// limit: callers add those per request. `extra_authority_pem` is for code only (tests).
platform::HttpClient build_http_agent(std::chrono::milliseconds timeout, std::string extra_authority_pem = {});

}  // namespace qv::fallback
