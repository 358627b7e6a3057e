// The shared helper threads behind for_each_index.

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "nkinstr/support/parallel.hpp"

namespace nkinstr {
namespace {

// Runs for_each_index (indices claimed `run` at a time) and reports whether
// every index ran exactly once.
bool each_index_once(std::size_t count, bool parallel, std::size_t run = 1) {
    std::vector<std::atomic<int>> runs(count);
    for_each_index(
        count, parallel, [&](std::size_t i) { runs[i].fetch_add(1); }, run);
    for (const auto& r : runs)
        if (r.load() != 1) return false;
    return true;
}

TEST(Parallel, EveryIndexRunsOnce) {
    for (std::size_t count : {0, 1, 2, 3, 1000, 100000}) {
        for (std::size_t run : {1, 2, 7, 64, 200000}) {
            EXPECT_TRUE(each_index_once(count, false, run)) << count << " " << run;
            EXPECT_TRUE(each_index_once(count, true, run)) << count << " " << run;
        }
    }
}

// A worker number is below kMaxWorkers and never used by two threads at
// once, so work may keep scratch room by it.
TEST(Parallel, WorkerNumbersAreOneThreadsAtATime) {
    std::array<std::atomic<int>, kMaxWorkers> busy{};
    std::atomic<bool> clash{false}, out_of_range{false};
    for_each_index(20000, true, [&](std::size_t, std::size_t worker) {
        if (worker >= kMaxWorkers) {
            out_of_range = true;
            return;
        }
        if (busy[worker].fetch_add(1) != 0) clash = true;
        std::this_thread::yield();
        busy[worker].fetch_sub(1);
    });
    EXPECT_FALSE(out_of_range);
    EXPECT_FALSE(clash);
}

// The helpers really take part: indices wait until a second thread has run
// one (or a generous deadline has passed, which fails the test).
TEST(Parallel, HelpersJoinIn) {
    if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "one core";
    std::mutex m;
    std::set<std::thread::id> threads;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for_each_index(64, true, [&](std::size_t) {
        {
            std::lock_guard lock(m);
            threads.insert(std::this_thread::get_id());
        }
        for (;;) {
            {
                std::lock_guard lock(m);
                if (threads.size() >= 2) return;
            }
            if (std::chrono::steady_clock::now() > deadline) return;
            std::this_thread::yield();
        }
    });
    EXPECT_GE(threads.size(), 2u);
}

// Callers on several threads at once, and a caller whose work calls again:
// the helpers serve one caller, the others run their work alone, and nothing
// waits on itself.
TEST(Parallel, ConcurrentAndNestedCallers) {
    std::atomic<int> failures{0};
    std::vector<std::thread> callers;
    callers.reserve(6);
    for (int t = 0; t < 6; ++t) {
        callers.emplace_back([&] {
            for (int round = 0; round < 50; ++round) {
                if (!each_index_once(200, true)) failures.fetch_add(1);
                std::atomic<int> inner{0};
                for_each_index(8, true,
                               [&](std::size_t) { for_each_index(8, true, [&](std::size_t) { inner.fetch_add(1); }); });
                if (inner.load() != 64) failures.fetch_add(1);
            }
        });
    }
    for (auto& c : callers) c.join();
    EXPECT_EQ(failures.load(), 0);
}

// A background task runs on a helper while the caller goes on; once it has
// started, claim() says so. Posted while the helpers are busy (from inside a
// pass), it never runs and claim() hands its work back to the caller.
TEST(Parallel, BackgroundTaskRunsOnAHelperOrIsClaimed) {
    if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "one core";
    struct Probe {
        std::atomic<bool> ran{false};
        std::thread::id thread;
    };
    auto mark = [](void* p) {
        auto* probe = static_cast<Probe*>(p);
        probe->thread = std::this_thread::get_id();
        probe->ran.store(true);
    };
    {
        Probe probe;
        BackgroundTask task(mark, &probe);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!probe.ran.load() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        ASSERT_TRUE(probe.ran.load());
        EXPECT_NE(probe.thread, std::this_thread::get_id());
        EXPECT_FALSE(task.claim());
    }
    std::atomic<int> claimed{0};
    for_each_index(2, true, [&](std::size_t) {
        Probe probe;
        BackgroundTask task(mark, &probe);
        if (task.claim()) claimed.fetch_add(1);
        EXPECT_FALSE(probe.ran.load());
    });
    EXPECT_EQ(claimed.load(), 2);
}

#if !defined(__SANITIZE_THREAD__)
// A forked child has none of its parent's helper threads; its passes must
// still finish (and may start helpers of its own).
TEST(Parallel, ForkedChildRunsItsWork) {
    ASSERT_TRUE(each_index_once(1000, true));  // the parent's helpers exist now
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        alarm(20);  // a hang becomes a failure, not a stuck test
        bool ok = true;
        for (int round = 0; round < 20; ++round) ok = ok && each_index_once(1000, true);
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}
#endif

}  // namespace
}  // namespace nkinstr
