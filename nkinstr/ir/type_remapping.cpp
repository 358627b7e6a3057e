#include "nkinstr/ir/type_remapping.hpp"

#include <memory>
#include <vector>

#include "nkinstr/ir/module.hpp"
#include "nkinstr/support/parallel.hpp"

namespace nkinstr {

TypeRemapping::TypeRemapping(const TypeMap& map) {
    while ((std::size_t{1} << bits_) < 2 * map.size()) ++bits_;
    slots_.resize(std::size_t{1} << bits_);
    for (const auto& [from, to] : map) {
        std::size_t i = slot_of(from);
        while (slots_[i].used) i = next(i);
        slots_[i] = Slot{from, to, true};
    }
}

void TypeRemapping::apply(Function& f) const {
    for (auto& p : f.params) apply(p.second);
    if (f.return_type) apply(*f.return_type);
    auto type = [&](Typeref& r) { apply(r); };
    // Undef operands carry a type reference too. Left alone they would keep
    // naming the source registry's types after a merge, and type checking
    // against the target registry would then meet references it never issued.
    auto undef = [&](Operand& o) {
        if (auto* u = std::get_if<Undef>(&o)) apply(u->ty);
    };
    for (auto& [label, block] : f.body) {
        for (auto& instr : block.instructions) {
            instr.for_each_referenced_type_mut(type);
            instr.for_each_operand_mut(undef);
        }
        block.terminator.for_each_operand_mut(undef);
    }
}

void TypeRemapping::apply(ExternalFunction& f) const {
    for (auto& t : f.param_types) apply(t);
    if (f.return_type) apply(*f.return_type);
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
    for_each_index(list.size(), has_instructions(tuning::kParallelInstructions),
                   [&](std::size_t i) { remapping.apply(*list[i]); });
    for (auto& [uuid, external] : external_functions) remapping.apply(external);
}

void Function::remap_types(const TypeMap& map) { TypeRemapping(map).apply(*this); }

void ExternalFunction::remap_types(const TypeMap& map) { TypeRemapping(map).apply(*this); }

}  // namespace nkinstr
