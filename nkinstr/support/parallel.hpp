#pragma once
// Spreads independent pieces of work over the machine's cores.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <type_traits>

#include "nkinstr/support/tuning.hpp"

namespace nkinstr {

// The most threads that ever run one pass's work: the caller and its helpers.
inline constexpr std::size_t kMaxWorkers = tuning::kMaxParallelPieces;

// One call of for_each_index as the helper threads see it: indices are handed
// out one at a time, so a helper that joins late still takes a share. Each
// thread that takes part is a worker with a number of its own, below
// kMaxWorkers, so that the work can give each its own scratch room.
class IndexedWork {
public:
    using Call = void (*)(void* context, std::size_t index, std::size_t worker);
    // Indices are claimed `run` at a time.
    IndexedWork(std::size_t count, Call call, void* context, std::size_t run = 1)
        : count_(count), run_(std::max<std::size_t>(run, 1)), call_(call), context_(context) {}
    // Runs unclaimed indices until none is left.
    void drain() {
        const std::size_t worker = workers_.fetch_add(1, std::memory_order_relaxed);
        for (std::size_t first; (first = next_.fetch_add(run_, std::memory_order_relaxed)) < count_;) {
            const std::size_t last = std::min(count_, first + run_);
            for (std::size_t i = first; i < last; ++i) call_(context_, i, worker);
        }
    }

private:
    std::atomic<std::size_t> next_{0};
    std::atomic<std::size_t> workers_{0};
    std::size_t count_;
    std::size_t run_;
    Call call_;
    void* context_;
};

// Runs `work` on the calling thread and, when they are free, on the process's
// helper threads (as many as the machine has further cores, at most
// tuning::kMaxParallelPieces - 1). Returns once every index has run. Helpers that are
// busy with another caller's work, or that cannot be started, are simply not
// used: the calling thread then does everything itself.
void run_with_helpers(IndexedWork& work);

// True on a helper thread, and on a calling thread while it runs work it
// shares with the helpers. Nothing that may reach a caller's callback (a log
// record, say) may run there: the caller waits for that work while it holds
// whatever the callback needs.
bool in_parallel_work();

// How many helper threads the process has started (0 until the first pass
// that needs them; they are started then and kept).
std::size_t started_helpers();

// How many threads a pass may spread over: the calling thread and the
// helpers the process has or will start (1 with helpers off).
std::size_t parallel_threads();

// One engine call that may hand work to the helpers. While one is open, idle
// helpers look for the next pass for a short while before they sleep (its
// passes follow each other closely); once the last one closes they sleep at
// once, so no helper spins while the caller does something else.
class ParallelCall {
public:
    ParallelCall();
    ~ParallelCall();
    ParallelCall(const ParallelCall&) = delete;
    ParallelCall& operator=(const ParallelCall&) = delete;
};

// For tests: with helpers off, every pass runs on the calling thread and a
// source is read in one stream, as a one-core machine would.
void set_helpers_enabled(bool enabled);
bool helpers_enabled();

namespace detail {
class HelperPool;
}

// A task handed to a helper thread while the calling thread goes on with
// other work. No helper may be free to take it: the caller finds out with
// claim(), which also keeps the task from starting later, and then does the
// task's work its own way. The destructor waits for a task that has started
// (whatever it waits on must be released first).
class BackgroundTask {
public:
    explicit BackgroundTask(void (*run)(void*), void* context);
    ~BackgroundTask();
    BackgroundTask(const BackgroundTask&) = delete;
    BackgroundTask& operator=(const BackgroundTask&) = delete;

    // True when the task had not started: it never will.
    bool claim();

private:
    enum : int { kPending, kStarted, kClaimed };
    static void start(void* self, std::size_t, std::size_t);

    void (*run_)(void*);
    void* context_;
    std::atomic<int> state_{kPending};
    IndexedWork work_;
    detail::HelperPool* pool_ = nullptr;  // the pool the task went to, if any
};

// A run length for `count` work items that hold `size` units of work (say,
// instructions) between them: about kRunUnits units a run, and at least a
// few runs for each thread that may take part.
std::size_t run_length(std::size_t count, std::size_t size);

// Calls work(i) once for every i in [0, count). The calling thread takes part;
// with `parallel` set, the helper threads join in. `work` must be safe to run
// concurrently for distinct indices and must not throw. Returns once every
// call has finished.
//
// A `work` taking two arguments is called work(i, worker): calls with one
// worker number never run at the same time (worker < kMaxWorkers).
namespace detail {
template <class W>
void call_work(W& work, std::size_t i, std::size_t worker) {
    if constexpr (std::is_invocable_v<W&, std::size_t, std::size_t>) work(i, worker);
    else work(i);
}
}  // namespace detail

//
// `run`: how many consecutive indices a thread claims at a time. Work items
// of a few microseconds each (the checks of small functions) are claimed in
// runs: claiming each alone, the threads fight over the counter and over the
// results written side by side, a good part of the items' own cost.
template <class Work>
void for_each_index(std::size_t count, bool parallel, Work&& work, std::size_t run = 1) {
    using W = std::remove_reference_t<Work>;
    if (!parallel || count < 2) {
        for (std::size_t i = 0; i < count; ++i) detail::call_work(work, i, 0);
        return;
    }
    IndexedWork indexed(
        count, [](void* w, std::size_t i, std::size_t worker) { detail::call_work(*static_cast<W*>(w), i, worker); },
        const_cast<void*>(static_cast<const void*>(&work)), run);
    run_with_helpers(indexed);
}

// Runs `task` once while work(i) runs for every i in [0, count), spread as
// for_each_index spreads them; the task is handed out first, so it starts at
// once and the indices fill the other threads around it. An exception the
// task throws is rethrown once everything has run (`work` must not throw).
template <class Task, class Work>
void run_alongside(Task&& task, std::size_t count, bool parallel, Work&& work, std::size_t run = 1) {
    std::exception_ptr failure;
    // The task is index 0, in the first run claimed.
    for_each_index(
        count + 1, parallel,
        [&](std::size_t i, std::size_t worker) {
            if (i > 0) return detail::call_work(work, i - 1, worker);
            try {
                task();
            } catch (...) {
                failure = std::current_exception();
            }
        },
        run);
    if (failure) std::rethrow_exception(failure);
}

}  // namespace nkinstr
