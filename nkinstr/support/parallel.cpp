#include "nkinstr/support/parallel.hpp"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace nkinstr {

namespace {

constexpr auto kSpinTime = std::chrono::microseconds(tuning::kSpinMicroseconds);

thread_local bool t_in_parallel_work = false;

// Marks the calling thread as running shared work for a scope.
class SharedWorkScope {
public:
    SharedWorkScope() : previous_(std::exchange(t_in_parallel_work, true)) {}
    ~SharedWorkScope() { t_in_parallel_work = previous_; }
    SharedWorkScope(const SharedWorkScope&) = delete;
    SharedWorkScope& operator=(const SharedWorkScope&) = delete;

private:
    bool previous_;
};

std::atomic<bool> g_helpers_enabled{true};
std::atomic<int> g_open_calls{0};

// Returns once `value` differs from `seen`: yields for up to kSpinTime while
// `keep_looking()` holds, then sleeps until a notify.
template <class T, class KeepLooking>
void await_change(const std::atomic<T>& value, T seen, KeepLooking keep_looking) {
    const auto until = std::chrono::steady_clock::now() + kSpinTime;
    while (value.load() == seen) {
        if (!keep_looking() || std::chrono::steady_clock::now() > until) {
            value.wait(seen);
            return;
        }
        std::this_thread::yield();
    }
}

template <class T>
void await_change(const std::atomic<T>& value, T seen) {
    await_change(value, seen, [] { return true; });
}

// The cores this process may run on (its affinity mask, which a container or
// `taskset` may narrow below the machine's count).
std::size_t usable_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace

namespace detail {

// Helper threads kept for the life of the process and shared by every pass:
// starting threads for each pass costs more than the small passes themselves.
// One caller's work at a time; the others run theirs alone.
class HelperPool {
public:
    explicit HelperPool(std::size_t helpers) : owner_(::getpid()) {
        for (std::size_t k = 0; k < helpers; ++k) {
            try {
                std::thread([this, k] {
                    const std::string name = "nkpi-helper-" + std::to_string(k + 1);
                    ::pthread_setname_np(::pthread_self(), name.c_str());
                    serve();
                }).detach();
                started_.fetch_add(1);
            } catch (const std::system_error&) {
                break;  // fewer helpers, or none: callers run their work alone
            }
        }
    }

    std::size_t started() const { return started_.load(); }

    // The pool serves the process that made it: after a fork the child has
    // none of its threads.
    bool owned_by_this_process() const { return owner_ == ::getpid(); }

    // Drains `work` with whichever helpers join in; false (having run
    // nothing) when another caller has the helpers.
    bool run(IndexedWork& work) {
        if (!post(work)) return false;
        work.drain();
        withdraw();
        return true;
    }

    // Hands `work` to the helpers and returns at once; the helpers are this
    // caller's until withdraw(). False when another caller has them.
    bool post(IndexedWork& work) {
        // A flag, not a mutex: a caller that holds the helpers may ask again
        // (work nested in its work), and is told no like any other.
        if (busy_.exchange(true)) return false;
        work_.store(&work);
        generation_.fetch_add(1);
        generation_.notify_all();
        return true;
    }

    // Takes the posted work back, once the helpers running it are done.
    void withdraw() {
        // Helpers that saw the work may still be running their last index.
        // Every access below is sequentially consistent: a helper either saw
        // the work withdrawn, or is already counted in `inside_`.
        work_.store(nullptr);
        for (int inside; (inside = inside_.load()) != 0;) await_change(inside_, inside);
        busy_.store(false);
    }

private:
    void serve() {
        t_in_parallel_work = true;
        // The generation the pool was made with: work handed out before this
        // thread got to run still counts as new to it.
        std::uint32_t seen = 0;
        for (;;) {
            // Looking for work pays only while an engine call may post more.
            await_change(generation_, seen, [] { return g_open_calls.load() > 0; });
            seen = generation_.load();
            inside_.fetch_add(1);
            if (IndexedWork* work = work_.load()) work->drain();
            inside_.fetch_sub(1);
            inside_.notify_all();
        }
    }

