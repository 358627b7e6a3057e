#pragma once
// The engine's entry points and the records they take, as the Python
// binding uses them: the binding includes nothing else of the engine.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "nkcore/api/records.hpp"
#include "nkcore/container/container_bounds.hpp"
#include "nkcore/ext/nklog/create_info.hpp"
#include "nkcore/support/error.hpp"

namespace nkinstr {
struct Module;
class TypeRegistry;
}  // namespace nkinstr

namespace nkcore {

class InstanceContext;
using InstanceRef = std::shared_ptr<InstanceContext>;
using InstanceWeak = std::weak_ptr<InstanceContext>;

// Key of a loaded module in its instance's module table; debug text "ModuleKey(1v1)".
struct ModuleKey {
    std::uint32_t index = 0;
    std::uint32_t version = 0;
    std::string debug_string() const {
        return "ModuleKey(" + std::to_string(index) + "v" + std::to_string(version) + ")";
    }
    friend bool operator==(const ModuleKey&, const ModuleKey&) = default;
};

NkResult<InstanceRef> create_instance(InstanceCreateInfo info);
// How a compile names what it creates. By default functions get random
// (version 4) UUIDs and types time-ordered (version 6) ones of the current
// time. With `fixed_time` (seconds since 1970-01-01, as SOURCE_DATE_EPOCH
// gives them) the same sources give the same container bytes in any process:
// function UUIDs derive from the sources (version-4 bits kept), type UUIDs
// are version 6 of that time, numbered in registration order.
struct CompileOptions {
    std::optional<std::uint64_t> fixed_time;
};
// The latest `fixed_time` a version-6 timestamp (60 bits of 100 ns since
// 1582-10-15) can hold with room for many types.
inline constexpr std::uint64_t kMaxFixedTime = 100'000'000'000;  // about the year 5138

NkResult<std::vector<std::uint8_t>> compile_sources(const InstanceContext& instance, ModuleCompileInfo info,
                                                    const CompileOptions& options = {});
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

// A register or label as the source spells it ("%sum", "loop") and the bytes
// [start, end) where it first appears.
struct SourceName {
    std::string text;
    std::size_t start = 0;
    std::size_t end = 0;
};
// A failure's place and the source's own names for the numbers messages give
// the registers and labels of the function its code belongs to (all empty
// outside one): registers by their number once renumbered and by the number
// reading gave them (which a message about a name nothing defines shows),
// labels by their number.
struct NamedFailurePlace {
    SourcePlace place;
    std::vector<SourceName> registers, read_registers, labels;
};
std::optional<NamedFailurePlace> place_compile_failure_with_names(const ModuleCompileInfo& info,
                                                                  std::string_view message);

// The words of the assembly grammar as syntax errors show them: the token
// members ("token InstrOp") and each keyword with its member and the way a
// "found '...'" shows it ("load" is shown as 'MLoad').
struct GrammarWords {
    struct Keyword {
        std::string word, kind, shown;
    };
    std::vector<std::string> token_kinds;
    std::vector<Keyword> keywords;
};
GrammarWords grammar_words();
// Warnings about sources that compile (a register defined twice, a call that
// does not match its callee, ...): each with its name, the place it concerns
// and located notes. The compile itself looks for none; this reads the
// sources again, so only a caller who asks pays. None when they do not compile.
struct SourceNote {
    SourcePlace place;
    std::string message;
};
struct SourceWarning {
    std::string name;
    SourcePlace place;
    std::string message;
    std::vector<SourceNote> notes;
};
std::vector<SourceWarning> lint_compile_sources(const ModuleCompileInfo& info);
NkResult<ModuleKey> load_module(const InstanceRef& instance, std::span<const std::uint8_t> bytes);

// The callback the instance's logging extension delivers records to, if it
// has one: what a host must account for when it collects reference cycles.
const LogCallbackEXT* log_callback(const InstanceContext& instance);

// Tools: the module of a container (checked against this engine's version)
// printed back as assembly text, and the names of its functions in UUID order
// (none for an unnamed one).
NkResult<std::string> disassemble_module(std::span<const std::uint8_t> bytes);
NkResult<std::vector<std::optional<std::string>>> module_function_names(std::span<const std::uint8_t> bytes);

// A container read for a tool: what it holds, and how much output (bytes of
// text or records) the tool may make of it, the bound the disassembly keeps.
struct ContainerContents {
    const std::vector<std::string>& source_names;
    const nkinstr::Module& module;
    const nkinstr::TypeRegistry& registry;
    std::size_t output_limit;
};
// Reads a container (checked against this engine's version, under the load's
// memory budget) and lends its contents to `use` for the call.
NkStatus read_container(std::span<const std::uint8_t> bytes, const std::function<void(const ContainerContents&)>& use);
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
