/*
 * Decides whether one version text counts as newer than another. Both texts are normalised and
 * then parsed strictly as semantic versions; if both parse, compare ranks them field by field, and
 * otherwise they are only tested for being different. The parsed parts are views into the caller's
 * text, so nothing is copied and the text must outlive them. The comparison helpers share one
 * convention: -1, 0 or 1, with the first non-zero result deciding.
 */
#include "update/version.h"

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/unicode.h"

namespace qv::update {
namespace {

// Trims Unicode white space at both ends, then drops every leading lower-case "v".
std::string_view normalise(std::string_view s) {
    std::size_t start = 0;
    while (start < s.size()) {
        std::size_t pos = start;
        if (!unicode::is_whitespace(unicode::next_scalar(s, pos))) break;
        start = pos;
    }
    s.remove_prefix(start);
    // UTF-8 scalars are read forwards only, so end moves past each one that is not white space and
    // finally leaves out the trailing run.
    std::size_t end = 0;
    for (std::size_t pos = 0; pos < s.size();)
        if (!unicode::is_whitespace(unicode::next_scalar(s, pos))) end = pos;
    s = s.substr(0, end);
    while (!s.empty() && s.front() == 'v') s.remove_prefix(1);
    return s;
}

bool is_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

bool is_ident_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        std::size_t dot = s.find('.', start);
        parts.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return parts;
}

std::optional<std::uint64_t> parse_number(std::string_view s) {
    // A leading zero makes the number invalid: "0" parses, "01" does not.
    if (!is_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
    std::uint64_t v = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // Digits beyond the 64-bit range also yield no number, which sends the whole version to the
    // plain text test.
    if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
    return v;
}

struct SemVer {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::vector<std::string_view> pre;
    std::vector<std::string_view> build;
};

// Dot-separated identifiers, none empty, each of [0-9A-Za-z-].
std::optional<std::vector<std::string_view>> parse_identifiers(std::string_view s, bool numeric_no_leading_zero) {
    auto parts = split_dots(s);
    for (auto p : parts) {
        if (p.empty()) return std::nullopt;
        for (char c : p)
            if (!is_ident_char(c)) return std::nullopt;
        if (numeric_no_leading_zero && is_digits(p) && p.size() > 1 && p[0] == '0') return std::nullopt;
    }
    return parts;
}

std::optional<SemVer> parse_semver(std::string_view s) {
    SemVer v;
    // The build part is cut off first because it may itself contain a dash: "1.2.3+a-b" has no
    // pre-release part.
    std::size_t plus = s.find('+');
    if (plus != std::string_view::npos) {
        auto build = parse_identifiers(s.substr(plus + 1), false);
        if (!build) return std::nullopt;
        v.build = *build;
        s = s.substr(0, plus);
    }
    // Only the first dash separates; "1.0.0-rc-1" has the single pre-release identifier "rc-1".
    std::size_t dash = s.find('-');
    if (dash != std::string_view::npos) {
        auto pre = parse_identifiers(s.substr(dash + 1), true);
        if (!pre) return std::nullopt;
        v.pre = *pre;
        s = s.substr(0, dash);
    }
    auto core = split_dots(s);
    if (core.size() != 3) return std::nullopt;
    auto a = parse_number(core[0]), b = parse_number(core[1]), c = parse_number(core[2]);
    if (!a || !b || !c) return std::nullopt;
    v.major = *a;
    v.minor = *b;
    v.patch = *c;
    return v;
}

int compare_u64(std::uint64_t a, std::uint64_t b) { return a < b ? -1 : a > b ? 1 : 0; }

int compare_text(std::string_view a, std::string_view b) {
    int c = a.compare(b);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// Digit-only identifiers by value with leading zeros ignored (the longer text wins a tie).
int compare_digits(std::string_view a, std::string_view b) {
    auto strip = [](std::string_view s) {
        while (s.size() > 1 && s[0] == '0') s.remove_prefix(1);
        return s;
    };
    std::string_view x = strip(a), y = strip(b);
    // Without leading zeros the longer number is the larger, so "10" beats "9" without a
    // conversion that could overflow.
    if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
    if (int c = compare_text(x, y)) return c;
    // Keeps "007" and "7" distinct: equal in value, but the first has three characters against one
    // and ranks higher.
    return compare_u64(a.size(), b.size());
}

int compare_identifier_lists(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b) {
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        bool da = is_digits(a[i]), db = is_digits(b[i]);
        int c = 0;
        // A digit-only identifier ranks below one with letters or a dash.
        if (da && db)
            c = compare_digits(a[i], b[i]);
        else if (da)
            c = -1;
        else if (db)
            c = 1;
        else
            c = compare_text(a[i], b[i]);
        if (c) return c;
    }
    // When the shared identifiers are equal, the longer list wins: "rc.1" is above "rc".
    return compare_u64(a.size(), b.size());
}

int compare(const SemVer& a, const SemVer& b) {
    if (int c = compare_u64(a.major, b.major)) return c;
    if (int c = compare_u64(a.minor, b.minor)) return c;
    if (int c = compare_u64(a.patch, b.patch)) return c;
    // A release outranks its own pre-releases: "1.0.0-rc" is below "1.0.0".
    if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? 1 : -1;
    if (int c = compare_identifier_lists(a.pre, b.pre)) return c;
    // The opposite of the pre-release rule: having build identifiers ranks higher than having
    // none.
    if (a.build.empty() != b.build.empty()) return a.build.empty() ? -1 : 1;
    return compare_identifier_lists(a.build, b.build);
}

}  // namespace

bool is_newer_version(std::string_view candidate, std::string_view reference) {
    std::string_view a = normalise(candidate);
    std::string_view b = normalise(reference);
    auto va = parse_semver(a);
    auto vb = parse_semver(b);
    if (va && vb) return compare(*va, *vb) > 0;
    // There is no order here, so an older text that merely differs also counts as newer.
    return !a.empty() && a != b;
}

}  // namespace qv::update
