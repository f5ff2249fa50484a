#include "overlay/fallback/http_agent.h"

namespace qv::fallback {

platform::HttpClient build_http_agent(std::chrono::milliseconds timeout) { return platform::HttpClient(timeout); }

}  // namespace qv::fallback
