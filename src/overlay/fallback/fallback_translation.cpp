#include "overlay/fallback/fallback_translation.h"

#include "overlay/fallback/http_agent.h"
#include "util/json.h"
#include "util/text.h"

namespace qv::fallback {

const char* const kFallbackSystemPrompt =
    "You translate Quorvale (Victorian steampunk detective ARPG) English UI/dialogue to concise natural "
    "Vietnamese. Keep proper names like Dornavia, Vaelium, Halcyra, Maravelle, Tessan, YVO in English. Reply "
    "with ONLY the Vietnamese translation.";

std::string build_fallback_request_body(std::string_view text, std::string_view model) {
    // Keys in byte order of their names at every level.
    json::Writer w(json::Style::compact);
    w.begin_object();
    w.key("messages");
    w.begin_array();
    w.begin_object();
    w.field("content", kFallbackSystemPrompt);
    w.field("role", "system");
    w.end_object();
    w.begin_object();
    w.field("content", text);
    w.field("role", "user");
    w.end_object();
    w.end_array();
    w.field("model", model);
    w.field("temperature", 0.2);
    w.end_object();
    return w.take();
}

std::optional<std::string> read_fallback_reply(std::string_view body) {
    auto parsed = json::parse_generic(body);
    if (!parsed.ok()) return std::nullopt;
    const nlohmann::json& reply = *parsed;
    if (!reply.is_object()) return std::nullopt;
    auto choices = reply.find("choices");
    if (choices == reply.end() || !choices->is_array() || choices->empty()) return std::nullopt;
    const nlohmann::json& first = (*choices)[0];
    if (!first.is_object()) return std::nullopt;
    auto message = first.find("message");
    if (message == first.end() || !message->is_object()) return std::nullopt;
    auto content = message->find("content");
    if (content == message->end() || !content->is_string()) return std::nullopt;
    std::string text = trim(content->get_ref<const std::string&>());
    if (text.empty()) return std::nullopt;
    return text;
}

std::optional<std::string> request_fallback_translation(std::string_view text, const config::OverlayConfig& overlay,
                                                        const custom::OverrideSet& rules,
                                                        std::chrono::milliseconds timeout) {
    if (!overlay.fallback_enabled) return std::nullopt;
    const std::string key = trim(overlay.fallback_api_key);
    if (key.empty()) return std::nullopt;
    if (trim(text).empty()) return std::nullopt;

    platform::HttpRequest request;
    request.method = "POST";
    request.url = trim(overlay.fallback_api_url);
    request.headers = {{"Authorization", "Bearer " + key}, {"Content-Type", "application/json"}};
    request.body = build_fallback_request_body(text, overlay.fallback_model);
    request.max_body_bytes = kMaxReplyBytes;

    const platform::HttpClient client = build_http_agent(timeout);
    // The error is dropped unread: nothing of the exchange is logged or shown.
    auto response = client.send(request);
    if (!response.ok()) return std::nullopt;
    auto translated = read_fallback_reply(response->body);
    if (!translated) return std::nullopt;
    return custom::apply_custom_rules(rules, *translated, std::nullopt);
}

std::optional<std::string> request_fallback_translation(std::string_view text, const config::OverlayConfig& overlay,
                                                        const custom::OverrideSet& rules) {
    return request_fallback_translation(text, overlay, rules, kFallbackTimeout);
}

}  // namespace qv::fallback
