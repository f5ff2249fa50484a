// A settings file that another program holds (a virus scan, a sync client, an editor), from
// another process and from another handle of this one, with and without sharing.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "config/settings_file.h"
#include "platform/process.h"
#include "support/test_support.h"
#include "ui/app_window/app_state.h"
#include "util/file.h"

namespace qv::config {
namespace {
namespace fs = std::filesystem;
using test::read_text;

// Holds the file until it is dropped.
using Holder = std::shared_ptr<void>;

// Returns only after the child has printed "ready", so the file is already held when the caller
// goes on. Anything else throws, which fails the test instead of letting it run against a free
// file.
Holder hold_in_child(const fs::path& file, const std::string& how) {
    platform::SpawnOptions o;
    o.program = QV_WIN_CHILD_PATH;
    o.args = {"hold", path_text(file), how};
    o.hide_console_window = true;
    // The two pipes are the whole protocol: the child reports on its output that it holds the
    // file, and its input stays open for as long as it should keep holding it.
    o.in = platform::Stdio::pipe();
    o.out = platform::Stdio::pipe();
    o.err = platform::Stdio::null_device();
    auto child = platform::spawn(o);
    if (!child.ok()) throw std::runtime_error(child.error().to_string());
    auto ready = child->stdout_pipe().read_line();
    if (!ready.ok() || !*ready || **ready != "ready") throw std::runtime_error("the holder did not start");
    auto owned = std::make_shared<platform::Process>(std::move(child).value());
    // The deleter owns the process through its captured pointer. Closing the input tells the child
    // to let go, and waiting for its exit makes sure its handles are closed before the release
    // returns; a save right after it would otherwise race with the child.
    return Holder(owned.get(), [owned](void*) {
        owned->stdin_pipe().close();
        (void)owned->wait();
    });
}

Holder hold_in_this_process(const fs::path& file, const std::string& how) {
    // The share mode says what other handles may do while this one is open. It stays 0, which
    // refuses them all, for "none" and for any word not listed here.
    DWORD share = 0;
    if (how == "read") share = FILE_SHARE_READ;
    else if (how == "readwrite") share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    else if (how == "lock") share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    HANDLE h = CreateFileW(file.wstring().c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open the file to hold it");
    OVERLAPPED at{};
    // With "lock" other handles can open the file, but an exclusive lock from offset 0 over the
    // largest possible range blocks their reads and writes. LOCKFILE_FAIL_IMMEDIATELY makes a
    // conflict an error instead of a wait without end.
    if (how == "lock" && !LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &at))
        throw std::runtime_error("cannot lock the file");
    // Closing the handle also gives up a lock taken through it, so one deleter serves every way of
    // holding.
    return Holder(h, [](void* handle) { CloseHandle(static_cast<HANDLE>(handle)); });
}

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(path_text(e.path().filename()));
    // Directory iteration has no fixed order, and sorting makes the result comparable with an
    // expected list.
    std::sort(out.begin(), out.end());
    return out;
}

struct HeldCase {
    std::string how;
    std::string holder;
    std::function<Holder(const fs::path&, const std::string&)> hold;
};

const std::vector<HeldCase> kCases = {
    {"none", "another process", hold_in_child},     {"read", "another process", hold_in_child},
    {"readwrite", "another process", hold_in_child}, {"lock", "another process", hold_in_child},
    {"none", "this process", hold_in_this_process},  {"read", "this process", hold_in_this_process},
    {"lock", "this process", hold_in_this_process},
};

TEST(Win32HeldSettingsTest, AHeldFileIsLeftAsItIsAndTheNextSaveAfterItWritesTheRecord) {
    for (const HeldCase& c : kCases) {
        SCOPED_TRACE(c.how + " sharing, held by " + c.holder);
        test::TempDir tmp;
        // Each case gets a folder of its own, so a file or a leftover from one way of holding
        // cannot affect the next.
        const fs::path dir = tmp / "QuorvaleViTools";
        const fs::path file = dir / "config.json";
        AppConfig first = default_app_config();
        first.target_lang = "ja";
        ASSERT_TRUE(save_config_in(dir, first).ok());
        const std::string before = read_text(file);
        (void)take_settings_notices();

        AppConfig second = first;
        second.target_lang = "ko";
        second.setup_done = true;
        {
            // The holder lives only in this block, so the file is free again when its content is
            // read below.
            Holder held = c.hold(file, c.how);
            for (int attempt = 0; attempt < 3; ++attempt) {
                const auto t0 = std::chrono::steady_clock::now();
                Status saved = save_config_in(dir, second);
                // Well under the five seconds the window once froze for.
                EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
                ASSERT_FALSE(saved.ok());
                EXPECT_TRUE(is_settings_file_held(saved.error())) << saved.error().to_string();
                EXPECT_EQ(saved.error().context.back(), "write config " + path_text(file));
            }
            // None of the three failed saves may leave a temporary file beside the settings.
            EXPECT_EQ(names_in(dir), std::vector<std::string>{"config.json"});
            const auto notices = take_settings_notices();
            // Three failed saves give one notice, so the player is not told again at every
            // attempt.
            ASSERT_EQ(notices.size(), 1u);
            EXPECT_NE(notices[0].find("đang bị chương trình khác giữ"), std::string::npos) << notices[0];
        }
        EXPECT_EQ(read_text(file), before);
        EXPECT_EQ(load_config_in(dir), first);
        // The same record is saved in the same process once the file is free: an earlier refusal
        // must not block later saves when the settings had not been loaded from defaults in its
        // place.
        Status saved = save_config_in(dir, second);
        ASSERT_TRUE(saved.ok()) << saved.error().to_string();
        EXPECT_EQ(load_config_in(dir), second);
        EXPECT_EQ(names_in(dir), std::vector<std::string>{"config.json"});
        EXPECT_TRUE(take_settings_notices().empty());
    }
}

TEST(Win32HeldSettingsTest, AFileHeldAtTheLoadIsNeverReplacedByTheDefaults) {
    test::TempDir tmp;
    const fs::path dir = tmp / "QuorvaleViTools";
    const fs::path file = dir / "config.json";
    AppConfig mine = default_app_config();
    mine.game_dir = "D:\\Games\\Quorvale";
    mine.setup_done = true;
    ASSERT_TRUE(save_config_in(dir, mine).ok());
    const std::string before = read_text(file);
    (void)take_settings_notices();

    AppConfig loaded;
    {
        Holder held = hold_in_child(file, "none");
        // The file exists but cannot be read, so the load falls back to the defaults. That is the
        // dangerous state: these values look like settings but are not the player's.
        loaded = load_config_in(dir);
    }
    EXPECT_EQ(loaded, default_app_config());
    // The file is free again, but what this process holds came from the defaults.
    loaded.target_lang = "zh";
    // Refused although nothing holds the file now. Writing would replace the player's game_dir and
    // setup_done with defaults plus one edit, so the failed load has to be remembered until a
    // later load succeeds.
    Status saved = save_config_in(dir, loaded);
    ASSERT_FALSE(saved.ok());
    EXPECT_TRUE(is_settings_file_held(saved.error()));
    EXPECT_EQ(read_text(file), before);
    // A file that could not be opened is not a damaged one, so it must not be set aside under the
    // .bad name.
    EXPECT_FALSE(fs::exists(dir / "config.json.bad"));
    const auto notices = take_settings_notices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find("Khởi động lại"), std::string::npos) << notices[0];

