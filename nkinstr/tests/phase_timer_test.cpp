// The per-thread phase timer behind `--time-phases`.

#include <time.h>

#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "nkinstr/support/phase_timer.hpp"

namespace nkinstr {
namespace {

long long thread_cpu_ns() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1'000'000'000LL + t.tv_nsec;
}

// Burns about `us` microseconds of this thread's CPU time.
void burn_us(long long us) {
    const long long until = thread_cpu_ns() + us * 1'000;
    volatile unsigned sink = 0;
    while (thread_cpu_ns() < until) sink = sink + 1;
}
void burn(int ms) { burn_us(ms * 1'000LL); }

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

// Phases far shorter than a reading of the thread's CPU clock are seen to:
// the CPU time is shared among them in proportion, and adds up to the
// thread's.
TEST(PhaseTimer, ManyShortPhasesShareTheCpuTimeInProportion) {
    const long long before = thread_cpu_ns();
    start_phase_timing();
    for (int k = 0; k < 2000; ++k) {
        {
            TimedPhase phase("verify");
            burn_us(5);
        }
        TimedPhase phase("type check");
        burn_us(15);
    }
    const std::vector<PhaseTime> phases = stop_phase_timing();
    const double spent = static_cast<double>(thread_cpu_ns() - before);
    ASSERT_EQ(names(phases), (std::vector<std::string_view>{"verify", "type check"}));
    const double verify = static_cast<double>(phases[0].cpu_ns), check = static_cast<double>(phases[1].cpu_ns);
    EXPECT_NEAR(check / verify, 3.0, 0.6);
    EXPECT_LE(verify + check, spent);
    EXPECT_GE(verify + check, 0.9 * spent);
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
