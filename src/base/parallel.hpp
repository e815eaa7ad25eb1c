// Bulk loops shared with helper threads. The items of these loops are
// independent (one point, one feature), so every result is the one a single
// thread computes; only the wall time changes. Helper threads never touch the
// interpreter: callers give them pure C++ work.
#pragma once

#include <condition_variable>
#include <algorithm>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace vz::parallel {

// Threads a bulk loop may use, the caller's included: VUZODUVO_NUM_THREADS
// when it holds a whole number from 1 (1 turns the helpers off), else the
// processors this process may run on; at most kMaxThreads either way.
constexpr unsigned kMaxThreads = 16;
unsigned thread_count();

// Splits [0, n) into at most thread_count() consecutive ranges of at least
// min_items each and runs body(begin, end) for each, the last range on the
// caller's thread. Returns when all are done. Exceptions must not leave body:
// each range reports its own outcome. With one range (small n, one thread, or
// a thread that cannot be started) everything runs on the caller's thread.
template <class Body>
void for_ranges(std::size_t n, std::size_t min_items, Body&& body) {
    if (min_items == 0) min_items = 1;
    // Small loops never ask how many threads there are (a system call).
    std::size_t parts = n / min_items;
    if (parts >= 2) parts = std::min<std::size_t>(parts, thread_count());
    if (parts <= 1) {
        body(std::size_t{0}, n);
        return;
    }
    std::vector<std::thread> threads;
    threads.reserve(parts - 1);
    std::size_t begin = 0;
    for (std::size_t k = 0; k + 1 < parts; ++k) {
        const std::size_t end = n / parts * (k + 1);
        try {
            threads.emplace_back([&body, begin, end] { body(begin, end); });
        } catch (const std::system_error&) {
            break;  // no more threads to be had: the caller takes the rest
        }
        begin = end;
    }
    body(begin, n);
    for (std::thread& t : threads) t.join();
}

// One helper thread beside the caller, running one task at a time: the
// caller posts a task, does its own share, then waits. An exception thrown by
// the task comes out of wait(). The thread starts with the first post and
// ends with the object.
class Helper {
public:
    Helper() = default;
    ~Helper();
    Helper(const Helper&) = delete;
    Helper& operator=(const Helper&) = delete;

    // Starts task on the helper thread; false (and nothing started) when no
    // thread can be had, so the caller does the work itself.
    bool post(std::function<void()> task);
    // Waits for the posted task; rethrows its exception.
    void wait();

private:
    void run();

    std::mutex mutex_;
    std::condition_variable wake_, done_;
    std::function<void()> task_;
    std::exception_ptr failure_;
    bool busy_ = false, stop_ = false;
    std::thread thread_;
};

}  // namespace vz::parallel
