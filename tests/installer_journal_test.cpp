#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <thread>

#include "native/builder/mod_manifest.h"
#include "native/installer/game_folder.h"
#include "native/installer/install.h"
#include "native/installer/journal.h"
#include "native/installer/status.h"
#include "native/installer/uninstall.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "support/test_support.h"
#include "util/file.h"
#include "util/hash.h"

namespace qv::installer {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::write_text;

const std::string kClient = "Quorvale/Binaries/Win64/QuorvaleClient-Win64-Shipping.exe";
const std::string kReplaced = "Quorvale/Content/TableData/Binary/Client/c_login_en.data";
const std::string kPak = "Quorvale/Content/Paks/pakchunk9999-ViMod-WindowsClient_99_P.pak";
const std::string kPatch = "Quorvale/Content/TableData/Binary/Patch/9.99.99.99/c_login_en.data";
const std::string kVersion = "0.10.82.1-vi.3";
constexpr const char* kMarkStop = "QV-KILL-STOP";
constexpr const char* kMarkEnd = "QV-KILL-END ";

bool is_temp(const fs::path& p) { return is_stale_temp_name(path_text(p.filename())); }

// Every file (with its digest) and every folder of a tree; temporary files of ours are left out
// when `with_temps` is false and counted in `temps`.
std::map<std::string, std::string> snapshot(const fs::path& root, bool with_temps = true, int* temps = nullptr) {
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        std::string rel = fs::relative(it->path(), root).generic_string();
        if (is_temp(it->path())) {
            if (temps) ++*temps;
            if (!with_temps) continue;
        }
        if (it->is_directory())
            out[rel + "/"] = "";
        else
            out[rel] = sha256_hex(read_text(it->path()));
    }
    return out;
}

void make_game(const fs::path& game) {
    fs::remove_all(game);
    write_text(game / kClient, "client");
    write_text(game / "Quorvale/Content/Paks/pakchunk0-WindowsClient.pak", "game pak");
    write_text(game / "Quorvale/Config/DataManager.ini", "[DataManager]\nDisableVersionUpdate=True\n");
    write_text(game / kReplaced, "game table");
    write_text(game / "Quorvale/Content/TableData/Binary/Client/c_other_en.data", "other game table");
}

void make_build(const fs::path& build, const std::string& flavour) {
    fs::remove_all(build);
    builder::ModManifest m;
    m.mod_name = "quorvale-vi-l10n";
    m.game_version = "0.10.82.1";
    m.patch_version = "9.99.99.99";
    m.target_lang = "en";
    m.total_strings = 12;
    const std::map<std::string, std::string> files = {
        {kPak, "mod pak " + flavour + std::string(100000, 'p')},
        {kReplaced, "mod client table " + flavour},
        {kPatch, "mod patch table " + flavour}};
    for (const auto& [rel, bytes] : files) {
        write_text(build / rel, bytes);
        m.files.push_back({rel, bytes.size(), sha256_hex(bytes)});
    }
    write_text(build / "mod_manifest.json", *builder::write_mod_manifest(m) + "\n");
}

[[maybe_unused]] std::string error_of(const Status& st) { return st.ok() ? "" : st.error().to_string(); }
template <class T>
std::string error_of(const Result<T>& r) {
    return r.ok() ? "" : r.error().to_string();
}

// ---- the child: runs one operation and stops for good at its N-th file-system change

std::atomic<long> g_steps{0};
long g_stop_at = 0;

void count_step() {
    if (++g_steps != g_stop_at) return;
    std::printf("%s\n", kMarkStop);
    std::fflush(stdout);
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));  // until the parent kills it
}

TEST(InstallerKillChild, DISABLED_Run) {
    const char* game = std::getenv("QV_TEST_KILL_GAME");
    const char* build = std::getenv("QV_TEST_KILL_BUILD");
    const char* op = std::getenv("QV_TEST_KILL_OP");
    const char* at = std::getenv("QV_TEST_KILL_AT");
    if (!game || !build || !op || !at) GTEST_SKIP() << "runs only as the child of the kill test";
    g_stop_at = std::atol(at);
    set_fs_step_hook(count_step);
    std::string what = op;
    std::string outcome = what == "uninstall" ? error_of(uninstall_native_mod(path_from_utf8(game)))
                                              : error_of(install_native_mod(path_from_utf8(game), path_from_utf8(build), kVersion));
    set_fs_step_hook(nullptr);
    EXPECT_EQ(outcome, "");
    std::printf("%s%ld\n", kMarkEnd, g_steps.load());
    std::fflush(stdout);
}

