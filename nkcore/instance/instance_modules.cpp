// Adding a checked module to an instance's module table.

#include <fmt/format.h>

#include "nkcore/driver/function_checks.hpp"
#include "nkcore/instance/instance.hpp"
#include "nkinstr/support/parallel.hpp"
#include "nkinstr/support/phase_timer.hpp"

namespace nkcore {

namespace {

constexpr std::string_view kLogModule = "nkcore::base";
std::unique_ptr<FunctionMap> analyse_functions(const nkinstr::Module& module) {
    nkinstr::TimedPhase phase("analysis");
    // One walk over the tree (constructing from its iterators walks it twice:
    // once to count); its nodes lie scattered among the functions' bodies.
    std::vector<std::pair<nkinstr::Uuid, std::shared_ptr<nkinstr::Function>>> entries;
    entries.reserve(module.functions.size());
    for (const auto& entry : module.functions) entries.push_back(entry);
    std::vector<std::shared_ptr<const FunctionContext>> contexts(entries.size());
    const bool parallel = module.has_instructions(nkinstr::tuning::kParallelLoadInstructions);
    nkinstr::for_each_index(entries.size(), parallel, [&](std::size_t i) {
        contexts[i] = std::make_shared<const FunctionContext>(entries[i].second, nkinstr::analyze(entries[i].second));
    });
    auto functions = std::make_unique<FunctionMap>();
    for (std::size_t i = 0; i < entries.size(); ++i) functions->insert(entries[i].first, std::move(contexts[i]));
    return functions;
}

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
    FunctionChecks checks(module, instance->type_registry(), /*verify=*/true, {}, prepare,
                          nkinstr::tuning::kParallelLoadInstructions);
    if (nkinstr::Status verified = checks.verified(); !verified.ok())
        return nkinstr::fail(NkError(std::move(verified).error()));
    NK_TRY(checks.report_type_checks(*instance, kLogModule));

    InstanceWeak weak = instance;
    nkinstr::Uuid uuid = instance->next_module_uuid();
    auto theorems = TheoremLibrary::create();
    auto functions = analyse_functions(module);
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
