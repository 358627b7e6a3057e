/*
 * Runs the type checker over small hand-built functions and compares its verdict with an expected
 * one, mostly as a short string. The fixture enters a set of types in a registry and gives
 * registers %0 to %16 one of them each, so that a table row needs only an instruction and its
 * outcome. A helper wraps that instruction or terminator in a one-block function, checks it and
 * renders the resulting status. The later tests build whole functions instead, for what one
 * instruction cannot show: the order of checks, definitions across blocks, scratch memory reused
 * between functions, types added to the registry, very deep nesting and the full wording of
 * messages.
 */
#include <gtest/gtest.h>

#include <tuple>

#include <fmt/format.h>

#include "nkinstr/check/type_check.hpp"
#include "nkinstr/check/verify.hpp"
#include "nkinstr/tests/ir_fixtures.hpp"
#include "nkinstr/text/printer/printer.hpp"

using namespace nkinstr;
using namespace nkinstr::testing;

namespace {

// A compact rendering of a check's outcome, so that a table can state it.
// TypeMismatch and IndexOutOfBounds must name `subject` as their instruction.
std::string outcome(const Status& s, const std::string& subject) {
    if (s.ok()) return "ok";
    // The two structured errors are taken apart by type, so the tables state only the types or
    // indices involved and not the whole sentence. Other errors, such as a read of the undefined
    // `%99`, fall through to their full message.
    if (const auto* m = s.error().get_if<errors::TypeMismatch>()) {
        // EXPECT and not ASSERT: gtest's ASSERT macros return without a value and so do not
        // compile in a function that returns a string. A wrong subject is recorded as a failure
        // and the comparison of the outcome still takes place.
        EXPECT_EQ(m->instruction, subject);
        return fmt::format("expected `{}` found `{}`", m->expected, m->found);
    }
    if (const auto* b = s.error().get_if<errors::IndexOutOfBounds>()) {
        EXPECT_EQ(b->instruction, subject);
        // `max` is the number of elements and not the last valid index: field 2 of `{i32, fp64}`
        // is rendered as "index 2 of `{i32, fp64}` max 2".
        return fmt::format("index {} of `{}` max {}", b->index, b->ty, b->max);
    }
    return s.error().message();
}

}  // namespace

// Parameters %0..%16 of the types below are in scope of every case.
class CheckerTest : public ::testing::Test {
protected:
    // Declaration order matters here. Members are initialised in the order they are declared, `t`
    // is built from `registry`, and the references below call `t`, so moving either one down would
    // use an object before its construction.
    TypeRegistry registry;
    Types t{registry};
    // i2 is the narrowest result that MetaAnalysisStat accepts; beside i1 it pins both sides of
    // the "N >= 2" boundary.
    const Typeref i1 = t.i(1), i2 = t.i(2), i8 = t.i(8), i32 = t.i(32), i64 = t.i(64);
    const Typeref f16 = t.fp(FType::Fp16), f32 = t.fp(FType::Fp32), f64 = t.fp(FType::Fp64);
    const Typeref ptr = t.ptr();
    const Typeref v4i32 = t.vec(IType{32}, 4), v8i32 = t.vec(IType{32}, 8), v4i1 = t.vec(IType{1}, 4);
    const Typeref v4i8 = t.vec(IType{8}, 4), v4f32 = t.vec(FType::Fp32, 4);
    // The `true` makes the vector scalable, printed `<vscale 4 x i32>`, which does not match a
    // fixed `<4 x ...>` even though both say 4. `v4a` has a known lane count and a wildcard
    // element, so its shape can still be tested while its element matches anything.
    const Typeref sv4i32 = t.vec(IType{32}, 4, true), v4a = t.vec(WildcardType{0}, 4);
    const Typeref pair = t.strct({i32, f64}), arr3 = t.array(i8, 3);
    const Typeref wild = Typeref::wildcard(0);

    std::vector<std::pair<Name, Typeref>> params() const {
        // The position in this array is the register number that the tables use: %0 and %1 are
        // i32, %2 i64, %3 i1, %4 fp32, %5 fp64, %6 ptr, %7 and %8 the 4 and 8 lane i32 vectors, %9
        // <4 x i1>, %10 <4 x fp32>, %11 the pair, %12 the array, %13 the scalable vector, %14 the
        // wildcard, %15 i8, %16 the vector of wildcards. A new type belongs at the end, since
        // inserting one earlier renumbers the registers after it and changes the meaning of
        // existing rows.
        const Typeref types[] = {i32,  i32,   i64,  i1,   f32,    f64,  ptr, v4i32, v8i32,
                                 v4i1, v4f32, pair, arr3, sv4i32, wild, i8,  v4a};
        std::vector<std::pair<Name, Typeref>> p;
        for (std::uint32_t k = 0; k < std::size(types); ++k) p.emplace_back(r(k), types[k]);
        return p;
    }
    // Must stay clear of the parameters, or the destination would define a parameter's register a
    // second time and the check would fail for that reason. It also differs from 99, which the
    // tables read as a register that nothing defines.
    static constexpr std::uint32_t kDest = 100;

