/*
 * Runs the executable with --ocr-test on fixture images and checks the printed KEY=value lines,
 * the exit code and the start of the error text. run_ocr_test starts the child in the fixture
 * workspace and collects both streams, and lines_of cuts the output up for checks by index. Tests
 * that need a real recognizer ask english_installed first and skip without one, while the missing
 * and undecodable images are tested either way.
 */
#include <gtest/gtest.h>

#include "overlay/ocr/win_ocr.h"
#include "platform/process.h"
#include "support/test_support.h"

namespace qv::app {
namespace {

namespace fs = std::filesystem;

const fs::path kFixtures = fs::path(QV_FIXTURES_DIR);
const fs::path kWorkspace = kFixtures / "ocr_test" / "workspace";

struct RunResult {
    int code = -1;
    std::string out, err;
};

// The built executable run with --ocr-test from the fixture workspace, with an empty per-user
// folder.
RunResult run_ocr_test(const std::vector<std::string>& args) {
    // The folder and the variable last until the function returns, which is after the wait for the
    // child.
    test::TempDir user;
    test::ScopedEnv local("LOCALAPPDATA", user.path().string());
    platform::SpawnOptions opt;
    opt.program = QV_EXE_PATH;
    opt.args = args;
    opt.args.insert(opt.args.begin(), "--ocr-test");
    opt.working_dir = kWorkspace;
    opt.in = platform::Stdio::null_device();
    opt.out = platform::Stdio::pipe();
    opt.err = platform::Stdio::pipe();
    auto child = platform::spawn(opt);
    EXPECT_TRUE(child.ok()) << child.error().to_string();
    RunResult r;
    if (!child.ok()) return r;
    // The output is read before the wait, since a child blocked on a full pipe would not exit.
    auto out = child->stdout_pipe().read_all();
    auto err = child->stderr_pipe().read_all();
    auto code = child->wait();
    r.out = out.ok() ? *out : "";
    r.err = err.ok() ? *err : "";
    // -1 stands for a failed start or wait; no test expects it, so it shows up as a wrong exit
    // code.
    r.code = code.ok() ? *code : -1;
    return r;
}

// Splits at '\n' and keeps empty lines inside the text, but a final '\n' adds none: "a\n\nb\n"
// gives "a", "" and "b". A last line without '\n' is kept as well.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// Creates an engine just to learn whether that works, then drops it.
bool english_installed() { return ocr::create_ocr_engine("en-US").ok(); }

TEST(OcrTestMode, ReadsAndMatchesTheSubtitle) {
    if (!english_installed()) GTEST_SKIP() << "no English recognizer installed";
    // Extra arguments are ignored.
    RunResult r = run_ocr_test({(kFixtures / "ocr" / "subtitle_two_lines.png").string(), "extra"});
    ASSERT_EQ(r.code, 0) << r.err;
    const auto lines = lines_of(r.out);
    // Two header lines, OCR_RAW, two OCR_LINE lines and six MATCH_ lines make 11. This has to be
    // an ASSERT, because the checks below index up to lines[10].
    ASSERT_EQ(lines.size(), 11u) << r.out;
    EXPECT_EQ(lines[0], "OCR_LANG=en-US");
    EXPECT_EQ(lines[1], "CORPUS_SIZE=5");
    EXPECT_TRUE(lines[2].starts_with("OCR_RAW=Mira")) << lines[2];
    EXPECT_TRUE(lines[3].starts_with("OCR_LINE[0]=Mira")) << lines[3];
    EXPECT_TRUE(lines[4].starts_with("OCR_LINE[1]=for")) << lines[4];
    // The exact reading gives an exact match; a recognizer that slips a letter still matches fuzzily.
    EXPECT_TRUE(lines[5] == "MATCH_KIND=Khớp chuẩn 100%" || lines[5] == "MATCH_KIND=Khớp mờ OCR") << lines[5];
    // "MATCH_CONFIDENCE=" has 17 characters, which leaves 5 for the number, as in "1.000".
    EXPECT_TRUE(lines[6].starts_with("MATCH_CONFIDENCE=") && lines[6].size() == 22) << lines[6];  // three decimals
    EXPECT_EQ(lines[7], "MATCH_KEY=MIRA_001");
    EXPECT_EQ(lines[8], "MATCH_SPEAKER=Mi-ra");
    EXPECT_EQ(lines[9], "MATCH_EN=The old bridge will not hold for another winter, we must leave.");
    EXPECT_EQ(lines[10], "MATCH_VI=Cây cầu cũ sẽ không trụ nổi thêm một mùa đông nữa, ta phải đi thôi.");
    EXPECT_EQ(r.err, "");
}

TEST(OcrTestMode, ImageWithoutText) {
    if (!english_installed()) GTEST_SKIP() << "no English recognizer installed";
    RunResult r = run_ocr_test({(kFixtures / "ocr" / "no_text.png").string()});
    ASSERT_EQ(r.code, 0) << r.err;
    // An image without text is a normal result with exit code 0: OCR_RAW stays empty, no OCR_LINE
    // follows and a single MATCH=NONE replaces the MATCH_ lines.
    EXPECT_EQ(r.out, "OCR_LANG=en-US\nCORPUS_SIZE=5\nOCR_RAW=\nMATCH=NONE\n");
}

TEST(OcrTestMode, FailingSteps) {
    RunResult missing = run_ocr_test({"/nonexistent/shot.png"});
    EXPECT_EQ(missing.code, 101);
    EXPECT_TRUE(missing.err.starts_with("open image for --ocr-test: read file /nonexistent/shot.png: ")) << missing.err;
    EXPECT_EQ(missing.out, "");

    // This file exists, so reading it succeeds and the failure comes one step later, in decoding,
    // with a different message.
    RunResult not_image = run_ocr_test({(kWorkspace / "output" / "textmap_vi_full.json").string()});
    EXPECT_EQ(not_image.code, 101);
    EXPECT_TRUE(not_image.err.starts_with("open image for --ocr-test: decode image ")) << not_image.err;

    // Without any recognizer (Tesseract's data folder empty; no Windows.Media.Ocr under wine).
    test::TempDir no_tessdata;
    test::ScopedEnv tessdata("TESSDATA_PREFIX", no_tessdata.path().string());
    // The variable set above applies to this query and to the child alike, so an empty list here
    // means the child finds no recognizer either. Where one is still listed, this step is left
    // out.
    if (ocr::list_ocr_languages().empty()) {
        RunResult no_ocr = run_ocr_test({(kFixtures / "ocr" / "no_text.png").string()});
        EXPECT_EQ(no_ocr.code, 101);
        EXPECT_TRUE(no_ocr.err.starts_with("init WinRT OCR: " + std::string(ocr::kNoOcrEngineContext) + ": "))
            << no_ocr.err;
        EXPECT_EQ(no_ocr.out, "");
    }

    // Calls run_program directly because run_ocr_test is meant for runs with an image. The lambda
    // limits the folder and the variable to this one run and converts the result to this file's
    // RunResult.
    RunResult usage = [] {
        test::TempDir user;
        test::ScopedEnv local("LOCALAPPDATA", user.path().string());
        auto r = test::run_program(QV_EXE_PATH, {"--ocr-test"});
        return RunResult{r.exit_code, r.out, r.err};
    }();
    EXPECT_EQ(usage.code, 2);
    EXPECT_EQ(usage.err, "Usage: --ocr-test <image.png>\n");
}

}  // namespace
}  // namespace qv::app
