#pragma once
// CPU time per phase of the engine's calls, measured on the thread that makes
// them, for people tuning the engine and for users who want to see where a
// compile or load of their module goes.
//
// Timing is switched on per thread. While it is off a phase costs one
// thread-local load and a branch; helper threads never have it on, so work
// they take is not counted (time a call with the helpers off to see all of it).

#include <cstdint>
#include <string_view>
#include <vector>

namespace nkinstr {

struct PhaseTime {
    std::string_view name;  // a string literal
    std::uint64_t cpu_ns = 0;
};

// Starts collecting on the calling thread, dropping what an earlier start
// collected.
void start_phase_timing();
// Stops collecting on the calling thread and returns each phase's CPU time,
// in the order the phases first ran; empty when timing was not on.
std::vector<PhaseTime> stop_phase_timing();

// Charges the calling thread's CPU time over its scope to the phase `name`
// (a string literal). Phases nest: the time of an inner phase counts for the
// inner one only.
class TimedPhase {
public:
    explicit TimedPhase(std::string_view name) {
        if (active()) enter(name);
    }
    ~TimedPhase() {
        if (entered_) leave();
    }
    TimedPhase(const TimedPhase&) = delete;
    TimedPhase& operator=(const TimedPhase&) = delete;

private:
    static bool active();
    void enter(std::string_view name);
    void leave();

    bool entered_ = false;
    std::size_t outer_ = 0;  // the phase this one interrupts
};

}  // namespace nkinstr
