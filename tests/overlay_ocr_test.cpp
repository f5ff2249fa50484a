/*
 * Follows text recognition from the choice of a language, through scaling and clean-up of the
 * lines, to the match in a corpus. The first tests run on fakes: fake_backends decides which
 * languages exist, and FakeRecognizer returns a fixed page and records the images it was given.
 * The OcrSystem tests use the system's recognizer on picture fixtures and skip when no English one
 * is installed. Real recognition is rarely exact, so its text is mostly compared by edit distance
 * with a small allowance. The scene tests share the corpus and picture list from scene_set.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>

#include "custom/custom_rules.h"
#include "data_files/data_files.h"
#include "overlay/capture/image_file.h"
#include "overlay/matcher/block_match.h"
#include "overlay/matcher/corpus_index.h"
#include "overlay/ocr/win_ocr.h"
#include "support/test_support.h"

namespace qv::ocr {
namespace {

// The two-line subtitle picture, used for the reading, time limit and decoding tests.
const std::filesystem::path kFixture = std::filesystem::path(QV_FIXTURES_DIR) / "ocr" / "subtitle_two_lines.png";

// Edit distance in bytes; the fixture text is ASCII.
std::size_t edit_distance(const std::string& a, const std::string& b) {
    // Two rows are enough: prev holds the distances for the first i - 1 bytes of a, cur those for
    // the first i. For "ab" and "b" the rows are {0,1}, {1,1} and {2,1}, so the distance is 1.
    std::vector<std::size_t> prev(b.size() + 1), cur(b.size() + 1);
    // Making the first j bytes of b out of nothing takes j insertions.
    for (std::size_t j = 0; j <= b.size(); ++j) prev[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        cur[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j)
            cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
        std::swap(prev, cur);
    }
    // The swap after each row leaves the finished one in prev, which is also right when a is empty
    // and the loop never runs.
    return prev[b.size()];
}

// Lowers the case and reduces runs of spaces to one, with none at either end, so such differences
// do not use up the edit allowance.
std::string squeeze(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
        // The cast to unsigned char is needed because tolower is undefined for negative values
        // other than EOF, which bytes above 127 can be.
        out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// A recognizer that records what it was given and returns a fixed page.
struct FakeRecognizer : platform::OcrRecognizer {
    std::string tag;
    platform::OcrPage page;
    // Owned by the test, because the recognizer itself is moved into the WinOcr; the vector has to
    // outlive it.
    std::vector<platform::BgraImage>* seen = nullptr;
    std::string language_tag() const override { return tag; }
    // Ignores the time limit and never fails, so an error in a test on this fake comes from the
    // code around it.
    Result<platform::OcrPage> recognize(const platform::BgraImage& image, std::chrono::milliseconds) override {
        if (seen) seen->push_back(image);
        return page;
    }
};

// Backends serving the tags in `installed`, and the profile language `profile` (none: fails).
OcrBackends fake_backends(std::vector<std::string> installed, std::optional<std::string> profile) {
    OcrBackends b;
    // The list is captured by value, since the function is called after the arguments of
    // fake_backends are gone.
    b.open_for_tag = [installed](std::string_view tag) -> Result<std::unique_ptr<platform::OcrRecognizer>> {
        // Compares exactly, so a tag with spaces around it is found only if the caller trimmed it
        // first.
        if (std::find(installed.begin(), installed.end(), tag) == installed.end()) return Error("not installed");
        auto r = std::make_unique<FakeRecognizer>();
        r->tag = std::string(tag);
        return std::unique_ptr<platform::OcrRecognizer>(std::move(r));
    };
    b.open_for_profile = [profile]() -> Result<std::unique_ptr<platform::OcrRecognizer>> {
        if (!profile) return Error("no profile recognizer");
        auto r = std::make_unique<FakeRecognizer>();
        r->tag = *profile;
        return std::unique_ptr<platform::OcrRecognizer>(std::move(r));
    };
    return b;
}

TEST(OcrEngine, TagChoiceAndProfileFallback) {
    struct Case {
        std::string requested;
        std::optional<std::string> profile;
        std::string want_tag;
    };
    // Only en-US is installed throughout, so any other request has to end at the profile's
    // recognizer. The last case also gives that recognizer an empty tag, which is replaced by a
    // fixed name.
    const std::vector<Case> cases = {
        {" en-US ", "vi-VN", "en-US"},  // trimmed, served as asked
        {"en-US", "vi-VN", "en-US"},
        {"", "vi-VN", "vi-VN"},         // blank: the profile language
        {"xx-bogus", "vi-VN", "vi-VN"}, // not installed: the profile language, no error
        {"fr-FR", "", "user-default"},  // profile recognizer without a readable tag
    };
    for (const Case& c : cases) {
        auto ocr = create_ocr_engine(c.requested, fake_backends({"en-US"}, c.profile));
        ASSERT_TRUE(ocr.ok()) << c.requested << ": " << ocr.error().to_string();
        EXPECT_EQ(ocr->tag, c.want_tag) << c.requested;
        EXPECT_NE(ocr->engine, nullptr);
    }
}

TEST(OcrEngine, NoLanguageAtAllGivesTheVietnameseAdvice) {
    // Both routes fail here. The reason kept is that of the last attempt, the profile, and the
    // advice stands in front of it.
    auto ocr = create_ocr_engine("en-US", fake_backends({}, std::nullopt));
    ASSERT_FALSE(ocr.ok());
    EXPECT_EQ(ocr.error().to_string(), std::string(kNoOcrEngineContext) + ": no profile recognizer");
}

TEST(OcrRecognize, ScalesSwapsToBgraAndJoinsTrimmedLines) {
    std::vector<platform::BgraImage> seen;
    auto rec = std::make_unique<FakeRecognizer>();
    // The blank line is dropped and the others are trimmed, then joined with one space. The page's
    // own text is not used while any line is left.
    rec->page.lines = {"  Hello ", "   ", "world\n"};
    rec->page.text = "ignored";
    rec->seen = &seen;
    WinOcr ocr{"en-US", std::move(rec)};

    capture::RgbaImage img{800, 200, {}};
    // At 800 x 200 the picture is low enough to be doubled, which gives the 1600 x 400 checked
    // below.
    for (std::size_t i = 0; i < 800u * 200; ++i) img.pixels.insert(img.pixels.end(), {1, 2, 3, 255});
    auto text = recognize_image(ocr, img);
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(text->text, "Hello world");
    EXPECT_EQ(text->lines, (std::vector<std::string>{"Hello", "world"}));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].width, 1600);
    EXPECT_EQ(seen[0].height, 400);
    // The picture has one flat colour that scaling keeps, so the first pixel is enough to show
    // that red and blue changed places.
    EXPECT_EQ(seen[0].bytes[0], 3);  // B first
    EXPECT_EQ(seen[0].bytes[1], 2);
    EXPECT_EQ(seen[0].bytes[2], 1);
}

TEST(OcrRecognize, TinyImageAndBlankLines) {
    std::vector<platform::BgraImage> seen;
    auto rec = std::make_unique<FakeRecognizer>();
    // With only blank lines on the page, its whole text is trimmed and taken instead, and the list
    // of lines stays empty.
    rec->page.lines = {" ", ""};
    rec->page.text = "  whole text \n";
    rec->seen = &seen;
    WinOcr ocr{"en-US", std::move(rec)};

    // A width of 7 is too small whatever the height; that gives an empty result, not an error.
    capture::RgbaImage tiny{7, 100, std::vector<std::uint8_t>(7 * 100 * 4, 0)};
    auto empty = recognize_image(ocr, tiny);
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(*empty, OcrText{});
    EXPECT_TRUE(seen.empty());  // the recognizer is not called

    capture::RgbaImage img{16, 16, std::vector<std::uint8_t>(16 * 16 * 4, 0)};
    auto blank = recognize_image(ocr, img);
    ASSERT_TRUE(blank.ok());
    EXPECT_EQ(blank->text, "whole text");
    EXPECT_TRUE(blank->lines.empty());

    // 16 x 16 pixels need 1024 bytes and only 10 are there, so the image has to be refused before
    // it is read.
    capture::RgbaImage broken{16, 16, std::vector<std::uint8_t>(10, 0)};
    EXPECT_FALSE(recognize_image(ocr, broken).ok());
}

// Bright patches of a busy picture come back as lines of dashes and marks; they are left out so
// that block matching never takes one for the speaker, and a page of nothing else reads empty.
TEST(OcrRecognize, LinesWithoutALetterAreLeftOut) {
    struct Case {
        std::vector<std::string> lines;
        std::string text;
        OcrText want;
    };
    // Digits are not letters, so the 7 among the dashes does not save its line. The last case
    // gives the page a text of its own, and the same rule has to drop it too; otherwise the marks
    // would come back through the whole-text route.
    const std::vector<Case> cases = {
        {{"\u2014 \u2014\u2014 7 ~~", "Partner", "Nothing at Ashgrove Pier is a coincidence."},
         "",
         {"Partner Nothing at Ashgrove Pier is a coincidence.", {"Partner", "Nothing at Ashgrove Pier is a coincidence."}}},
        {{"Ives: Hi.", " . , ", "=="}, "", {"Ives: Hi.", {"Ives: Hi."}}},
        {{"\u00c9t\u00e9 1990"}, "", {"\u00c9t\u00e9 1990", {"\u00c9t\u00e9 1990"}}},  // any letter counts
        {{"\u2014 ~~", "1 2 3"}, "\u2014 ~~\n1 2 3", {}},  // nothing but the picture: no text either
    };
    for (const Case& c : cases) {
        platform::OcrPage page;
        page.lines = c.lines;
        page.text = c.text;
        // Called directly, so these cases need neither an image nor a recognizer.
        const OcrText got = ocr_text_from_page(page);
        EXPECT_EQ(got.text, c.want.text) << c.lines.front();
        EXPECT_EQ(got.lines, c.want.lines) << c.lines.front();
    }
}

TEST(OcrSystem, ReadsTheSubtitleFixture) {
    auto img = capture::load_image_file(kFixture);
    ASSERT_TRUE(img.ok()) << img.error().to_string();
    auto ocr = create_ocr_engine("en-US");
    // Skips only after the picture has loaded, so a missing fixture still fails on a system
    // without a recognizer.
    if (!ocr.ok()) GTEST_SKIP() << "no English recognizer installed: " << ocr.error().to_string();
    EXPECT_EQ(ocr->tag, "en-US");
    auto text = recognize_image(*ocr, *img);
    ASSERT_TRUE(text.ok()) << text.error().to_string();
    ASSERT_EQ(text->lines.size(), 2u) << text->text;
    EXPECT_LE(edit_distance(squeeze(text->lines[0]), "mira: the old bridge will not hold"), 2u) << text->lines[0];
    EXPECT_LE(edit_distance(squeeze(text->lines[1]), "for another winter, we must leave."), 2u) << text->lines[1];
    // Holds whatever was misread, because the text is put together from the lines.
    EXPECT_EQ(text->text, text->lines[0] + " " + text->lines[1]);

    // Dark writing on a light page reads as well.
    capture::RgbaImage negative = *img;
    // Every fourth byte is alpha and stays as it is; inverting it would make an opaque picture
    // transparent.
    for (std::size_t i = 0; i < negative.pixels.size(); ++i)
        if (i % 4 != 3) negative.pixels[i] = static_cast<std::uint8_t>(255 - negative.pixels[i]);
    auto dark = recognize_image(*ocr, negative);
    ASSERT_TRUE(dark.ok());
    // Compared with the first reading and not with the true text, so a mistake common to both does
    // not count.
    EXPECT_LE(edit_distance(squeeze(dark->text), squeeze(text->text)), 2u) << dark->text;

    // The background above the text, alone: nothing to read.
    capture::RgbaImage strip{700, 36, {}};
    for (std::uint32_t y = 0; y < strip.height; ++y) {
        const auto* row = &img->pixels[std::size_t{y} * img->width * 4];
        strip.pixels.insert(strip.pixels.end(), row, row + strip.width * 4);
    }
    auto none = recognize_image(*ocr, strip);
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE(none->lines.empty()) << none->text;
}

// The subtitle set: sizes 18 to 40, regular, bold and italic, one and two lines, a speaker line,
// light on dark and dark on light, grain. Every line is read, each within a few characters.
TEST(OcrSystem, ReadsTheSubtitleSet) {
    auto ocr = create_ocr_engine("en-US");
    if (!ocr.ok()) GTEST_SKIP() << "no English recognizer installed: " << ocr.error().to_string();
    const std::filesystem::path dir = std::filesystem::path(QV_FIXTURES_DIR) / "ocr" / "subtitles";
    std::size_t images = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        if (e.path().extension() != ".png") continue;
        ++images;
        SCOPED_TRACE(e.path().filename().string());
        auto img = capture::load_image_file(e.path());
        ASSERT_TRUE(img.ok()) << img.error().to_string();
        std::vector<std::string> want;
        // The expected text lies beside the picture under the same name, one line for each line of
        // writing.
        std::istringstream lines(test::read_text(std::filesystem::path(e.path()).replace_extension(".txt")));
        for (std::string line; std::getline(lines, line);) want.push_back(line);
        auto text = recognize_image(*ocr, *img);
        ASSERT_TRUE(text.ok()) << text.error().to_string();
        // Must stop the test on a mismatch, since the loop below indexes the lines read by the
        // number wanted.
        ASSERT_EQ(text->lines.size(), want.size()) << text->text;
        for (std::size_t i = 0; i < want.size(); ++i)
            EXPECT_LE(edit_distance(text->lines[i], want[i]), 2u) << text->lines[i];
    }
    // Without this, an empty folder would pass, as the loop would have nothing to check.
    EXPECT_GE(images, 12u);
}

// A busy picture without writing reads as nothing: no line of marks or stray letters reaches
// block matching.
TEST(OcrSystem, ABusyPictureWithoutWritingReadsAsNothing) {
    auto ocr = create_ocr_engine("en-US");
    if (!ocr.ok()) GTEST_SKIP() << "no English recognizer installed: " << ocr.error().to_string();
    auto img = capture::load_image_file(std::filesystem::path(QV_FIXTURES_DIR) / "ocr/busy_no_text.png");
    ASSERT_TRUE(img.ok()) << img.error().to_string();
    auto text = recognize_image(*ocr, *img);
    ASSERT_TRUE(text.ok()) << text.error().to_string();
    // Both the lines and the text have to be empty, because block matching is given both.
    EXPECT_TRUE(text->lines.empty()) << text->text;
    EXPECT_EQ(text->text, "");
}

// The scene set: bright subtitles with a dark outline or a drop shadow over dim and bright cloud,
// a sunset, film grain, night and fog, at 1280x200 to 1920x300, with the speaker as "Name:", on
// its own line or absent, wrapped or not. Every image matches its line of the sample corpus, and
// every background class reads at least 95% of its characters.
struct SceneSet {
    matcher::CorpusMatcher corpus;
    std::vector<std::filesystem::path> images;
};

SceneSet scene_set() {
    const std::filesystem::path workspace = std::filesystem::path(QV_SOURCE_DIR) / "examples/quorvale-vi-l10n";
    SceneSet set;
    auto corpus = matcher::load_corpus_matcher(
        workspace / "data/raw/textmaps/en.json", workspace / "output/textmap_vi_full.json",
        data_files::load_scene_speakers(workspace / "data/context/chapter000_scenes.json"));
    // An ASSERT cannot be used in a function that returns a value. If loading fails, the failure
    // is recorded and the set comes back with a default corpus.
    EXPECT_TRUE(corpus.ok()) << corpus.error().to_string();
    if (corpus.ok()) set.corpus = std::move(corpus).value();
    for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(QV_FIXTURES_DIR) / "ocr/scenes"))
        if (e.path().extension() == ".png") set.images.push_back(e.path());
    // A directory is listed in no fixed order; sorting makes each run go through the pictures in
    // the same one.
    std::sort(set.images.begin(), set.images.end());
    return set;
}

// Keeps blank lines in the middle, while a line break at the end of the file adds no empty last
// line.
std::vector<std::string> text_lines(const std::filesystem::path& path) {
    std::vector<std::string> out;
    std::istringstream lines(test::read_text(path));
    for (std::string line; std::getline(lines, line);) out.push_back(line);
    return out;
}

// Joins with a single space, just as the recognised text is joined, so the two can be compared
// directly.
std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines) out += (out.empty() ? "" : " ") + l;
    return out;
}

// Fog (mean luminance about 130) used to split along with the letters under one global
// threshold and read as dashes.
TEST(OcrSystem, ReadsOutlinedTextOverFog) {
    auto ocr = create_ocr_engine("en-US");
    if (!ocr.ok()) GTEST_SKIP() << "no English recognizer installed: " << ocr.error().to_string();
    const SceneSet set = scene_set();
    const std::filesystem::path path = std::filesystem::path(QV_FIXTURES_DIR) / "ocr/scenes/fog_5_colon.png";
    auto img = capture::load_image_file(path);
    ASSERT_TRUE(img.ok()) << img.error().to_string();
    auto text = recognize_image(*ocr, *img);
    ASSERT_TRUE(text.ok()) << text.error().to_string();
    const std::vector<std::string> want = text_lines(std::filesystem::path(path).replace_extension(".txt"));
    ASSERT_EQ(text->lines.size(), want.size()) << text->text;
    EXPECT_LE(edit_distance(squeeze(text->text), squeeze(joined(want))), 3u) << text->text;
    auto match = matcher::match_ocr_block(set.corpus, text->lines, text->text, 0.62f, custom::OverrideSet{});
    ASSERT_TRUE(match.has_value()) << text->text;
    // The match returns the corpus's own sentence, so exact equality is right even if a few
    // characters were misread.
    EXPECT_EQ(match->source_en, "I always do. What kind of detective forgets a notebook?");
    EXPECT_EQ(match->speaker, matcher::display_speaker(set.corpus, "Detective")) << "the speaker read off the screen";
}

TEST(OcrSystem, ReadsEverySceneClassAndFindsItsLine) {
    auto ocr = create_ocr_engine("en-US");
    if (!ocr.ok()) GTEST_SKIP() << "no English recognizer installed: " << ocr.error().to_string();
    const SceneSet set = scene_set();
    // Sums over all pictures of one background, so a long text weighs more in the rate than a
    // short one.
    struct Figures {
        std::size_t chars = 0, errors = 0, images = 0;
    };
    std::map<std::string, Figures> classes;
    for (const std::filesystem::path& path : set.images) {
        const std::string stem = path.stem().string();
        SCOPED_TRACE(stem);
        auto img = capture::load_image_file(path);
        ASSERT_TRUE(img.ok()) << img.error().to_string();
        auto text = recognize_image(*ocr, *img);
        ASSERT_TRUE(text.ok()) << text.error().to_string();
        const std::vector<std::string> want_lines = text_lines(std::filesystem::path(path).replace_extension(".txt"));
        const std::string want = joined(want_lines);
        EXPECT_EQ(text->lines.size(), want_lines.size()) << "no line of the picture is read: " << text->text;
        // The class is the file name up to the first underscore: fog_5_colon belongs to "fog".
        Figures& f = classes[stem.substr(0, stem.find('_'))];
        ++f.images;
        f.chars += want.size();
        // Errors are capped at the length of the wanted text, so one wild reading counts at most
        // as all of its characters lost.
        f.errors += std::min(edit_distance(text->text, want), want.size());
        auto match = matcher::match_ocr_block(set.corpus, text->lines, text->text, 0.62f, custom::OverrideSet{});
        ASSERT_TRUE(match.has_value()) << text->text;
        // The .txt file holds what is drawn, perhaps wrapped and with a speaker; the first line of
        // the .en file is the corpus sentence it must lead to.
        EXPECT_EQ(match->source_en, text_lines(std::filesystem::path(path).replace_extension(".en")).at(0))
            << text->text;
    }
    // The names are listed instead of taken from the map, so a class without pictures is noticed:
    // the lookup creates an entry with zero images, which fails the count.
    for (const char* name : {"brightcloud", "dimcloud", "fog", "grain", "night", "sunset"}) {
        const Figures& f = classes[name];
        EXPECT_GE(f.images, 3u) << name;
        // With 1000 characters, 40 errors give 0.96 and pass, while 60 give 0.94 and fail. The
        // lower bound of 1 keeps an empty class from dividing by zero.
        EXPECT_GE(1.0 - static_cast<double>(f.errors) / static_cast<double>(std::max<std::size_t>(f.chars, 1)), 0.95)
            << name;
    }
}

TEST(OcrSystem, ARecognitionPastItsTimeLimitIsCancelledAndTheNextOneRuns) {
    auto img = capture::load_image_file(kFixture);
    ASSERT_TRUE(img.ok()) << img.error().to_string();
    // Goes to the platform recognizer directly, because the time limit is an argument of its own
    // call.
    auto recognizer = platform::open_ocr_recognizer("en-US");
    if (!recognizer.ok()) GTEST_SKIP() << "no English recognizer installed: " << recognizer.error().to_string();
    // Four times the pixels mean more work, which makes it likelier that one millisecond is
    // overrun.
    const platform::BgraImage bgra = to_bgra(resize_linear(*img, {img->width * 2, img->height * 2}));

    auto late = (*recognizer)->recognize(bgra, std::chrono::milliseconds(1));
    ASSERT_FALSE(late.ok());
    // The error carries this one context and nothing else; the cancellation itself is told in the
    // message.
    EXPECT_EQ(late.error().context, std::vector<std::string>{std::string(platform::kRecognizeContext)});
    EXPECT_NE(late.error().message.find("cancelled"), std::string::npos) << late.error().message;

    // Uses the same recognizer again, so anything left behind by the cancelled run would show
    // here.
    auto page = (*recognizer)->recognize(bgra, platform::kOcrTimeLimit);
    ASSERT_TRUE(page.ok()) << page.error().to_string();
    EXPECT_EQ(ocr_text_from_page(*page).lines.size(), 2u) << page->text;
}

TEST(OcrSystem, ListedLanguagesHaveTagAndName) {
    // An empty list passes, since a system without recognizers is allowed.
    for (const auto& l : list_ocr_languages()) {
        EXPECT_FALSE(l.tag.empty());
        EXPECT_FALSE(l.display_name.empty());
    }
}

// With no recognizer at all (Tesseract's data folder empty on Linux; no Windows.Media.Ocr under
// wine) the list is empty and every request ends in the advice to install the English pack.
TEST(OcrSystem, WithoutAnyRecognizerTheEngineGivesTheInstallAdvice) {
#ifndef _WIN32
    // Declared before the variable that points to it, so on leaving, the environment is restored
    // first and the folder goes after it.
    test::TempDir empty;
    test::ScopedEnv tessdata("TESSDATA_PREFIX", empty.path().string());
#endif
    if (!list_ocr_languages().empty()) GTEST_SKIP() << "recognizers are installed on this system";
    // An installed-looking tag, a padded one, a blank one and an unknown one all have to end the
    // same way.
    for (const char* tag : {"en-US", " en-US ", "", "xx-bogus"}) {
        auto ocr = create_ocr_engine(tag);
        ASSERT_FALSE(ocr.ok()) << tag;
        // Needed before back(), which is undefined on an empty vector.
        ASSERT_FALSE(ocr.error().context.empty()) << tag;
        EXPECT_EQ(ocr.error().context.back(), kNoOcrEngineContext) << tag;
        EXPECT_FALSE(ocr.error().message.empty()) << "the system's own reason stays under the advice";
    }
}

TEST(ImageFile, DecodesPngAndRefusesOthers) {
    auto img = capture::load_image_file(kFixture);
    ASSERT_TRUE(img.ok());
    EXPECT_EQ(img->width, 960u);
    EXPECT_EQ(img->height, 200u);
    EXPECT_EQ(img->pixels.size(), 960u * 200 * 4);
    // The fourth byte is the alpha of the first pixel, so the picture decodes as opaque.
    EXPECT_EQ(img->pixels[3], 255);

    EXPECT_FALSE(capture::decode_image("not a picture").ok());
    EXPECT_FALSE(capture::decode_image("").ok());
    // A PNG header that claims 17000 x 100 pixels is refused before decoding.
    const std::string huge("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\x42\x68\0\0\0\x64\x08\x06\0\0\0\0\0\0\0", 33);
    auto r = capture::decode_image(huge);
    ASSERT_FALSE(r.ok());
    // The data stops after the header and could be refused for that alone; the message shows that
    // the size was the reason.
    EXPECT_NE(r.error().message.find("too large"), std::string::npos) << r.error().message;
    auto missing = capture::load_image_file("/nonexistent/x.png");
    ASSERT_FALSE(missing.ok());
    // The path has to be in the error, so that a user can see which file was meant.
    EXPECT_NE(missing.error().to_string().find("read file /nonexistent/x.png"), std::string::npos);
}

}  // namespace
}  // namespace qv::ocr
