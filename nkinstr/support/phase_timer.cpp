#include "nkinstr/support/phase_timer.hpp"

#include <time.h>

#include <memory>

namespace nkinstr {

namespace {

// Slot 0 stands for "no phase": time spent there is not reported.
constexpr std::size_t kOutside = 0;

struct PhaseLog {
    std::vector<PhaseTime> phases{PhaseTime{}};
    std::size_t current = kOutside;
    std::uint64_t mark_ns = 0;  // when the current phase was last charged
};

thread_local std::unique_ptr<PhaseLog> t_log;

std::uint64_t thread_cpu_ns() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::uint64_t(now.tv_sec) * 1'000'000'000u + std::uint64_t(now.tv_nsec);
}

// A handful of distinct phases: a linear search beats any map.
std::size_t slot_of(PhaseLog& log, std::string_view name) {
    for (std::size_t k = 1; k < log.phases.size(); ++k)
        if (log.phases[k].name == name) return k;
    log.phases.push_back(PhaseTime{name, 0});
    return log.phases.size() - 1;
}

// Charges the time since the last mark to the current phase and moves on to `next`.
void switch_to(PhaseLog& log, std::size_t next) {
    const std::uint64_t now = thread_cpu_ns();
    log.phases[log.current].cpu_ns += now - log.mark_ns;
    log.mark_ns = now;
    log.current = next;
}

}  // namespace

void start_phase_timing() {
    t_log = std::make_unique<PhaseLog>();
    t_log->mark_ns = thread_cpu_ns();
}

std::vector<PhaseTime> stop_phase_timing() {
    std::unique_ptr<PhaseLog> log = std::move(t_log);
    if (!log) return {};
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
