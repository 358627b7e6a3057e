#pragma once
// The first register a function reads without a definition. SSA
// normalisation and verification both refuse such a read, with the same
// error at the same code, whatever table of definitions each one keeps.

#include <cstddef>
#include <optional>

#include "nkinstr/ir/error.hpp"
#include "nkinstr/ir/function.hpp"
#include "nkinstr/ir/register_table.hpp"

namespace nkinstr {

// The first register read (instructions, then the terminator, block by block)
// that `defined` does not hold, as an UndefinedName error at the code that
// reads it; nothing when every read is defined.
template <class T>
std::optional<Error> first_undefined_read(const Function& f, const RegisterTable<T>& defined) {
    std::optional<Name> undefined;
    auto check = [&](const PackedOperand& o) {
        if (const Name* n = as_reg(o); n && !undefined && !defined.contains(*n)) undefined = *n;
    };
    auto report = [&](const ErrorSite& site) { return Error(errors::UndefinedName{*undefined}).at(site); };
    for (const PackedBlock& block : f.body.blocks()) {
        const auto instructions = f.body.instructions(block);
        for (std::size_t i = 0; i < instructions.size(); ++i) {
            f.body.for_each_operand(instructions[i], check);
            if (undefined) return report(ErrorSite::of_instruction(f.uuid, block.label, i));
        }
        block.terminator.for_each_operand(check);
        if (undefined) return report(ErrorSite::of_terminator(f.uuid, block.label));
    }
    return std::nullopt;
}

}  // namespace nkinstr
