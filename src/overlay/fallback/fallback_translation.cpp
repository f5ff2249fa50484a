/*
 * Turns one line of text into a Vietnamese line through a chat-completions request.
 * request_fallback_translation first checks the setting, key, text and address, then builds the
 * body, sends it with a client made for this call, reads the reply and runs the custom rules over
 * it. The first step that fails ends the call with none. The address check is a separate function
 * that returns the message to show, so the same test serves the request and the user's view of the
 * setting.
 */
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

namespace {

// Touches A to Z only and so does not depend on the locale; it makes HTTPS and https compare
// equal.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::optional<std::string> fallback_address_problem(std::string_view url_text) {
    const std::string url = trim(url_text);
    // Without "://" the scheme stays empty, matches neither case below and ends at the last
    // message.
    const std::size_t colon = url.find("://");
    std::string scheme = colon == std::string::npos ? "" : url.substr(0, colon);
    for (char& c : scheme) c = ascii_lower(c);
    if (scheme == "https") return std::nullopt;
    if (scheme == "http") {
        // The host: after any "user@", up to the port, path, query or fragment.
        std::string_view authority(url);
        authority.remove_prefix(colon + 3);
        // The path, query and fragment are cut off first, so an @ or a colon inside them cannot be
        // taken for part of the host.
        authority = authority.substr(0, authority.find_first_of("/?#"));
        // The last @ ends the user part: localhost@remote:80 is judged by remote, not by
        // localhost.
        if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
        std::string_view host = authority;
        // A bracketed IPv6 host contains colons itself, so it is cut after the bracket and keeps
        // both: [::1]:8080 gives [::1]. Without a closing bracket, npos + 1 wraps to 0 and the
        // host is empty.
        if (host.starts_with('[')) host = host.substr(0, host.find(']') + 1);
        else host = host.substr(0, host.find(':'));
        if (platform::is_loopback_host(host)) return std::nullopt;
        return std::string(
            "Địa chỉ này sẽ không được dùng: http:// không mã hóa, khóa API và câu thoại sẽ đi qua mạng không "
            "được bảo vệ. Hãy dùng https:// (http:// chỉ dùng được cho dịch vụ trên máy này: 127.0.0.1, ::1, "
            "localhost).");
    }
    return std::string("Địa chỉ này sẽ không được dùng: cần một địa chỉ https://.");
}

std::optional<std::string> read_fallback_reply(std::string_view body) {
    auto parsed = json::parse_generic(body);
    if (!parsed.ok()) return std::nullopt;
    const nlohmann::json& reply = *parsed;
    // Each level is checked for its type before the next is read, so a reply of another shape,
    // such as an error object without choices, ends in none instead of an exception. Only the
    // first choice is looked at.
    if (!reply.is_object()) return std::nullopt;
    auto choices = reply.find("choices");
    if (choices == reply.end() || !choices->is_array() || choices->empty()) return std::nullopt;
    const nlohmann::json& first = (*choices)[0];
    if (!first.is_object()) return std::nullopt;
    auto message = first.find("message");
    if (message == first.end() || !message->is_object()) return std::nullopt;
    auto content = message->find("content");
    if (content == message->end() || !content->is_string()) return std::nullopt;
    // get_ref needs the string check above, since it throws on a value of another type.
    std::string text = trim(content->get_ref<const std::string&>());
    if (text.empty()) return std::nullopt;
    return text;
}

std::optional<std::string> request_fallback_translation(std::string_view text, const config::OverlayConfig& overlay,
                                                        const custom::OverrideSet& rules,
                                                        std::chrono::milliseconds timeout,
                                                        const std::string& extra_authority_pem) {
    if (!overlay.fallback_enabled) return std::nullopt;
    const std::string key = trim(overlay.fallback_api_key);
    if (key.empty()) return std::nullopt;
    // Trimming is only for this test; the text goes into the request body as it was given.
    if (trim(text).empty()) return std::nullopt;
    // A returned value means there is a problem; its message is dropped here and no request is
    // made.
    if (fallback_address_problem(overlay.fallback_api_url)) return std::nullopt;

    platform::HttpRequest request;
    request.method = "POST";
    request.url = trim(overlay.fallback_api_url);
    request.headers = {{"Authorization", "Bearer " + key}, {"Content-Type", "application/json"}};
    request.body = build_fallback_request_body(text, overlay.fallback_model);
    request.max_body_bytes = kMaxReplyBytes;
    // The key goes to the address the player typed and nowhere else.
    request.follow_redirects = false;
    // Plain http to this PC has passed the address check above, so the client has to be told to
    // accept it as well.
    request.allow_loopback_http = true;

    const platform::HttpClient client = build_http_agent(timeout, extra_authority_pem);
    // The error is dropped unread: nothing of the exchange is logged or shown.
    auto response = client.send(request);
    if (!response.ok()) return std::nullopt;
    auto translated = read_fallback_reply(response->body);
    if (!translated) return std::nullopt;
    // The rules run on the translated reply, not on the text that was sent.
    return custom::apply_custom_rules(rules, *translated, std::nullopt);
}

std::optional<std::string> request_fallback_translation(std::string_view text, const config::OverlayConfig& overlay,
                                                        const custom::OverrideSet& rules) {
    // The fourth argument selects the overload with a time-out, so this does not call itself.
    return request_fallback_translation(text, overlay, rules, kFallbackTimeout);
}

}  // namespace qv::fallback
