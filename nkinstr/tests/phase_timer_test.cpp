// The per-thread phase timer behind `--time-phases`.

#include <time.h>

#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "nkinstr/support/phase_timer.hpp"

namespace nkinstr {
namespace {

// Burns about `ms` milliseconds of this thread's CPU time.
void burn(int ms) {
    auto now = [] {
        timespec t{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return t.tv_sec * 1'000'000'000LL + t.tv_nsec;
    };
    const long long until = now() + ms * 1'000'000LL;
    volatile unsigned sink = 0;
    while (now() < until) sink = sink + 1;
}

std::vector<std::string_view> names(const std::vector<PhaseTime>& phases) {
    std::vector<std::string_view> out;
    out.reserve(phases.size());
    for (const PhaseTime& p : phases) out.push_back(p.name);
    return out;
}

TEST(PhaseTimer, NothingIsRecordedWhileOff) {
    { TimedPhase phase("parse"); }
    EXPECT_TRUE(stop_phase_timing().empty());
}

// An inner phase's time is its own: the outer phase gets only the rest, and
// a phase entered again adds to its first entry.
TEST(PhaseTimer, NestedPhasesAreChargedExclusively) {
    start_phase_timing();
    {
        TimedPhase outer("parse");
        burn(20);
        {
            TimedPhase inner("lex");
            burn(40);
        }
    }
    { TimedPhase again("parse"); }
    const std::vector<PhaseTime> phases = stop_phase_timing();
    ASSERT_EQ(names(phases), (std::vector<std::string_view>{"parse", "lex"}));
    const double parse_ms = phases[0].cpu_ns / 1e6, lex_ms = phases[1].cpu_ns / 1e6;
    EXPECT_GE(lex_ms, 40);
    EXPECT_GE(parse_ms, 20);
    EXPECT_LT(parse_ms, 40) << "the inner phase was charged to the outer one too";
    EXPECT_TRUE(stop_phase_timing().empty()) << "stopping twice returns nothing the second time";
}

TEST(PhaseTimer, RestartDropsWhatWasTimed) {
    start_phase_timing();
    { TimedPhase phase("encode"); }
    start_phase_timing();
    { TimedPhase phase("decode"); }
    EXPECT_EQ(names(stop_phase_timing()), (std::vector<std::string_view>{"decode"}));
}

// Timing is the calling thread's: another thread's phases are not counted,
// and a phase still open when timing stops is harmless.
TEST(PhaseTimer, OtherThreadsAndOpenPhasesAreLeftOut) {
    start_phase_timing();
    std::thread([] {
        TimedPhase phase("helper work");
        burn(5);
    }).join();
    {
        TimedPhase open("verify");
        EXPECT_EQ(names(stop_phase_timing()), (std::vector<std::string_view>{"verify"}));
    }
    EXPECT_TRUE(stop_phase_timing().empty());
}

}  // namespace
}  // namespace nkinstr