struct ChildRun {
    bool stopped = false;  // killed at its stop point
    long steps = 0;        // when it ran to its end: how many steps it made
};

ChildRun run_child(const fs::path& game, const fs::path& build, const std::string& op, long stop_at) {
    auto exe = platform::executable_path();
    EXPECT_TRUE(exe.ok());
    test::ScopedEnv e1("QV_TEST_KILL_GAME", path_text(game));
    test::ScopedEnv e2("QV_TEST_KILL_BUILD", path_text(build));
    test::ScopedEnv e3("QV_TEST_KILL_OP", op);
    test::ScopedEnv e4("QV_TEST_KILL_AT", std::to_string(stop_at));
    platform::SpawnOptions opt;
    opt.program = *exe;
    opt.args = {"--gtest_filter=InstallerKillChild.DISABLED_Run", "--gtest_also_run_disabled_tests"};
    opt.out = platform::Stdio::pipe();
    opt.err = platform::Stdio::null_device();
    auto child = platform::spawn(opt);
    EXPECT_TRUE(child.ok()) << error_of(child);
    ChildRun run;
    if (!child.ok()) return run;
    for (;;) {
        auto line = child->stdout_pipe().read_line();
        if (!line.ok() || !*line) break;
        std::string text = **line;
        if (!text.empty() && text.back() == '\r') text.pop_back();
        if (text == kMarkStop) {
            run.stopped = true;
            EXPECT_TRUE(child->terminate().ok());
            break;
        }
        if (text.rfind(kMarkEnd, 0) == 0) run.steps = std::atol(text.c_str() + std::strlen(kMarkEnd));
    }
    auto code = child->wait();
    EXPECT_TRUE(code.ok());
    if (!run.stopped) {
        EXPECT_EQ(*code, 0) << op << " ran to its end with a failure";
    }
    return run;
}

enum class Start { fresh, installed };

struct Scenario {
    const char* name;
    Start start;
    std::string op;
};

// Kills the child at every file-system step of the operation, then does what the program does
// next (its start reads the status; the player then installs and uninstalls) and compares the
// game folder with the game's own bytes.
void kill_at_every_step(const Scenario& sc, long every) {
    test::TempDir tmp;
    const fs::path game = tmp / "game", build = tmp / "build", build2 = tmp / "build2";
    make_game(game);
    const auto original = snapshot(game);
    make_build(build, "one");
    make_build(build2, "two");
    auto prepare = [&] {
        make_game(game);
        if (sc.start == Start::installed) {
            ASSERT_TRUE(install_native_mod(game, build2, kVersion).ok());
        }
    };
    prepare();
    const ChildRun whole = run_child(game, build, sc.op, 0);
    ASSERT_FALSE(whole.stopped);
    ASSERT_GT(whole.steps, 5);
    std::cout << sc.name << ": " << whole.steps << " file-system steps\n";
    int restored_points = 0, kept_points = 0;
    for (long at = 1; at <= whole.steps; at += every) {
        SCOPED_TRACE(std::string(sc.name) + ", killed before step " + std::to_string(at));
        prepare();
        ASSERT_TRUE(run_child(game, build, sc.op, at).stopped);

        // No mod file is ever left without a receipt or a journal that names it.
        const bool receipt = fs::exists(game / kReceiptRel), journal = fs::exists(game / kJournalRel);
        if (!receipt && !journal) {
            EXPECT_EQ(snapshot(game, false), original);
        }

        // The window program's start.
        ASSERT_TRUE(finish_interrupted_work(game).ok());
        InstallStatus status = read_install_status(game);
        int temps = 0;
        (void)snapshot(game, true, &temps);
        EXPECT_EQ(temps, 0);
        EXPECT_FALSE(fs::exists(game / kJournalRel));
        if (status.installed) {
            ++kept_points;
            EXPECT_TRUE(verify_installed_mod(game).ok()) << error_of(verify_installed_mod(game));
            ASSERT_TRUE(uninstall_native_mod(game).ok());
        } else {
            ++restored_points;
        }
        EXPECT_EQ(snapshot(game), original);

        // What the pages offer next: install again, then uninstall.
        ASSERT_TRUE(install_native_mod(game, build, kVersion).ok());
        ASSERT_TRUE(uninstall_native_mod(game).ok());
        EXPECT_EQ(snapshot(game), original);
    }
    std::cout << sc.name << ": " << restored_points << " points restored, " << kept_points
              << " points kept the finished install\n";
}

