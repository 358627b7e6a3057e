#include "nkinstr/modules/type_remapping.hpp"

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

}  // namespace nkinstr