    // Checks one instruction inside a function with the parameters above.
    std::string check(const NkInstr& instr) {
        Function f = function(params(), {block(0, {instr})});
        f.meta_function = true;
        // The subject is printed from the same instruction that is checked, so a mismatch also
        // fails if the error names another instruction or prints it differently.
        return outcome(type_check(f, registry), instruction_text(instr, {&registry, nullptr}));
    }
    std::string check_terminator(const NkTerminator& term, std::optional<Typeref> return_type) {
        // The block is empty, so a failure can come only from the terminator or its operands.
        // Label 0 is the only block, which is why the branch and jump rows target l(0).
        Function f = function(params(), {block(0, {}, term)});
        f.return_type = return_type;
        return outcome(type_check(f, registry), terminator_text(term, {&registry, nullptr}));
    }
    std::string mismatch(const std::string& expected, const std::string& found) {
        // Must stay identical to the format in `outcome`, because the two strings are compared as
        // a whole.
        return fmt::format("expected `{}` found `{}`", expected, found);
    }
};

// The expected string shows which rule reports first. Arithmetic operands are held to the result
// type in order: an i64 IAdd of %0 (i32) and %2 (i64) reports %0 as i32. A comparison holds its
// second operand to the type of its first, so ICmp on the same two registers expects i32 and finds
// i64.
TEST_F(CheckerTest, InstructionRules) {
    const Name d = r(kDest);
    const auto c32 = [](long long v) { return int_imm(32, v); };
    // Some getelementptr mismatches put the operand's text, not a type, in the `found` field. Rows
    // with a constant index print it through the same printer instead of spelling it out.
    const auto text = [&](const Operand& o) { return operand_text(o, {&registry, nullptr}); };
    // In a getelementptr the first index steps over the pointer and the next ones go inside, so
    // {0, 1} on the pair reaches its second field and {0, 2} is one too far. A struct field index
    // must be a constant, and 4294967296 is refused: cut to 32 bits it would become 0 and pass for
    // a valid field. In a vector comparison the lane count comes from the result, so a `<4 x i1>`
    // result asks for `<4 x iN>` and rejects eight lanes. ExtractValue with no indices yields the
    // aggregate itself.
    const std::vector<std::pair<NkInstr, std::string>> cases = {
        // integer arithmetic and logic
        {IAdd{d, i32, reg(0), reg(1)}, "ok"},
        {IAdd{d, i32, reg(0), int_imm(64, 5)}, mismatch("i32", "i64")},
        {IAdd{d, i64, reg(0), reg(2)}, mismatch("i64", "i32")},
        {IAdd{d, f32, reg(4), reg(4)}, mismatch("iN or <N x iN>", "fp32")},
        {IAdd{d, v4i32, reg(7), reg(7)}, "ok"},
        {ISht{d, i32, reg(0), reg(15)}, mismatch("i32", "i8")},
        {INeg{d, i32, reg(4)}, mismatch("i32", "fp32")},
        {IImplies{d, i1, reg(3), reg(3)}, "ok"},
        {IAnd{d, v4i32, reg(7), reg(8)}, mismatch("<4 x i32>", "<8 x i32>")},
        {IAdd{d, i32, reg(0), reg(99)},
         "A operand refers to an undefined name: `%99`. This name was never defined in the module."},
        // floating-point arithmetic
        {FAdd{d, f32, reg(4), reg(4)}, "ok"},
        {FAdd{d, f32, reg(4), float_imm(FType::Fp64)}, mismatch("fp32", "fp64")},
        {FMul{d, i32, reg(0), reg(0)}, mismatch("fp or <N x fp>", "i32")},
        {FNeg{d, v4f32, reg(10)}, "ok"},
        {FRem{d, v4f32, reg(10), reg(7)}, mismatch("<4 x fp32>", "<4 x i32>")},
        // comparisons
        {ICmp{d, i1, reg(0), reg(1)}, "ok"},
        {ICmp{d, i32, reg(0), reg(1)}, mismatch("i1 or <N x i1>", "i32")},
        {ICmp{d, i1, reg(0), reg(2)}, mismatch("i32", "i64")},
        {ICmp{d, i1, reg(4), reg(4)}, mismatch("iN", "fp32")},
        {ICmp{d, i1, reg(7), reg(7)}, mismatch("iN", "<4 x i32>")},
        {ICmp{d, v4i1, reg(7), reg(7)}, "ok"},
        {ICmp{d, v4i1, reg(8), reg(8)}, mismatch("<4 x iN>", "<8 x i32>")},
        {ICmp{d, v4i1, reg(13), reg(13)}, mismatch("<4 x iN>", "<vscale 4 x i32>")},
        {ICmp{d, v4i1, reg(0), reg(0)}, mismatch("<4 x iN>", "i32")},
        {FCmp{d, i1, reg(4), reg(4)}, "ok"},
        {FCmp{d, i1, reg(0), reg(0)}, mismatch("fp", "i32")},
        {FCmp{d, v4i1, reg(10), reg(10)}, "ok"},
        {FCmp{d, v4i1, reg(7), reg(7)}, mismatch("<4 x fp>", "<4 x i32>")},
        // memory
        {MLoad{d, pair, reg(6), std::nullopt, std::nullopt, false}, "ok"},
        {MLoad{d, i32, reg(0), std::nullopt, std::nullopt, false}, mismatch("ptr", "i32")},
        {MStore{reg(6), reg(11), std::nullopt, std::nullopt, false}, "ok"},
        {MStore{reg(0), reg(6), std::nullopt, std::nullopt, false}, mismatch("ptr", "i32")},
        {MAlloca{d, ptr, reg(0), std::nullopt}, "ok"},
        {MAlloca{d, ptr, reg(4), std::nullopt}, mismatch("iN", "fp32")},
        {MAlloca{d, ptr, reg(7), std::nullopt}, mismatch("iN", "<4 x i32>")},
        // getelementptr
        {MGetElementPtr{d, ptr, pair, reg(6), {c32(0), c32(0)}}, "ok"},
        {MGetElementPtr{d, ptr, pair, reg(6), {c32(0), c32(1)}}, "ok"},
        {MGetElementPtr{d, ptr, pair, reg(6), {c32(0), c32(2)}}, "index 2 of `{i32, fp64}` max 2"},
        {MGetElementPtr{d, ptr, pair, reg(6), {c32(0), reg(0)}}, mismatch("constant integer", "%0")},
        {MGetElementPtr{d, ptr, pair, reg(6), {c32(0), int_imm(64, 4294967296)}},
         mismatch("constant integer", text(int_imm(64, 4294967296)))},
        {MGetElementPtr{d, ptr, pair, reg(6), {c32(0), int_imm(64, -1)}},
         mismatch("constant integer", text(int_imm(64, -1)))},
        {MGetElementPtr{d, i32, pair, reg(6), {}}, mismatch("ptr", "i32")},
        {MGetElementPtr{d, ptr, pair, reg(0), {}}, mismatch("ptr", "i32")},
        {MGetElementPtr{d, ptr, pair, reg(6), {reg(4)}}, mismatch("iN", "%4")},
        {MGetElementPtr{d, ptr, i32, reg(6), {c32(0)}}, "ok"},  // the first index steps over the pointer
        {MGetElementPtr{d, ptr, i32, reg(6), {c32(0), c32(0)}}, mismatch("aggregate type", "i32")},
        {MGetElementPtr{d, ptr, arr3, reg(6), {reg(0), c32(7)}}, "ok"},  // array bounds are not checked here
        {MGetElementPtr{d, ptr, arr3, reg(6), {c32(0), c32(7), c32(0)}}, mismatch("aggregate type", "i8")},
        {MGetElementPtr{d, ptr, sv4i32, reg(6), {c32(0), reg(0)}}, "ok"},
        {MGetElementPtr{d, ptr, v4i32, reg(6), {c32(0), c32(1), c32(0)}}, mismatch("aggregate type", "i32")},
        // calls and data flow
        {Invoke{reg(6), {reg(0), reg(4)}, d, i8, std::nullopt}, "ok"},
        {Invoke{func_ptr(Uuid::new_v4()), {}, std::nullopt, std::nullopt, std::nullopt}, "ok"},
        {Invoke{reg(0), {}, std::nullopt, std::nullopt, std::nullopt}, mismatch("ptr", "i32")},
        {Phi{d, i32, {{reg(0), l(0)}, {c32(3), l(0)}}}, "ok"},
        {Phi{d, i32, {{reg(0), l(0)}, {reg(2), l(0)}}}, mismatch("i32", "i64")},
        {Select{d, reg(3), reg(0), reg(1), i32}, "ok"},
        {Select{d, reg(9), reg(7), reg(7), v4i32}, mismatch("i1", "<4 x i1>")},
        {Select{d, reg(3), reg(2), reg(0), i32}, mismatch("i32", "i64")},
        {Select{d, reg(3), reg(0), undef(f32), i32}, mismatch("i32", "fp32")},
        // aggregates
        {ExtractValue{d, f64, reg(11), {1}}, "ok"},
        {ExtractValue{d, pair, reg(11), {}}, "ok"},
        {ExtractValue{d, i32, reg(11), {1}}, mismatch("fp64", "i32")},
        {ExtractValue{d, f64, reg(11), {2}}, "index 2 of `{i32, fp64}` max 2"},
        {ExtractValue{d, i8, reg(12), {2}}, "ok"},
        {ExtractValue{d, i8, reg(12), {3}}, "index 3 of `[ 3 x i8 ]` max 3"},
        {ExtractValue{d, i32, reg(7), {3}}, "ok"},
        {ExtractValue{d, i32, reg(7), {4}}, "index 4 of `<4 x i32>` max 4"},
        {ExtractValue{d, i32, reg(13), {0}}, mismatch("aggregate type", "<vscale 4 x i32>")},
        {ExtractValue{d, i32, reg(0), {0}}, mismatch("aggregate type", "i32")},
        {InsertValue{d, pair, reg(11), reg(5), {1}}, "ok"},
        {InsertValue{d, pair, reg(12), reg(5), {1}}, mismatch("{i32, fp64}", "[ 3 x i8 ]")},
        {InsertValue{d, pair, reg(11), reg(0), {1}}, mismatch("fp64", "i32")},
        {InsertValue{d, pair, reg(11), reg(0), {5}}, "index 5 of `{i32, fp64}` max 2"},
        // meta-instructions
        {MetaAssert{reg(3)}, "ok"},
        {MetaAssert{reg(0)}, mismatch("i1", "i32")},
        {MetaAssume{reg(9)}, mismatch("i1", "<4 x i1>")},
        {MetaIsDef{d, i1, reg(11)}, "ok"},
        {MetaIsDef{d, i32, reg(0)}, mismatch("i1", "i32")},
        {MetaProb{d, f64, {MetaProbVariant::ExpectedValue, reg(0)}}, "ok"},
        {MetaProb{d, f64, {MetaProbVariant::Variance, reg(4)}}, "ok"},
        {MetaProb{d, i32, {MetaProbVariant::Probability, reg(3)}}, mismatch("fp", "i32")},
        {MetaProb{d, f64, {MetaProbVariant::Probability, reg(6)}}, mismatch("fp or iN", "ptr")},
        {MetaProb{d, f64, {MetaProbVariant::Probability, reg(7)}}, mismatch("fp or iN", "<4 x i32>")},
        {MetaAnalysisStat{d, i1, ExecutionCount{}}, mismatch("iN (N >= 2)", "i1")},
        {MetaAnalysisStat{d, i2, ExecutionCount{}}, "ok"},
        {MetaAnalysisStat{d, f32, ExecutionCount{}}, mismatch("iN (N >= 2)", "fp32")},
        {MetaForall{d, pair}, "ok"},
    };
    // The rows carry no names, so the failing instruction is streamed in debug form to identify
    // its row.
    for (const auto& [instr, expected] : cases)
        EXPECT_EQ(check(instr), expected) << instruction_debug_text(instr) << " / " << op_debug_name(instr.op());
}