// Every step, on Windows too. An install over an install makes the steps of the two tests before
// it one after the other; under wine, where a child start takes a second or more, it is killed
// at every third of them to stay within the test's time.
constexpr long kEvery = 1;
#ifdef _WIN32
constexpr long kEveryOfTwo = 3;
#else
constexpr long kEveryOfTwo = 1;
#endif

TEST(InstallerJournalTest, AKilledInstallIsTakenBackOutAtEveryStep) {
    kill_at_every_step({"install", Start::fresh, "install"}, kEvery);
}

TEST(InstallerJournalTest, AKilledUninstallIsCarriedThroughAtEveryStep) {
    kill_at_every_step({"uninstall", Start::installed, "uninstall"}, kEvery);
}

TEST(InstallerJournalTest, AKilledInstallOverAnInstallLeavesOneOrTheOther) {
    kill_at_every_step({"reinstall", Start::installed, "install"}, kEveryOfTwo);
}

// What a killed install of an older version, which kept no journal, leaves: the mod's pak in
// place with no receipt, a game file in the backup with the mod's file at its place, and
// temporary copies. The next operation clears the copies, and an install and uninstall then give
// the game back without the pak.
TEST(InstallerJournalTest, LeftoversOfAnInstallWithoutJournalAreNotTakenForTheGame) {
    test::TempDir tmp;
    const fs::path game = tmp / "game", build = tmp / "build";
    make_game(game);
    const auto original = snapshot(game);
    make_build(build, "one");
    fs::copy_file(build / kPak, game / kPak);
    fs::create_directories((game / kBackupRel / kReplaced).parent_path());
    fs::copy_file(game / kReplaced, game / kBackupRel / kReplaced);
    write_text(game / kReplaced, read_text(build / kReplaced));
    write_text(game / (kPak + ".tmp-123-4"), "half a pak");
    write_text(game / "Quorvale/Config/DataManager.ini.tmp-9-0", "half an ini");

    EXPECT_FALSE(read_install_status(game).installed);
    int temps = 0;
    (void)snapshot(game, true, &temps);
    EXPECT_EQ(temps, 0);
    ASSERT_TRUE(install_native_mod(game, build, kVersion).ok());
    auto receipt = read_install_receipt_file(game / kReceiptRel);
    ASSERT_TRUE(receipt.ok());
    EXPECT_FALSE(receipt->installed_files[0].backup_rel_path) << "the leftover pak is no game file";
    EXPECT_EQ(read_text(game / kBackupRel / kReplaced), "game table");
    ASSERT_TRUE(uninstall_native_mod(game).ok());
    EXPECT_EQ(snapshot(game), original);
}

struct Cut {};
int g_cut_in = 0;
void cut_when_counted_down() {
    if (--g_cut_in == 0) throw Cut{};
}

// The status and the verification run on the UI thread while a job may be installing: they
// finish only work that no operation of this process is doing.
TEST(InstallerJournalTest, TheStatusLeavesTheWorkOfARunningOperationAlone) {
    test::TempDir tmp;
    const fs::path game = tmp / "game", build = tmp / "build";
    make_game(game);
    const auto original = snapshot(game);
    make_build(build, "one");
    g_cut_in = 20;  // amid the copies, the journal written
    set_fs_step_hook(cut_when_counted_down);
    EXPECT_THROW((void)install_native_mod(game, build, kVersion), Cut);
    set_fs_step_hook(nullptr);
    ASSERT_TRUE(fs::exists(game / kJournalRel));
    {
        auto running = lock_game_folders(true);  // as if the install were still at work
        EXPECT_FALSE(read_install_status(game).installed);
        EXPECT_FALSE(verify_installed_mod(game).ok());
        EXPECT_TRUE(fs::exists(game / kJournalRel));
    }
    EXPECT_FALSE(read_install_status(game).installed);
    EXPECT_FALSE(fs::exists(game / kJournalRel));
    EXPECT_EQ(snapshot(game), original);
}

TEST(InstallerJournalTest, AJournalThatDoesNotReadIsKeptAsideAndBlocksNothing) {
    test::TempDir tmp;
    const fs::path game = tmp / "game", build = tmp / "build";
    make_game(game);
    make_build(build, "one");
    write_text(game / kJournalRel, "{\"operation\": \"install\"");
    ASSERT_TRUE(install_native_mod(game, build, kVersion).ok());
    EXPECT_EQ(read_text(game / (std::string(kJournalRel) + ".bad")), "{\"operation\": \"install\"");
    EXPECT_FALSE(fs::exists(game / kJournalRel));
}

}  // namespace
}  // namespace qv::installer
