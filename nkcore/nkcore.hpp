#pragma once
// The engine's entry points and the records they take, as the Python
// binding uses them: the binding includes nothing else of the engine.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "nkcore/api/records.hpp"
#include "nkcore/ext/nklog/create_info.hpp"
#include "nkcore/support/error.hpp"

namespace nkcore {

class InstanceContext;
using InstanceRef = std::shared_ptr<InstanceContext>;
using InstanceWeak = std::weak_ptr<InstanceContext>;

// Key of a loaded module in its instance's module table; debug text "ModuleKey(1v1)".
struct ModuleKey {
    std::uint32_t index = 0;
    std::uint32_t version = 0;
    std::string debug_string() const { return "ModuleKey(" + std::to_string(index) + "v" + std::to_string(version) + ")"; }
    friend bool operator==(const ModuleKey&, const ModuleKey&) = default;
};

NkResult<InstanceRef> create_instance(InstanceCreateInfo info);
NkResult<std::vector<std::uint8_t>> compile_sources(const InstanceContext& instance, ModuleCompileInfo info);
// Where a compile of `info` that failed with the error text `message` went
// wrong: the source (its index) and the bytes [start, end) of the code the
// error concerns. Only a failed compile calls this: it reads the sources
// again, recording where each piece of code came from. Nothing for a failure
// that concerns no code, or a syntax error (whose text carries its spans).
struct SourcePlace {
    std::size_t source = 0;
    std::size_t start = 0;
    std::size_t end = 0;
};
std::optional<SourcePlace> place_compile_failure(const ModuleCompileInfo& info, std::string_view message);
NkResult<ModuleKey> load_module(const InstanceRef& instance, std::span<const std::uint8_t> bytes);

// The callback the instance's logging extension delivers records to, if it
// has one: what a host must account for when it collects reference cycles.
const LogCallbackEXT* log_callback(const InstanceContext& instance);

// Tools: the module of a container (checked against this engine's version)
// printed back as assembly text, and the names of its functions in UUID order
// (none for an unnamed one).
NkResult<std::string> disassemble_module(std::span<const std::uint8_t> bytes);
NkResult<std::vector<std::optional<std::string>>> module_function_names(std::span<const std::uint8_t> bytes);

// Measuring. The CPU time each phase of the engine calls took that the
// calling thread made between the start and the stop, in the order the
// phases first ran (work done on helper threads is not counted).
struct PhaseCpuTime {
    std::string_view name;  // static text
    std::uint64_t nanoseconds = 0;
};
void start_phase_timing();
std::vector<PhaseCpuTime> stop_phase_timing();
// With the helpers off, every engine call runs on its caller's thread alone,
// as on a one-core machine: the results are the same either way.
void set_helpers_enabled(bool enabled);

}  // namespace nkcore