    const pid_t owner_;
    std::atomic<std::size_t> started_{0};
    std::atomic<bool> busy_{false};  // a caller's work is posted
    std::atomic<IndexedWork*> work_{nullptr};
    std::atomic<std::uint32_t> generation_{0};
    std::atomic<int> inside_{0};
};

}  // namespace detail

namespace {

using detail::HelperPool;

std::atomic<HelperPool*> g_current_pool{nullptr};

// The process's pool, made on first use (the first pass large enough to
// share). Pools are never destroyed: their threads run until the process
// ends, and a pool left behind by a fork holds no thread in the child.
HelperPool* shared_pool() {
    if (!g_helpers_enabled.load(std::memory_order_relaxed)) return nullptr;
    std::atomic<HelperPool*>& current = g_current_pool;
    static std::mutex making;
    HelperPool* pool = current.load(std::memory_order_acquire);
    if (pool && pool->owned_by_this_process()) return pool;
    // A fork taken while another thread held the lock leaves it held for
    // good in the child; never wait for it.
    std::unique_lock lock(making, std::try_to_lock);
    if (!lock) return nullptr;
    pool = current.load(std::memory_order_acquire);
    if (pool && pool->owned_by_this_process()) return pool;
    pool = new HelperPool(parallel_threads() - 1);
    current.store(pool, std::memory_order_release);
    return pool;
}

}  // namespace

bool in_parallel_work() { return t_in_parallel_work; }

std::size_t run_length(std::size_t count, std::size_t size) {
    if (count == 0) return 1;
    const std::size_t per_item = std::max<std::size_t>(1, size / count);
    const std::size_t by_size = std::max<std::size_t>(1, tuning::kRunUnits / per_item);
    const std::size_t by_balance = std::max<std::size_t>(1, count / (tuning::kRunsPerThread * kMaxWorkers));
    return std::min(by_size, by_balance);
}

std::size_t started_helpers() {
    HelperPool* pool = g_current_pool.load(std::memory_order_acquire);
    return pool && pool->owned_by_this_process() ? pool->started() : 0;
}

std::size_t parallel_threads() {
    return g_helpers_enabled.load(std::memory_order_relaxed) ? std::min(usable_cores(), tuning::kMaxParallelPieces) : 1;
}

ParallelCall::ParallelCall() { g_open_calls.fetch_add(1); }

// A helper looking for work sees the last call close within one look, and
// sleeps.
ParallelCall::~ParallelCall() { g_open_calls.fetch_sub(1); }

void set_helpers_enabled(bool enabled) { g_helpers_enabled.store(enabled); }
bool helpers_enabled() { return g_helpers_enabled.load(); }

void run_with_helpers(IndexedWork& work) {
    SharedWorkScope scope;
    HelperPool* pool = shared_pool();
    if (!pool || !pool->run(work)) work.drain();
}

BackgroundTask::BackgroundTask(void (*run)(void*), void* context)
    : run_(run), context_(context), work_(1, &BackgroundTask::start, this) {
    HelperPool* pool = shared_pool();
    if (pool && pool->post(work_)) pool_ = pool;
    else state_.store(kClaimed);
}

BackgroundTask::~BackgroundTask() {
    if (!pool_) return;
    claim();
    pool_->withdraw();
}

bool BackgroundTask::claim() {
    int expected = kPending;
    return state_.compare_exchange_strong(expected, kClaimed) || expected == kClaimed;
}

void BackgroundTask::start(void* self, std::size_t, std::size_t) {
    auto* task = static_cast<BackgroundTask*>(self);
    int expected = kPending;
    if (task->state_.compare_exchange_strong(expected, kStarted)) task->run_(task->context_);
}

}  // namespace nkinstr
