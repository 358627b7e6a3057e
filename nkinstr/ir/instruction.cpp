#include "nkinstr/ir/instruction.hpp"

namespace nkinstr {

static_assert(std::variant_size_v<NkInstr::Variant> == kInstrOpCount);

// Exact, case-sensitive match by linear scan; the row index becomes the opcode.
std::optional<NkInstrOp> parse_instr_op(std::string_view text) {
    for (int i = 0; i < kInstrOpCount; ++i)
        if (kInstrInfo[i].name == text) return static_cast<NkInstrOp>(i);
    return std::nullopt;
}

}  // namespace nkinstr
