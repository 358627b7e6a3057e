// SSA normalisation: dense register renumbering.

#include <algorithm>

#include "nkinstr/check/ssa.hpp"
#include "nkinstr/check/undefined_read.hpp"
#include "nkinstr/ir/register_table.hpp"

namespace nkinstr {

namespace {

// Old name -> new name: parameters first, then destinations in block order.
// A name defined more than once maps to its last definition.
RegisterTable<Name> build_renaming(const Function& f) {
    auto mapping = make_register_table<Name>(f);
    std::uint32_t next = 0;
    for (const auto& p : f.params) mapping.insert_or_assign(p.first, Name{next++});
    for (const PackedInstr& instr : f.body.instructions())
        if (const Name* d = instr.destination_ptr()) mapping.insert_or_assign(*d, Name{next++});
    return mapping;
}

}  // namespace

Status normalize_ssa(Function& function) {
    const auto mapping = build_renaming(function);
    // A read of a name nobody defines has no new number; keeping the old one
    // could silently alias a renumbered register, so refuse before changing anything.
    if (auto undefined = first_undefined_read(function, mapping)) return fail(std::move(*undefined));

    std::uint32_t next = 0;
    for (auto& p : function.params) p.first = Name{next++};
    Body& body = function.body;
    auto rename = [&](PackedOperand& o) {
        if (Name* n = as_reg(o)) *n = *mapping.find(*n);
    };
    for (PackedInstr& instr : body.instructions_mut()) {
        if (Name* d = instr.destination_mut()) *d = Name{next++};
        body.for_each_operand_mut(instr, rename);
    }
    body.for_each_terminator_mut([&](PackedTerminator& t) { t.for_each_operand_mut(rename); });
    return {};
}

}  // namespace nkinstr
