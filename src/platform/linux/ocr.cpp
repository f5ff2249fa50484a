// Text recognition on Linux with Tesseract. Game subtitles are bright text with a dark outline
// or shadow over a busy picture, which Tesseract reads poorly as it is; each image is therefore
// turned into dark text on a clean white page before recognition: the bright letters found by
// their outline first, and when Tesseract is unsure of that reading, the letters grown into
// their rims and one global threshold, the surest reading winning. Lines Tesseract is unsure of
// are left out.
#include "platform/ocr.h"

#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>
#include <omp.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <optional>
#include <system_error>
#include <thread>

#include "util/unicode.h"

namespace qv::platform {

namespace {

namespace fs = std::filesystem;

struct LanguageRow {
    std::string_view bcp47_lower;  // primary subtag, or subtag plus script/region where it matters
    std::string_view code;         // Tesseract's traineddata name
    std::string_view tag;          // the tag listed for an installed code
    std::string_view display_name;
};

// The recognizer languages we name; more specific rows first.
constexpr std::array kLanguages{
    LanguageRow{"zh-hant", "chi_tra", "zh-Hant-TW", "Chinese (Traditional, Taiwan)"},
    LanguageRow{"zh-tw", "chi_tra", "zh-Hant-TW", "Chinese (Traditional, Taiwan)"},
    LanguageRow{"zh-hk", "chi_tra", "zh-Hant-TW", "Chinese (Traditional, Taiwan)"},
    LanguageRow{"zh", "chi_sim", "zh-Hans-CN", "Chinese (Simplified, China)"},
    LanguageRow{"en", "eng", "en-US", "English (United States)"},
    LanguageRow{"vi", "vie", "vi-VN", "Vietnamese (Vietnam)"},
    LanguageRow{"fr", "fra", "fr-FR", "French (France)"},
    LanguageRow{"de", "deu", "de-DE", "German (Germany)"},
    LanguageRow{"es", "spa", "es-ES", "Spanish (Spain)"},
    LanguageRow{"it", "ita", "it-IT", "Italian (Italy)"},
    LanguageRow{"pt", "por", "pt-BR", "Portuguese (Brazil)"},
    LanguageRow{"ru", "rus", "ru-RU", "Russian (Russia)"},
    LanguageRow{"pl", "pol", "pl-PL", "Polish (Poland)"},
    LanguageRow{"nl", "nld", "nl-NL", "Dutch (Netherlands)"},
    LanguageRow{"ja", "jpn", "ja-JP", "Japanese (Japan)"},
    LanguageRow{"ko", "kor", "ko-KR", "Korean (Korea)"},
    LanguageRow{"th", "tha", "th-TH", "Thai (Thailand)"},
    LanguageRow{"id", "ind", "id-ID", "Indonesian (Indonesia)"},
    LanguageRow{"tr", "tur", "tr-TR", "Turkish (Turkey)"},
};

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// "en-US", "en_US", "EN" -> the row of its language; none for anything that is not a tag we name.
const LanguageRow* row_for_tag(std::string_view tag) {
    if (tag.empty() || tag.size() > 35) return nullptr;
    for (char c : tag)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return nullptr;
    std::string lower = ascii_lower(tag);
    std::replace(lower.begin(), lower.end(), '_', '-');
    const std::string primary = lower.substr(0, lower.find('-'));
    for (const LanguageRow& row : kLanguages) {
        const std::string_view key = row.bcp47_lower;
        if (key.find('-') != std::string_view::npos) {
            if (lower == key || lower.starts_with(std::string(key) + "-")) return &row;
        } else if (primary == key) {
            return &row;
        }
    }
    return nullptr;
}

// The tessdata folder: TESSDATA_PREFIX when set, else the first usual install folder that exists.
std::optional<fs::path> tessdata_dir() {
    if (const char* env = std::getenv("TESSDATA_PREFIX"); env && *env) return fs::path(env);
    for (const char* p : {"/usr/share/tesseract-ocr/5/tessdata", "/usr/share/tesseract-ocr/4.00/tessdata",
                          "/usr/share/tessdata", "/usr/local/share/tessdata"}) {
        std::error_code ec;
        if (fs::is_directory(p, ec)) return fs::path(p);
    }
    return std::nullopt;
}

bool has_traineddata(const fs::path& dir, std::string_view code) {
    std::error_code ec;
    return fs::is_regular_file(dir / (std::string(code) + ".traineddata"), ec);
}

// Luminance threshold by Otsu's method.
int otsu_threshold(const std::array<std::uint64_t, 256>& hist, std::uint64_t total) {
    double sum = 0;
    for (int i = 0; i < 256; ++i) sum += static_cast<double>(i) * hist[i];
    double sum_b = 0, best = -1;
    std::uint64_t w_b = 0;
    int threshold = 127;
    for (int t = 0; t < 256; ++t) {
        w_b += hist[t];
        if (w_b == 0) continue;
        const std::uint64_t w_f = total - w_b;
        if (w_f == 0) break;
        sum_b += static_cast<double>(t) * hist[t];
        const double m_b = sum_b / w_b, m_f = (sum - sum_b) / w_f;
        const double between = static_cast<double>(w_b) * w_f * (m_b - m_f) * (m_b - m_f);
        if (between > best) {
            best = between;
            threshold = t;
        }
    }
    return threshold;
}

// The lowest luminance counted as bright subtitle text: subtitles are near white or light
// yellow, so a dim picture's own highlights stay background.
constexpr int kMinTextLuminance = 140;
// The mean luminance from which a page counts as light.
constexpr std::uint64_t kLightPageLuminance = 150;
// White margin around the page, in pixels.
constexpr int kMargin = 12;

// Dark text on white, one bit a pixel (a set bit is white, as Tesseract takes a binary image),
// with a margin. Handed over already binary, the page is not thresholded a second time.
struct GrayPage {
    int width = 0;
    int height = 0;
    int bytes_per_line = 0;
    std::vector<std::uint8_t> bytes;
};

// The image's luminance, its histogram and whether the page as a whole is light.
struct Luma {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> values;
    std::array<std::uint64_t, 256> hist{};
    // Subtitles are bright text over a darker picture; only a light page as a whole (a letter, a
    // menu panel) is read as dark writing.
    bool bright_text = true;
};

Luma luminance(const BgraImage& img) {
    Luma out;
    out.width = img.width;
    out.height = img.height;
    const std::size_t n = static_cast<std::size_t>(img.width) * img.height;
    out.values.resize(n);
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t* p = &img.bytes[4 * i];
        const unsigned y = (29u * p[0] + 150u * p[1] + 77u * p[2] + 128u) >> 8;  // B, G, R weights
        out.values[i] = static_cast<std::uint8_t>(std::min(y, 255u));
        ++out.hist[out.values[i]];
        sum += out.values[i];
    }
    out.bright_text = sum < kLightPageLuminance * n;
    return out;
}

// Dark writing on a white page: the ink (one byte a pixel of a `width` x `height` picture, set
// where there is ink) cropped to its bounding box, with a margin. Tesseract's layout pass then
// looks only where the ink is.
GrayPage make_page(int width, int height, const std::vector<std::uint8_t>& ink, int first_row = 0, int end_row = -1) {
    if (end_row < 0) end_row = height;
    int left = width, right = -1, top = height, bottom = -1;
    for (int y = first_row; y < end_row; ++y) {
        const std::uint8_t* row = &ink[static_cast<std::size_t>(y) * width];
        int first = 0;
        while (first < width && !row[first]) ++first;
        if (first == width) continue;
        int last = width - 1;
        while (!row[last]) --last;
        left = std::min(left, first);
        right = std::max(right, last);
        top = std::min(top, y);
        bottom = y;
    }
    if (right < left) left = right = top = bottom = 0;
    GrayPage page;
    page.width = right - left + 1 + 2 * kMargin;
    page.height = bottom - top + 1 + 2 * kMargin;
    page.bytes_per_line = (page.width + 7) / 8;
    page.bytes.assign(static_cast<std::size_t>(page.bytes_per_line) * page.height, 0xFF);
    for (int y = top; y <= bottom; ++y) {
        std::uint8_t* row = &page.bytes[static_cast<std::size_t>(y - top + kMargin) * page.bytes_per_line];
        const std::uint8_t* src = &ink[static_cast<std::size_t>(y) * width];
        for (int x = left; x <= right; ++x) {
            const int px = x - left + kMargin;
            if (src[x]) row[px >> 3] &= static_cast<std::uint8_t>(~(0x80u >> (px & 7)));
        }
    }
    return page;
}

// Where the ink may be cut into an upper and a lower page at rows without ink, so that the two
// are read side by side: the cut that shares the ink most evenly, or none (-1) when the ink has
// no empty row between two lines of it.
int split_row(int width, int height, const std::vector<std::uint8_t>& ink) {
    std::vector<std::uint64_t> per_row(static_cast<std::size_t>(height), 0);
    std::uint64_t total = 0;
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* row = &ink[static_cast<std::size_t>(y) * width];
        std::uint64_t count = 0;
        for (int x = 0; x < width; ++x) count += row[x];
        per_row[static_cast<std::size_t>(y)] = count;
        total += count;
    }
    int best = -1;
    std::uint64_t best_gap = total, above = 0;
    bool inked_above = false;
    for (int y = 0; y < height; ++y) {
        const std::uint64_t count = per_row[static_cast<std::size_t>(y)];
        if (count == 0 && inked_above && above < total) {
            const std::uint64_t below = total - above;
            const std::uint64_t gap = above > below ? above - below : below - above;
            if (gap < best_gap) {
                best_gap = gap;
                best = y;
            }
        }
        above += count;
        inked_above = inked_above || count > 0;
    }
    return best;
}

