#pragma once
// Spreads independent pieces of work over the machine's cores.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>

namespace nkinstr {

// The most threads one pass spreads its work over.
inline constexpr std::size_t kMaxParallelPieces = 4;

// Calls work(i) once for every i in [0, count). The calling thread takes part;
// with `parallel` set, up to three more threads help, as many as the machine
// has further cores (none if a thread cannot be started). `work` must be safe
// to run concurrently for distinct indices and must not throw. Returns once
// every call has finished.
template <class Work>
void for_each_index(std::size_t count, bool parallel, Work&& work) {
    std::atomic<std::size_t> next{0};
    auto drain = [&] {
        for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < count;) work(i);
    };
    std::vector<std::thread> helpers;
    if (parallel && count > 1) {
        const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
        const std::size_t wanted = std::min({cores, count, kMaxParallelPieces}) - 1;
        helpers.reserve(wanted);
        for (std::size_t k = 0; k < wanted; ++k) {
            try {
                helpers.emplace_back(drain);
            } catch (const std::system_error&) {
                break;  // the calling thread does the rest
            }
        }
    }
    drain();
    for (std::thread& helper : helpers) helper.join();
}

// Below about this many instructions, a module's per-function passes finish
// before a second thread would have started.
inline constexpr std::size_t kParallelInstructions = std::size_t{1} << 14;

}  // namespace nkinstr
