// The Windows platform layer, run under wine in the cross build: processes with pipes, files and
// the null device, exit codes, termination, detached starts, the folders and the environment,
// and the single-instance guard.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fcntl.h>
#include <io.h>

#include <filesystem>
#include <future>
#include <random>
#include <thread>

#include "platform/instance_guard.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "support/test_support.h"
#include "update/app_update.h"
#include "util/file.h"

namespace qv::platform {
namespace {
namespace fs = std::filesystem;
using test::read_text;
using test::ScopedEnv;
using test::TempDir;
using test::write_text;

SpawnOptions child(std::vector<std::string> args) {
    SpawnOptions o;
    o.program = QV_WIN_CHILD_PATH;
    o.args = std::move(args);
    o.hide_console_window = true;
    return o;
}

Process must_spawn(const SpawnOptions& o) {
    auto p = spawn(o);
    if (!p.ok()) throw std::runtime_error(p.error().to_string());
    return std::move(p).value();
}

// A child that sleeps, once it has said it runs: wine can leave a console host behind, holding
// the child's handles, when a child is killed while it is still starting.
Process start_sleeper() {
    auto o = child({"sleep"});
    o.in = Stdio::pipe();
    o.out = Stdio::pipe();
    o.err = Stdio::null_device();
    Process p = must_spawn(o);
    auto ready = p.stdout_pipe().read_line();
    if (!ready.ok() || *ready != std::optional<std::string>("ready")) throw std::runtime_error("sleeper did not start");
    return p;
}

std::vector<std::string> lines_of(ReadPipe& pipe) {
    std::vector<std::string> out;
    for (;;) {
        auto line = pipe.read_line();
        if (!line.ok() || !line->has_value()) return out;
        out.push_back(**line);
    }
}

TEST(Win32ProcessTest, ChildReadsThreeLinesFromItsPipeAndEndsAtTheEndOfInput) {
    auto o = child({"lines"});
    o.in = Stdio::pipe();
    o.out = Stdio::pipe();
    Process p = must_spawn(o);
    ASSERT_TRUE(p.stdin_pipe().write("một\r\nhai\nba\n").ok());
    // It keeps running while its input is open.
    EXPECT_EQ(*p.wait_for(100), std::nullopt);
    EXPECT_TRUE(p.is_running());
    p.stdin_pipe().close();
    EXPECT_EQ(lines_of(p.stdout_pipe()), (std::vector<std::string>{"got một", "got hai", "got ba", "count 3"}));
    auto code = p.wait_for(10000);
    ASSERT_TRUE(code.ok());
    EXPECT_EQ(*code, std::optional<int>(0));
    EXPECT_FALSE(p.is_running());
}

TEST(Win32ProcessTest, ParentPipeEndsAreNotInheritedByLaterChildren) {
    auto o = child({"lines"});
    o.in = Stdio::pipe();
    o.out = Stdio::null_device();
    Process reader = must_spawn(o);
    // A later child that lives on must not hold the first one's input open.
    Process sleeper = start_sleeper();
    reader.stdin_pipe().close();
    auto code = reader.wait_for(10000);
    ASSERT_TRUE(code.ok());
    EXPECT_EQ(*code, std::optional<int>(0));
    EXPECT_TRUE(sleeper.terminate().ok());
    EXPECT_EQ(*sleeper.wait(), 1);
}

TEST(Win32ProcessTest, AChildInheritsItsStandardHandlesAndNoOtherHandleOfOurs) {
    // An inheritable pipe of the C runtime, as a library of this process might hold one.
    int fds[2];
    ASSERT_EQ(_pipe(fds, 256, _O_BINARY), 0);
    Process sleeper = start_sleeper();
    _close(fds[1]);
    // Our write end is closed: the read sees the end at once, unless the child holds a copy.
    auto end = std::async(std::launch::async, [fd = fds[0]] {
        char c;
        return _read(fd, &c, 1);
    });
    const bool ended = end.wait_for(std::chrono::seconds(3)) == std::future_status::ready;
    EXPECT_TRUE(sleeper.terminate().ok());
    EXPECT_EQ(end.get(), 0);
    _close(fds[0]);
    EXPECT_TRUE(ended) << "the child inherited a handle it was not given";
}

TEST(Win32ProcessTest, ArgumentsQuotingAndAVietnameseWorkingFolderReachTheChild) {
    TempDir tmp;
    const fs::path dir = tmp.path() / path_from_utf8("thư mục Việt");
    fs::create_directory(dir);
    const std::vector<std::string> args = {"a b", "", "quote\"inside", "tail\\", "back\\\\\"slash", "Nguyễn Thị Ánh",
                                           "tab\there"};
    std::vector<std::string> all = {"args"};
    all.insert(all.end(), args.begin(), args.end());
    auto o = child(all);
    o.working_dir = dir;
    o.out = Stdio::pipe();
    Process p = must_spawn(o);
    std::vector<std::string> expected = args;
    expected.push_back(path_text(dir));
    auto got = lines_of(p.stdout_pipe());
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i + 1 < expected.size(); ++i) EXPECT_EQ(got[i], expected[i]) << i;
    EXPECT_TRUE(fs::equivalent(path_from_utf8(got.back()), dir)) << got.back();
    EXPECT_EQ(*p.wait(), 0);
}

TEST(Win32ProcessTest, ExitCodesComeBackBitForBit) {
    for (std::uint32_t code : {0u, 1u, 2u, 101u, 255u, 0xC0000005u}) {
        auto o = child({"exit", std::to_string(code)});
        o.in = o.out = o.err = Stdio::null_device();
        Process p = must_spawn(o);
        EXPECT_EQ(static_cast<std::uint32_t>(*p.wait()), code);
        EXPECT_EQ(static_cast<std::uint32_t>(*p.wait()), code) << "a second wait gives the same code";
        EXPECT_EQ(static_cast<std::uint32_t>(**p.wait_for(0)), code);
    }
}

TEST(Win32ProcessTest, NullDeviceAndFilesAsStandardHandles) {
    TempDir tmp;
    const fs::path dir = tmp.path() / path_from_utf8("nhật ký");
    write_text(dir / "out.txt", "old content that is longer than the new one\n");
    write_text(dir / "in.txt", "from a file\n");
    auto o = child({"outerr"});
    o.in = Stdio::file(dir / "in.txt");
    o.out = Stdio::file(dir / "out.txt");
    o.err = Stdio::null_device();
    Process p = must_spawn(o);
    EXPECT_EQ(*p.wait(), 0);
    EXPECT_EQ(read_text(dir / "out.txt"), "from a file\r\nto-out\r\n");

    // Null input reads as empty; a file that cannot be created falls back to the null device.
    auto o2 = child({"outerr"});
    o2.in = Stdio::null_device();
    o2.out = Stdio::pipe();
    o2.err = Stdio::file_or_null(dir / "missing" / "err.log");
    Process p2 = must_spawn(o2);
    EXPECT_EQ(lines_of(p2.stdout_pipe()), (std::vector<std::string>{"to-out"}));
    EXPECT_EQ(*p2.wait(), 0);

    // A plain file kind that cannot be created fails the spawn, naming the file.
    auto o3 = child({"exit", "0"});
    o3.err = Stdio::file(dir / "missing" / "err.log");
    auto r = spawn(o3);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().to_string().find("err.log"), std::string::npos) << r.error().to_string();
    EXPECT_NE(r.error().to_string().find("(os error 3)"), std::string::npos) << r.error().to_string();
}