// One global threshold (Otsu; for bright text never below kMinTextLuminance). Clean over a dim
// picture, and the only reading of dark writing on a light page.
GrayPage global_threshold_page(const Luma& luma) {
    int t = otsu_threshold(luma.hist, luma.values.size());
    if (luma.bright_text) t = std::max(t, kMinTextLuminance);
    std::vector<std::uint8_t> ink(luma.values.size());
    for (std::size_t i = 0; i < ink.size(); ++i)
        ink[i] = (luma.bright_text ? luma.values[i] > t : luma.values[i] <= t) ? 1 : 0;
    return make_page(luma.width, luma.height, ink);
}

// The darkest value within `r` pixels (a square window), per pixel.
std::vector<std::uint8_t> local_min(const Luma& luma, int r) {
    const int w = luma.width, h = luma.height;
    std::vector<std::uint8_t> rows(luma.values);
    // Along each row: shifted minima, which the compiler turns into vector code.
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* src = &luma.values[static_cast<std::size_t>(y) * w];
        std::uint8_t* dst = &rows[static_cast<std::size_t>(y) * w];
        for (int k = 1; k <= r; ++k) {
            for (int x = 0; x + k < w; ++x) dst[x] = std::min(dst[x], src[x + k]);
            for (int x = k; x < w; ++x) dst[x] = std::min(dst[x], src[x - k]);
        }
    }
    std::vector<std::uint8_t> out(rows);
    for (int y = 0; y < h; ++y) {
        std::uint8_t* dst = &out[static_cast<std::size_t>(y) * w];
        for (int k = -r; k <= r; ++k) {
            const int yy = y + k;
            if (k == 0 || yy < 0 || yy >= h) continue;
            const std::uint8_t* src = &rows[static_cast<std::size_t>(yy) * w];
            for (int x = 0; x < w; ++x) dst[x] = std::min(dst[x], src[x]);
        }
    }
    return out;
}

