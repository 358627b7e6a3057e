// The measuring switches of the engine's facade.

#include "nkcore/nkcore.hpp"
#include "nkinstr/support/parallel.hpp"
#include "nkinstr/support/phase_timer.hpp"

namespace nkcore {

void start_phase_timing() { nkinstr::start_phase_timing(); }

// Stops the timing and rebuilds each phase as the facade's own PhaseCpuTime, in the order the
// phases came; with no phases the vector is empty.
std::vector<PhaseCpuTime> stop_phase_timing() {
    std::vector<PhaseCpuTime> times;
    for (const nkinstr::PhaseTime& phase : nkinstr::stop_phase_timing()) times.push_back({phase.name, phase.cpu_ns});
    return times;
}

void set_helpers_enabled(bool enabled) { nkinstr::set_helpers_enabled(enabled); }

}  // namespace nkcore