    // A load that reads it (the next start) has the player's settings, and saves go on.
    AppConfig again = load_config_in(dir);
    EXPECT_EQ(again, mine);
    again.target_lang = "zh";
    ASSERT_TRUE(save_config_in(dir, again).ok());
    EXPECT_EQ(load_config_in(dir).target_lang, "zh");
}

TEST(Win32HeldSettingsTest, AnEditMadeWhileTheFileWasHeldIsSavedAsTheWindowCloses) {
    test::TempDir tmp;
    // Set before the first save, so that settings found through LOCALAPPDATA land in the temporary
    // folder and not in those of the user running the test.
    test::ScopedEnv appdata{"LOCALAPPDATA", path_text(tmp / "appdata")};
    test::ScopedEnv applog{"QVVI_APP_LOG", std::nullopt};
    ui::SharedConfig shared;
    shared.config = default_app_config();
    ui::SharedJobState jobs;
    ASSERT_TRUE(save_config(shared.config).ok());
    const fs::path file = locate_settings_file();
    ASSERT_TRUE(fs::exists(file));
    (void)take_settings_notices();

    Holder held = hold_in_child(file, "none");
    {
        // The mutex guards the shared config. The block ends the lock before the same object is
        // passed to persist_config.
        std::lock_guard lock(shared.mutex);
        shared.config.target_lang = "ko";
    }
    ui::persist_config(shared, jobs);
    // The flag records that the edit exists only in memory; persist_held_config has to clear it by
    // getting the edit to the disk.
    EXPECT_TRUE(jobs.state.settings_save_held);

    // The other program lets go while the window closes.
    std::thread release([&] {
        // The file is let go after 300 ms, well inside the 3 seconds allowed below, so the closing
        // save must keep trying after a first refusal.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        held.reset();
    });
    ui::persist_held_config(shared, jobs, std::chrono::seconds(3));
    // The thread uses held by reference, so it has to end before held goes out of scope.
    // Destroying a thread that was not joined would also end the program.
    release.join();
    EXPECT_FALSE(jobs.state.settings_save_held);
    // Loaded from the disk again, because the flag alone does not show that the edit was written.
    EXPECT_EQ(load_config_in(file.parent_path()).target_lang, "ko");
}

}  // namespace
}  // namespace qv::config