// How much brighter than the darkest pixel near it a pixel must be to count as an edge against
// an outline or a shadow.
constexpr int kOutlineContrast = 90;
// The share of a bright blob's pixels that must lie at such an edge for it to count as text:
// strokes are thin and outlined all round, a patch of sky or fog touches an outline at one side.
constexpr double kMinOutlinedShare = 0.45;
// The thresholds tried, evenly from the edges' own (Otsu) towards white.
constexpr int kThresholdSteps = 3;
// How far a letter grows into its dimmer rim (down to kMinTextLuminance), in pixels.
constexpr int kGrowSteps = 2;

// The ink of the outline reading, one byte a pixel.
struct OutlineInk {
    std::vector<std::uint8_t> ink;
};

// Text found by its dark outline or shadow: bright blobs (above a threshold found among the
// pixels at outline edges) that lie mostly along such edges. Reads subtitles over fog, sky and
// sunsets, where one global threshold splits the picture along with the letters.
OutlineInk outline_ink(const Luma& luma) {
    const int w = luma.width, h = luma.height;
    const std::size_t n = luma.values.size();
    const std::uint8_t* v = luma.values.data();
    // The outline's reach grows with the picture: a larger capture has thicker strokes.
    const int r = std::clamp(h / 90, 3, 6);
    // 1 where the pixel is an edge against an outline or a shadow.
    std::vector<std::uint8_t> edge = local_min(luma, r);
    std::array<std::uint64_t, 256> hist{};
    std::uint64_t edges = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const bool at = v[i] - edge[i] >= kOutlineContrast;
        edge[i] = at ? 1 : 0;
        if (at) {
            ++hist[v[i]];
            ++edges;
        }
    }
    OutlineInk out;
    out.ink.assign(n, 0);
    std::vector<std::uint8_t>& ink = out.ink;
    if (edges == 0) return out;
    const int otsu = std::max(otsu_threshold(hist, edges), kMinTextLuminance);

    // Bright blobs, 8-connected, each flooded from one pixel over the pixels above a threshold;
    // a blob counts as text when it lies mostly along outline edges and is not taller than half
    // the picture.
    std::vector<std::uint8_t> seen(n, 0);
    std::vector<std::int32_t> blob;
    auto flood = [&](std::size_t start, int t, std::uint8_t pass) {
        blob.clear();
        std::size_t at_edge = edge[start];
        seen[start] = pass;
        blob.push_back(static_cast<std::int32_t>(start));
        int top = h, bottom = -1;
        for (std::size_t next = 0; next < blob.size(); ++next) {
            const auto p = static_cast<std::size_t>(blob[next]);
            const int px = static_cast<int>(p % w), py = static_cast<int>(p / w);
            top = std::min(top, py);
            bottom = std::max(bottom, py);
            for (int qy = std::max(py - 1, 0); qy <= std::min(py + 1, h - 1); ++qy) {
                for (int qx = std::max(px - 1, 0); qx <= std::min(px + 1, w - 1); ++qx) {
                    const std::size_t q = static_cast<std::size_t>(qy) * w + qx;
                    if (v[q] <= t || seen[q] == pass) continue;
                    at_edge += edge[q];
                    seen[q] = pass;
                    blob.push_back(static_cast<std::int32_t>(q));
                }
            }
        }
        const bool tall = bottom - top + 1 > h / 2;
        const bool outlined = static_cast<double>(at_edge) >= kMinOutlinedShare * static_cast<double>(blob.size());
        return blob.size() >= 3 && outlined && !tall;
    };
    // Pale text whose shadow leaves one side open runs into a sky just as bright; a higher
    // threshold parts them, so the blobs of a few thresholds are taken together (a blob of a
    // higher one lies inside one of a lower one).
    std::uint8_t pass = 0;
    for (int step = 0; step < kThresholdSteps; ++step) {
        const int t = otsu + (255 - otsu) * step / kThresholdSteps;
        ++pass;
        for (std::size_t start = 0; start < n; ++start) {
            if (v[start] <= t || seen[start] == pass || ink[start]) continue;
            if (flood(start, t, pass))
                for (const std::int32_t p : blob) ink[static_cast<std::size_t>(p)] = 1;
        }
    }
    return out;
}

