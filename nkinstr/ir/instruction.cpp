/*
 * Looks up mnemonics and runs counting and type rewriting through the visitors of NkInstr.
 */
#include "nkinstr/ir/instruction.hpp"

namespace nkinstr {

static_assert(std::variant_size_v<NkInstr::Variant> == kInstrOpCount);

// Exact, case-sensitive match by linear scan; the row index becomes the opcode.
std::optional<NkInstrOp> parse_instr_op(std::string_view text) {
    for (int i = 0; i < kInstrOpCount; ++i)
        if (kInstrInfo[i].name == text) return static_cast<NkInstrOp>(i);
    return std::nullopt;
}

std::size_t NkInstr::operand_count() const {
    std::size_t n = 0;
    for_each_operand([&](const Operand&) { ++n; });
    return n;
}

void NkInstr::remap_types(const TypeMap& map) {
    for_each_referenced_type_mut([&](Typeref& r) {
        // Replacements are not followed further, so chained mappings advance one step.
        if (auto it = map.find(r); it != map.end()) r = it->second;
    });
}

}  // namespace nkinstr
