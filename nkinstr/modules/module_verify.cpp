// Module-level verification (functions on their own, then their references to
// other functions) and the rewriting of type references after a registry merge.

#include <algorithm>
#include <functional>
#include <vector>

#include "nkinstr/modules/module.hpp"
#include "nkinstr/modules/type_remapping.hpp"
#include "nkinstr/utils/parallel.hpp"

namespace nkinstr {

std::size_t Module::instruction_count() const {
    std::size_t count = 0;
    for (const auto& [uuid, function] : functions)
        if (function) count += function->instruction_count();
    return count;
}

Status Module::verify_function(const Function& function) const {
    if (Status s = function.verify(); !s.ok()) return s;
    return verify_func(function);
}

Status Module::verify() const { return verify_each([](Function&) {}); }

Status Module::verify_each(const std::function<void(Function&)>& prepare) const {
    std::vector<Function*> list;
    list.reserve(functions.size());
    for (const auto& [uuid, function] : functions)
        if (function) list.push_back(function.get());
    return verify_each(std::move(list), prepare);
}

Status Module::verify_each(std::vector<Function*> some, const std::function<void(Function&)>& prepare) const {
    std::sort(some.begin(), some.end(), [](const Function* a, const Function* b) { return a->uuid < b->uuid; });
    std::size_t size = 0;
    for (const Function* f : some) size += f->instruction_count();
    std::vector<Status> verdicts(some.size());
    for_each_index(some.size(), size >= kParallelInstructions, [&](std::size_t i) {
        prepare(*some[i]);
        verdicts[i] = verify_function(*some[i]);
    });
    for (Status& verdict : verdicts)
        if (!verdict.ok()) return std::move(verdict);
    return {};
}

Status Module::verify_func(const Function& function) const {
    std::optional<Error> error;
    auto check = [&](const Operand& o) {
        if (error) return;
        const auto* c = as_imm(o);
        const auto* p = c ? std::get_if<FunctionPointer>(c) : nullptr;
        if (!p) return;
        if (p->is_external()) {
            if (external_functions.count(p->uuid) == 0)
                error = errors::UndefinedExternalFunction{function.display_name(), p->uuid};
        } else if (p->uuid != function.uuid && functions.count(p->uuid) == 0) {
            error = errors::UndefinedInternalFunction{function.display_name(), p->uuid};
        }
    };
    // Terminator operands are deliberately not examined.
    for (const auto& [label, block] : function.body) {
        for (const auto& instr : block.instructions) {
            instr.for_each_operand(check);
            if (error) return fail(std::move(*error));
        }
    }
    return {};
}

void Module::remap_types(const TypeMap& map) {
    const TypeRemapping remapping(map);
    std::vector<Function*> list;
    list.reserve(functions.size());
    for (auto& [uuid, function] : functions) {
        if (!function) continue;
        // Remapping changes the function in place. Another holder of the same
        // function (an engine context, say) still expects the old references,
        // so a shared function is copied first and only this module's handle
        // moves to the rewritten copy. Decided here, one entry after another,
        // so that the threads below each own the function they rewrite.
        if (function.use_count() > 1) function = std::make_shared<Function>(*function);
        list.push_back(function.get());
    }
    for_each_index(list.size(), instruction_count() >= kParallelInstructions,
                   [&](std::size_t i) { remapping.apply(*list[i]); });
    for (auto& [uuid, external] : external_functions) remapping.apply(external);
}

void Function::remap_types(const TypeMap& map) { TypeRemapping(map).apply(*this); }

void ExternalFunction::remap_types(const TypeMap& map) { TypeRemapping(map).apply(*this); }

}  // namespace nkinstr
