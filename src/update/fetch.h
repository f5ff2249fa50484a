// Downloads of the updater (web addresses, local-file addresses, local paths) and the update
// check against the release manifest.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "update/manifest.h"
#include "util/error.h"

namespace qv::update {

inline constexpr const char* kProgramVersion = "0.1.9";
inline constexpr const char* kUserAgent = "QuorvaleViTools/0.1.9";
inline constexpr std::chrono::seconds kFetchTimeout{60};
inline constexpr std::uint64_t kMaxDownloadBytes = 209'715'200;  // 200 MiB

// The outcome of one successful update check.
struct UpdateCheck {
    UpdateManifest manifest;
    std::string checked_at;  // "unix:{seconds}"
    bool app_update_available = false;
    bool translation_update_available = false;
    // The manifest was read from a local file. Only then may its channels name local files; a
    // manifest from the web names https addresses only.
    bool manifest_from_local_file = false;

    bool operator==(const UpdateCheck&) const = default;
};

// How a "file:///" address is turned into a path: Windows drops the third "/" and turns every
// "/" into "\"; a POSIX system keeps the third "/" as its root.
enum class PathStyle { windows, posix };
#ifdef _WIN32
inline constexpr PathStyle kNativePathStyle = PathStyle::windows;
#else
inline constexpr PathStyle kNativePathStyle = PathStyle::posix;
#endif

// The local path of a trimmed "file:///" or "file://" address (prefixes byte-exact); nullopt
// for any other source.
std::optional<std::string> local_file_address_path(std::string_view trimmed_source, PathStyle style);

// Which sources a download may come from: a manifest read from the web must not make the
// program read the player's own files (or a network share), so its sources are web only.
enum class SourceScope { local_or_web, web_only };
inline SourceScope channel_scope(bool manifest_from_local_file) {
    return manifest_from_local_file ? SourceScope::local_or_web : SourceScope::web_only;
}

struct FetchOptions {
    SourceScope scope = SourceScope::local_or_web;
    std::string extra_authority_pem;  // one more trusted authority for the web client (tests)
};

// The bytes one source names: a local-file address ("read local file {}"), an existing regular
// file ("read file {}"), else a GET of an https address with the updater's User-Agent, a 60 s
// time-out and a 200 MiB body limit ("GET {}", or "read response body {}" when the body is too
// large, cut short or too slow). With `web_only` every source is a web address: a path or file address fails as not
// https.
Result<std::string> fetch_bytes(std::string_view source, const FetchOptions& options = {});
// The same with another body limit for web responses.
Result<std::string> fetch_bytes_limited(std::string_view source, std::uint64_t max_body_bytes,
                                        const FetchOptions& options = {});

// "unix:{seconds since 1970}" of a time, "unix:0" before 1970.
std::string unix_time_stamp(std::chrono::system_clock::time_point when);

// Fetches and reads the manifest ("Parse manifest.json thất bại" over a reading error) and
// decides per channel whether an update is offered; notes whether it came from a local file.
Result<UpdateCheck> check_for_updates(std::string_view manifest_url, std::string_view current_version,
                                      std::string_view installed_translation_version,
                                      const FetchOptions& options = {});

}  // namespace qv::update