// A cast is tested for shape first and then for its elements. In a shape error `T` stands for any
// scalar: %7 (<4 x i32>) to i8 expects `T`, and i32 to <4 x i32> expects `<4 x T>`, both taken
// from the destination.
TEST_F(CheckerTest, CastRules) {
    const Name d = r(kDest);
    using V = CastVariant;
    const Typeref x86 = t.fp(FType::X86Fp80);
    // The width rules are strict: truncating i8 to i8 fails because N < 8 is required, and
    // sign-extending i32 to i32 fails because N > 32 is. For vectors the rule applies to the
    // element while the message shows the whole type, so <4 x i32> extended to <4 x i8> reports
    // `<4 x i8>`. A bitcast compares total sizes: <4 x i32> and <4 x fp32> are both 128 bits and
    // pass, fp64 to i32 is 64 against 32 and fails. Pointers and structs are refused by bitcast
    // whatever their size.
    const std::vector<std::tuple<V, std::uint32_t, Typeref, std::string>> cases = {
        // {variant, source register, destination type, outcome}
        {V::Trunc, 0, i8, "ok"},
        {V::Trunc, 15, i8, mismatch("iN where N < 8", "i8")},
        {V::Trunc, 4, i8, mismatch("iN", "fp32")},
        {V::Trunc, 0, f32, mismatch("iN", "fp32")},
        {V::ZExt, 15, i32, "ok"},
        {V::ZExt, 0, i8, mismatch("iN where N > 32", "i8")},
        {V::SExt, 0, i32, mismatch("iN where N > 32", "i32")},
        {V::FpTrunc, 5, f32, "ok"},
        {V::FpTrunc, 4, f64, mismatch("one of fp16, bf16", "fp64")},
        {V::FpTrunc, 0, f16, mismatch("fp", "i32")},
        {V::FpExt, 4, f64, "ok"},
        {V::FpExt, 5, x86, "ok"},
        {V::FpExt, 5, f32, mismatch("one of fp128, x86_fp80, ppc_fp128", "fp32")},
        {V::FpExt, 4, i64, mismatch("fp", "i64")},
        {V::FpToUI, 4, i32, "ok"},
        {V::FpToSI, 0, i32, mismatch("fp", "i32")},
        {V::FpToUI, 4, f32, mismatch("iN", "fp32")},
        {V::UIToFp, 0, f32, "ok"},
        {V::SIToFp, 4, f32, mismatch("iN", "fp32")},
        {V::UIToFp, 0, i32, mismatch("fp", "i32")},
        {V::PtrToInt, 6, i64, "ok"},
        {V::PtrToInt, 0, i64, mismatch("ptr", "i32")},
        {V::PtrToInt, 6, ptr, mismatch("iN", "ptr")},
        {V::IntToPtr, 2, ptr, "ok"},
        {V::IntToPtr, 2, i64, mismatch("ptr", "i64")},
        {V::Bitcast, 5, i64, "ok"},
        {V::Bitcast, 5, i32, mismatch("type of size 64", "i32")},
        {V::Bitcast, 6, i64, mismatch("iN or fp or <K x iN> or <K x fp>", "ptr")},
        {V::Bitcast, 0, ptr, mismatch("iN or fp or <K x iN> or <K x fp>", "ptr")},
        {V::Bitcast, 11, i64, mismatch("iN or fp or <K x iN> or <K x fp>", "{i32, fp64}")},
        {V::Bitcast, 7, v4f32, "ok"},
        // shape: both scalars or both vectors of the same size; elements are tested
        {V::Trunc, 7, v4i8, "ok"},
        {V::ZExt, 0, v4i32, mismatch("<4 x T>", "i32")},
        {V::Trunc, 7, i8, mismatch("T", "<4 x i32>")},
        {V::ZExt, 7, v8i32, mismatch("<8 x T>", "<4 x i32>")},
        {V::Trunc, 13, v4i8, mismatch("<4 x T>", "<vscale 4 x i32>")},
        {V::ZExt, 7, v4i8, mismatch("iN where N > 32", "<4 x i8>")},
        // wildcards: nothing to compare
        {V::ZExt, 14, i8, "ok"},
        {V::Bitcast, 0, wild, "ok"},
        {V::FpExt, 16, v4i8, "ok"},
    };
    for (const auto& [variant, source, to, expected] : cases)
        EXPECT_EQ(check(Cast{d, to, reg(source), variant}), expected)
            << enum_text(variant) << " from %" << source << " to " << registry.type_text(to);
}

