/*
 * Builds fixed sample values, from uuids up to a list of whole instructions, so that tests have
 * known input to work on. Small builders turn a seed or a number into a Uuid, Typeref or Operand,
 * and every_instruction combines their results. Nothing is random or kept between calls, so two
 * calls give equal lists.
 */
#pragma once
// Sample instructions for the tests of packing, encoding and printing.

#include <vector>

#include "nkinstr/ir/instruction.hpp"

namespace nkinstr::testing {

// The bytes count up from the seed and wrap past 255: 0x10 gives 0x10 to 0x1F. Seeds 16 apart
// share no byte value, so a misplaced byte shows in a comparison.
inline Uuid uuid_of(std::uint8_t seed) {
    Uuid u;
    for (int i = 0; i < 16; ++i) u.bytes[i] = std::uint8_t(seed + i);
    return u;
}
inline Typeref ref_of(std::uint8_t seed) { return Typeref{uuid_of(seed)}; }

inline Operand reg(std::uint32_t id) { return Name{id}; }
inline Operand imm_int(std::uint32_t bits, BigInt v) { return AnyConst{IConst{IType{bits}, std::move(v)}}; }

// At least one instance of each row of the instruction table (a test checks),
// using every operand kind.
inline std::vector<NkInstr> every_instruction() {
    const Typeref t = ref_of(0x10), t2 = ref_of(0x20);
    const Operand a = reg(1);
    const Operand b = imm_int(32, -1);
    // This is -2^127, the least signed 128-bit value, built from text because no standard integer
    // literal is that wide.
    const Operand big = imm_int(128, BigInt("-170141183460469231731687303715884105728"));
    // Unscaled -15 with scale 1 is -1.5; the scale of -40 in the next constant multiplies by 10^40
    // instead.
    const Operand f = AnyConst{FConst{FType::Fp64, Decimal{BigInt(-15), 1}}};
    const Operand fbig = AnyConst{FConst{FType::PPCFp128, Decimal{BigInt("123456789012345678901234567890"), -40}}};
    const Operand fn_int = AnyConst{FunctionPointer{FunctionPointer::Kind::Internal, uuid_of(0x30)}};
    const Operand fn_ext = AnyConst{FunctionPointer{FunctionPointer::Kind::External, uuid_of(0x40)}};
    const Operand undef = Undef{t2};
    // The instances need not form a valid block: the first one defines name 1 and also reads it
    // through `a`. Optional fields occur both filled and empty, as in the two Invoke entries.
    return {
        IAdd{{1}, t, a, b, OverflowSignednessPolicy::UTrap},
        ISub{{2}, t, big, a, OverflowSignednessPolicy::SSat},
        IMul{{3}, t, a, undef, OverflowSignednessPolicy::Wrap},
        IDiv{{4}, t, a, b, IntegerSignedness::Unsigned},
        IRem{{5}, t, a, b, IntegerSignedness::Signed},
        ICmp{{6}, t, a, b, ICmpVariant::Sle},
        ISht{{7}, t, a, b, IShiftVariant::Ror},
        INeg{{8}, t, a},
        IAnd{{9}, t, a, b},
        IOr{{10}, t, a, b},
        IXor{{11}, t, a, b},
        INot{{12}, t, a},
        IImplies{{13}, t, a, b},
        IEquiv{{14}, t, a, b},
        FAdd{{15}, t, f, fbig},
        FSub{{16}, t, f, a},
        FMul{{17}, t, f, a},
        FDiv{{18}, t, f, a},
        FRem{{19}, t, f, a},
        FCmp{{20}, t, f, a, FCmpVariant::Ord},
        FNeg{{21}, t, f},
        MLoad{{22}, t, a, 16u, MemoryOrdering::SeqCst, true},
        MStore{a, b, std::nullopt, MemoryOrdering::Unordered, false},
        MAlloca{{24}, t, b, 8u},
        MGetElementPtr{{25}, t, t2, a, {b, a, undef}},
        Invoke{fn_int, {a, b, f}, Name{26}, t, CallingConvention::numbered(77)},
        Invoke{fn_ext, {}, std::nullopt, std::nullopt, std::nullopt},
        Phi{{27}, t, {{a, Label{0}}, {b, Label{3}}}},
        Select{{28}, a, b, undef, t},
        Cast{{29}, t, a, CastVariant::Bitcast},
        InsertValue{{30}, t, a, b, {0, 7}},
        ExtractValue{{31}, t, a, {2}},
        MetaAssert{a},
        MetaAssume{b},
        MetaIsDef{{32}, t, a},
        MetaProb{{33}, t, MetaProbArg{MetaProbVariant::Variance, a}},
        MetaAnalysisStat{{34}, t, InstructionCount{InstructionFlags{0xDEADBEEF}}},
        MetaAnalysisStat{{35}, t, ExecutionCount{}},
        MetaAnalysisStat{{36}, t, TerminationBehavior{ReachAny{{Label{1}, Label{2}}}}},
        MetaAnalysisStat{{37}, t, TerminationBehavior{FunctionExit{}}},
        MetaForall{{38}, t},
    };
}

}  // namespace nkinstr::testing
