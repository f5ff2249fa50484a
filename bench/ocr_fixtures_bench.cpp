// Recognition time and character accuracy through the whole OCR step the overlay uses (resize,
// preprocessing and the recognizer), on two fixture sets, each image beside a .txt with its
// expected lines:
// - the clean set (tests/fixtures/ocr/subtitles): time per image and accuracy;
// - the scene set (tests/fixtures/ocr/scenes): outlined subtitles over busy pictures, accuracy
//   per background class (the name's first word) and whether block matching against the sample
//   corpus (examples/quorvale-vi-l10n) finds the line of the image's .en file.
// Arguments: [clean-dir [runs [scene-dir]]].
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "custom/custom_rules.h"
#include "data_files/data_files.h"
#include "overlay/capture/image_file.h"
#include "overlay/matcher/block_match.h"
#include "overlay/matcher/corpus_index.h"
#include "overlay/ocr/win_ocr.h"
#include "util/file.h"
#include "util/text.h"

namespace {

using namespace qv;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Runs one OCR engine over two directories of images and scores each reading by its edit distance
// to the expected text. The clean set is timed over several runs per image, while the scene set
// takes one timed reading per image and passes it on to the corpus matcher to see whether the
// right English line comes back. A failed recognition stays in the figures, with its error message
// scored as the reading. The clean set goes first, so the engine has normally done some work
// before the scene timings begin.
std::size_t edit_distance(std::string_view a, std::string_view b) {
    std::vector<std::size_t> row(b.size() + 1);
    // One row is kept instead of a full table. It starts as the cost of building each prefix of b
    // from nothing: j insertions for j bytes.
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diag = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            // row[j] still holds the previous row's value here. It is saved because the next
            // column needs it as its diagonal after the overwrite. For "cat" and "cut" the final
            // value is 1, one substitution. Comparison is by byte, so a letter of several UTF-8
            // bytes can count more than once.
            const std::size_t up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diag = up;
        }
    }
    return row[b.size()];
}

// The expected lines joined by one space, as the OCR text joins its lines.
std::string expected_text(const fs::path& txt) {
    auto file = read_file(txt);
    // An unreadable file gives an empty text, the same as an empty file.
    const std::string raw = file.ok() ? *file : std::string();
    std::string out;
    std::size_t start = 0;
    while (start < raw.size()) {
        std::size_t end = raw.find('\n', start);
        if (end == std::string::npos) end = raw.size();
        // Empty lines are dropped, so "A\n\nB\n" becomes "A B" without a double space. A last line
        // without a newline is still taken.
        if (end > start) out += (out.empty() ? "" : " ") + raw.substr(start, end - start);
        start = end + 1;
    }
    return out;
}

// Gives the share of the expected length left after the errors: 3 edits on 20 bytes make 0.85. A
// reading much longer than the expected text could need more edits than that text has bytes, so
// the result is held at 0. With nothing expected, only an empty reading is right, and the division
// is avoided.
double accuracy_of(const std::string& got, const std::string& want) {
    if (want.empty()) return got.empty() ? 1.0 : 0.0;
    return std::max(0.0, 1.0 - static_cast<double>(edit_distance(got, want)) / static_cast<double>(want.size()));
}

std::vector<fs::path> pngs_in(const fs::path& dir) {
    std::vector<fs::path> images;
    std::error_code ec;
    // With the error code, a directory that cannot be opened gives an empty list instead of an
    // exception.
    for (const auto& e : fs::directory_iterator(dir, ec))
        if (e.path().extension() == ".png") images.push_back(e.path());
    // Directory order is unspecified; sorting keeps the printed order the same from run to run.
    std::sort(images.begin(), images.end());
    return images;
}

// runs must be at least 1, since the median is read from the samples without a check; main sees to
// that.
void clean_set(ocr::WinOcr& engine, const fs::path& dir, int runs) {
    std::printf("clean set %s\n", dir.string().c_str());
    std::vector<double> medians;
    double accuracy_sum = 0, accuracy_min = 1, slowest = 0;
    for (const fs::path& path : pngs_in(dir)) {
        auto img = capture::load_image_file(path);
        if (!img.ok()) {
            std::printf("%s: %s\n", path.filename().string().c_str(), img.error().to_string().c_str());
            continue;
        }
        // replace_extension changes the path it is called on, so it works on a copy.
        const std::string want = expected_text(fs::path(path).replace_extension(".txt"));
        std::string got;
        std::vector<double> ms;
        (void)ocr::recognize_image(engine, *img);  // warm-up
        for (int i = 0; i < runs; ++i) {
            const auto t0 = Clock::now();
            auto text = ocr::recognize_image(engine, *img);
            ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            // The text of the last run is the one scored. An error message takes its place on
            // failure, which pulls the accuracy down instead of dropping the image.
            got = text.ok() ? text->text : "(" + text.error().to_string() + ")";
        }
        std::sort(ms.begin(), ms.end());
        const double median = ms[ms.size() / 2];
        const double accuracy = accuracy_of(got, want);
        medians.push_back(median);
        slowest = std::max(slowest, median);
        accuracy_sum += accuracy;
        accuracy_min = std::min(accuracy_min, accuracy);
        std::printf("  %-28s %4ux%-4u %7.1f ms  accuracy %5.1f%%%s\n", path.stem().string().c_str(), img->width,
                    img->height, median, 100 * accuracy, accuracy < 1 ? ("  read: " + got).c_str() : "");
    }
    // Without a single loaded image there is nothing to average, and the lines below would index
    // an empty list and divide by zero.
    if (medians.empty()) return;
    std::vector<double> sorted = medians;
    std::sort(sorted.begin(), sorted.end());
    std::printf("%zu images, median of %d runs each: median %.1f ms (aim: at most 30 ms), slowest %.1f ms (aim: every "
                "image at most 50 ms)\n",
                medians.size(), runs, sorted[sorted.size() / 2], slowest);
    std::printf("character accuracy: mean %.2f%%, lowest %.2f%% (aim: no lower than before tuning)\n",
                100 * accuracy_sum / static_cast<double>(medians.size()), 100 * accuracy_min);
}