TEST_F(CheckerTest, TerminatorRules) {
    // An absent return type means void, and `void` is also how a missing returned value is
    // reported, so the word can appear on either side of a mismatch.
    EXPECT_EQ(check_terminator(Ret{}, i32), mismatch("i32", "void"));
    EXPECT_EQ(check_terminator(Ret{reg(2)}, i32), mismatch("i32", "i64"));
    EXPECT_EQ(check_terminator(Ret{reg(0)}, i32), "ok");
    EXPECT_EQ(check_terminator(Ret{reg(0)}, std::nullopt), mismatch("void", "i32"));
    // The function returns void, so returning any value is already wrong. The undefined name is
    // what gets reported, which shows that the operand is resolved before it is compared with the
    // return type.
    EXPECT_EQ(check_terminator(Ret{reg(99)}, std::nullopt),
              "A operand refers to an undefined name: `%99`. This name was never defined in the module.");
    EXPECT_EQ(check_terminator(Ret{}, std::nullopt), "ok");
    EXPECT_EQ(check_terminator(Branch{reg(3), l(0), l(0)}, std::nullopt), "ok");
    EXPECT_EQ(check_terminator(Branch{reg(0), l(0), l(0)}, std::nullopt), mismatch("i1", "i32"));
    // A select or branch condition is a single i1; a vector of i1 is not accepted in its place.
    EXPECT_EQ(check_terminator(Branch{reg(9), l(0), l(0)}, std::nullopt), mismatch("i1", "<4 x i1>"));
    EXPECT_EQ(check_terminator(Jump{l(0)}, std::nullopt), "ok");
    // A trap returns nothing, so the i32 return type demands no value from it.
    EXPECT_EQ(check_terminator(Trap{}, i32), "ok");
    // A wildcard return type takes any value, but a missing value is still a mismatch.
    EXPECT_EQ(check_terminator(Ret{reg(0)}, wild), "ok");
    // `A` is the printed form of wildcard 0.
    EXPECT_EQ(check_terminator(Ret{}, wild), mismatch("A", "void"));
}

