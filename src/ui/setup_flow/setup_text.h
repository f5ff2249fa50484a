// Texts and small decisions of the setup flow that need no GUI: number formatting, first lines,
// plain-Vietnamese advice for install errors, the game folder found from a dropped path, and the
// progress arithmetic of the install panel and the banners.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::ui::setup_flow {

// 37720 -> "37.720", 1000000 -> "1.000.000", 0 -> "0".
std::string format_thousands_dot(std::uint64_t n);

// The text up to its first line feed, without a carriage return right before it.
std::string first_line(std::string_view text);

// The advice for an install error text (access denied, file in use, disk full), or the text
// itself when none fits.
std::string friendly_install_error(std::string_view text);

// The last component of `path` as valid UTF-8, or the whole path when it has none.
std::string path_display_name(const std::filesystem::path& path);

// The ASCII-lower-cased text after the last "." of the last component; none for "..", a name
// whose only "." is its first character, or a path without a last component.
std::optional<std::string> path_extension_lower(const std::filesystem::path& path);

// True for an extension of a font file the interface can use ("ttf", "otf").
bool is_font_extension(const std::optional<std::string>& extension);

// The game folder: the path (when a folder) or its parent, and up to five folders above it,
// the first that validate_game_dir accepts.
std::optional<std::filesystem::path> find_game_root(const std::filesystem::path& path);

// True when some language tag starts with "en" in any ASCII letter case.
bool has_english_ocr(const std::vector<std::pair<std::string, std::string>>& languages);

// The install panel's bar: phase p (0 packing, 1 copying, 2 verifying, 3 done) that has run for
// `elapsed` seconds.
float install_fraction(std::uint32_t phase, float elapsed);
// The running label of a phase ("Đang đóng gói bản dịch…", ...); phases above 2 keep the last.
std::string_view install_phase_label(std::uint32_t phase);

// The percentage a progress banner prints: fraction × 100 rounded, never below 0.
long long banner_percent(float fraction);

// The result banner's animation at `t` seconds.
struct ResultBannerPose {
    float ray_progress = 0;   // 0..1; rays are drawn while below 1
    float disc_radius = 0;    // overshooting ease-out to 34
    float check_progress = 0; // 0..1 over both strokes
    float text_opacity = 0;   // 0..1
};
ResultBannerPose result_banner_pose(float t);

}  // namespace qv::ui::setup_flow
