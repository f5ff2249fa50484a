/*
 * Turns numbers, error texts, paths and elapsed seconds into the strings, decisions and animation
 * values the setup steps show; nothing here draws or writes to disk. The path helpers share
 * last_component, which strips trailing separators first, so a folder gives the same name with or
 * without a closing slash. accept_dropped_path asks for the extension first and calls
 * find_game_root, which queries the file system, only for paths that are not fonts. The progress
 * functions depend on their arguments and constant tables alone, so a caller can evaluate them
 * afresh on every frame.
 */
#include "ui/setup_flow/setup_text.h"

#include <algorithm>
#include <cmath>
#include <system_error>

#include "native/installer/game_folder.h"
#include "util/file.h"
#include "util/unicode.h"

namespace qv::ui::setup_flow {
namespace fs = std::filesystem;

std::string format_thousands_dot(std::uint64_t n) {
    const std::string digits = std::to_string(n);
    std::string out;
    out.reserve(digits.size() + digits.size() / 3);
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A dot goes in wherever the digits still to come are a multiple of three: "37720" has
        // three left at i = 2, giving "37.720". The i > 0 test keeps "123" from starting with a
        // dot.
        if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back('.');
        out.push_back(digits[i]);
    }
    return out;
}

std::string first_line(std::string_view text) {
    const std::size_t lf = text.find('\n');
    if (lf == std::string_view::npos) return std::string(text);
    std::string_view line = text.substr(0, lf);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return std::string(line);
}