TEST(Win32ProcessTest, MissingProgramOrFolderIsAnOsError) {
    TempDir tmp;
    SpawnOptions o;
    o.program = tmp / "no-such-program.exe";
    auto r = spawn(o);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().to_string().find("(os error 2)"), std::string::npos) << r.error().to_string();

    auto o2 = child({"exit", "0"});
    o2.working_dir = tmp / "no-such-folder";
    EXPECT_FALSE(spawn(o2).ok());
}

TEST(Win32ProcessTest, WaitForTimesOutTerminateKillsAndWritingToAnEndedChildFails) {
    Process p = start_sleeper();
    EXPECT_EQ(*p.wait_for(100), std::nullopt);
    ASSERT_TRUE(p.terminate().ok());
    auto code = p.wait_for(10000);
    ASSERT_TRUE(code.ok() && code->has_value());
    EXPECT_EQ(**code, 1);
    EXPECT_TRUE(p.terminate().ok()) << "terminating an ended child is no error";
    Status s = p.stdin_pipe().write(std::string(100000, 'x'));
    EXPECT_FALSE(s.ok());
    WritePipe none;
    EXPECT_FALSE(none.write("x").ok());
}

TEST(Win32ProcessTest, DetachedStartRunsInItsFolder) {
    TempDir tmp;
    const fs::path work = tmp.path() / path_from_utf8("bản cập nhật");
    fs::create_directory(work);
    ASSERT_TRUE(start_detached(QV_WIN_CHILD_PATH, {"touch", "marker.txt"}, work, true).ok());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!fs::exists(work / "marker.txt") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(fs::exists(work / "marker.txt"));
    EXPECT_TRUE(fs::equivalent(path_from_utf8(read_text(work / "marker.txt")), work));

    auto missing = start_detached(tmp / "no-such-program.exe", {}, std::nullopt);
    ASSERT_FALSE(missing.ok());
    EXPECT_NE(missing.error().to_string().find("(os error 2)"), std::string::npos);
    EXPECT_FALSE(start_detached(QV_WIN_CHILD_PATH, {"exit", "0"}, tmp / "no-such-folder").ok());
}

