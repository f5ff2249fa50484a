/*
 * Turns a source string into bytes, from disk or over the web, and compares the versions in a
 * manifest fetched that way with the current ones. The public fetch functions and the update check
 * all go through fetch_source, which trims the source, tries the local forms only when the scope
 * permits them, and otherwise sends a GET. Whether the bytes came from disk travels with them, and
 * check_for_updates hands it on because the scope of later downloads depends on it. No state is
 * kept between calls.
 */
#include "update/fetch.h"

#include <system_error>

#include "overlay/fallback/http_agent.h"
#include "update/version.h"
#include "util/file.h"
#include "util/text.h"

namespace qv::update {
namespace fs = std::filesystem;

std::optional<std::string> local_file_address_path(std::string_view source, PathStyle style) {
    constexpr std::string_view kRooted = "file:///";
    constexpr std::string_view kPlain = "file://";
    if (source.substr(0, kRooted.size()) == kRooted) {
        std::string rest(source.substr(kRooted.size()));
        if (style == PathStyle::posix) return "/" + rest;
        for (char& c : rest)
            if (c == '/') c = '\\';
        return rest;
    }
    if (source.substr(0, kPlain.size()) == kPlain) return std::string(source.substr(kPlain.size()));
    return std::nullopt;
}

namespace {

struct Fetched {
    std::string bytes;
    bool local = false;
};

Result<Fetched> fetch_source(std::string_view source, std::uint64_t max_body_bytes, const FetchOptions& options) {
    const std::string trimmed = trim(source);
    if (options.scope == SourceScope::local_or_web) {
        // A file address is decided here: when the read fails, the error is returned and no web
        // request is tried.
        if (auto local = local_file_address_path(trimmed, kNativePathStyle)) {
            QV_ASSIGN_OR_RETURN(std::string bytes, read_file(path_from_utf8(*local))
                                                       .context("read local file " + escape_control_characters(*local)));
            return Fetched{std::move(bytes), true};
        }
        std::error_code ec;
        const fs::path as_path = path_from_utf8(trimmed);
        // The error_code overload makes a failed lookup count as "not a file" instead of throwing,
        // so a web address, a folder or a missing path goes on to the request below.
        if (!trimmed.empty() && fs::is_regular_file(as_path, ec)) {
            QV_ASSIGN_OR_RETURN(std::string bytes,
                                read_file(as_path).context("read file " + escape_control_characters(trimmed)));
            return Fetched{std::move(bytes), true};
        }
    }

    platform::HttpClient client = fallback::build_http_agent(kFetchTimeout, options.extra_authority_pem);
    platform::HttpRequest request;
    request.method = "GET";
    request.url = trimmed;
    request.headers.emplace_back("User-Agent", kUserAgent);
    request.max_body_bytes = max_body_bytes;
    // send reports through this how far it got. It starts at request, so a failure that leaves it
    // untouched is worded as a GET error.
    platform::HttpStage stage = platform::HttpStage::request;
    auto response = client.send(request, &stage);
    if (!response.ok()) {
        const bool in_body = stage == platform::HttpStage::body;
        Error error = std::move(response).error();
        // An oversized body is recognised by the start of its message, whatever stage was
        // reported, so this text has to stay in step with the client's wording.
        const bool body_too_large = error.message.rfind("response body exceeds", 0) == 0;
        // The address goes into a log line: a line break from the manifest must not start another.
        return std::move(error).with_context((in_body || body_too_large ? "read response body " : "GET ") +
                                             escape_control_characters(trimmed));
    }
    return Fetched{std::move(response->body), false};
}

}  // namespace

Result<std::string> fetch_bytes(std::string_view source, const FetchOptions& options) {
    return fetch_bytes_limited(source, kMaxDownloadBytes, options);
}

Result<std::string> fetch_bytes_limited(std::string_view source, std::uint64_t max_body_bytes,
                                        const FetchOptions& options) {
    QV_ASSIGN_OR_RETURN(Fetched fetched, fetch_source(source, max_body_bytes, options));
    return std::move(fetched.bytes);
}

std::string unix_time_stamp(std::chrono::system_clock::time_point when) {
    // The cast drops the fraction, so 1.9 s after the epoch gives "unix:1"; times before 1970 are
    // negative and are raised to 0.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
    return "unix:" + std::to_string(seconds > 0 ? seconds : 0);
}

Result<UpdateCheck> check_for_updates(std::string_view manifest_url, std::string_view current_version,
                                      std::string_view installed_translation_version,
                                      const FetchOptions& options) {
    // A fetch error is returned unchanged; only a reading error gets the manifest text in front,
    // which keeps the two apart in a log.
    QV_ASSIGN_OR_RETURN(Fetched fetched, fetch_source(manifest_url, kMaxDownloadBytes, options));
    QV_ASSIGN_OR_RETURN(UpdateManifest manifest,
                        read_update_manifest(fetched.bytes).context("Parse manifest.json thất bại"));
    UpdateCheck check;
    check.manifest_from_local_file = fetched.local;
    // An absent channel ends the test before the optional is dereferenced, and counts as no
    // update.
    check.app_update_available = manifest.app && is_newer_version(manifest.app->version, current_version);
    check.translation_update_available =
        manifest.translation && is_newer_version(manifest.translation->version, installed_translation_version);
    // The move has to come after both flags, since they still read the channels from `manifest`.
    check.manifest = std::move(manifest);
    check.checked_at = unix_time_stamp(std::chrono::system_clock::now());
    return check;
}

}  // namespace qv::update
