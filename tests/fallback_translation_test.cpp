/*
 * Sends fallback translation requests to a local test server and checks what goes over the wire,
 * which replies are accepted and which addresses may receive the key. Fixture points the settings
 * at its server, and ask() passes them on together with the rules and the test authority's
 * certificate. A test sets a route first, then asks, then reads the server's request count or last
 * request. Those counts matter because an empty result alone does not tell a request that was
 * withheld from one that failed.
 */
#include <gtest/gtest.h>

#include <string>

#include "overlay/fallback/fallback_translation.h"
#include "support/http_test_server.h"

namespace qv::fallback {
namespace {

test::HttpRoute answer(int status, std::string body, int delay_ms = 0) {
    test::HttpRoute r;
    r.status = status;
    r.body = std::move(body);
    r.delay_ms = delay_ms;
    return r;
}

// The argument is raw JSON, so a caller who wants a string must supply the quotes. That lets the
// same helper build replies whose content is null or a number.
std::string reply_with(const std::string& content_json) {
    return "{\"id\":\"x\",\"choices\":[{\"index\":0,\"message\":{\"role\":\"assistant\",\"content\":" + content_json +
           "}}]}";
}

// The server is a member, so it exists before the constructor body asks it for its URL.
struct Fixture {
    test::HttpTestServer server{test::tls_or_plain()};
    config::OverlayConfig overlay;
    custom::OverrideSet rules;