// Totals for one background class. The lowest accuracy starts at 1, the best possible value, so
// the first image replaces it or equals it.
struct ClassFigures {
    int images = 0;
    int right_line = 0;
    double accuracy_sum = 0;
    double accuracy_min = 1;
    double ms_sum = 0;
};

// A missing corpus does not stop the set: accuracy and times are still reported, but then no line
// can count as right.
void scene_set(ocr::WinOcr& engine, const fs::path& dir, const fs::path& workspace) {
    std::printf("scene set %s\n", dir.string().c_str());
    const auto speakers = data_files::load_scene_speakers(workspace / "data/context/chapter000_scenes.json");
    auto corpus = matcher::load_corpus_matcher(workspace / "data/raw/textmaps/en.json",
                                               workspace / "output/textmap_vi_full.json", speakers);
    if (!corpus.ok()) std::printf("  no sample corpus: %s\n", corpus.error().to_string().c_str());
    const custom::OverrideSet overrides;
    std::map<std::string, ClassFigures> classes;
    for (const fs::path& path : pngs_in(dir)) {
        auto img = capture::load_image_file(path);
        if (!img.ok()) {
            std::printf("%s: %s\n", path.filename().string().c_str(), img.error().to_string().c_str());
            continue;
        }
        const std::string stem = path.stem().string();
        const std::string want = expected_text(fs::path(path).replace_extension(".txt"));
        // The .en file names the source line that should be found; it is compared with the
        // matcher's source_en as a whole, so a near match counts as wrong.
        const std::string want_en = trim(expected_text(fs::path(path).replace_extension(".en")));
        const auto t0 = Clock::now();
        auto text = ocr::recognize_image(engine, *img);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        const std::string got = text.ok() ? text->text : "(" + text.error().to_string() + ")";
        const double accuracy = accuracy_of(got, want);
        bool right = false;
        std::string matched = "none";
        if (text.ok() && corpus.ok()) {
            // The matcher gets the OCR result as it was read, faults included, so a line can be
            // right while its accuracy is below 100%.
            auto m = matcher::match_ocr_block(*corpus, text->lines, text->text, 0.62f, overrides);
            if (m) {
                matched = m->source_en;
                right = m->source_en == want_en;
            }
        }
        // The class is the part before the first underscore: "snow_02" falls under "snow". A name
        // without an underscore is a class of its own, because substr then takes the whole stem.
        ClassFigures& c = classes[stem.substr(0, stem.find('_'))];
        ++c.images;
        c.right_line += right ? 1 : 0;
        c.accuracy_sum += accuracy;
        c.accuracy_min = std::min(c.accuracy_min, accuracy);
        c.ms_sum += ms;
        std::printf("  %-26s %4ux%-4u %6.1f ms  accuracy %5.1f%%  line %s%s%s\n", stem.c_str(), img->width,
                    img->height, ms, 100 * accuracy, right ? "right" : "WRONG",
                    accuracy < 1 ? ("  read: " + got).c_str() : "",
                    right ? "" : ("  matched: " + matched).c_str());
    }
    int images = 0, right = 0;
    double sum = 0;
    // A class exists once an image was added to it, so the divisions by its image count are sound.
    // The overall mean is taken over images, so larger classes weigh more.
    for (const auto& [name, c] : classes) {
        images += c.images;
        right += c.right_line;
        sum += c.accuracy_sum;
        std::printf("  class %-12s %d images: accuracy mean %5.1f%%, lowest %5.1f%%, right line %d of %d, mean %.1f ms\n",
                    name.c_str(), c.images, 100 * c.accuracy_sum / c.images, 100 * c.accuracy_min, c.right_line,
                    c.images, c.ms_sum / c.images);
    }
    if (images)
        std::printf("scene set: %d images, accuracy mean %.1f%%, right line %d of %d (aim: every class at least 95%% "
                    "and every line right)\n",
                    images, 100 * sum / images, right, images);
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path source = QV_SOURCE_DIR;
    // An empty argument keeps the default, which lets a later argument be given without choosing
    // this directory.
    const fs::path clean = argc > 1 && *argv[1] ? fs::path(argv[1]) : source / "tests/fixtures/ocr/subtitles";
    // Text that is not a number reads as 0 and is raised to 1, which keeps the medians defined.
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
    const fs::path scenes = argc > 3 && *argv[3] ? fs::path(argv[3]) : source / "tests/fixtures/ocr/scenes";
    auto engine = ocr::create_ocr_engine("en-US");
    // A machine without an OCR engine is treated as a skip: the reason is printed and the exit
    // code stays 0.
    if (!engine.ok()) {
        std::printf("no OCR engine: %s\n", engine.error().to_string().c_str());
        return 0;
    }
    clean_set(*engine, clean, runs);
    scene_set(*engine, scenes, source / "examples/quorvale-vi-l10n");
    return 0;
}
