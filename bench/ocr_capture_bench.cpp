// Times the OCR input resize, one recognition of the subtitle fixture, and the capture of a
// dialogue-sized scan region (1382 x 292) by shared memory and by plain screen copy. The capture
// figures need a display (run under xvfb-run -a); without one they are left out.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

#include "overlay/capture/image_file.h"
#include "overlay/ocr/win_ocr.h"
#include "platform/screen.h"

namespace {

using namespace qv;
using Clock = std::chrono::steady_clock;

// Median milliseconds of `runs` calls.
double median_ms(int runs, const std::function<void()>& f) {
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = Clock::now();
        f();
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    // The fixture of the test suite, found from this source file unless given.
    const std::filesystem::path fixture =
        argc > 1 ? std::filesystem::path(argv[1])
                 : std::filesystem::path(__FILE__).parent_path().parent_path() / "tests/fixtures/ocr/subtitle_two_lines.png";
    auto img = capture::load_image_file(fixture);
    if (!img.ok()) {
        std::fprintf(stderr, "%s\n", img.error().to_string().c_str());
        return 1;
    }
    const double resize = median_ms(50, [&] { (void)ocr::resize_linear(*img, {1920, 400}); });
    std::printf("resize 960x200 -> 1920x400: %.2f ms\n", resize);

    auto engine = ocr::create_ocr_engine("en-US");
    if (engine.ok()) {
        std::size_t lines = 0;
        const double rec = median_ms(10, [&] {
            auto t = ocr::recognize_image(*engine, *img);
            lines = t.ok() ? t->lines.size() : 0;
        });
        std::printf("recognize 960x200 subtitle (2 lines, read %zu): %.1f ms\n", lines, rec);
    } else {
        std::printf("recognize: skipped (%s)\n", engine.error().to_string().c_str());
    }

    auto shm = platform::open_duplication_source();
    auto copy = platform::open_copy_source();
    if (!copy) {
        std::printf("capture: skipped (no display)\n");
        return 0;
    }
    int flip = 0;
    // Alternating offsets, so the shared-memory source never waits for a changed screen.
    auto rect = [&] { return platform::ScreenRect{269 + (flip++ & 1), 134, 1382, 292}; };
    const double c = median_ms(100, [&] { (void)copy->grab(rect()); });
    std::printf("capture 1382x292 XGetImage: %.3f ms\n", c);
    if (shm) {
        const double s = median_ms(100, [&] { (void)shm->grab(rect()); });
        std::printf("capture 1382x292 XShm: %.3f ms (%.1fx faster)\n", s, c / s);
    }
    return 0;
}
