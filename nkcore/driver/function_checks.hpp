#pragma once
// Verifying and type-checking the functions of a module. A large module is
// checked on several cores; what callers see (the records, their order, the
// error returned) is what checking one function after another in module order
// gives.

#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "nkcore/ext/log_record.hpp"
#include "nkcore/support/error.hpp"
#include "nkinstr/check/module_verify.hpp"
#include "nkinstr/ir/module.hpp"
#include "nkinstr/support/tuning.hpp"
#include "nkinstr/types/staged_types.hpp"

namespace nkcore {

class FunctionChecks {
public:
    // Checks every function of `module`: verification first when `verify` is
    // set (a module read from text was verified as it was read), then, for a
    // function that verified, the type check against `registry`.
    //
    // `alongside`, when given, runs once while the functions are checked (on
    // whichever thread is free: a large module's checks and the task share
    // the cores); an exception it throws is rethrown here once the checks are
    // done.
    //
    // `prepare`, when given, rewrites each function just before its checks,
    // on the thread that checks it (the module's functions must then be held
    // by the module only).
    //
    // The helpers take part from `parallel_from` instructions on.
    //
    // `finish`, when given, is called for each function that passed both
    // checks, with its place among the module's (non-null) functions, on the
    // thread that checked it, while the function is still in that core's
    // cache: what a loader derives from a checked function is made there.
    FunctionChecks(const nkinstr::Module& module, nkinstr::TypeRegistry& registry, bool verify,
                   const std::function<void()>& alongside = {},
                   const std::function<void(nkinstr::Function&)>& prepare = {},
                   std::size_t parallel_from = nkinstr::tuning::kParallelInstructions,
                   const std::function<void(std::size_t, const nkinstr::Function&)>& finish = {});
    // The same, for a caller that has walked the module already: `functions`
    // are its non-null functions in module order, `keys` (if given) the keys
    // of its function table.
    FunctionChecks(const nkinstr::Module& module, std::vector<nkinstr::Function*> functions,
                   const nkinstr::FunctionKeys* keys, nkinstr::TypeRegistry& registry, bool verify,
                   const std::function<void()>& alongside, const std::function<void(nkinstr::Function&)>& prepare,
                   std::size_t parallel_from, const std::function<void(std::size_t, const nkinstr::Function&)>& finish);

    // The first function (in module order) that failed verification.
    nkinstr::Status verified();

    // Logs "Type checking function '...'" for each function in order, up to
    // and including the first that failed its type check; that failure is
    // logged as an error and returned. The types each of those functions'
    // check needed are interned into the registry as it is reported, so the
    // registry ends as checking one function after another would leave it:
    // the functions after a failure add nothing.
    NkStatus report_type_checks(const LogTarget& log, std::string_view log_module);

private:
    struct Verdict {
        nkinstr::Function* function;
        nkinstr::Status verified;
        nkinstr::Status type_checked;
        std::optional<nkinstr::StagedTypes> types;
    };
    nkinstr::TypeRegistry& registry_;
    std::optional<nkinstr::CommonTypes> common_;
    std::vector<Verdict> verdicts_;
};

}  // namespace nkcore