TEST_F(CheckerTest, WildcardsMatchAnyRequirement) {
    const Name d = r(kDest);
    // A struct whose only field is the wildcard: index 0 is in range and lands on a type about
    // which nothing is known, so whatever index follows cannot be judged.
    const Typeref wild_struct = t.strct({wild});
    // The rows put the wildcard in different roles: result, operand, vector element, address,
    // pointee, aggregate, inserted field and condition. The element type of the vector is spelled
    // out because the braces hold different instruction types, from which none could be deduced.
    for (const NkInstr& instr : std::vector<NkInstr>{
             IAdd{d, wild, reg(0), reg(4)},      // a wildcard result admits any operands
             IAdd{d, i32, reg(14), reg(0)},      // a wildcard operand matches i32
             FAdd{d, f32, undef(wild), reg(4)},  // so does an undef of wildcard type
             ICmp{d, v4i1, reg(16), reg(16)},    // <4 x A> is a vector of integers
             ICmp{d, wild, reg(0), reg(0)},      // i1 or a vector of it
             FCmp{d, i1, reg(14), reg(4)},       // the concrete side is still tested
             MLoad{d, i32, reg(14), std::nullopt, std::nullopt, false},
             MGetElementPtr{d, wild, wild, reg(14), {int_imm(8, 0), reg(0), reg(0)}},
             ExtractValue{d, i32, reg(14), {7, 7}},
             ExtractValue{d, i32, undef(wild_struct), {0, 3}},  // the walk stops at the wildcard field
             InsertValue{d, wild_struct, undef(wild_struct), reg(11), {0}},
             Select{d, reg(14), reg(0), reg(1), i32},
             MetaAnalysisStat{d, wild, ExecutionCount{}},
         })
        EXPECT_EQ(check(instr), "ok") << instruction_debug_text(instr);
    // The concrete operand beside a wildcard is still held to the rule.
    EXPECT_EQ(check(FCmp{d, i1, reg(14), reg(0)}), mismatch("fp", "i32"));
}

TEST_F(CheckerTest, UnregisteredReferencesAreReportedNotFatal) {
    const Name d = r(kDest);
    Typeref stray;
    // A random id that is never entered in the registry, so looking it up finds nothing. The check
    // has to answer with an ordinary mismatch and the printer with a placeholder.
    stray.uuid = Uuid::new_v4();
    const std::string unknown = "<unknown type " + stray.uuid.to_string() + ">";
    // The unknown type is met in four roles: as a result class, as an aggregate to index, as the
    // source shape of a cast and as an address. It satisfies none of these requirements, unlike a
    // wildcard, which satisfies them all.
    EXPECT_EQ(check(IAdd{d, stray, reg(0), reg(0)}), mismatch("iN or <N x iN>", unknown));
    EXPECT_EQ(check(ExtractValue{d, i32, undef(stray), {0}}), mismatch("aggregate type", unknown));
    EXPECT_EQ(check(Cast{d, i32, undef(stray), CastVariant::ZExt}), mismatch("T", unknown));
    EXPECT_EQ(check(MLoad{d, i32, undef(stray), std::nullopt, std::nullopt, false}), mismatch("ptr", unknown));
    // An invoke that keeps a result without its type poisons the register, not the process.
    Function f =
        function({{r(0), ptr}},
                 {block(0, {Invoke{reg(0), {}, r(1), std::nullopt, std::nullopt}, IAdd{r(2), i32, reg(1), reg(1)}})});
    auto s = type_check(f, registry);
    ASSERT_FALSE(s.ok());
    // Only the kind of error is fixed here; its wording and the instruction it names are left
    // open.
    EXPECT_NE(s.error().get_if<errors::TypeMismatch>(), nullptr);
}

