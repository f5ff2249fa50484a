// Text recognition on Linux with Tesseract. Game subtitles are bright text with a dark outline
// over a busy picture, which Tesseract reads poorly as it is; each image is therefore turned into
// dark text on a clean white page (luminance, Otsu threshold, polarity by the brighter class)
// and given a margin before recognition.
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
#include <system_error>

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

GrayPage binarise(const BgraImage& img) {
    const std::size_t n = static_cast<std::size_t>(img.width) * img.height;
    std::vector<std::uint8_t> luma(n);
    std::array<std::uint64_t, 256> hist{};
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t* p = &img.bytes[4 * i];
        const unsigned y = (29u * p[0] + 150u * p[1] + 77u * p[2] + 128u) >> 8;  // B, G, R weights
        luma[i] = static_cast<std::uint8_t>(std::min(y, 255u));
        ++hist[luma[i]];
    }
    int t = otsu_threshold(hist, n);
    std::uint64_t luma_sum = 0;
    for (int i = 0; i < 256; ++i) luma_sum += static_cast<std::uint64_t>(i) * hist[i];
    // Subtitles are bright text over a darker picture; only a light page as a whole (a letter, a
    // menu panel) is read as dark writing.
    const bool bright_text = luma_sum < kLightPageLuminance * n;
    if (bright_text) t = std::max(t, kMinTextLuminance);

    GrayPage page;
    page.width = img.width + 2 * kMargin;
    page.height = img.height + 2 * kMargin;
    page.bytes_per_line = (page.width + 7) / 8;
    page.bytes.assign(static_cast<std::size_t>(page.bytes_per_line) * page.height, 0xFF);
    for (int y = 0; y < img.height; ++y) {
        std::uint8_t* row = &page.bytes[static_cast<std::size_t>(y + kMargin) * page.bytes_per_line];
        const std::uint8_t* src = &luma[static_cast<std::size_t>(y) * img.width];
        for (int x = 0; x < img.width; ++x) {
            const bool text = bright_text ? src[x] > t : src[x] <= t;
            const int px = x + kMargin;
            if (text) row[px >> 3] &= static_cast<std::uint8_t>(~(0x80u >> (px & 7)));
        }
    }
    return page;
}

struct TextDeleter {
    void operator()(char* p) const { delete[] p; }
};
using TessText = std::unique_ptr<char, TextDeleter>;

std::string take_text(char* raw) {
    TessText hold(raw);
    return raw ? unicode::sanitize_utf8(raw) : std::string();
}

class TesseractRecognizer final : public OcrRecognizer {
public:
    TesseractRecognizer(std::string tag, std::unique_ptr<tesseract::TessBaseAPI> api)
        : tag_(std::move(tag)), api_(std::move(api)) {}
    ~TesseractRecognizer() override {
        if (api_) api_->End();
    }

    std::string language_tag() const override { return tag_; }

    Result<OcrPage> recognize(const BgraImage& image, std::chrono::milliseconds time_limit) override {
        if (image.width <= 0 || image.height <= 0 ||
            image.bytes.size() != static_cast<std::size_t>(image.width) * image.height * 4)
            return Error("image size does not match its pixels").with_context("Tesseract recognize");
        const GrayPage page = binarise(image);
        // The page is let go on every road, so a cancelled recognition leaves nothing behind for
        // the next one.
        struct ClearPage {
            tesseract::TessBaseAPI& api;
            ~ClearPage() { api.Clear(); }
        } clear{*api_};
        api_->SetImage(page.bytes.data(), page.width, page.height, 0, page.bytes_per_line);
        api_->SetSourceResolution(300);

        // Tesseract looks at the deadline between words; its layout pass before them is short.
        tesseract::ETEXT_DESC monitor;
        const auto limit_ms = std::clamp<std::chrono::milliseconds::rep>(time_limit.count(), 1,
                                                                       std::numeric_limits<std::int32_t>::max());
        monitor.set_deadline_msecs(static_cast<std::int32_t>(limit_ms));
        const int status = api_->Recognize(&monitor);
        if (status != 0 && monitor.deadline_exceeded())
            return Error("recognition did not finish within " + std::to_string(time_limit.count()) +
                         " ms and was cancelled")
                .with_context(std::string(kRecognizeContext));
        if (status != 0) return Error("recognition failed").with_context("Tesseract recognize");

        OcrPage out;
        std::unique_ptr<tesseract::ResultIterator> it(api_->GetIterator());
        if (it) {
            do {
                if (it->Empty(tesseract::RIL_TEXTLINE)) continue;
                std::string line = take_text(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
                while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
                out.lines.push_back(std::move(line));
            } while (it->Next(tesseract::RIL_TEXTLINE));
        }
        out.text = take_text(api_->GetUTF8Text());
        return out;
    }

private:
    std::string tag_;
    std::unique_ptr<tesseract::TessBaseAPI> api_;
};

Result<std::unique_ptr<OcrRecognizer>> open_for_row(std::string tag, const LanguageRow& row) {
    auto dir = tessdata_dir();
    if (!dir || !has_traineddata(*dir, row.code))
        return Error("no recognizer installed for " + tag + " (" + std::string(row.code) + ".traineddata)");
    // Tesseract's OpenMP teams spin-wait on every core; on a machine busy with the game (or a
    // parallel test run) that costs far more than it gains, so its parallel regions run serially.
    omp_set_max_active_levels(0);
    auto api = std::make_unique<tesseract::TessBaseAPI>();
    // Tesseract's own messages would land on the console modes' output.
    api->SetVariable("debug_file", "/dev/null");
    const std::string code(row.code);
    if (api->Init(dir->string().c_str(), code.c_str(), tesseract::OEM_DEFAULT) != 0)
        return Error("Tesseract could not load " + code);
    api->SetPageSegMode(tesseract::PSM_SINGLE_BLOCK);
    api->SetVariable("debug_file", "/dev/null");
    api->SetVariable("user_defined_dpi", "300");
    return std::unique_ptr<OcrRecognizer>(std::make_unique<TesseractRecognizer>(std::move(tag), std::move(api)));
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
