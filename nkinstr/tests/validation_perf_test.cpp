// Every validation pass must stay linear in the size of the function. This
// builds the largest function the limits admit (1,000,000 instructions over 16
// blocks) once and runs the passes over it; a quadratic pass would not finish
// in any reasonable time. The timings are printed for reference only.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "nkinstr/check/flow.hpp"
#include "nkinstr/check/ssa.hpp"
#include "nkinstr/check/type_check.hpp"
#include "nkinstr/check/verify.hpp"
#include "nkinstr/tests/ir_fixtures.hpp"

using namespace nkinstr;
using namespace nkinstr::testing;

namespace {

// Prints the wall time of the scope it lives in when that scope ends, so each measured pass sits
// in its own braces. It keeps the label as a bare pointer, so the text must outlive the timer; the
// string literals used here do.
class Timer {
public:
    explicit Timer(const char* what) : what_(what), start_(std::chrono::steady_clock::now()) {}
    ~Timer() {
        const auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_).count();
        std::printf("[ timing   ] %-28s %9.1f ms\n", what_, ms);
    }

private:
    const char* what_;
    std::chrono::steady_clock::time_point start_;
};

// Params: %0 i32, %1 ptr, %2 {i32, fp64}. Each group of ten instructions uses
// integer, comparison, select, memory, aggregate, cast and floating rules.
// Register numbers are sparse on purpose (stride 3) so normalisation has work to do.
Function build_large_function(TypeRegistry& registry) {
    Types t{registry};
    const Typeref i1 = t.i(1), i32 = t.i(32), i64 = t.i(64), f64 = t.fp(FType::Fp64), ptr = t.ptr();
    const Typeref pair = t.strct({i32, f64});
    Function f = function({{r(0), i32}, {r(3), ptr}, {r(6), pair}}, {}, "large");
    // Matches the final Ret, which returns the i32 accumulator; type_check runs on this function
    // later.
    f.return_type = i32;

    constexpr std::uint32_t kBlocks = 16;
    // 1,000,000 / 16 = 62,500 with no remainder, so 16 full blocks reach the limit exactly.
    constexpr std::size_t kPerBlock = Function::kMaxInstructions / kBlocks;
    // Continues the stride after the parameters 0, 3 and 6.
    std::uint32_t next = 9;
    auto fresh = [&] {
        const std::uint32_t n = next;
        next += 3;
        return n;
    };
    // Starts as parameter %0 and then names the newest i32 result, so every group depends on the
    // one before it, across block borders too.
    std::uint32_t acc = 0;  // an i32 register
    // Placeholder: %0 is no i1, but each block runs at least one group, which stores a comparison
    // here before the Branch is built.
    std::uint32_t cond = 0;
    BlockMap blocks;
    for (std::uint32_t b = 0; b < kBlocks; ++b) {
        std::vector<NkInstr> instrs;
        instrs.reserve(kPerBlock);
        const std::uint32_t phi = fresh();
        // The phi goes in first because verify accepts phis at the start of a block and not after
        // other instructions.
        instrs.push_back(Phi{r(phi), i32, {{reg(0), l(0)}, {reg(acc), l(b == 0 ? 0 : b - 1)}}});
        acc = phi;
        while (instrs.size() + 10 <= kPerBlock) {
            // Nine registers for ten instructions, since the store defines none.
            const std::uint32_t sum = fresh(), cmp = fresh(), sel = fresh(), gep = fresh(), load = fresh(),
                                fsum = fresh(), field = fresh(), wide = fresh(), narrow = fresh();
            instrs.push_back(IAdd{r(sum), i32, reg(acc), int_imm(32, 1)});
            instrs.push_back(ICmp{r(cmp), i1, reg(sum), reg(0), ICmpVariant::Slt});
            instrs.push_back(Select{r(sel), reg(cmp), reg(sum), reg(0), i32});
            instrs.push_back(MGetElementPtr{r(gep), ptr, pair, reg(3), {int_imm(32, 0), int_imm(32, 1)}});
            instrs.push_back(MLoad{r(load), f64, reg(gep), std::nullopt, std::nullopt, false});
            instrs.push_back(FAdd{r(fsum), f64, reg(load), float_imm(FType::Fp64)});
            instrs.push_back(MStore{reg(gep), reg(fsum), std::nullopt, std::nullopt, false});
            instrs.push_back(ExtractValue{r(field), i32, reg(6), {0}});
            instrs.push_back(Cast{r(wide), i64, reg(sel), CastVariant::SExt});
            instrs.push_back(Cast{r(narrow), i32, reg(wide), CastVariant::Trunc});
            acc = narrow;
            cond = cmp;
        }
        // After the phi, 6,249 groups bring the block to 62,491 instructions. A further group
        // would overshoot, so nine xors fill it to 62,500.
        while (instrs.size() < kPerBlock) {
            const std::uint32_t n = fresh();
            instrs.push_back(IXor{r(n), i32, reg(acc), reg(0)});
            acc = n;
        }
        // Both arms name the next block, and the flow test counts such a pair as one edge: 16
        // blocks give 15 edges.
        NkTerminator term =
            b + 1 < kBlocks ? NkTerminator(Branch{reg(cond), l(b + 1), l(b + 1)}) : NkTerminator(Ret{reg(acc)});
        blocks.emplace(l(b), block(b, std::move(instrs), std::move(term)));
    }
    f.body = Body(blocks);
    return f;
}

}  // namespace

TEST(ValidationPerformance, MillionInstructionFunctionIsLinear) {
    TypeRegistry registry;
    // The lambda confines the timer to the build, while the function itself stays alive for the
    // passes below.
    Function f = [&] {
        Timer timer("build 1,000,000 instructions");
        return build_large_function(registry);
    }();
    // Counted from the body, not from the builder's arithmetic, to give derive_dest_map an
    // independent expected size. Stores add nothing and parameters are not included.
    std::size_t count = 0, destinations = 0;
    for (const PackedInstr& instr : f.body.instructions()) {
        ++count;
        destinations += instr.destination().has_value();
    }
    // Stops the test if the builder falls short of the limit, as the timings would then describe a
    // smaller function.
    ASSERT_EQ(count, Function::kMaxInstructions);

    {
        // Goes first while the register numbers are still sparse; the passes below take f as this
        // one leaves it.
        Timer timer("normalize_ssa");
        ASSERT_TRUE(normalize_ssa(f).ok());
    }
    {
        Timer timer("verify");
        const auto s = verify(f);
        ASSERT_TRUE(s.ok()) << s.error().message();
    }
    {
        Timer timer("type_check");
        const auto s = type_check(f, registry);
        ASSERT_TRUE(s.ok()) << s.error().message();
    }
    {
        Timer timer("derive_dest_map");
        EXPECT_EQ(derive_dest_map(f).size(), destinations);
    }
    {
        Timer timer("derive_function_flow");
        EXPECT_EQ(derive_function_flow(f).edges().size(), 15u);
    }
}