TEST_F(CheckerTest, EnvironmentRules) {
    // A destination repeating a parameter.
    Function dup = function({{r(0), i32}}, {block(0, {IAdd{r(0), i32, reg(0), reg(0)}})});
    auto s = type_check(dup, registry);
    // Parameters count as definitions, so a single instruction writing %0 is enough to define it
    // twice.
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().message(),
              "Multiple operations with shared destination target violate SSA requirements. The name `%0` is "
              "defined more than once within the same function.");

    // A repeated parameter keeps its last type.
    Function repeated = function({{r(0), i32}, {r(0), i64}}, {block(0, {IAdd{r(1), i64, reg(0), reg(0)}})});
    // With the first type, i32, both operands would mismatch the i64 result, so passing shows that
    // the second one won. Unlike a repeated destination, a repeated parameter is not an error to
    // this check.
    EXPECT_TRUE(type_check(repeated, registry).ok());

    // A use before its definition (by block order) is typed from the definition.
    Function later = function({}, {block(0, {IAdd{r(1), i8, reg(2), reg(2)}}, Jump{l(1)}),
                                   block(1, {IAdd{r(2), i8, int_imm(8, 1), int_imm(8, 1)}})});
    // Block 0 reads %2, which only block 1 defines. The check passes only if the i8 of %2 is known
    // by the time block 0 is examined.
    EXPECT_TRUE(type_check(later, registry).ok());
}

// A check that follows the function's verification on the same scratch
// starts from the definitions the verification found. Its verdict is the
// verdict of a check of its own, whether the verification passed, failed, or
// was of another function that defines the same registers with other types.
TEST_F(CheckerTest, VerifiedDefinitionsGiveTheVerdictOfAFreshCheck) {
    // Compares whole messages, so both checks must agree on the instruction named and on the
    // wording, not just on failing.
    const auto verdict = [](const Status& s) { return s.ok() ? std::string("ok") : s.error().message(); };
    // Gives the function an i32 return type, so that returning its i8 parameter is a mismatch
    // found only at the terminator.
    const auto returning = [&](Function f) {
        f.return_type = i32;
        return f;
    };
    // Defines %1..%3 as i64 and %5 as ptr: stale definitions would type the
    // registers of the functions below wrongly, or define what they leave undefined.
    Function other = function({{r(0), i64}},
                              {block(0, {IAdd{r(1), i64, reg(0), reg(0)}, IAdd{r(2), i64, reg(1), reg(1)},
                                         IAdd{r(3), i64, reg(2), reg(2)}, MAlloca{r(5), ptr, reg(0), std::nullopt}})});
    // The registers overlap those of `other` on purpose. Left-over definitions would type %2 as
    // i64 in the first case and make it fail, and would supply a ptr for %5 in the case where it
    // must be reported as undefined.
    const std::vector<std::pair<std::string, Function>> cases = {
        {"verified and typed, a use before its definition",
         function({{r(0), i32}}, {block(0, {IAdd{r(1), i32, reg(0), reg(2)}}, Jump{l(1)}),
                                  block(1, {IAdd{r(2), i32, reg(0), int_imm(32, 1)}})})},
        {"a parameter of another type than its use",
         function({{r(0), i32}, {r(1), i8}}, {block(0, {IAdd{r(2), i32, reg(0), reg(1)}})})},
        {"a destination of another type than its use",
         function({{r(0), i32}}, {block(0, {ICmp{r(1), i1, reg(0), reg(0)}, IAdd{r(2), i32, reg(0), reg(1)}})})},
        {"a parameter's type reaches the terminator", returning(function({{r(0), i8}}, {block(0, {}, Ret{reg(0)})}))},
        {"a register defined twice (verification fails)",
         function({{r(0), i32}}, {block(0, {IAdd{r(0), i32, reg(0), reg(0)}})})},
        {"a register read but never defined (verification fails)",
         function({{r(0), i32}}, {block(0, {IAdd{r(1), i32, reg(0), reg(5)}})})},
        {"an invoke keeping a result without its type",
         function({{r(0), ptr}},
                  {block(0, {Invoke{reg(0), {}, r(1), std::nullopt, std::nullopt}, IAdd{r(2), i32, reg(1), reg(1)}})})},
    };
    for (const auto& [what, f] : cases) {
        SCOPED_TRACE(what);
        // This check uses neither the shared scratch nor a previous verification, so it is the
        // reference for the ones below. Each run gets its own StagedTypes, which keeps types
        // staged by one run out of the next.
        StagedTypes fresh_types(registry);
        const std::string fresh = verdict(type_check(f, fresh_types));

        // One scratch goes through the whole sequence for a case: verify, check, check again,
        // verify another function, check. The order is what is being tested, so the steps cannot
        // be rearranged.
        CheckScratch scratch;
        // The status is kept and not asserted, because two of the cases are meant to fail
        // verification.
        const Status verified = verify(f, scratch);
        StagedTypes after_verify(registry);
        EXPECT_EQ(verdict(type_check(f, after_verify, scratch)), fresh);
        // The definitions are handed over once: a second check starts afresh.
        StagedTypes again(registry);
        EXPECT_EQ(verdict(type_check(f, again, scratch)), fresh);

        // Must succeed, or the scratch might not hold the full definitions of `other` and the
        // comparison after it would prove little. The check that follows is of `f`, so it has to
        // notice that the definitions belong to a different function.
        ASSERT_TRUE(verify(other, scratch).ok());
        StagedTypes after_other(registry);
        EXPECT_EQ(verdict(type_check(f, after_other, scratch)), fresh);
        // The implication runs one way: a function may pass verification and still fail its type
        // check, as the cases with mismatched types do.
        if (!verified.ok()) {
            EXPECT_NE(fresh, "ok") << "a case whose verification fails fails its check too";
        }
    }
}

