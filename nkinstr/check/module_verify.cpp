// Module-level verification: functions on their own, then their references to
// other functions.

#include <algorithm>
#include <functional>
#include <vector>

#include "nkinstr/check/module_verify.hpp"
#include "nkinstr/check/verify.hpp"
#include "nkinstr/support/parallel.hpp"

namespace nkinstr {

// A function that breaks its own rules is reported for that alone; its references are looked up
// only once those rules hold.
Status verify_function(const Module& module, const Function& function) {
    if (Status s = verify(function); !s.ok()) return s;
    return verify_function_references(module, function);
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
    // Sorted by UUID so that the scan at the end meets the failure with the lowest UUID first,
    // whatever order the map or the caller gave.
    std::sort(some.begin(), some.end(), [](const Function* a, const Function* b) { return a->uuid < b->uuid; });
    std::size_t size = 0;
    for (const Function* f : some) size += f->instruction_count();
    // One slot per function, sized up front: each index writes its own element, so threads need no
    // lock and the vector never grows under them.
    std::vector<Status> verdicts(some.size());
    for_each_index(some.size(), size >= tuning::kParallelInstructions, [&](std::size_t i) {
        prepare(*some[i]);
        verdicts[i] = verify_function(module, *some[i]);
    });
    // Picked after the loop, so the result does not depend on which thread finished first.
    for (Status& verdict : verdicts)
        if (!verdict.ok()) return std::move(verdict);
    return {};
}

Status verify_function_references(const Module& module, const Function& function) {
    std::optional<Error> error;
    auto check = [&](const Operand& o) {
        if (error) return;
        const auto* c = as_imm(o);
        const auto* p = c ? std::get_if<FunctionPointer>(c) : nullptr;
        if (!p) return;
        // An external pointer must be declared by the module and an internal one held by it,
        // except that a function may name itself before the module holds it.
        if (p->is_external()) {
            if (!module.external_functions.contains(p->uuid))
                error = errors::UndefinedExternalFunction{function.display_name(), p->uuid};
        } else if (p->uuid != function.uuid && !module.functions.contains(p->uuid)) {
            error = errors::UndefinedInternalFunction{function.display_name(), p->uuid};
        }
    };
    // Terminator operands are deliberately not examined.
    for (const auto& [label, block] : function.body) {
        for (std::size_t i = 0; i < block.instructions.size(); ++i) {
            block.instructions[i].for_each_operand(check);
            // Tested after each instruction, while i still names the one at fault.
            if (error) return fail(std::move(*error).at(ErrorSite::of_instruction(function.uuid, label, i)));
        }
    }
    return {};
}

}  // namespace nkinstr
