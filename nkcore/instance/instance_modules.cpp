// Adding a checked module to an instance's module table.

#include <fmt/format.h>

#include "nkcore/driver/function_checks.hpp"
#include "nkcore/instance/instance.hpp"
#include "nkinstr/support/phase_timer.hpp"

namespace nkcore {

namespace {

constexpr std::string_view kLogModule = "nkcore::base";

// The module's functions in order, each with the context a load keeps for
// it. The module's tree is walked here at most once (not at all when the
// decoder listed the entries): each step to the next node is likely a cache
// miss, which later passes over the lists can overlap.
struct Analysed {
    using Entry = nkinstr::Module::FunctionEntry;
    std::vector<const Entry*> entries;                             // every entry, in order
    std::vector<nkinstr::Uuid> keys;                               // their keys
    std::vector<const Entry*> present;                             // the entries with a function
    std::vector<std::shared_ptr<const FunctionContext>> contexts;  // filled as each is checked

    // `decoded`: the module's entries in order, if its decoder listed them.
    Analysed(const nkinstr::Module& module, std::span<const Entry* const> decoded) {
        if (decoded.size() == module.functions.size()) {
            entries.assign(decoded.begin(), decoded.end());
        } else {
            entries.reserve(module.functions.size());
            for (const Entry& entry : module.functions) entries.push_back(&entry);
        }
        keys.reserve(entries.size());
        present.reserve(entries.size());
        for (const Entry* entry : entries) {
            keys.push_back(entry->first);
            if (entry->second) present.push_back(entry);
        }
        contexts.resize(present.size());
    }
    std::vector<nkinstr::Function*> functions() const {
        std::vector<nkinstr::Function*> out;
        out.reserve(present.size());
        for (const Entry* entry : present) out.push_back(entry->second.get());
        return out;
    }
    void analyse(std::size_t i) {
        nkinstr::TimedPhase phase("analysis");
        contexts[i] = std::make_shared<const FunctionContext>(present[i]->second, nkinstr::analyze(present[i]->second));
    }
    std::unique_ptr<FunctionMap> map() {
        auto map = std::make_unique<FunctionMap>();
        map->reserve(entries.size());
        // Whether an entry has a function is read off `present` (the entries
        // themselves are long out of cache by now).
        std::size_t next = 0;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (next < present.size() && present[next] == entries[i]) map->insert(keys[i], std::move(contexts[next++]));
            else map->insert(keys[i], std::make_shared<const FunctionContext>(nullptr, nkinstr::analyze(nullptr)));
        }
        return map;
    }
};

}  // namespace

NkResult<ModuleKey> InstanceContext::add_module(const InstanceRef& instance, nkinstr::Module module) {
    return check_and_add(instance, std::move(module), {}, {});
}

NkResult<ModuleKey> InstanceContext::add_module(const InstanceRef& instance, nkinstr::Module module,
                                                const nkinstr::TypeRemapping& remapping,
                                                std::span<const nkinstr::Module::FunctionEntry* const> entries) {
    // Rewriting a function just before checking it, rather than in a pass of
    // its own, walks the module once instead of twice. Nothing is logged or
    // can fail in between, so the records and results are those of rewriting
    // first.
    return check_and_add(
        instance, std::move(module), [&](nkinstr::Function& f) { remapping.apply(f); }, entries);
}

NkResult<ModuleKey> InstanceContext::check_and_add(const InstanceRef& instance, nkinstr::Module module,
                                                   const std::function<void(nkinstr::Function&)>& prepare,
                                                   std::span<const nkinstr::Module::FunctionEntry* const> entries) {
    NK_LOG(*instance, Trace, kLogModule, "Verifying module before adding to instance");
    // Each function is analysed right after its checks, on the same thread.
    Analysed analysed(module, entries);
    const nkinstr::FunctionKeys keys(analysed.keys);
    FunctionChecks checks(module, analysed.functions(), &keys, instance->type_registry(), /*verify=*/true, {}, prepare,
                          nkinstr::tuning::kParallelLoadInstructions,
                          [&](std::size_t i, const nkinstr::Function&) { analysed.analyse(i); });
    if (nkinstr::Status verified = checks.verified(); !verified.ok())
        return nkinstr::fail(NkError(std::move(verified).error()));
    NK_TRY(checks.report_type_checks(*instance, kLogModule));

    InstanceWeak weak = instance;
    nkinstr::Uuid uuid = instance->next_module_uuid();
    auto theorems = TheoremLibrary::create();
    auto functions = analysed.map();
    NK_LOG(*instance, Info, kLogModule, "Module with UUID {} added to instance. Contains functions: {}",
           uuid.to_string(), function_names_text(module));

    auto context = std::make_shared<ModuleContext>(std::move(weak), uuid, std::move(module), std::move(theorems),
                                                   std::move(functions));
    ModuleKey key = instance->insert_module(std::move(context));
    // Announced only after the table lock is released: a sink may run foreign
    // code (a Python callback) that must never wait while we hold the table.
    NK_LOG(*instance, Trace, kLogModule, "ModuleContext inserted into InstanceContext with key {}", key.debug_string());
    return key;
}

}  // namespace nkcore
