/*
 * Makes a new HTTP client on each call and moves the extra authority text into it.
 */
#include "overlay/fallback/http_agent.h"

namespace qv::fallback {

platform::HttpClient build_http_agent(std::chrono::milliseconds timeout, std::string extra_authority_pem) {
    return platform::HttpClient(timeout, std::move(extra_authority_pem));
}

}  // namespace qv::fallback