    Fixture() {
        overlay = config::default_overlay_config();
        overlay.fallback_enabled = true;
        overlay.fallback_api_key = "sk-secret";
        overlay.fallback_api_url = server.url("/v1/chat/completions");
        config::CustomOverrides custom;
        // One custom term, so that a test can see the rules at work: "thám tử" in a reply must
        // come out as "điều tra viên".
        custom.custom_terms = {{true, "thám tử", "điều tra viên", false, ""}};
        rules = custom::build_override_set(data_files::GlossaryFile{}, custom);
    }
    std::optional<std::string> ask(const std::string& text, std::chrono::milliseconds t = kFallbackTimeout) {
        return request_fallback_translation(text, overlay, rules, t, test::test_authority_pem());
    }
};

TEST(FallbackTranslationTest, SendsTheRequestAndAppliesTheRulesToTheAnswer) {
    QV_SKIP_WITHOUT_TLS();
    Fixture f;
    // The doubled backslashes leave JSON escapes in the body, so the parsed content starts with a
    // line break and ends with a tab. Both must be trimmed from the result.
    f.server.route("/v1/chat/completions", answer(200, reply_with("\"\\n  Chào thám tử. \\t\"")));
    // Key and URL are padded to show that they are trimmed before use. The Authorization header
    // below has no extra spaces.
    f.overlay.fallback_api_key = "  sk-secret \t";
    f.overlay.fallback_api_url = "  " + f.server.url("/v1/chat/completions") + " ";
    f.overlay.fallback_model = "";
    EXPECT_EQ(f.ask("  Hello, detective. "), "Chào điều tra viên.");
    test::SeenRequest seen = f.server.last_request();
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.path, "/v1/chat/completions");
    EXPECT_EQ(seen.headers["authorization"], "Bearer sk-secret");
    EXPECT_EQ(seen.headers["content-type"], "application/json");
    // An exact string comparison, so key order counts. The user's text keeps its outer spaces,
    // unlike the key, and an empty model is sent as it is. The system prompt is pasted in
    // unescaped: a quote, backslash or line break in it would break this comparison.
    EXPECT_EQ(seen.body, "{\"messages\":[{\"content\":\"" + std::string(kFallbackSystemPrompt) +
                             "\",\"role\":\"system\"},{\"content\":\"  Hello, detective. \",\"role\":\"user\"}],"
                             "\"model\":\"\",\"temperature\":0.2}");
}

TEST(FallbackTranslationTest, NoRequestWhenOffOrBlank) {
    Fixture f;
    f.server.route("/v1/chat/completions", answer(200, reply_with("\"x\"")));
    // A second fixture, so the disabled case has its own request counter.
    Fixture off;
    off.overlay.fallback_enabled = false;
    EXPECT_FALSE(request_fallback_translation("Hello", off.overlay, off.rules));
    f.overlay.fallback_api_key = " \t ";
    EXPECT_FALSE(f.ask("Hello"));
    // With a usable key again, the blank text is the only reason left to send nothing.
    f.overlay.fallback_api_key = "k";
    EXPECT_FALSE(f.ask("  \n "));
    EXPECT_EQ(f.server.request_count(), 0);
    EXPECT_EQ(off.server.request_count(), 0);
}

TEST(FallbackTranslationTest, UnusableRepliesGiveNone) {
    QV_SKIP_WITHOUT_TLS();
    Fixture f;
    // Each body fails at a different depth, from text that is not JSON, through wrong types for
    // choices and message, to content that is blank once trimmed.
    const std::string bodies[] = {
        "{\"choices\":[]}",
        "{\"choices\":{}}",
        "{}",
        "[1]",
        "{\"choices\":[7]}",
        "{\"choices\":[{\"message\":\"x\"}]}",
        "{\"choices\":[{\"message\":{}}]}",
        reply_with("null"),
        reply_with("42"),
        reply_with("\"   \\n \""),
        "not json",
        "",
    };
    for (const std::string& body : bodies) {
        f.server.route("/v1/chat/completions", answer(200, body));
        EXPECT_FALSE(f.ask("Hello")) << body;
    }
    // The body is a good reply, so the status alone must cause the refusal.
    f.server.route("/v1/chat/completions", answer(500, reply_with("\"Xin chào\"")));
    EXPECT_FALSE(f.ask("Hello"));
    // The content by itself has kMaxReplyBytes bytes; the JSON around it takes the whole body over
    // that size.
    f.server.route("/v1/chat/completions", answer(200, reply_with("\"" + std::string(kMaxReplyBytes, 'a') + "\"")));
    EXPECT_FALSE(f.ask("Hello"));
    // The server waits 600 ms and the caller 150 ms, so a good reply comes too late.
    f.server.route("/v1/chat/completions", answer(200, reply_with("\"Xin chào\""), 600));
    EXPECT_FALSE(f.ask("Hello", std::chrono::milliseconds(150)));
    f.overlay.fallback_api_url = "not a url";
    EXPECT_FALSE(f.ask("Hello"));
}

TEST(FallbackTranslationTest, AddressesTheKeyMayGoTo) {
    // Over https a remote host is accepted; over http these are the loopback names. Letter case,
    // outer spaces, a port and a user part before the @ do not change the verdict.
    for (const char* url : {"https://api.example.test/v1/chat/completions", " HTTPS://api.example.test/v1 ",
                            "http://127.0.0.1:8080/v1/chat/completions", "http://localhost/v1", "http://[::1]:9/v1",
                            "http://LOCALHOST:1234", "http://user@127.0.0.1:80/v1"})
        EXPECT_EQ(fallback_address_problem(url), std::nullopt) << url;
    for (const char* url : {"http://api.example.test/v1/chat/completions", "http://127.0.0.2/v1",
                            "http://localhost.example.test/v1", "http://127.0.0.1.example.test/v1",
                            "http://localhost@api.example.test/v1", "ftp://127.0.0.1/v1", "file:///etc/passwd",
                            "api.example.test/v1", ""})
        EXPECT_TRUE(fallback_address_problem(url).has_value()) << url;
    EXPECT_NE(fallback_address_problem("http://api.example.test/v1")->find("https://"), std::string::npos);
}

// 127.0.0.2 routes to this PC but is not one of the loopback names the key may go to over http:
// the same request over https reaches a server there, over http nothing is sent.
TEST(FallbackTranslationTest, PlainHttpToAnotherHostSendsNothing) {
    QV_SKIP_WITHOUT_TLS();
    Fixture f;
    test::HttpTestServer tls(test::Transport::https, "127.0.0.2");
    test::HttpTestServer plain(test::Transport::http, "127.0.0.2");
    tls.route("/v1/chat/completions", answer(200, reply_with("\"Xin chào\"")));
    plain.route("/v1/chat/completions", answer(200, reply_with("\"Xin chào\"")));
    f.overlay.fallback_api_url = tls.url("/v1/chat/completions");
    // Success here proves that the address can be reached, so the zero count further down means
    // the request was held back.
    EXPECT_EQ(f.ask("Hello"), "Xin chào");
    f.overlay.fallback_api_url = plain.url("/v1/chat/completions");
    EXPECT_FALSE(f.ask("Hello"));
    EXPECT_EQ(plain.request_count(), 0);

    // Over http to this PC's own names it is sent.
    test::HttpTestServer local(test::Transport::http);
    local.route("/v1/chat/completions", answer(200, reply_with("\"Tại máy\"")));
    f.overlay.fallback_api_url = local.url_on("localhost", "/v1/chat/completions");
    EXPECT_EQ(f.ask("Hello"), "Tại máy");
    EXPECT_EQ(local.last_request().headers["authorization"], "Bearer sk-secret");
}

TEST(FallbackTranslationTest, ARedirectIsNotFollowed) {
    QV_SKIP_WITHOUT_TLS();
    Fixture f;
    test::HttpTestServer elsewhere;
    elsewhere.route("/v1/chat/completions", answer(200, reply_with("\"Xin chào\"")));
    f.server.route("/v1/chat/completions", answer(302, ""));
    // Following the redirect would end in a usable answer, so ask() would return text and the test
    // would fail.
    f.server.route("/v1/moved", answer(200, reply_with("\"Xin chào\"")));
    // One target is a path on the same server, the other a full URL on a second server.
    for (const std::string& target : {std::string("/v1/moved"), elsewhere.url("/v1/chat/completions")}) {
        // Status 307 tells a client to repeat the same POST, body included, at the new address.
        test::HttpRoute moved = answer(307, "");
        moved.headers = {{"Location", target}};
        f.server.route("/v1/chat/completions", moved);
        // The counter keeps growing across both rounds, so each round compares with its own
        // starting value.
        const int before = f.server.request_count();
        EXPECT_FALSE(f.ask("Hello")) << target;
        EXPECT_EQ(f.server.request_count(), before + 1) << target;
        EXPECT_EQ(f.server.last_request().path, "/v1/chat/completions") << target;
    }
    EXPECT_EQ(elsewhere.request_count(), 0);
}

TEST(FallbackTranslationTest, FirstChoiceIsTaken) {
    QV_SKIP_WITHOUT_TLS();
    Fixture f;
    // Both choices are usable, so the result depends on position alone. The reply also shows that
    // id, index and role are not needed.
    f.server.route("/v1/chat/completions", answer(200, "{\"choices\":[{\"message\":{\"content\":\"Một\"}},{\"message\":{\"content\":\"Hai\"}}]}"));
    EXPECT_EQ(f.ask("One"), "Một");
}

}  // namespace
}  // namespace qv::fallback
