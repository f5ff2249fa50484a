/*
 * Starts real programs such as /bin/sh and /bin/cat and checks their pipes, files, exit codes and
 * lifetimes. Standard handles are part of SpawnOptions, so tests choose them before the spawn. A
 * cat ends only when its input does, so tests close our end of the pipe, or drop the Process,
 * before they wait for it. Results are often nested: the outer layer tells of a failure, and an
 * empty inner value means end of output from read_line or a child still running from wait_for.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/process.h"
#include "support/test_support.h"

namespace qv::platform {
namespace {
namespace fs = std::filesystem;
using test::read_text;
using test::TempDir;
using test::write_text;

SpawnOptions shell(const std::string& script, std::vector<std::string> extra = {}) {
    SpawnOptions o;
    o.program = "/bin/sh";
    // With -c, the word after the script becomes $0. The extra arguments therefore start at $1 and
    // are what "$@" expands to.
    o.args = {"-c", script, "sh"};
    for (auto& a : extra) o.args.push_back(std::move(a));
    return o;
}

Process must_spawn(const SpawnOptions& o) {
    auto p = spawn(o);
    EXPECT_TRUE(p.ok()) << (p.ok() ? "" : p.error().to_string());
    // EXPECT_TRUE only records the failure, and there is no Process to return, so the throw is
    // what ends the test.
    if (!p.ok()) throw std::runtime_error("spawn failed");
    return std::move(p).value();
}

TEST(PlatformProcessTest, PipesRoundTripLinesAndStdinEndReachesTheChild) {
    SpawnOptions o;
    o.program = "/bin/cat";
    o.in = Stdio::pipe();
    o.out = Stdio::pipe();
    Process cat = must_spawn(o);
    ASSERT_TRUE(cat.stdin_pipe().is_open());
    ASSERT_TRUE(cat.stdout_pipe().is_open());
    // Nothing was asked for the error output, so its pipe object exists but is not open.
    EXPECT_FALSE(cat.stderr_pipe().is_open());
    // Four cases in one write: a plain line, one ending in \r\n, an empty one, and a last line
    // without an end. "two\r\n" has to come back as "two".
    ASSERT_TRUE(cat.stdin_pipe().write("one\ntwo\r\n\nlast").ok());
    // The child keeps running while its input is open.
    EXPECT_EQ(*cat.wait_for(50), std::nullopt);
    EXPECT_TRUE(cat.is_running());
    cat.stdin_pipe().close();
    ReadPipe& out = cat.stdout_pipe();
    // The empty string here is a blank line; the end of the output is the nullopt checked after
    // the loop.
    const char* expected[] = {"one", "two", "", "last"};
    for (const char* line : expected) EXPECT_EQ(*out.read_line(), std::optional<std::string>(line));
    EXPECT_EQ(*out.read_line(), std::nullopt);
    EXPECT_EQ(*cat.wait(), 0);
    EXPECT_FALSE(cat.is_running());
}

TEST(PlatformProcessTest, LongLinesAndBytesCrossTheBuffer) {
    Process p = must_spawn([] {
        auto o = shell("head -c 20000 /dev/zero | tr '\\0' x; echo; printf 'tail'");
        o.out = Stdio::pipe();
        return o;
    }());
    auto line = p.stdout_pipe().read_line();
    ASSERT_TRUE(line.ok() && line->has_value());
    EXPECT_EQ(**line, std::string(20000, 'x'));
    // The read that found the end of the long line may already have taken "tail" into the buffer,
    // so read_all has to hand out buffered bytes before it reads on.
    auto rest = p.stdout_pipe().read_all();
    EXPECT_EQ(*rest, "tail");
    EXPECT_EQ(*p.wait(), 0);
}

TEST(PlatformProcessTest, ArgumentsAndWorkingFolderReachTheChild) {
    TempDir tmp;
    fs::create_directory(tmp / "thư mục");
    // printf repeats its format for each argument, so the bars show where one ends: "a b|", then
    // "|" for the empty one, then the one with quotes and $x, which must arrive unexpanded.
    auto o = shell("pwd; printf '%s|' \"$@\"", {"a b", "", "ü\"'$x"});
    o.working_dir = tmp / "thư mục";
    o.out = Stdio::pipe();
    Process p = must_spawn(o);
    EXPECT_EQ(*p.stdout_pipe().read_all(), (tmp / "thư mục").string() + "\na b||ü\"'$x|");
    EXPECT_EQ(*p.wait(), 0);
}

TEST(PlatformProcessTest, ExitCodesComeBackAsTheChildGaveThem) {
    // Runs up to 255, the largest code that fits the 8 bits a POSIX exit status keeps.
    for (int code : {0, 1, 2, 101, 255}) {
        auto o = shell("exit " + std::to_string(code));
        o.in = o.out = o.err = Stdio::null_device();
        Process p = must_spawn(o);
        EXPECT_EQ(*p.wait(), code);
        EXPECT_EQ(*p.wait(), code) << "a second wait gives the same code";
        // The first star opens the result and the second the optional. A wait of 0 ms is enough
        // because the code is already known.
        EXPECT_EQ(**p.wait_for(0), code);
    }
}

TEST(PlatformProcessTest, NullDeviceAndFilesAsStandardHandles) {
    TempDir tmp;
    // Longer than the 19 bytes written later, so any old text left at the end would show that the
    // file was not emptied first.
    write_text(tmp / "out.txt", "old content that is longer than the new one\n");
    write_text(tmp / "in.txt", "from a file\n");
    auto o = shell("cat; echo to-out; echo to-err >&2");
    o.in = Stdio::file(tmp / "in.txt");
    o.out = Stdio::file(tmp / "out.txt");
    o.err = Stdio::null_device();
    Process p = must_spawn(o);
    EXPECT_EQ(*p.wait(), 0);
    EXPECT_EQ(read_text(tmp / "out.txt"), "from a file\nto-out\n");

    // Null input reads as an empty input; a file that cannot be created falls back to null.
    auto o2 = shell("cat; echo to-err >&2; echo done");
    o2.in = Stdio::null_device();
    o2.out = Stdio::pipe();
    // The folder "missing" does not exist, so the file cannot be created and the output goes to
    // the null device.
    o2.err = Stdio::file_or_null(tmp / "missing" / "err.log");
    Process p2 = must_spawn(o2);
    EXPECT_EQ(*p2.stdout_pipe().read_all(), "done\n");
    EXPECT_EQ(*p2.wait(), 0);

    // A plain file kind that cannot be created fails the spawn, naming the file.
    auto o3 = shell("true");
    o3.err = Stdio::file(tmp / "missing" / "err.log");
    auto r = spawn(o3);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().to_string().find("err.log"), std::string::npos);
    // Error 2 is ENOENT, a missing file or folder.
    EXPECT_NE(r.error().to_string().find("(os error 2)"), std::string::npos);
}

// A link planted where an output file goes is not followed: its target keeps its bytes, a
// file_or_null output then goes to the null device and a file output fails.
TEST(PlatformProcessTest, OutputFilesRefuseLinks) {
    TempDir tmp;
    write_text(tmp / "victim.txt", "precious\n");
    fs::create_symlink(tmp / "victim.txt", tmp / "err.log");
    auto o = shell("echo to-err >&2; echo done");
    o.out = Stdio::pipe();
    o.err = Stdio::file_or_null(tmp / "err.log");
    Process p = must_spawn(o);
    EXPECT_EQ(*p.stdout_pipe().read_all(), "done\n");
    EXPECT_EQ(*p.wait(), 0);
    EXPECT_EQ(read_text(tmp / "victim.txt"), "precious\n");
    auto o2 = shell("true");
    o2.err = Stdio::file(tmp / "err.log");
    // The same link that file_or_null passed over makes a file output fail the spawn.
    EXPECT_FALSE(spawn(o2).ok());
    EXPECT_EQ(read_text(tmp / "victim.txt"), "precious\n");
}

TEST(PlatformProcessTest, MissingProgramOrFolderIsAnOsError) {
    TempDir tmp;
    SpawnOptions o;
    o.program = tmp / "no-such-program";
    auto r = spawn(o);
    // A program that cannot be started has to be reported by spawn itself, not later as an exit
    // code of the child.
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().to_string().find("(os error 2)"), std::string::npos) << r.error().to_string();

    auto o2 = shell("true");
    o2.working_dir = tmp / "no-such-folder";
    EXPECT_FALSE(spawn(o2).ok());
}

TEST(PlatformProcessTest, WaitForTimesOutAndTerminateKills) {
    // exec puts sleep in the place of the shell, so terminate reaches sleep itself and no
    // grandchild is left running.
    auto o = shell("exec sleep 30");
    o.in = Stdio::pipe();
    Process p = must_spawn(o);
    auto waited = p.wait_for(100);
    ASSERT_TRUE(waited.ok());
    EXPECT_EQ(*waited, std::nullopt);
    ASSERT_TRUE(p.terminate().ok());
    auto code = p.wait_for(5000);
    ASSERT_TRUE(code.ok() && code->has_value());
    // A child ended by a signal reports 128 plus its number: SIGKILL is 9, so 137.
    EXPECT_EQ(**code, 128 + 9);
    // Terminating an ended child is no error.
    EXPECT_TRUE(p.terminate().ok());
}

TEST(PlatformProcessTest, WritingToAnEndedChildFailsWithoutEndingUs) {
    auto o = shell("exit 0");
    o.in = Stdio::pipe();
    Process p = must_spawn(o);
    // Waiting first makes sure that the reading end is closed before the write starts.
    EXPECT_EQ(*p.wait(), 0);
    // Error 32 is EPIPE. By default such a write also raises SIGPIPE, which would end this
    // process, so reaching the next line is part of the test.
    Status s = p.stdin_pipe().write(std::string(100000, 'x'));
    ASSERT_FALSE(s.ok());
    EXPECT_NE(s.error().to_string().find("(os error 32)"), std::string::npos) << s.error().to_string();
    // A pipe that was never opened has to report an error as well.
    WritePipe none;
    EXPECT_FALSE(none.write("x").ok());
}

TEST(PlatformProcessTest, ParentPipeEndsAreNotInheritedByLaterChildren) {
    SpawnOptions o;
    o.program = "/bin/cat";
    o.in = Stdio::pipe();
    o.out = Stdio::null_device();
    Process cat = must_spawn(o);
    // A later child that lives on must not hold cat's input open.
    Process sleeper = must_spawn(shell("exec sleep 30"));
    // If sleeper had inherited a copy of this pipe end, cat would see no end of input for up to 30
    // seconds and the wait of 5000 ms would run out.
    cat.stdin_pipe().close();
    auto code = cat.wait_for(5000);
    ASSERT_TRUE(code.ok());
    EXPECT_EQ(*code, std::optional<int>(0));
    EXPECT_TRUE(sleeper.terminate().ok());
    EXPECT_EQ(*sleeper.wait(), 128 + 9);
}

TEST(PlatformProcessTest, PipesMoveToAReaderThread) {
    auto o = shell("echo RECT 1 2 3 4; echo SAVE");
    o.out = Stdio::pipe();
    Process p = must_spawn(o);
    std::vector<std::string> lines;
    // The thread owns the pipe after the move, and mutable lets it call read_line on its own copy.
    // lines is only borrowed, so it must not be read before the join.
    std::thread reader([pipe = std::move(p.stdout_pipe()), &lines]() mutable {
        // Two ways out: a failed read ends the loop condition, and an empty optional, the end of
        // the output, reaches the break.
        while (auto line = pipe.read_line()) {
            if (!line->has_value()) break;
            lines.push_back(**line);
        }
    });
    // Moving the pipe out leaves the one in Process closed. This can be checked while the thread
    // runs because the two are separate objects.
    EXPECT_FALSE(p.stdout_pipe().is_open());
    reader.join();
    EXPECT_EQ(lines, (std::vector<std::string>{"RECT 1 2 3 4", "SAVE"}));
    EXPECT_EQ(*p.wait(), 0);
}

TEST(PlatformProcessTest, ADroppedChildRunsOnAndIsCollectedWhenItEnds) {
    SpawnOptions o;
    o.program = "/bin/cat";
    o.in = Stdio::pipe();
    o.out = Stdio::null_device();
    // Kept outside the block, as the id is needed after the Process is gone.
    int id = -1;
    {
        Process cat = must_spawn(o);
        id = cat.id();
        ASSERT_GT(id, 0);
        // Dropping closes our end of its input, so cat ends by itself.
    }
    // An ended child keeps its /proc entry until somebody waits for it, so the entry vanishing
    // shows that it was collected.
    const fs::path proc = "/proc/" + std::to_string(id);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Ending and collecting take a moment, so the test polls, for at most 10 seconds.
    while (fs::exists(proc) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(fs::exists(proc)) << "the ended child was left a zombie";
}

TEST(PlatformProcessTest, DetachedStartRunsInItsFolder) {
    TempDir tmp;
    fs::create_directory(tmp / "work");
    // The text goes to a temporary name and is then renamed, so marker.txt is complete as soon as
    // it exists and the loop below cannot read half of it.
    ASSERT_TRUE(start_detached("/bin/sh", {"-c", "pwd > marker.tmp && mv marker.tmp marker.txt"},
                               tmp / "work").ok());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!fs::exists(tmp / "work" / "marker.txt") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(tmp / "work" / "marker.txt"));
    EXPECT_EQ(read_text(tmp / "work" / "marker.txt"), (tmp / "work").string() + "\n");

    // Though nobody waits for a detached program, failing to start it still has to come back to
    // the caller.
    auto missing = start_detached(tmp / "no-such-program", {}, std::nullopt);
    ASSERT_FALSE(missing.ok());
    EXPECT_NE(missing.error().to_string().find("(os error 2)"), std::string::npos);
    EXPECT_FALSE(start_detached("/bin/sh", {"-c", "true"}, tmp / "no-such-folder").ok());
}

}  // namespace
}  // namespace qv::platform
