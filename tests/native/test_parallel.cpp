/*
 * Exercises the parallel helpers. thread_count reads VUZODUVO_NUM_THREADS and caps it at
 * kMaxThreads, for_ranges splits n items into ranges handed to a callback, and Helper runs a
 * posted task and rethrows its exception from wait. The Threads guard sets the variable for one
 * scope and restores the previous state afterwards, so one case's setting never reaches the next.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/parallel.hpp"

namespace {

// Sets VUZODUVO_NUM_THREADS for one scope.
class Threads {
public:
    explicit Threads(const char* n) {
        // Keeps any existing value so the destructor can restore it; had_ marks whether one
        // existed.
        if (const char* old = std::getenv("VUZODUVO_NUM_THREADS")) old_ = old, had_ = true;
        ::setenv("VUZODUVO_NUM_THREADS", n, 1);
    }
    ~Threads() {
        // If the variable was set before, its old value goes back; otherwise it is removed.
        if (had_) ::setenv("VUZODUVO_NUM_THREADS", old_.c_str(), 1);
        else ::unsetenv("VUZODUVO_NUM_THREADS");
    }

private:
    std::string old_;
    bool had_ = false;
};

}  // namespace

TEST(Parallel, ThreadCountFromTheSetting) {
    // 100000 is capped at kMaxThreads.
    const std::pair<const char*, unsigned> cases[] = {{"1", 1}, {"3", 3}, {"100000", vz::parallel::kMaxThreads}};
    for (const auto& [text, n] : cases) {
        Threads t(text);
        EXPECT_EQ(vz::parallel::thread_count(), n) << text;
    }
    // Unusable settings are ignored. The count then depends on the machine, so only its range
    // 1..kMaxThreads is checked.
    for (const char* ignored : {"0", "-2", "two", "", "4x"}) {
        Threads t(ignored);
        const unsigned n = vz::parallel::thread_count();
        EXPECT_GE(n, 1u) << ignored;
        EXPECT_LE(n, vz::parallel::kMaxThreads) << ignored;
    }
}

TEST(Parallel, RangesCoverEveryItemOnce) {
    struct Case {
        const char* threads;
        std::size_t n, min_items, ranges;
    } cases[] = {
        {"1", 1000, 10, 1}, {"4", 1000, 10, 4}, {"4", 1000, 300, 3}, {"4", 5, 10, 1},
        {"3", 10, 1, 3},    {"4", 0, 10, 1},    {"2", 7, 0, 2},
    };
    for (const auto& c : cases) {
        Threads t(c.threads);
        std::vector<std::atomic<int>> seen(c.n);
        std::mutex lock;
        std::vector<std::pair<std::size_t, std::size_t>> ranges;
        vz::parallel::for_ranges(c.n, c.min_items, [&](std::size_t b, std::size_t e) {
            // seen counts visits per index, so a gap or an overlap between ranges shows as a count
            // other than 1.
            for (std::size_t i = b; i < e; ++i) ++seen[i];
            // The callback can run on several threads at once, so the mutex guards the shared
            // ranges vector.
            std::lock_guard<std::mutex> held(lock);
            ranges.emplace_back(b, e);
        });
        EXPECT_EQ(ranges.size(), c.ranges) << c.threads << " " << c.n;
        for (std::size_t i = 0; i < c.n; ++i) EXPECT_EQ(seen[i].load(), 1) << i;
    }
}

TEST(Parallel, HelperRunsTasksInTurnAndPassesOnTheirFailures) {
    vz::parallel::Helper helper;
    int total = 0;
    for (int round = 1; round <= 50; ++round) {
        ASSERT_TRUE(helper.post([&total, round] { total += round; }));
        // Waiting after each post means the tasks run in turn, and the total is 1+2+…+50 = 1275.
        helper.wait();
    }
    EXPECT_EQ(total, 1275);
    ASSERT_TRUE(helper.post([] { throw std::runtime_error("refused"); }));
    // The task's exception surfaces from wait, and the helper then still accepts and runs the next
    // task.
    EXPECT_THROW(helper.wait(), std::runtime_error);
    ASSERT_TRUE(helper.post([&total] { total = 0; }));
    helper.wait();
    EXPECT_EQ(total, 0);
}

TEST(Parallel, HelperEndsWithATaskStillRunning) {
    std::atomic<bool> ran{false};
    {
        vz::parallel::Helper helper;
        // The task is posted but never waited for; it must still have run once the helper's
        // destructor has returned.
        ASSERT_TRUE(helper.post([&ran] { ran = true; }));
    }
    EXPECT_TRUE(ran);
}
