#include "nkinstr/support/phase_timer.hpp"

#include <time.h>

#include <algorithm>
#include <memory>

namespace nkinstr {

namespace {

// Slot 0 stands for "no phase": time spent there is not reported.
constexpr std::size_t kOutside = 0;

// The thread's CPU clock costs a system call, where the monotonic clock is
// read in a few nanoseconds: at two readings per phase, checking many small
// functions spent a third of its time reading the CPU clock. Boundaries are
// timed with the raw monotonic clock (not slewed, so it runs at the CPU
// clock's rate), and the CPU clock is read at a boundary once this much time
// has passed since its last reading (and when timing stops). The phases that
// ran in between share the CPU time: the interval just ended gets what the
// earlier ones, all short, leave of it, so a long phase is charged its own
// CPU time; the earlier ones get their share in proportion to their time.
constexpr std::uint64_t kCpuReadingEveryNs = 50'000;
constexpr clockid_t kBoundaryClock = CLOCK_MONOTONIC_RAW;

struct PhaseLog {
    std::vector<PhaseTime> phases{PhaseTime{}};
    std::vector<std::uint64_t> unshared_ns{0};  // per phase: monotonic time not yet given its CPU time
    std::size_t current = kOutside;
    std::uint64_t mark_ns = 0;         // monotonic, at the last boundary
    std::uint64_t cpu_read_ns = 0;     // the thread's CPU time at the last reading
    std::uint64_t cpu_read_at_ns = 0;  // monotonic, at that reading
};

thread_local std::unique_ptr<PhaseLog> t_log;

std::uint64_t clock_ns(clockid_t clock) {
    timespec now{};
    ::clock_gettime(clock, &now);
    return std::uint64_t(now.tv_sec) * 1'000'000'000u + std::uint64_t(now.tv_nsec);
}

// Shares the CPU time since the last reading among the phases that ran
// meanwhile; the current phase's interval, which ends `now`, gets the rest.
void share_cpu_time(PhaseLog& log, std::uint64_t now) {
    const std::uint64_t cpu = clock_ns(CLOCK_THREAD_CPUTIME_ID);
    const std::uint64_t cpu_spent = cpu - log.cpu_read_ns;
    const std::uint64_t elapsed = std::max<std::uint64_t>(now - log.cpu_read_at_ns, 1);
    std::uint64_t shared = 0;
    for (std::size_t k = 0; k < log.phases.size(); ++k) {
        if (log.unshared_ns[k] == 0) continue;
        const auto part = std::min(
            log.unshared_ns[k],
            static_cast<std::uint64_t>(static_cast<unsigned __int128>(cpu_spent) * log.unshared_ns[k] / elapsed));
        log.phases[k].cpu_ns += part;
        shared += part;
        log.unshared_ns[k] = 0;
    }
    log.phases[log.current].cpu_ns += cpu_spent - std::min(shared, cpu_spent);
    log.cpu_read_ns = cpu;
    log.cpu_read_at_ns = now;
}

// A handful of distinct phases: a linear search beats any map.
std::size_t slot_of(PhaseLog& log, std::string_view name) {
    for (std::size_t k = 1; k < log.phases.size(); ++k)
        if (log.phases[k].name == name) return k;
    log.phases.push_back(PhaseTime{name, 0});
    log.unshared_ns.push_back(0);
    return log.phases.size() - 1;
}

// Charges the time since the last boundary to the current phase and moves on to `next`.
void switch_to(PhaseLog& log, std::size_t next) {
    const std::uint64_t now = clock_ns(kBoundaryClock);
    if (now - log.cpu_read_at_ns >= kCpuReadingEveryNs) share_cpu_time(log, now);
    else log.unshared_ns[log.current] += now - log.mark_ns;
    log.mark_ns = now;
    log.current = next;
}

}  // namespace

void start_phase_timing() {
    t_log = std::make_unique<PhaseLog>();
    t_log->cpu_read_ns = clock_ns(CLOCK_THREAD_CPUTIME_ID);
    t_log->mark_ns = t_log->cpu_read_at_ns = clock_ns(kBoundaryClock);
}

std::vector<PhaseTime> stop_phase_timing() {
    std::unique_ptr<PhaseLog> log = std::move(t_log);
    if (!log) return {};
    share_cpu_time(*log, clock_ns(kBoundaryClock));
    return std::vector<PhaseTime>(log->phases.begin() + 1, log->phases.end());
}

bool TimedPhase::active() { return t_log != nullptr; }

void TimedPhase::enter(std::string_view name) {
    PhaseLog& log = *t_log;
    outer_ = log.current;
    switch_to(log, slot_of(log, name));
    entered_ = true;
}

void TimedPhase::leave() {
    // Timing may have been stopped or restarted inside the phase (a callback
    // can do anything): then there is nothing of this phase left to charge.
    if (!t_log) return;
    PhaseLog& log = *t_log;
    switch_to(log, outer_ < log.phases.size() ? outer_ : kOutside);
}

}  // namespace nkinstr
