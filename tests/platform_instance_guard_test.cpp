/*
 * Starts helper processes that compete for the instance guard and checks that a later one ends
 * quietly while the first still runs. The suffix variable must be set before the first spawn,
 * since the children and this process have to meet on the same private name. A holder reports HELD
 * once it has the guard and stays until its input closes, which gives the tests their order of
 * steps.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <random>

#include "platform/instance_guard.h"
#include "platform/process.h"
#include "support/test_support.h"

namespace qv::platform {
namespace {
using test::ScopedEnv;

// A guard name of this test's own, so parallel runs and a running program never meet.
std::string private_guard_suffix() {
    // The random number separates test processes, the counter separates calls within one process.
    static std::atomic<int> counter{0};
    return "test-" + std::to_string(std::random_device{}()) + "-" + std::to_string(counter++);
}

Process start_holder() {
    SpawnOptions o;
    o.program = QV_GUARD_HOLDER_PATH;
    o.in = Stdio::pipe();
    o.out = Stdio::pipe();
    o.err = Stdio::pipe();
    auto p = spawn(o);
    if (!p.ok()) throw std::runtime_error(p.error().to_string());
    return std::move(p).value();
}

TEST(PlatformInstanceGuardTest, SecondHolderEndsAtOnceWhileTheFirstRuns) {
    ScopedEnv env(kInstanceGuardSuffixEnv, private_guard_suffix());
    Process first = start_holder();
    // Blocks until the first holder has the guard; without this the second could get there first.
    ASSERT_EQ(*first.stdout_pipe().read_line(), std::optional<std::string>("HELD"));

    Process second = start_holder();  // its input stays open: only a refused guard ends it
    auto code = second.wait_for(10000);
    ASSERT_TRUE(code.ok());
    EXPECT_EQ(*code, std::optional<int>(0));
    // Empty output also means that no HELD was printed.
    EXPECT_EQ(*second.stdout_pipe().read_all(), "");
    EXPECT_EQ(*second.stderr_pipe().read_all(), "");
    EXPECT_TRUE(first.is_running());
    EXPECT_EQ(acquire_instance_guard(), nullptr) << "this process is refused too";

    // End of input is what makes the holder leave.
    first.stdin_pipe().close();
    EXPECT_EQ(*first.wait(), 0);
    // The guard is free again once its holder has ended.
    EXPECT_NE(acquire_instance_guard(), nullptr);
}

TEST(PlatformInstanceGuardTest, WindowProgramEndsSilentlyWhileAHolderRuns) {
    ScopedEnv env(kInstanceGuardSuffixEnv, private_guard_suffix());
    Process holder = start_holder();
    ASSERT_EQ(*holder.stdout_pipe().read_line(), std::optional<std::string>("HELD"));

    SpawnOptions o;
    o.program = QV_EXE_PATH;
    o.in = Stdio::pipe();
    o.out = Stdio::pipe();
    o.err = Stdio::pipe();
    auto app = spawn(o);
    ASSERT_TRUE(app.ok()) << app.error().to_string();
    auto code = app->wait_for(10000);
    ASSERT_TRUE(code.ok());
    // Being refused is not a failure: the program ends with code 0.
    EXPECT_EQ(*code, std::optional<int>(0));
    EXPECT_EQ(*app->stdout_pipe().read_all(), "");
    EXPECT_EQ(*app->stderr_pipe().read_all(), "");
    EXPECT_TRUE(holder.is_running());

    holder.stdin_pipe().close();
    EXPECT_EQ(*holder.wait(), 0);
}

}  // namespace
}  // namespace qv::platform
