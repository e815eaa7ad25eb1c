/*
 * Reads the thread budget for bulk loops and runs the Helper's single worker thread.
 * thread_count() tries the environment variable first, then the process's CPU affinity mask, then
 * hardware_concurrency(), and caps the result at kMaxThreads. Helper keeps task_, failure_, busy_
 * and stop_ under one mutex. post() starts the thread on first use and hands over a task, run()
 * executes it outside the lock, and wait() blocks until busy_ clears, then rethrows any exception
 * the task raised.
 */
#include "base/parallel.hpp"

#include <sched.h>

#include <cstdlib>
#include <system_error>
#include <utility>

namespace vz::parallel {

unsigned thread_count() {
    if (const char* given = std::getenv("VUZODUVO_NUM_THREADS")) {
        char* end = nullptr;
        const long n = std::strtol(given, &end, 10);
        // Only a whole decimal number with nothing after it counts. "4" gives 4 and "40" is capped
        // to 16, while "4x", "" or "0" fall through to the processor count.
        if (end != given && *end == '\0' && n >= 1) return n < static_cast<long>(kMaxThreads) ? static_cast<unsigned>(n) : kMaxThreads;
    }
    unsigned n = 0;
#ifdef CPU_COUNT
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) n = static_cast<unsigned>(CPU_COUNT(&set));
#endif
    if (n == 0) n = std::thread::hardware_concurrency();
    if (n == 0) n = 1;
    return n < kMaxThreads ? n : kMaxThreads;
}

Helper::~Helper() {
    if (!thread_.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

bool Helper::post(std::function<void()> task) {
    if (!thread_.joinable()) {
        try {
            thread_ = std::thread([this] { run(); });
        } catch (const std::system_error&) {
            return false;
        }
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        task_ = std::move(task);
        failure_ = nullptr;
        busy_ = true;
    }
    wake_.notify_one();
    return true;
}

void Helper::wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] { return !busy_; });
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
}

void Helper::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return busy_ || stop_; });
        // The thread only ends on stop_ when no task is pending, so a task posted before
        // destruction still runs first.
        if (!busy_) return;
        std::function<void()> task = std::move(task_);
        lock.unlock();
        std::exception_ptr failure;
        try {
            task();
        } catch (...) {
            failure = std::current_exception();
        }
        // failure_ and busy_ are only written under the lock, so wait() sees the exception
        // together with the cleared busy_.
        lock.lock();
        failure_ = failure;
        busy_ = false;
        done_.notify_one();
    }
}

}  // namespace vz::parallel
