/*
 * Replays the OCR readings recorded in a scan log and prints the matches they lead to. The mode
 * function loads the settings, corpus and log, then hands the whole text to the replay loop. Each
 * reading goes through settling, matching and formatting in turn, and settling also needs the
 * reading before it, so log lines must be handled in file order.
 */
#include "app/console_ocr_replay.h"

#include <charconv>
#include <cmath>
#include <iostream>

#include "app/console_corpus.h"
#include "app/roles.h"
#include "config/app_config.h"
#include "config/settings_file.h"
#include "data_files/data_files.h"
#include "overlay/engine/settle.h"
#include "overlay/matcher/block_match.h"
#include "overlay/matcher/log_format.h"
#include "util/file.h"
#include "util/json.h"
#include "util/unicode.h"

namespace qv::app {

namespace {

// Whatever follows the first occurrence on a log line must be a JSON array of strings, or the line
// is skipped.
constexpr std::string_view kMarker = "OCR lines=";

// The strings of a JSON array of strings; none for anything else.
std::optional<std::vector<std::string>> read_line_list(std::string_view text) {
    auto node = json::parse_strict(text);
    if (!node.ok() || node->kind != json::Kind::array) return std::nullopt;
    std::vector<std::string> lines;
    lines.reserve(node->items.size());
    for (json::Node& item : node->items) {
        if (item.kind != json::Kind::string) return std::nullopt;
        lines.push_back(std::move(item.string));
    }
    return lines;
}

}  // namespace

// `from_chars` takes no leading plus, so one is removed: "+0.8" gives 0.8. The second sign check
// stops "+-1" from passing as -1. Trailing characters reject the argument, as in "0.8x", but no
// range is enforced.
std::optional<float> parse_replay_threshold(std::string_view arg) {
    if (!arg.empty() && arg.front() == '+') {
        arg.remove_prefix(1);
        if (!arg.empty() && arg.front() == '-') return std::nullopt;
    }
    if (arg.empty()) return std::nullopt;
    float value = 0.0f;
    const auto [end, ec] = std::from_chars(arg.data(), arg.data() + arg.size(), value);
    if (ec != std::errc() || end != arg.data() + arg.size()) return std::nullopt;
    // nan and inf read as numbers but would make every comparison with a score meaningless.
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

std::string replay_scan_log(const matcher::CorpusMatcher& matcher, std::string_view log, float threshold,
                            const custom::OverrideSet& overrides) {
    std::string out;
    std::string previous_text;
    std::vector<std::string> previous_lines;
    std::string last_emitted;
    std::string last_printed;
    std::size_t start = 0;
    // With `<=` a last line without a newline is still read; `start` then becomes size + 1 and
    // ends the loop. An empty log gives one empty line.
    while (start <= log.size()) {
        std::size_t end = log.find('\n', start);
        if (end == std::string_view::npos) end = log.size();
        std::string_view line = log.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

        const std::size_t at = line.find(kMarker);
        if (at == std::string_view::npos) continue;
        auto lines = read_line_list(line.substr(at + kMarker.size()));
        // A malformed list is skipped before any state changes, so the next reading is settled
        // against the last good one.
        if (!lines) continue;
        std::string joined;
        for (std::size_t i = 0; i < lines->size(); ++i) {
            if (i) joined += ' ';
            joined += (*lines)[i];
        }
        std::string text(matcher::trim_ws(joined));

        auto emitted = engine::settle_ocr_reading(previous_text, previous_lines, text, *lines, last_emitted);
        // Updated even when nothing was emitted, because the next reading is compared with this
        // one. The moves must follow the settle call, which still reads both values.
        previous_text = std::move(text);
        previous_lines = std::move(*lines);
        if (!emitted || emitted->text.empty() || emitted->text == last_emitted) continue;
        // Set before matching, so a text without a match is also remembered and not tried again
        // while it repeats.
        last_emitted = emitted->text;
        auto match = matcher::match_ocr_block(matcher, emitted->lines, emitted->text, threshold, overrides);
        if (!match) continue;
        std::string shown = matcher::format_replay_text(*match);
        // Different readings can lead to the same text. Only the text is compared, so a change in
        // confidence alone prints nothing, while texts A, B, A print three lines.
        if (shown == last_printed) continue;
        out += matcher::format_replay_confidence(match->confidence) + " " + shown + "\n";
        last_printed = std::move(shown);
    }
    return out;
}

int run_ocr_replay_mode(const Args& args) {
    const config::AppConfig settings = config::load_config();
    float threshold = settings.overlay.fuzzy_threshold;
    // An argument that does not parse leaves the threshold from the settings in place.
    if (args.size() > 1)
        if (auto t = parse_replay_threshold(args[1])) threshold = *t;

    auto prepared = prepare_rules_and_corpus(settings);
    if (!prepared.ok()) return report_step_failure("load corpus", prepared.error().to_string());
    // These references point into `prepared`, which must stay alive until the replay is done.
    const matcher::CorpusMatcher& corpus = prepared->corpus;
    const custom::OverrideSet& overrides = prepared->overrides;

    const std::filesystem::path log_path = path_from_utf8(args[0]);
    auto log = read_file(log_path);
    if (!log.ok()) return report_step_failure("read log", log.error().to_string());
    if (!unicode::is_valid_utf8(*log)) return report_step_failure("read log", "stream did not contain valid UTF-8");

    std::cout << replay_scan_log(corpus, *log, threshold, overrides);
    std::cout.flush();
    return 0;
}

}  // namespace qv::app