// Block 0 ends in a branch on an i32, a type mismatch, and block 1 reads the undefined %3. Going
// strictly block by block would report the mismatch first; the undefined name shows that the
// instructions of both blocks come before either terminator.
TEST_F(CheckerTest, InstructionsAreCheckedBeforeAnyTerminator) {
    Function f =
        function({{r(0), i32}}, {block(0, {}, Branch{reg(0), l(1), l(1)}), block(1, {INeg{r(1), i32, reg(3)}}, Ret{})});
    auto s = type_check(f, registry);
    ASSERT_FALSE(s.ok());
    EXPECT_NE(s.error().get_if<errors::UndefinedName>(), nullptr);
}

TEST_F(CheckerTest, OnlyConstantAndElementTypesAreInterned) {
    // A separate registry, because the fixture's already holds many types and the exact counts
    // below would not show what the check adds.
    TypeRegistry fresh;
    Types ft{fresh};
    const Typeref fi32 = ft.i(32);
    Function f = function(
        {},
        {block(0, {ExtractValue{r(0), fi32, undef(ft.vec(IType{32}, 4)), {1}}, IAdd{r(1), fi32, reg(0), int_imm(32, 7)},
                   MStore{func_ptr(Uuid::new_v4()), int_imm(5, 0), std::nullopt, std::nullopt, false}})});
    const Function copy = f;  // NOLINT(performance-unnecessary-copy-initialization): the snapshot f is compared with
    // i32 and <4 x i32>, both entered while the function was being built. Neither the lane type
    // found by the walk nor the constant `i32 7` adds another entry, since i32 is already there.
    ASSERT_EQ(fresh.len(), 2u);
    EXPECT_TRUE(type_check(f, fresh).ok());
    // ptr for the function pointer address; the stored i5 value is not examined.
    EXPECT_EQ(fresh.len(), 3u);
    EXPECT_EQ(f, copy);
}

TEST_F(CheckerTest, DeepAggregateWalks) {
    // 50,000 nested single-field structs around an array of vectors: the walks
    // and the printed types must not depend on the stack.
    constexpr std::size_t kDepth = 50000;
    // Starts from `[ 2 x <4 x i32> ]`, so below the structs there are two more levels, with bounds
    // 2 and 4, before the walk reaches i32.
    Typeref inner = t.array(v4i32, 2);
    for (std::size_t k = 0; k < kDepth; ++k) inner = t.strct({inner});
    // One zero for each struct, outermost first, then the array element and the lane: 50,002
    // indices that end at an i32.
    std::vector<std::uint32_t> path(kDepth, 0);
    path.push_back(1);  // array element
    path.push_back(3);  // vector lane

    Function ok = function({{r(0), inner}}, {block(0, {ExtractValue{r(1), i32, reg(0), path}})});
    EXPECT_TRUE(type_check(ok, registry).ok());

    path.back() = 4;  // one lane too far, at the bottom
    Function bad = function({{r(0), inner}}, {block(0, {ExtractValue{r(1), i32, reg(0), path}})});
    auto s = type_check(bad, registry);
    ASSERT_FALSE(s.ok());
    const auto* e = s.error().get_if<errors::IndexOutOfBounds>();
    ASSERT_NE(e, nullptr);
    // The error describes the level where the walk failed and not the outermost type: lane 4 of a
    // vector with four lanes.
    EXPECT_EQ(e->index, 4u);
    EXPECT_EQ(e->ty, "<4 x i32>");
    EXPECT_EQ(e->max, 4u);

    // Restores the valid lane, so that the field index changed next is the only thing wrong.
    path.back() = 3;
    // Entries 0 to kDepth - 1 select struct fields from the outside in, so this one belongs to the
    // struct that directly holds the array. The expected text therefore has a single pair of
    // braces.
    path[kDepth - 1] = 1;  // the innermost struct has one field
    Function bad_field = function({{r(0), inner}}, {block(0, {ExtractValue{r(1), i32, reg(0), path}})});
    auto s2 = type_check(bad_field, registry);
    ASSERT_FALSE(s2.ok());
    const auto* e2 = s2.error().get_if<errors::IndexOutOfBounds>();
    ASSERT_NE(e2, nullptr);
    EXPECT_EQ(e2->ty, "{[ 2 x <4 x i32> ]}");

    // getelementptr down the same chain: constant zeros through every struct.
    std::vector<Operand> indices(kDepth + 3, int_imm(32, 0));
    // kDepth + 3 indices: one for the step over the pointer, 50,000 for the structs, one for the
    // array and one for the vector lane. They end exactly at i32.
    Function gep = function({{r(0), ptr}}, {block(0, {MGetElementPtr{r(1), ptr, inner, reg(0), indices}})});
    EXPECT_TRUE(type_check(gep, registry).ok());
    indices.push_back(int_imm(32, 0));  // one step below i32
    Function gep_bad = function({{r(0), ptr}}, {block(0, {MGetElementPtr{r(1), ptr, inner, reg(0), indices}})});
    auto s3 = type_check(gep_bad, registry);
    ASSERT_FALSE(s3.ok());
    // `found` is the type at which the walk ran out of levels, i32, and not the type of the whole
    // chain.
    EXPECT_EQ(s3.error().get_if<errors::TypeMismatch>()->found, "i32");
}

