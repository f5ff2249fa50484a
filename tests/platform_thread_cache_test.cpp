/*
 * Checks that per_thread gives each thread one object per type, kept between calls and destroyed
 * when the thread ends.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/thread_cache.h"

namespace {

// Atomic because eight threads construct and destroy Work at the same time.
std::atomic<int> g_made{0};
std::atomic<int> g_freed{0};

// Owns memory, as the matcher's and the rules' working objects do.
struct Work {
    std::vector<std::string> lines;
    Work() { ++g_made; }
    ~Work() { ++g_freed; }
};
struct Other {
    std::vector<int> numbers;
};

TEST(ThreadCacheTest, EachThreadHasItsOwnObjectsAndEndsCleanly) {
    g_made = 0;
    g_freed = 0;
    for (int round = 0; round < 20; ++round) {
        std::vector<std::thread> pool;
        for (int t = 0; t < 8; ++t)
            pool.emplace_back([t] {
                Work& w = qv::platform::per_thread<Work>();
                EXPECT_EQ(&w, &qv::platform::per_thread<Work>());
                // Would fail if a thread got an object already filled by an earlier one.
                EXPECT_TRUE(w.lines.empty());
                w.lines.assign(50, std::string(64, static_cast<char>('a' + t)));
                qv::platform::per_thread<Other>().numbers.resize(1000, t);
            });
        for (std::thread& th : pool) th.join();
    }
    // 20 rounds of 8 threads make 160. The joins come first, so the destructors have run.
    EXPECT_EQ(g_made.load(), 160);
    EXPECT_EQ(g_freed.load(), 160);  // every thread's object went with its thread
}

}  // namespace
