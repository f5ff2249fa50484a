// Recognition time and character accuracy on the subtitle fixture set
// (tests/fixtures/ocr/subtitles: each image beside a .txt with its expected lines), through the
// whole OCR step the overlay uses: resize, preprocessing and the recognizer.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "overlay/capture/image_file.h"
#include "overlay/ocr/win_ocr.h"
#include "util/file.h"

namespace {

using namespace qv;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

std::size_t edit_distance(std::string_view a, std::string_view b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diag = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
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
    const std::string raw = file.ok() ? *file : std::string();
    std::string out;
    std::size_t start = 0;
    while (start < raw.size()) {
        std::size_t end = raw.find('\n', start);
        if (end == std::string::npos) end = raw.size();
        if (end > start) out += (out.empty() ? "" : " ") + raw.substr(start, end - start);
        start = end + 1;
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path dir = argc > 1 ? fs::path(argv[1])
                                  : fs::path(__FILE__).parent_path().parent_path() / "tests/fixtures/ocr/subtitles";
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
    std::vector<fs::path> images;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == ".png") images.push_back(e.path());
    std::sort(images.begin(), images.end());
    auto engine = ocr::create_ocr_engine("en-US");
    if (!engine.ok()) {
        std::printf("no OCR engine: %s\n", engine.error().to_string().c_str());
        return 0;
    }
    std::vector<double> medians;
    double accuracy_sum = 0, accuracy_min = 1, slowest = 0;
    for (const fs::path& path : images) {
        auto img = capture::load_image_file(path);
        if (!img.ok()) {
            std::printf("%s: %s\n", path.filename().string().c_str(), img.error().to_string().c_str());
            continue;
        }
        const std::string want = expected_text(fs::path(path).replace_extension(".txt"));
        std::string got;
        std::vector<double> ms;
        (void)ocr::recognize_image(*engine, *img);  // warm-up
        for (int i = 0; i < runs; ++i) {
            const auto t0 = Clock::now();
            auto text = ocr::recognize_image(*engine, *img);
            ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            got = text.ok() ? text->text : "(" + text.error().to_string() + ")";
        }
        std::sort(ms.begin(), ms.end());
        const double median = ms[ms.size() / 2];
        const double accuracy =
            want.empty() ? 1.0
                         : std::max(0.0, 1.0 - static_cast<double>(edit_distance(got, want)) / static_cast<double>(want.size()));
        medians.push_back(median);
        slowest = std::max(slowest, median);
        accuracy_sum += accuracy;
        accuracy_min = std::min(accuracy_min, accuracy);
        std::printf("  %-28s %4ux%-4u %7.1f ms  accuracy %5.1f%%%s\n", path.stem().string().c_str(), img->width,
                    img->height, median, 100 * accuracy, accuracy < 1 ? ("  read: " + got).c_str() : "");
    }
    if (medians.empty()) return 0;
    std::vector<double> sorted = medians;
    std::sort(sorted.begin(), sorted.end());
    std::printf("%zu images, median of %d runs each: median %.1f ms (aim: at most 30 ms), slowest %.1f ms (aim: every "
                "image at most 50 ms)\n",
                medians.size(), runs, sorted[sorted.size() / 2], slowest);
    std::printf("character accuracy: mean %.2f%%, lowest %.2f%% (aim: no lower than before tuning)\n",
                100 * accuracy_sum / static_cast<double>(medians.size()), 100 * accuracy_min);
    return 0;
}
