// Measuring how work grows with its input, for tests that tell linear or
// quasi-linear code from quadratic code by a ratio between two sizes.
#pragma once

#include <time.h>

#include <algorithm>

namespace nkinstr::growth {

// CPU time of the whole process, so that work handed to helper threads counts
// and time spent waiting for a busy machine does not.
inline double process_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct GrowthTimes {
    double small = 1e30;
    double large = 1e30;
    double ratio() const { return large / small; }
};

// Least CPU time of `run(small_input)` and of `run(large_input)` over `rounds`
// runs each. The two sizes take turns, so that a slow spell of the machine (a
// neighbour, a test running beside this one) falls on both alike rather than
// on one.
template <class Input, class Run>
GrowthTimes least_times_in_turns(const Input& small_input, const Input& large_input, Run run, int rounds = 5) {
    auto timed = [&](const Input& input) {
        const double start = process_cpu_seconds();
        run(input);
        return process_cpu_seconds() - start;
    };
    GrowthTimes times;
    for (int round = 0; round < rounds; ++round) {
        times.small = std::min(times.small, timed(small_input));
        times.large = std::min(times.large, timed(large_input));
    }
    return times;
}

}  // namespace nkinstr::growth
