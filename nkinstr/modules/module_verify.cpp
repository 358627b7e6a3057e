// Module-level verification (functions on their own, then their references to
// other functions) and the rewriting of type references after a registry merge.

#include <algorithm>
#include <vector>

#include "nkinstr/modules/module.hpp"
#include "nkinstr/utils/parallel.hpp"

namespace nkinstr {

namespace {

// A TypeMap as an open-addressing hash table for the per-reference lookups
// of a remap (a few nanoseconds each, where walking a tree or bisecting
// compares 16-byte keys again and again). At most half full.
class FlatTypeMap {
public:
    explicit FlatTypeMap(const TypeMap& map) {
        while ((std::size_t{1} << bits_) < 2 * map.size()) ++bits_;
        slots_.resize(std::size_t{1} << bits_);
        for (const auto& [from, to] : map) {
            std::size_t i = slot_of(from);
            while (slots_[i].used) i = next(i);
            slots_[i] = Slot{from, to, true};
        }
    }
    void apply(Typeref& r) const {
        for (std::size_t i = slot_of(r);; i = next(i)) {
            const Slot& s = slots_[i];
            if (!s.used) return;
            if (s.from == r) {
                r = s.to;
                return;
            }
        }
    }

private:
    struct Slot {
        Typeref from, to;
        bool used = false;
    };
    // The top bits of a multiplicative hash: time-ordered references differ
    // in a few bits only, which this spreads over the whole index.
    std::size_t slot_of(const Typeref& r) const {
        return static_cast<std::size_t>((TyperefHash{}(r) * 0x9E3779B97F4A7C15ull) >> (64 - bits_));
    }
    std::size_t next(std::size_t i) const { return (i + 1) & (slots_.size() - 1); }

    unsigned bits_ = 3;
    std::vector<Slot> slots_;
};

void remap_function(Function& f, const FlatTypeMap& map) {
    for (auto& p : f.params) map.apply(p.second);
    if (f.return_type) map.apply(*f.return_type);
    auto type = [&](Typeref& r) { map.apply(r); };
    // Undef operands carry a type reference too. Left alone they would keep
    // naming the source registry's types after a merge, and type checking
    // against the target registry would then meet references it never issued.
    auto undef = [&](Operand& o) {
        if (auto* u = std::get_if<Undef>(&o)) map.apply(u->ty);
    };
    for (auto& [label, block] : f.body) {
        for (auto& instr : block.instructions) {
            instr.for_each_referenced_type_mut(type);
            instr.for_each_operand_mut(undef);
        }
        block.terminator.for_each_operand_mut(undef);
    }
}

void remap_external(ExternalFunction& f, const FlatTypeMap& map) {
    for (auto& t : f.param_types) map.apply(t);
    if (f.return_type) map.apply(*f.return_type);
}

}  // namespace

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

Status Module::verify() const {
    std::vector<const Function*> list;
    list.reserve(functions.size());
    for (const auto& [uuid, function] : functions)
        if (function) list.push_back(function.get());
    std::vector<Status> verdicts(list.size());
    for_each_index(list.size(), instruction_count() >= kParallelInstructions,
                   [&](std::size_t i) { verdicts[i] = verify_function(*list[i]); });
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
    const FlatTypeMap flat(map);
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
                   [&](std::size_t i) { remap_function(*list[i], flat); });
    for (auto& [uuid, external] : external_functions) remap_external(external, flat);
}

void Function::remap_types(const TypeMap& map) { remap_function(*this, FlatTypeMap(map)); }

void ExternalFunction::remap_types(const TypeMap& map) { remap_external(*this, FlatTypeMap(map)); }

}  // namespace nkinstr
