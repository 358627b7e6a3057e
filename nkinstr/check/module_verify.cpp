// Module-level verification: functions on their own, then their references to
// other functions.

#include <algorithm>
#include <array>
#include <functional>
#include <vector>

#include "nkinstr/check/module_verify.hpp"
#include "nkinstr/check/verify.hpp"
#include "nkinstr/support/parallel.hpp"

namespace nkinstr {

Status verify_function(const Module& module, const Function& function) {
    CheckScratch scratch;
    return verify_function(module, function, scratch);
}

Status verify_function(const Module& module, const Function& function, CheckScratch& scratch,
                       const FunctionKeys* keys) {
    if (Status s = verify(function, scratch); !s.ok()) return s;
    return verify_function_references(module, function, keys);
}

Status verify(const Module& module) {
    return verify_each(module, [](Function&) {});
}

Status verify_each(const Module& module, const std::function<void(Function&)>& prepare) {
    std::vector<Function*> list;
    list.reserve(module.functions.size());
    for (const auto& [uuid, function] : module.functions)
        if (function) list.push_back(function.get());
    return verify_each(module, std::move(list), prepare);
}

Status verify_each(const Module& module, std::vector<Function*> some, const std::function<void(Function&)>& prepare) {
    std::sort(some.begin(), some.end(), [](const Function* a, const Function* b) { return a->uuid < b->uuid; });
    std::size_t size = 0;
    for (const Function* f : some) size += f->instruction_count();
    std::vector<Status> verdicts(some.size());
    std::array<CheckScratch, kMaxWorkers> scratch;
    for_each_index(
        some.size(), size >= tuning::kParallelInstructions,
        [&](std::size_t i, std::size_t worker) {
            prepare(*some[i]);
            verdicts[i] = verify_function(module, *some[i], scratch[worker]);
        },
        run_length(some.size(), size));
    for (Status& verdict : verdicts)
        if (!verdict.ok()) return std::move(verdict);
    return {};
}

namespace {

// The error a function pointer of `function` makes, if it names nothing.
std::optional<Error> unresolved(const Module& module, const FunctionKeys* keys, const Function& function,
                                const AnyConst& c) {
    const auto* p = std::get_if<FunctionPointer>(&c);
    if (!p) return std::nullopt;
    if (p->is_external()) {
        if (!module.external_functions.contains(p->uuid))
            return Error(errors::UndefinedExternalFunction{function.display_name(), p->uuid});
    } else if (p->uuid != function.uuid && !(keys ? keys->contains(p->uuid) : module.functions.contains(p->uuid))) {
        return Error(errors::UndefinedInternalFunction{function.display_name(), p->uuid});
    }
    return std::nullopt;
}

}  // namespace

Status verify_function_references(const Module& module, const Function& function, const FunctionKeys* keys) {
    // Every constant is in the body's pool: when none names a missing
    // function, no instruction can.
    const auto constants = function.body.constants();
    if (std::none_of(constants.begin(), constants.end(),
                     [&](const AnyConst& c) { return unresolved(module, keys, function, c).has_value(); }))
        return {};
    std::optional<Error> error;
    auto check = [&](const PackedOperand& o) {
        if (const AnyConst* c = function.body.as_imm(o); c && !error) error = unresolved(module, keys, function, *c);
    };
    // Terminator operands are deliberately not examined.
    for (const PackedBlock& block : function.body.blocks()) {
        const auto instructions = function.body.instructions(block);
        for (std::size_t i = 0; i < instructions.size(); ++i) {
            function.body.for_each_operand(instructions[i], check);
            if (error) return fail(std::move(*error).at(ErrorSite::of_instruction(function.uuid, block.label, i)));
        }
    }
    return {};
}

}  // namespace nkinstr