// Thin letters softened by scaling and blur fall apart at the letters' threshold: each letter
// found grows by a pixel or two into its dimmer rim. Only grown, never new, and never past the
// outline: a lower threshold alone would fill letter holes with fog, and grown letters of a
// sharp picture run into each other, so this page is read only when the first one is unsure.
void grow_into_rims(const Luma& luma, OutlineInk& found) {
    const int w = luma.width, h = luma.height;
    const std::size_t n = luma.values.size();
    const std::uint8_t* v = luma.values.data();
    std::vector<std::uint8_t>& ink = found.ink;
    std::vector<std::int32_t> ring;
    for (std::size_t i = 0; i < n; ++i)
        if (ink[i]) ring.push_back(static_cast<std::int32_t>(i));
    for (int step = 0; step < kGrowSteps && !ring.empty(); ++step) {
        std::vector<std::int32_t> next;
        for (const std::int32_t at : ring) {
            const auto p = static_cast<std::size_t>(at);
            const int px = static_cast<int>(p % w), py = static_cast<int>(p / w);
            for (int qy = std::max(py - 1, 0); qy <= std::min(py + 1, h - 1); ++qy) {
                for (int qx = std::max(px - 1, 0); qx <= std::min(px + 1, w - 1); ++qx) {
                    const std::size_t q = static_cast<std::size_t>(qy) * w + qx;
                    if (ink[q] || v[q] <= kMinTextLuminance) continue;
                    ink[q] = 1;
                    next.push_back(static_cast<std::int32_t>(q));
                }
            }
        }
        ring = std::move(next);
    }
}