namespace {

// Touches A to Z alone, so the bytes of multi-byte UTF-8 letters pass through unchanged and the
// locale plays no part.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A plain substring test, except that a needle ending in a digit (an error code) must not be
// followed by a further digit: "os error 5" is not in "os error 50".
bool contains_term(std::string_view hay, std::string_view needle) {
    const bool code = !needle.empty() && is_digit(needle.back());
    // A rejected hit does not end the search: in "os error 50, os error 5" the first match is
    // followed by a digit, and the second one still counts.
    for (std::size_t at = hay.find(needle); at != std::string_view::npos; at = hay.find(needle, at + 1)) {
        const std::size_t end = at + needle.size();
        if (!code || end >= hay.size() || !is_digit(hay[end])) return true;
    }
    return false;
}

struct Advice {
    std::vector<std::string_view> terms;
    std::string_view text;
};

// Terms must be written in lower case, because friendly_install_error lower-cases only the text it
// searches. Rows are tried from the top and the first match wins.
const std::vector<Advice>& advice_table() {
    static const std::vector<Advice> table = {
        {{"os error 5", "access is denied", "permission denied"},
         "Không có quyền ghi vào thư mục game. Hãy tắt game rồi thử lại, hoặc chạy app bằng quyền Administrator."},
        {{"os error 32", "being used by another process"},
         "File trong thư mục game đang bị chương trình khác dùng. Hãy tắt game rồi thử lại."},
        {{"os error 112", "not enough space"}, "Ổ đĩa không đủ chỗ trống để cài bản mod."},
    };
    return table;
}

// The path without trailing separators, so that "D:/Games/Quorvale/" names "Quorvale".
fs::path without_trailing_separator(const fs::path& path) {
    // A path that ends in a separator has an empty filename. The has_relative_path test stops at a
    // root such as "D:/", which is its own parent and would otherwise loop forever.
    fs::path p = path;
    while (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
    return p;
}

std::optional<std::string> last_component(const fs::path& path) {
    const fs::path p = without_trailing_separator(path);
    if (!p.has_filename()) return std::nullopt;
    std::string name = path_text(p.filename());
    if (name == "..") return std::nullopt;
    return name;
}

}  // namespace

std::string friendly_install_error(std::string_view text) {
    const std::string lower = ascii_lower(text);
    for (const Advice& a : advice_table())
        for (std::string_view term : a.terms)
            if (contains_term(lower, term)) return std::string(a.text);
    return std::string(text);
}

std::string path_display_name(const fs::path& path) {
    if (auto name = last_component(path)) return unicode::sanitize_utf8(*name);
    return unicode::sanitize_utf8(path_text(path));
}

std::optional<std::string> path_extension_lower(const fs::path& path) {
    const auto name = last_component(path);
    if (!name) return std::nullopt;
    const std::size_t dot = name->rfind('.');
    // ".ttf" has no extension by this rule, while "name." yields an empty one rather than none.
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    return ascii_lower(unicode::sanitize_utf8(std::string_view(*name).substr(dot + 1)));
}

bool is_font_extension(const std::optional<std::string>& extension) {
    return extension && (*extension == "ttf" || *extension == "otf");
}

std::optional<fs::path> find_game_root(const fs::path& path) {
    std::error_code ec;
    fs::path folder;
    if (fs::is_directory(path, ec)) {
        folder = path;
    } else {
        const fs::path p = without_trailing_separator(path);
        // A bare file name has no parent to search, and a root is its own parent; both end the
        // search here.
        if (!p.has_parent_path() || p.parent_path() == p) return std::nullopt;
        folder = p.parent_path();
    }
    // Six tries: the starting folder and five above it. A file in
    // D:/Games/Quorvale/Client/Binaries/Win64 tries Win64, Binaries, Client, Quorvale, Games and
    // D:/ in turn.
    for (int i = 0; i < 6; ++i) {
        if (installer::validate_game_dir(folder).ok()) return folder;
        const fs::path trimmed = without_trailing_separator(folder);
        if (!trimmed.has_parent_path() || trimmed.parent_path() == trimmed) return std::nullopt;
        folder = trimmed.parent_path();
    }
    return std::nullopt;
}

bool has_english_ocr(const std::vector<std::pair<std::string, std::string>>& languages) {
    return std::any_of(languages.begin(), languages.end(),
                       [](const auto& l) { return ascii_lower(l.first).starts_with("en"); });
}

namespace {
struct PhaseRow {
    std::string_view label;
    float weight;
    float base;
};
// Each base is the sum of the weights before it (0.55 + 0.25 = 0.80) and the weights add up to 1,
// so changing one weight means changing the later bases too.
constexpr PhaseRow kPhases[] = {
    {"Đang đóng gói bản dịch…", 0.55f, 0.0f},
    {"Đang chép vào thư mục game…", 0.25f, 0.55f},
    {"Đang xác minh file đã cài…", 0.20f, 0.80f},
};
}  // namespace

float install_fraction(std::uint32_t phase, float elapsed) {
    if (phase >= 3) return 1.0f;
    const PhaseRow& row = kPhases[phase];
    // A phase fills over 1.6 s but stops at 95 % until the phase number moves on. Phase 1 after
    // 0.8 s gives 0.55 + 0.5 × 0.25 = 0.675.
    const float share = std::min(std::max(elapsed, 0.0f) / 1.6f, 0.95f);
    return std::min(1.0f, row.base + share * row.weight);
}

std::string_view install_phase_label(std::uint32_t phase) { return kPhases[std::min<std::uint32_t>(phase, 2)].label; }

long long banner_percent(float fraction) {
    // Written as a negated comparison so that NaN also gives 0 and does not reach llround.
    if (!(fraction > 0.0f)) return 0;
    return std::llround(static_cast<double>(fraction) * 100.0);
}

ResultBannerPose result_banner_pose(float t) {
    auto clamp01 = [](float v) { return std::clamp(v, 0.0f, 1.0f); };
    if (!(t >= 0.0f)) t = 0.0f;
    ResultBannerPose p;
    p.ray_progress = clamp01((t - 0.2f) / 1.3f);
    // g runs from -1 to 0 over 0.7 s. The cubic below is 0 at g = -1 and 1 at g = 0, and peaks
    // near 1.1 at about 0.41 s, so the disc swells to roughly 37.4 before settling at 34.
    const float g = std::min(t / 0.7f, 1.0f) - 1.0f;
    p.disc_radius = 34.0f * std::max(0.0f, 1.0f + 2.70158f * g * g * g + 1.70158f * g * g);
    p.check_progress = clamp01((t - 0.45f) / 0.6f);
    p.text_opacity = clamp01((t - 0.9f) / 0.6f);
    return p;
}

}  // namespace qv::ui::setup_flow
