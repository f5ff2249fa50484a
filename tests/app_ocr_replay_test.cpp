/*
 * Tests the replay of a scan log against a text corpus at two levels: in process, by calling
 * replay_scan_log on a matcher loaded from the fixture workspace, and as a child process started
 * with --ocr-replay. Both levels are compared with the same expected files, so a change in the
 * replay's output format has to be made there once for both. The parsing of the threshold argument
 * is tested on its own.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "app/console_ocr_replay.h"
#include "data_files/data_files.h"
#include "overlay/matcher/log_format.h"
#include "platform/process.h"
#include "support/test_support.h"

namespace qv::app {
namespace {

const std::filesystem::path kFixture = std::filesystem::path(QV_FIXTURES_DIR) / "ocr_replay";
const std::filesystem::path kWorkspace = kFixture / "workspace";

matcher::CorpusMatcher fixture_corpus() {
    auto m = matcher::load_corpus_matcher(kWorkspace / "data/raw/textmaps/en.json",
                                          kWorkspace / "output/textmap_vi_full.json", {{"DLG_004", "Ives"}});
    EXPECT_TRUE(m.ok());
    return std::move(m).value();
}

TEST(OcrReplayTest, ThresholdArgument) {
    struct Case {
        const char* arg;
        std::optional<float> value;
    };
    // A leading plus, a missing integer part, an exponent and values outside 0 to 1 are accepted.
    // Leading spaces, trailing characters, a double sign, NaN, infinities and 1e400, which is too
    // large for a float, give nullopt.
    const Case cases[] = {
        {"0.9", 0.9f}, {"+0.5", 0.5f}, {".5", 0.5f}, {"1e-1", 0.1f}, {"-2", -2.0f}, {"7", 7.0f},
        {"abc", std::nullopt}, {"", std::nullopt}, {" 0.5", std::nullopt}, {"0.5x", std::nullopt},
        {"+-1", std::nullopt}, {"nan", std::nullopt}, {"NaN", std::nullopt}, {"inf", std::nullopt},
        {"-infinity", std::nullopt}, {"1e400", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_replay_threshold(c.arg), c.value) << c.arg;
}

TEST(OcrReplayTest, ReplaysTheFixtureLog) {
    const matcher::CorpusMatcher m = fixture_corpus();
    const std::string log = test::read_text(kFixture / "scan.log");
    const custom::OverrideSet rules{};
    EXPECT_EQ(replay_scan_log(m, log, 0.62f, rules), test::read_text(kFixture / "expected.txt"));
    EXPECT_EQ(replay_scan_log(m, log, 0.95f, rules), test::read_text(kFixture / "expected_threshold_095.txt"));
    // A log without any OCR reading gives an empty text, even when a line starts with a number as
    // a real entry does.
    EXPECT_EQ(replay_scan_log(m, "no readings here\n1 MATCH none\n", 0.62f, rules), "");
}

TEST(OcrReplayTest, ReadsTheLinesTheEngineWrites) {
    const matcher::CorpusMatcher m = fixture_corpus();
    // The quotes, the tab and the \x01 byte check that the replay can read back what
    // format_ocr_lines_for_log writes for such characters.
    const std::vector<std::string> lines = {"Ives:", "Where \"were\" you\tlast night?\x01"};
    const std::string entry = "1700000000000 OCR lines=" + matcher::format_ocr_lines_for_log(lines) + "\n";
    // The entry is passed twice but one output line is expected: a reading that repeats the one
    // before it is not reported again.
    EXPECT_EQ(replay_scan_log(m, entry + entry, 0.62f, {}),
              "1.00 [Ai-vơ] Where were you last night? => Đêm qua cậu đã ở đâu?\n");
}

// The built executable, run from the fixture workspace with an empty per-user folder.
struct RunResult {
    int code = -1;
    std::string out, err;
};

RunResult run_replay(const std::vector<std::string>& args, const std::filesystem::path& user_dir) {
    test::ScopedEnv local("LOCALAPPDATA", user_dir.string());
    std::vector<std::string> all = args;
    all.insert(all.begin(), "--ocr-replay");
    const test::RunResult r = test::run_program(QV_EXE_PATH, all, kWorkspace);
    return {r.exit_code, r.out, r.err};
}

// Runs the discovery in this process under the same LOCALAPPDATA and working folder that
// run_replay gives the child, so its answer holds for the child too. The working folder belongs to
// the whole process and has to be put back before returning.
bool discovery_finds_the_workspace(const std::filesystem::path& user_dir) {
    test::ScopedEnv local("LOCALAPPDATA", user_dir.string());
    const auto here = std::filesystem::current_path();
    std::filesystem::current_path(kWorkspace);
    const data_files::DataPaths paths = data_files::discover_data_paths();
    std::filesystem::current_path(here);
    return paths.textmap_vi_full.has_value();
}

TEST(OcrReplayTest, ConsoleModeAsAProcess) {
    test::TempDir user;
    if (!discovery_finds_the_workspace(user.path())) GTEST_SKIP() << "translation data discovery is not in this build";
    const std::string log = (kFixture / "scan.log").string();

    RunResult plain = run_replay({log}, user.path());
    EXPECT_EQ(plain.code, 0) << plain.err;
    EXPECT_EQ(plain.out, test::read_text(kFixture / "expected.txt"));
    EXPECT_EQ(plain.err, "");

    EXPECT_EQ(run_replay({log, "0.95"}, user.path()).out, test::read_text(kFixture / "expected_threshold_095.txt"));
    // A threshold that parse_replay_threshold rejects is no error here: the run falls back to its
    // default, and the output equals that of the in-process replay at 0.62.
    for (const char* ignored : {"abc", "nan", "inf"})
        EXPECT_EQ(run_replay({log, ignored}, user.path()).out, test::read_text(kFixture / "expected.txt")) << ignored;

    RunResult missing = run_replay({(user.path() / "missing.log").string()}, user.path());
    EXPECT_EQ(missing.code, 101);
    EXPECT_EQ(missing.out, "");
    // Only the prefix is compared; what follows it is left open.
    EXPECT_EQ(missing.err.rfind("read log: ", 0), 0u) << missing.err;
}

TEST(OcrReplayTest, UsageWithoutALog) {
    platform::SpawnOptions opt;
    opt.program = QV_EXE_PATH;
    opt.args = {"--ocr-replay"};
    opt.err = platform::Stdio::pipe();
    // Only stderr is piped. Stdout goes to the null device, so there is no second pipe that could
    // fill up unread.
    opt.out = platform::Stdio::null_device();
    auto child = platform::spawn(opt);
    ASSERT_TRUE(child.ok());
    // Read to the end before waiting, since a child blocked on a full pipe would not exit.
    auto err = child->stderr_pipe().read_all();
    EXPECT_EQ(*child->wait(), 2);
    std::string text = *err;
    // Erasing one character at size - 2 drops the '\r' and keeps the '\n', so "x\r\n" becomes
    // "x\n".
    if (text.ends_with("\r\n")) text.erase(text.size() - 2, 1);  // the Windows console line end
    EXPECT_EQ(text, "Usage: --ocr-replay <scan.log> [threshold]\n");
}

}  // namespace
}  // namespace qv::app
