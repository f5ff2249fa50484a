// Work spread over the machine's cores: independent items handed out one at a time, so the
// result never depends on how many threads took part or in which order they finished.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <thread>
#include <vector>

namespace qv {

// Threads to use when the caller asks for 0 ("as many as pay"): the hardware threads, at most 8.
inline unsigned default_thread_count() {
    const unsigned hw = std::thread::hardware_concurrency();
    return std::clamp(hw, 1u, 8u);
}

// Calls fn(i) once for every i in [0, count), on up to `threads` threads (0: the default count),
// the calling thread among them; returns when all calls have returned. `fn` must not throw and
// must write only to what item i owns.
template <class Fn>
void parallel_for(std::size_t count, unsigned threads, Fn&& fn) {
    if (threads == 0) threads = default_thread_count();
    const std::size_t workers = std::min<std::size_t>(threads, count);
    if (workers <= 1) {
        for (std::size_t i = 0; i < count; ++i) fn(i);
        return;
    }
    std::atomic<std::size_t> next{0};
    auto run = [&]() noexcept {
        for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < count;) fn(i);
    };
    std::vector<std::thread> pool;
    pool.reserve(workers - 1);
    try {
        for (std::size_t w = 1; w < workers; ++w) pool.emplace_back(run);
    } catch (...) {
        // No thread to be had: the threads already started and this one finish the work.
    }
    run();
    for (std::thread& t : pool) t.join();
}

}  // namespace qv