// How the program starts its update scripts: the system folder's cmd with its command line
// given whole and the paths in the environment. The script's folder and the program's folder
// hold Vietnamese letters and & ( ) ^ !; the move and the start happen all the same.
TEST(Win32ProcessTest, CmdRunsAScriptFromAFolderOfAnyNameWithPathsFromTheEnvironment) {
    // "%OS%" is a variable cmd knows: that folder's name must not become "Windows_NT".
    for (const char* folder : {"Tạm Việt & (1) ^ !", "Tạm %OS% 100%USERNAME%"}) {
        TempDir tmp;
        const fs::path temp = tmp.path() / path_from_utf8(folder);
        const fs::path prog = tmp.path() / path_from_utf8("Chương trình & (2) ^ !");
        const fs::path marker = tmp.path() / "started.txt";
        write_text(prog / "q.cmd", "old build");
        write_text(prog / "q.new.cmd", "@echo started> \"" + path_text(marker) + "\"\r\n");
        write_text(temp / "update.cmd",
                   "@echo off\r\nchcp 65001 >nul\r\nmove /Y \"%QV_UPDATE_NEW_EXE%\" \"%QV_UPDATE_EXE%\"\r\n"
                   "start \"\" \"%QV_UPDATE_EXE%\"\r\ndel \"%~f0\"\r\n");
        auto system = system_folder();
        ASSERT_TRUE(system.ok()) << system.error().to_string();
        EXPECT_TRUE(fs::exists(*system / "cmd.exe"));
        {
            // Not even an emptied SystemRoot changes which cmd runs.
            ScopedEnv no_root("SystemRoot", std::nullopt);
            EXPECT_EQ(system_folder().value(), *system);
            ASSERT_TRUE(update::start_cmd_script(*system, temp / "update.cmd",
                                                 {{"QV_UPDATE_NEW_EXE", path_text(prog / "q.new.cmd")},
                                                  {"QV_UPDATE_EXE", path_text(prog / "q.cmd")}})
                            .ok());
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!fs::exists(marker) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_TRUE(fs::exists(marker)) << folder;
        EXPECT_EQ(read_text(prog / "q.cmd"), "@echo started> \"" + path_text(marker) + "\"\r\n");
        EXPECT_FALSE(fs::exists(prog / "q.new.cmd"));
        // Wine's cmd expands the "%OS%" in what %~f0 gave once more (Windows does not), so there
        // the script's del of itself misses; the other folder shows that it deletes itself.
        if (std::string_view(folder).find('%') == std::string_view::npos) {
            EXPECT_FALSE(fs::exists(temp / "update.cmd")) << "the script deletes itself";
        }
    }
}

TEST(Win32PathsTest, EnvironmentAndFoldersTakeTheirOverrides) {
    {
        ScopedEnv e("QV_PATHS_TEST_VAR", std::nullopt);
        EXPECT_EQ(get_env("QV_PATHS_TEST_VAR"), std::nullopt);
    }
    {
        ScopedEnv e("QV_PATHS_TEST_VAR", "Việt hóa");
        EXPECT_EQ(get_env("QV_PATHS_TEST_VAR"), std::optional<std::string>("Việt hóa"));
    }
    TempDir tmp;
    const std::string user_dir = path_text(tmp.path() / path_from_utf8("Người dùng"));
    {
        ScopedEnv a("LOCALAPPDATA", user_dir);
        ScopedEnv p("ProgramFiles", user_dir + "\\pf");
        ScopedEnv f("QVVI_FONTS_DIR", user_dir + "\\fonts");
        EXPECT_EQ(local_app_data_dir(), path_from_utf8(user_dir));
        EXPECT_EQ(program_files_dir(), path_from_utf8(user_dir + "\\pf"));
        EXPECT_EQ(fonts_dir(), path_from_utf8(user_dir + "\\fonts"));
        // The five usual install folders, in order: the makers' test build first.
        EXPECT_EQ(game_dir_candidates(),
                  (std::vector<fs::path>{"F:\\Quorvale CBT2 0.10.82.1", path_from_utf8(user_dir + "\\pf") / "Quorvale",
                                         "D:\\Games\\Quorvale", "E:\\Games\\Quorvale", "F:\\Games\\Quorvale"}));
    }
    {
        // Without the overrides: the system's known folders.
        ScopedEnv a("LOCALAPPDATA", std::nullopt);
        ScopedEnv f("QVVI_FONTS_DIR", std::nullopt);
        EXPECT_TRUE(local_app_data_dir().is_absolute()) << local_app_data_dir();
        EXPECT_TRUE(fonts_dir().is_absolute()) << fonts_dir();
    }
}

TEST(Win32PathsTest, ExecutableWorkingAndTempFolders) {
    auto exe = executable_path();
    ASSERT_TRUE(exe.ok()) << exe.error().to_string();
    EXPECT_TRUE(exe->is_absolute());
    EXPECT_EQ(exe->filename(), "qv_tests_win.exe");
    auto cwd = current_dir();
    ASSERT_TRUE(cwd.ok());
    EXPECT_TRUE(fs::equivalent(*cwd, fs::current_path()));
    TempDir tmp;
    const fs::path t = tmp.path() / path_from_utf8("tạm");
    fs::create_directory(t);
    ScopedEnv e1("TMP", path_text(t));
    ScopedEnv e2("TEMP", path_text(t));
    EXPECT_EQ(temp_dir(), t);
}

TEST(Win32ConsoleTest, GuiProgramKeepsRedirectedHandlesAndReadsUtf8Arguments) {
    SpawnOptions o;
    o.program = QV_WIN_GUI_CHILD_PATH;
    o.args = {"--build-mod", "D:\\Trò chơi\\Quorvale", "a b \"c\""};
    o.in = Stdio::null_device();
    o.out = Stdio::pipe();
    o.err = Stdio::pipe();
    Process p = must_spawn(o);
    EXPECT_EQ(lines_of(p.stdout_pipe()), o.args);
    EXPECT_EQ(lines_of(p.stderr_pipe()), (std::vector<std::string>{"to-err"}));
    EXPECT_EQ(*p.wait(), 0);
}

// A guard name of this test's own, so parallel runs and a running program never meet.
std::string private_guard_suffix() {
    static std::atomic<int> counter{0};
    return "test-" + std::to_string(std::random_device{}()) + "-" + std::to_string(counter++);
}

Process start_holder() {
    SpawnOptions o;
    o.program = QV_GUARD_HOLDER_PATH;
    o.in = Stdio::pipe();
    o.out = Stdio::pipe();
    o.err = Stdio::pipe();
    o.hide_console_window = true;
    return must_spawn(o);
}

TEST(Win32InstanceGuardTest, NamedMutexKeepsASecondInstanceOut) {
    ScopedEnv env(kInstanceGuardSuffixEnv, private_guard_suffix());
    Process first = start_holder();
    ASSERT_EQ(*first.stdout_pipe().read_line(), std::optional<std::string>("HELD"));

    Process second = start_holder();  // its input stays open: only a refused guard ends it
    auto code = second.wait_for(10000);
    ASSERT_TRUE(code.ok());
    EXPECT_EQ(*code, std::optional<int>(0));
    EXPECT_EQ(*second.stdout_pipe().read_all(), "");
    EXPECT_TRUE(first.is_running());
    EXPECT_EQ(acquire_instance_guard(), nullptr) << "this process is refused too";
    {
        // Another suffix is another guard.
        ScopedEnv other(kInstanceGuardSuffixEnv, private_guard_suffix());
        EXPECT_NE(acquire_instance_guard(), nullptr);
    }

    first.stdin_pipe().close();
    EXPECT_EQ(*first.wait(), 0);
    // The guard is free again once its holder has ended.
    EXPECT_NE(acquire_instance_guard(), nullptr);
}

}  // namespace
}  // namespace qv::platform