// Pins complete sentences, where the tables above compare only the parts of an error. A change to
// the printer's spacing or operand form therefore shows up here first.
TEST_F(CheckerTest, MessagesShowInstructionsInAssemblyForm) {
    const Name d = r(kDest);
    auto message = [&](const Function& f) {
        auto s = type_check(f, registry);
        return s.ok() ? std::string("ok") : s.error().message();
    };
    // A register operand is printed without a type and a constant with one, which is why `%0`
    // follows two spaces while `i64 5` names its type.
    EXPECT_EQ(message(function(params(), {block(0, {IAdd{d, i32, reg(0), int_imm(64, 5)}})})),
              "Type mismatch in instruction `%100: i32 = iadd.wrap  %0, i64 5`: expected type `i32`, but found type "
              "`i64`.");
    EXPECT_EQ(message(function(params(), {block(0, {ICmp{r(30), v4i1, reg(8), reg(8)}})})),
              "Type mismatch in instruction `%30: <4 x i1> = icmp.eq  %8, %8`: expected type `<4 x iN>`, but found "
              "type `<8 x i32>`.");
    // The maximum index quoted is the field count, so index 2 is out of bounds with a maximum of
    // 2.
    EXPECT_EQ(message(function(params(),
                               {block(0, {MGetElementPtr{d, ptr, pair, reg(6), {int_imm(32, 0), int_imm(32, 2)}}})})),
              "The provided index `2` is out of bounds for type `{i32, fp64}` with maximum index `2` in instruction "
              "`%100: ptr = getelementptr {i32, fp64},  %6, i32 0, i32 2`.");
    EXPECT_EQ(
        message(function(
            params(), {block(0, {MGetElementPtr{d, ptr, pair, reg(6), {int_imm(32, 0), int_imm(64, 4294967296)}}})})),
        "Type mismatch in instruction `%100: ptr = getelementptr {i32, fp64},  %6, i32 0, i64 4294967296`: "
        "expected type `constant integer`, but found type `i64 4294967296`.");
    EXPECT_EQ(message(function(params(), {block(0, {ExtractValue{d, i32, reg(13), {0}}})})),
              "Type mismatch in instruction `%100: i32 = extractvalue %13, i32 0`: expected type `aggregate type`, but "
              "found type `<vscale 4 x i32>`.");
    // The printed cast does not name its variant; the list of wider formats in the expected type
    // is what tells this apart from another kind of cast.
    EXPECT_EQ(message(function(params(), {block(0, {Cast{d, f32, reg(5), CastVariant::FpExt}})})),
              "Type mismatch in instruction `%100: fp32 = cast %5`: expected type `one of fp128, x86_fp80, "
              "ppc_fp128`, but found type `fp32`.");
    Function ret = function(params(), {block(0, {}, Ret{})});
    ret.return_type = i32;
    EXPECT_EQ(message(ret), "Type mismatch in instruction `ret void`: expected type `i32`, but found type `void`.");
    // The function has no blocks 1 and 2. The type check reports the condition and not the
    // targets.
    Function branch = function(params(), {block(0, {}, Branch{reg(0), l(1), l(2)})});
    EXPECT_EQ(message(branch),
              "Type mismatch in instruction `branch %0, block_1, block_2`: expected type `i1`, but found type `i32`.");
}

// One scratch serves function after function; what it keeps must not carry a
// type of one function over to the next. A staged type's provisional
// reference is numbered per function: here the first function stages i7 and
// the second fp128 under the same provisional number.
TEST(CheckerScratch, StagedTypesOfOneFunctionAreNotTakenForTheNext) {
    TypeRegistry registry;
    Types t{registry};
    const Typeref i1 = t.i(1);
    const auto compare = [&](NkInstr cmp) { return function({}, {block(0, {std::move(cmp)})}); };
    // The registry holds only i1 at this point, so the i7 of the constants has to be staged for
    // this check; the fp128 of the next function likewise.
    const Function ints = compare(ICmp{r(0), i1, int_imm(7, 1), int_imm(7, 2), ICmpVariant::Eq});
    const Function floats = compare(FCmp{r(0), i1, AnyConst{FConst{FType::Fp128, {1, 0}}},
                                         AnyConst{FConst{FType::Fp128, {2, 0}}}, FCmpVariant::Oeq});
    CheckScratch scratch;
    // The integer function comes twice so that both directions are covered: fp128 after i7, and i7
    // after fp128. A type carried over would give a float comparison integer operands, or the
    // reverse, and the check would fail.
    for (const Function* f : {&ints, &floats, &ints}) {
        // New for each function while the scratch outlives the loop body. This is what lets one
        // provisional number mean different types in consecutive rounds.
        StagedTypes staged(registry);
        const Status s = type_check(*f, staged, scratch);
        // gtest evaluates the streamed message only when the expectation fails, so the error is
        // not read from a successful status.
        EXPECT_TRUE(s.ok()) << s.error().message();
    }
}
