// The fallback translation: a line that the corpus does not know is sent to the chat-completions
// service the player configured, and its answer comes back through the player's custom rules.
// Every failure gives no translation and no message; the service key never appears in any text
// this module produces.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "config/app_config.h"
#include "custom/custom_rules.h"

namespace qv::fallback {

inline constexpr std::chrono::milliseconds kFallbackTimeout{30000};
// Replies above this size are not read (an answer is one dialogue line).
inline constexpr std::uint64_t kMaxReplyBytes = 1u << 20;

// The fixed instruction sent as the system message.
extern const char* const kFallbackSystemPrompt;

// The request body: {"messages":[system, user],"model":...,"temperature":0.2}, compact.
std::string build_fallback_request_body(std::string_view text, std::string_view model);

// Why the service address will not be used, or none when it will: the key and the player's
// screen text go only to an https address, or over plain http to a service on this PC
// (127.0.0.1, ::1, localhost). Shown beside the address field; the request is not made.
std::optional<std::string> fallback_address_problem(std::string_view url);

// The trimmed text at choices[0].message.content of a reply, or none.
std::optional<std::string> read_fallback_reply(std::string_view body);

// The Vietnamese line for `text`, or none: no request at all when the fallback is off, the key
// or the text is blank, or the address is not one to use; a redirect is not followed. Blocks
// for at most the time-out (30 s).
std::optional<std::string> request_fallback_translation(std::string_view text, const config::OverlayConfig& overlay,
                                                        const custom::OverrideSet& rules);
// The same with another time-out.
std::optional<std::string> request_fallback_translation(std::string_view text, const config::OverlayConfig& overlay,
                                                        const custom::OverrideSet& rules,
                                                        std::chrono::milliseconds timeout,
                                                        const std::string& extra_authority_pem = {});

}  // namespace qv::fallback
