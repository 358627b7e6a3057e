// Adding a checked module to an instance's module table.

#include <fmt/format.h>

#include "nkcore/driver/function_checks.hpp"
#include "nkcore/instance/instance.hpp"
#include "nkinstr/support/phase_timer.hpp"

namespace nkcore {

namespace {

constexpr std::string_view kLogModule = "nkcore::base";

// The module's functions in order, each with the context a load keeps for it.
struct Analysed {
    std::vector<std::pair<nkinstr::Uuid, std::shared_ptr<nkinstr::Function>>> functions;  // non-null ones
    std::vector<std::shared_ptr<const FunctionContext>> contexts;                         // filled as each is checked

    explicit Analysed(const nkinstr::Module& module) {
        // One walk over the tree (constructing from its iterators walks it twice: once to count).
        functions.reserve(module.functions.size());
        for (const auto& entry : module.functions)
            if (entry.second) functions.push_back(entry);
        contexts.resize(functions.size());
    }
    void analyse(std::size_t i) {
        nkinstr::TimedPhase phase("analysis");
        contexts[i] =
            std::make_shared<const FunctionContext>(functions[i].second, nkinstr::analyze(functions[i].second));
    }
    std::unique_ptr<FunctionMap> map(const nkinstr::Module& module) {
        auto map = std::make_unique<FunctionMap>();
        std::size_t next = 0;
        for (const auto& [uuid, function] : module.functions) {
            if (function) map->insert(uuid, std::move(contexts[next++]));
            else map->insert(uuid, std::make_shared<const FunctionContext>(nullptr, nkinstr::analyze(nullptr)));
        }
        return map;
    }
};

}  // namespace

NkResult<ModuleKey> InstanceContext::add_module(const InstanceRef& instance, nkinstr::Module module) {
    return check_and_add(instance, std::move(module), {});
}

NkResult<ModuleKey> InstanceContext::add_module(const InstanceRef& instance, nkinstr::Module module,
                                                const nkinstr::TypeRemapping& remapping) {
    // Rewriting a function just before checking it, rather than in a pass of
    // its own, walks the module once instead of twice. Nothing is logged or
    // can fail in between, so the records and results are those of rewriting
    // first.
    return check_and_add(instance, std::move(module), [&](nkinstr::Function& f) { remapping.apply(f); });
}

NkResult<ModuleKey> InstanceContext::check_and_add(const InstanceRef& instance, nkinstr::Module module,
                                                   const std::function<void(nkinstr::Function&)>& prepare) {
    NK_LOG(*instance, Trace, kLogModule, "Verifying module before adding to instance");
    // Each function is analysed right after its checks, on the same thread.
    Analysed analysed(module);
    FunctionChecks checks(module, instance->type_registry(), /*verify=*/true, {}, prepare,
                          nkinstr::tuning::kParallelLoadInstructions,
                          [&](std::size_t i, const nkinstr::Function&) { analysed.analyse(i); });
    if (nkinstr::Status verified = checks.verified(); !verified.ok())
        return nkinstr::fail(NkError(std::move(verified).error()));
    NK_TRY(checks.report_type_checks(*instance, kLogModule));

    InstanceWeak weak = instance;
    nkinstr::Uuid uuid = instance->next_module_uuid();
    auto theorems = TheoremLibrary::create();
    auto functions = analysed.map(module);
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