struct TextDeleter {
    void operator()(char* p) const { delete[] p; }
};
using TessText = std::unique_ptr<char, TextDeleter>;

std::string take_text(char* raw) {
    TessText hold(raw);
    return raw ? unicode::sanitize_utf8(raw) : std::string();
}

// Lines Tesseract is less sure of than this (0 to 100) are picture, not writing: bright patches
// of a busy background read as "=ea" or "— ~~".
constexpr float kMinLineConfidence = 45.0f;
// A reading this sure of itself (mean over its kept lines, by length) is taken without trying
// the other preprocessing.
constexpr float kConfidentReading = 80.0f;

struct Reading {
    OcrPage page;
    float confidence = 0;  // the kept lines' mean confidence, weighted by their length
    double weight = 0;     // the kept lines' length
};

// Two readings of an upper and a lower page as one, lines in order.
Reading joined_reading(Reading upper, Reading lower) {
    Reading out = std::move(upper);
    for (std::string& line : lower.page.lines) {
        if (!out.page.text.empty()) out.page.text += '\n';
        out.page.text += line;
        out.page.lines.push_back(std::move(line));
    }
    const double weight = out.weight + lower.weight;
    out.confidence = weight > 0 ? static_cast<float>((out.confidence * out.weight + lower.confidence * lower.weight) / weight)
                                : 0.0f;
    out.weight = weight;
    return out;
}

class TesseractRecognizer final : public OcrRecognizer {
public:
    TesseractRecognizer(std::string tag, std::unique_ptr<tesseract::TessBaseAPI> api,
                        std::unique_ptr<tesseract::TessBaseAPI> second)
        : tag_(std::move(tag)), api_(std::move(api)), second_(std::move(second)) {}
    ~TesseractRecognizer() override {
        if (api_) api_->End();
        if (second_) second_->End();
    }

    std::string language_tag() const override { return tag_; }

    Result<OcrPage> recognize(const BgraImage& image, std::chrono::milliseconds time_limit) override {
        if (image.width <= 0 || image.height <= 0 ||
            image.bytes.size() != static_cast<std::size_t>(image.width) * image.height * 4)
            return Error("image size does not match its pixels").with_context("Tesseract recognize");
        const auto deadline = std::chrono::steady_clock::now() + time_limit;
        const Luma luma = luminance(image);
        // The outline reading first. A reading Tesseract is unsure of is followed by the same
        // letters grown into their rims (thin letters softened by scaling), then by one global
        // threshold (dark writing on a light page has no bright outlined strokes, so the first
        // page is blank and quick); the surest reading wins. A later reading that runs out of
        // time leaves the one already made standing.
        OutlineInk found = outline_ink(luma);
        QV_ASSIGN_OR_RETURN(Reading best, read_ink(luma, found.ink, deadline, time_limit));
        if (best.confidence >= kConfidentReading) return std::move(best.page);
        if (std::find(found.ink.begin(), found.ink.end(), 1) != found.ink.end()) {
            grow_into_rims(luma, found);
            auto grown = read_ink(luma, found.ink, deadline, time_limit);
            if (!grown.ok()) return std::move(best.page);
            if (grown->confidence > best.confidence) best = std::move(*grown);
            if (best.confidence >= kConfidentReading) return std::move(best.page);
        }
        auto global = read(global_threshold_page(luma), deadline, time_limit);
        if (!global.ok() || global->confidence <= best.confidence) return std::move(best.page);
        return std::move(global->page);
    }

private:
    // The outline ink read as one page, or, when it has an upper and a lower part, as two pages
    // read side by side (two subtitle lines take half the time).
    Result<Reading> read_ink(const Luma& luma, const std::vector<std::uint8_t>& ink,
                             std::chrono::steady_clock::time_point deadline, std::chrono::milliseconds time_limit) {
        const int cut = second_ ? split_row(luma.width, luma.height, ink) : -1;
        if (cut < 0) return read(*api_, make_page(luma.width, luma.height, ink), deadline, time_limit);
        const GrayPage upper = make_page(luma.width, luma.height, ink, 0, cut);
        const GrayPage lower = make_page(luma.width, luma.height, ink, cut, luma.height);
        std::optional<Result<Reading>> below;
        std::thread worker([&] { below.emplace(read(*second_, lower, deadline, time_limit)); });
        Result<Reading> above = read(*api_, upper, deadline, time_limit);
        worker.join();
        if (!above.ok()) return above;
        if (!below->ok()) return std::move(*below);
        return joined_reading(std::move(*above), std::move(**below));
    }

