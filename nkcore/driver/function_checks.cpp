#include "nkcore/driver/function_checks.hpp"

#include <array>

#include "nkcore/instance/instance.hpp"
#include "nkinstr/check/module_verify.hpp"
#include "nkinstr/check/type_check.hpp"
#include "nkinstr/support/parallel.hpp"
#include "nkinstr/support/phase_timer.hpp"

namespace nkcore {

namespace {
// From this many functions on, the common constant types are looked up
// once for all of them (a few registry searches).
constexpr std::size_t kCommonTypesFrom = 16;

std::vector<nkinstr::Function*> present_functions(const nkinstr::Module& module) {
    std::vector<nkinstr::Function*> functions;
    functions.reserve(module.functions.size());
    for (const auto& [uuid, function] : module.functions)
        if (function) functions.push_back(function.get());
    return functions;
}

}  // namespace

FunctionChecks::FunctionChecks(const nkinstr::Module& module, nkinstr::TypeRegistry& registry, bool verify,
                               const std::function<void()>& alongside,
                               const std::function<void(nkinstr::Function&)>& prepare, std::size_t parallel_from,
                               const std::function<void(std::size_t, const nkinstr::Function&)>& finish)
    : FunctionChecks(module, present_functions(module), nullptr, registry, verify, alongside, prepare, parallel_from,
                     finish) {}

FunctionChecks::FunctionChecks(const nkinstr::Module& module, std::vector<nkinstr::Function*> functions,
                               const nkinstr::FunctionKeys* keys, nkinstr::TypeRegistry& registry, bool verify,
                               const std::function<void()>& alongside,
                               const std::function<void(nkinstr::Function&)>& prepare, std::size_t parallel_from,
                               const std::function<void(std::size_t, const nkinstr::Function&)>& finish)
    : registry_(registry) {
    // A module of many functions asks for the same few constant types in
    // each; they are looked up once here instead.
    if (functions.size() >= kCommonTypesFrom) common_.emplace(registry);
    verdicts_.resize(functions.size());
    std::array<nkinstr::CheckScratch, nkinstr::kMaxWorkers> scratch;
    auto check = [&](std::size_t i, std::size_t worker) {
        Verdict& v = verdicts_[i];
        v.function = functions[i];
        if (prepare) {
            nkinstr::TimedPhase phase("type remap");
            prepare(*v.function);
        }
        if (verify) {
            nkinstr::TimedPhase phase("verify");
            v.verified = nkinstr::verify_function(module, *v.function, scratch[worker], keys);
            if (!v.verified.ok()) return;
        }
        {
            nkinstr::TimedPhase phase("type check");
            v.types.emplace(registry, common_ ? &*common_ : nullptr);
            v.type_checked = nkinstr::type_check(*v.function, *v.types, scratch[worker]);
        }
        if (finish && v.type_checked.ok()) finish(i, *v.function);
    };
    // Counted from the list: a walk of the module's tree is a cache miss a step.
    std::size_t instructions = 0;
    for (const nkinstr::Function* f : functions) instructions += f->instruction_count();
    const bool parallel = instructions >= parallel_from;
    const std::size_t run = parallel ? nkinstr::run_length(functions.size(), instructions) : 1;
    if (alongside) nkinstr::run_alongside(alongside, functions.size(), parallel, check, run);
    else nkinstr::for_each_index(functions.size(), parallel, check, run);
}

nkinstr::Status FunctionChecks::verified() {
    for (Verdict& v : verdicts_)
        if (!v.verified.ok()) return std::move(v.verified);
    return {};
}

NkStatus FunctionChecks::report_type_checks(const LogTarget& log, std::string_view log_module) {
    for (Verdict& v : verdicts_) {
        NK_LOG(log, Trace, log_module, "Type checking function '{}'", engine_display_name(*v.function));
        if (v.types) {
            nkinstr::TimedPhase phase("type check");
            // Committed before the failure is looked at: if the second of three functions fails,
            // the types of the first two are interned and the third's are not.
            v.types->commit(registry_);
        }
        if (!v.type_checked.ok()) {
            NK_LOG(log, Error, log_module, "Type check failed for function '{}': {}", engine_display_name(*v.function),
                   v.type_checked.error().message());
            return nkinstr::fail(NkError(std::move(v.type_checked).error()));
        }
    }
    return {};
}

}  // namespace nkcore
