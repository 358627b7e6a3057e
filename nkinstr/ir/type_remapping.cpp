#include "nkinstr/ir/type_remapping.hpp"

#include <memory>
#include <vector>

#include "nkinstr/ir/module.hpp"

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
    // Every type the body names, undefined values' included, is an entry of
    // its table. Left alone they would keep naming the source registry's
    // types after a merge, and type checking against the target registry
    // would then meet references it never issued.
    for (Typeref& r : f.body.types_mut()) apply(r);
}

void TypeRemapping::apply(ExternalFunction& f) const {
    for (auto& t : f.param_types) apply(t);
    if (f.return_type) apply(*f.return_type);
}

void Module::remap_types(const TypeMap& map) {
    const TypeRemapping remapping(map);
    for (auto& [uuid, function] : functions) {
        if (!function) continue;
        // Remapping changes the function in place. Another holder of the same
        // function (an engine context, say) still expects the old references,
        // so a shared function is copied first and only this module's handle
        // moves to the rewritten copy.
        if (function.use_count() > 1) function = std::make_shared<Function>(*function);
        remapping.apply(*function);
    }
    for (auto& [uuid, external] : external_functions) remapping.apply(external);
}

void Function::remap_types(const TypeMap& map) { TypeRemapping(map).apply(*this); }

void ExternalFunction::remap_types(const TypeMap& map) { TypeRemapping(map).apply(*this); }

}  // namespace nkinstr