    Result<Reading> read(const GrayPage& page, std::chrono::steady_clock::time_point deadline,
                         std::chrono::milliseconds time_limit) {
        return read(*api_, page, deadline, time_limit);
    }

    static Result<Reading> read(tesseract::TessBaseAPI& api, const GrayPage& page,
                                std::chrono::steady_clock::time_point deadline, std::chrono::milliseconds time_limit) {
        // The page is let go on every road, so a cancelled recognition leaves nothing behind for
        // the next one.
        struct ClearPage {
            tesseract::TessBaseAPI& api;
            ~ClearPage() { api.Clear(); }
        } clear{api};
        // OpenMP keeps this setting per thread (see open_for_row): each reading thread sets it.
        omp_set_max_active_levels(0);
        api.SetImage(page.bytes.data(), page.width, page.height, 0, page.bytes_per_line);
        api.SetSourceResolution(300);

        // Tesseract looks at the deadline between words; its layout pass before them is short.
        tesseract::ETEXT_DESC monitor;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        const auto limit_ms =
            std::clamp<std::chrono::milliseconds::rep>(left.count(), 1, std::numeric_limits<std::int32_t>::max());
        monitor.set_deadline_msecs(static_cast<std::int32_t>(limit_ms));
        const int status = api.Recognize(&monitor);
        if (status != 0 && monitor.deadline_exceeded())
            return Error("recognition did not finish within " + std::to_string(time_limit.count()) +
                         " ms and was cancelled")
                .with_context(std::string(kRecognizeContext));
        if (status != 0) return Error("recognition failed").with_context("Tesseract recognize");

        Reading out;
        double weighted = 0, weight = 0;
        std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
        if (it) {
            do {
                if (it->Empty(tesseract::RIL_TEXTLINE)) continue;
                std::string line = take_text(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
                while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
                const float confidence = it->Confidence(tesseract::RIL_TEXTLINE);
                if (confidence < kMinLineConfidence) continue;
                weighted += static_cast<double>(confidence) * static_cast<double>(line.size());
                weight += static_cast<double>(line.size());
                if (!out.page.text.empty()) out.page.text += '\n';
                out.page.text += line;
                out.page.lines.push_back(std::move(line));
            } while (it->Next(tesseract::RIL_TEXTLINE));
        }
        out.confidence = weight > 0 ? static_cast<float>(weighted / weight) : 0.0f;
        out.weight = weight;
        return out;
    }

    std::string tag_;
    std::unique_ptr<tesseract::TessBaseAPI> api_;
    std::unique_ptr<tesseract::TessBaseAPI> second_;  // reads the lower part of a two-part page; may be absent
};

Result<std::unique_ptr<OcrRecognizer>> open_for_row(std::string tag, const LanguageRow& row) {
    auto dir = tessdata_dir();
    if (!dir || !has_traineddata(*dir, row.code))
        return Error("no recognizer installed for " + tag + " (" + std::string(row.code) + ".traineddata)");
    // Tesseract's OpenMP teams spin-wait on every core; on a machine busy with the game (or a
    // parallel test run) that costs far more than it gains, so its parallel regions run serially.
    omp_set_max_active_levels(0);
    const std::string code(row.code);
    auto make_api = [&]() -> std::unique_ptr<tesseract::TessBaseAPI> {
        auto api = std::make_unique<tesseract::TessBaseAPI>();
        // Tesseract's own messages would land on the console modes' output.
        api->SetVariable("debug_file", "/dev/null");
        if (api->Init(dir->string().c_str(), code.c_str(), tesseract::OEM_DEFAULT) != 0) return nullptr;
        api->SetPageSegMode(tesseract::PSM_SINGLE_BLOCK);
        api->SetVariable("debug_file", "/dev/null");
        api->SetVariable("user_defined_dpi", "300");
        // Every page is handed over as dark writing on white; reading lines inverted only costs time.
        api->SetVariable("tessedit_do_invert", "0");
        return api;
    };
    auto api = make_api();
    if (!api) return Error("Tesseract could not load " + code);
    // A second engine reads the lower of two subtitle lines alongside; without it pages are read whole.
    auto second = make_api();
    return std::unique_ptr<OcrRecognizer>(
        std::make_unique<TesseractRecognizer>(std::move(tag), std::move(api), std::move(second)));
}

// "vi_VN.UTF-8@euro" -> "vi-VN"; the C and POSIX locales speak English.
std::string tag_from_locale(std::string_view locale) {
    locale = locale.substr(0, locale.find_first_of(".@"));
    if (locale == "C" || locale == "POSIX") return "en-US";
    std::string tag(locale);
    std::replace(tag.begin(), tag.end(), '_', '-');
    return tag;
}

// The user's languages, most preferred first, from the locale environment.
std::vector<std::string> profile_language_tags() {
    std::vector<std::string> tags;
    auto add = [&](std::string_view locale) {
        if (locale.empty()) return;
        std::string tag = tag_from_locale(locale);
        if (!tag.empty() && std::find(tags.begin(), tags.end(), tag) == tags.end()) tags.push_back(tag);
    };
    if (const char* language = std::getenv("LANGUAGE")) {
        std::string_view list(language);
        while (!list.empty()) {
            const std::size_t colon = list.find(':');
            add(list.substr(0, colon));
            list = colon == std::string_view::npos ? std::string_view() : list.substr(colon + 1);
        }
    }
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
        if (const char* v = std::getenv(name)) add(v);
    if (tags.empty()) tags.push_back("en-US");
    return tags;
}

}  // namespace

