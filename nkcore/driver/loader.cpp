// load_module: container bytes -> a module whose types live in the instance's
// registry, handed to the instance's add_module.

#include <algorithm>

#include <fmt/format.h>

#include "nkcore/container/container.hpp"
#include "nkcore/driver/compiler.hpp"
#include "nkcore/driver/tool_reading.hpp"
#include "nkcore/instance/instance.hpp"
#include "nkinstr/support/join.hpp"
#include "nkinstr/support/parallel.hpp"
#include "nkinstr/support/phase_timer.hpp"
#include "nkinstr/text/printer/printer.hpp"

namespace nkcore {

namespace {

constexpr std::string_view kLogModule = "nkcore::compiler";

// What the texts of a load's messages take: the source names joined, then
// formatted into their record.
std::uint64_t message_bytes(const std::vector<std::string>& names) {
    std::uint64_t bytes = 0;
    for (const std::string& name : names) bytes += name.size() + 2;
    return 2 * bytes;
}

NkError over_budget(const nkinstr::MemoryBudget& budget) {
    return NkError(
        nkerrors::Unknown{fmt::format("Loading the module exceeds the memory limit of {} bytes", budget.limit())});
}

}  // namespace

NkResult<ModuleKey> load_module(const InstanceRef& instance, std::span<const std::uint8_t> bytes) {
    nkinstr::ParallelCall call;
    // One budget for every stage: decoding, the messages, the merge and the remapping.
    nkinstr::MemoryBudget budget;
    auto decoded = decode(bytes, instance->engine_version(), *instance, kMaxPayloadBytes, &budget);
    if (!decoded.ok()) return nkinstr::fail(std::move(decoded).error());
    CompiledModuleStorage& storage = decoded.value();
    if (!budget.charge(message_bytes(storage.source_names))) return nkinstr::fail(over_budget(budget));

    NK_LOG(*instance, Trace, kLogModule, "Loaded compiled module with {} functions from {} bytes",
           storage.module.functions.size(), bytes.size());
    NK_LOG(*instance, Trace, kLogModule, "Module originally compiled from: {}", nkinstr::joined(storage.source_names));
    NK_LOG(*instance, Trace, kLogModule, "Merging type registry ({} types) into instance's registry ({} types)",
           storage.type_registry.len(), instance->type_registry().len());

    // From here on the module's types belong to the instance, whatever follows.
    auto mapping = [&] {
        nkinstr::TimedPhase phase("type merge");
        return instance->type_registry().merge_from(std::move(storage.type_registry), budget);
    }();
    if (!mapping.ok()) return nkinstr::fail(NkError(nkerrors::Unknown{mapping.error().message()}));
    if (!budget.charge(nkinstr::TypeRemapping::memory_for(mapping.value().size())))
        return nkinstr::fail(over_budget(budget));
    // The functions of a freshly read module are held by it alone; each is
    // rewritten as it is checked.
    const nkinstr::TypeRemapping remapping(mapping.value());
    for (auto& [uuid, external] : storage.module.external_functions) remapping.apply(external);
    return InstanceContext::add_module(instance, std::move(storage.module), remapping, storage.function_entries);
}

NkResult<std::vector<std::optional<std::string>>> module_function_names(std::span<const std::uint8_t> bytes) {
    auto decoded = read_container_for_tool(bytes);
    if (!decoded.ok()) return nkinstr::fail(std::move(decoded).error());
    auto& functions = decoded.value().module.functions;
    // The names are a printout of the container too: a few kilobytes of
    // compressed payload can stand for gigabytes of repeated long names.
    const std::size_t limit = tool_output_limit(bytes.size());
    std::size_t total = 0;
    for (const auto& [uuid, function] : functions) {
        if (function && function->name) total += function->name->size();
        if (total > limit)
            return nkinstr::fail(NkError(
                nkerrors::Unknown{fmt::format("the module's function names would be longer than {} bytes", limit)}));
    }
    // The decoded module is thrown away: its names are moved, not copied.
    std::vector<std::optional<std::string>> names;
    names.reserve(functions.size());
    for (auto& [uuid, function] : functions) names.push_back(function ? std::move(function->name) : std::nullopt);
    return names;
}

NkResult<std::string> disassemble_module(std::span<const std::uint8_t> bytes) {
    auto decoded = read_container_for_tool(bytes);
    if (!decoded.ok()) return nkinstr::fail(std::move(decoded).error());
    const std::size_t limit = tool_output_limit(bytes.size());
    auto text = nkinstr::module_text(decoded.value().module, decoded.value().type_registry, limit);
    if (!text)
        return nkinstr::fail(
            NkError(nkerrors::Unknown{fmt::format("the module's text would be longer than {} bytes", limit)}));
    return std::move(*text);
}

}  // namespace nkcore
