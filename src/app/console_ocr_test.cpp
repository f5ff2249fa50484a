// --ocr-test <image>: OCR and corpus matching of one image file, without the window.
#include <cstdio>
#include <iostream>

#include "app/console_corpus.h"
#include "app/roles.h"
#include "config/settings_file.h"
#include "data_files/data_files.h"
#include "overlay/capture/image_file.h"
#include "overlay/matcher/block_match.h"
#include "overlay/ocr/win_ocr.h"
#include "util/file.h"

namespace qv::app {

namespace {

// The buffer fits the longest finite float: a sign, 39 digits, the point and three decimals take
// 44 characters plus the terminator. A confidence of 0.62 prints as 0.620.
std::string three_decimals(float v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.3f", static_cast<double>(v));
    return buf;
}

}  // namespace

// The image is opened first, so a bad path ends the run before the corpus or the OCR engine is
// loaded. args[0] is read unchecked: the caller must refuse an empty list, as run_main does.
int run_ocr_test_mode(const Args& args) {
    auto image = capture::load_image_file(path_from_utf8(args[0]));
    if (!image.ok()) return report_step_failure("open image for --ocr-test", image.error().to_string());

    const config::AppConfig settings = config::load_config();
    auto prepared = prepare_rules_and_corpus(settings);
    if (!prepared.ok()) return report_step_failure("load corpus", prepared.error().to_string());
    // Both references point into prepared, which must stay alive and unmoved until the matching is
    // done.
    const matcher::CorpusMatcher& corpus = prepared->corpus;
    const custom::OverrideSet& overrides = prepared->overrides;

    auto ocr = ocr::create_ocr_engine(settings.overlay.ocr_lang);
    if (!ocr.ok()) return report_step_failure("init WinRT OCR", ocr.error().to_string());
    auto text = ocr::recognize_image(*ocr, *image);
    if (!text.ok()) return report_step_failure("recognize image", text.error().to_string());

    // The report is gathered here and printed once at the end, so a step that fails above leaves
    // no partial report behind.
    std::string out;
    out += "OCR_LANG=" + ocr->tag + "\n";
    out += "CORPUS_SIZE=" + std::to_string(corpus.entries.size()) + "\n";
    out += "OCR_RAW=" + text->text + "\n";
    for (std::size_t i = 0; i < text->lines.size(); ++i)
        out += "OCR_LINE[" + std::to_string(i) + "]=" + text->lines[i] + "\n";

    auto match = matcher::match_ocr_block(corpus, text->lines, text->text, settings.overlay.fuzzy_threshold, overrides);
    if (match) {
        out += "MATCH_KIND=" + std::string(matcher::match_kind_label(match->kind)) + "\n";
        out += "MATCH_CONFIDENCE=" + three_decimals(match->confidence) + "\n";
        out += "MATCH_KEY=" + match->key + "\n";
        out += "MATCH_SPEAKER=" + match->speaker.value_or("(none)") + "\n";
        out += "MATCH_EN=" + match->source_en + "\n";
        out += "MATCH_VI=" + match->translated_vi + "\n";
    } else {
        out += "MATCH=NONE\n";
    }
    std::cout << out;
    std::cout.flush();
    // Finding no match still counts as success: a script tells it by the MATCH=NONE line, not by
    // the exit code.
    return 0;
}

}  // namespace qv::app