Result<std::unique_ptr<OcrRecognizer>> open_ocr_recognizer(std::string_view tag) {
    const LanguageRow* row = row_for_tag(tag);
    if (!row) return Error("not a recognizer language: \"" + std::string(tag) + "\"");
    return open_for_row(std::string(tag), *row);
}

Result<std::unique_ptr<OcrRecognizer>> open_profile_ocr_recognizer() {
    const std::vector<std::string> tags = profile_language_tags();
    for (const std::string& tag : tags) {
        if (const LanguageRow* row = row_for_tag(tag))
            if (auto r = open_for_row(tag, *row); r.ok()) return r;
    }
    std::string list;
    for (const std::string& t : tags) list += (list.empty() ? "" : ", ") + t;
    return Error("no recognizer installed for the user's languages (" + list + ")");
}

std::vector<OcrLanguage> installed_ocr_languages() {
    std::vector<OcrLanguage> out;
    auto dir = tessdata_dir();
    if (!dir) return out;
    for (const LanguageRow& row : kLanguages) {
        if (!has_traineddata(*dir, row.code)) continue;
        const bool listed = std::any_of(out.begin(), out.end(), [&](const OcrLanguage& l) { return l.tag == row.tag; });
        if (!listed) out.push_back({std::string(row.tag), std::string(row.display_name)});
    }
    return out;
}

std::optional<std::uint32_t> ocr_max_image_dimension() { return std::nullopt; }

}  // namespace qv::platform
