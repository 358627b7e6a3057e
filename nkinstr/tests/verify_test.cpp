/*
 * Checks which functions verify accepts, and which error it gives for the rest, by building small
 * functions by hand and comparing the error type or the exact message. Several functions break two
 * rules at once, which pins the order of the checks: meta-instructions before labels, instructions
 * before their block's terminator, and the missing entry block after undefined names. The limit
 * tests build a function at the limit, then go one step or more past it while keeping the other
 * rules satisfied, so that the limit is what gets reported.
 */
#include <gtest/gtest.h>

#include "nkinstr/check/verify.hpp"
#include "nkinstr/tests/ir_fixtures.hpp"
#include "nkinstr/text/printer/printer.hpp"

using namespace nkinstr;
using namespace nkinstr::testing;

namespace {

// A store of two undefined values: no destination, no register read.
NkInstr plain_store(Typeref t) { return MStore{undef(t), undef(t), std::nullopt, std::nullopt, false}; }

NkInstr add(std::uint32_t dest, Typeref t, Operand a, Operand b) {
    return IAdd{r(dest), t, std::move(a), std::move(b)};
}

// Gives "ok" for success, so passing and failing cases can be compared against one expected
// string.
std::string message_of(const Status& s) { return s.ok() ? "ok" : s.error().message(); }

}  // namespace

// Members are initialised in declaration order: t needs registry and i32 needs t, so they must not
// be reordered. GoogleTest builds a new fixture for each test, so no registry is shared between
// tests.
class VerifyTest : public ::testing::Test {
protected:
    TypeRegistry registry;
    Types t{registry};
    Typeref i32 = t.i(32);
};

TEST_F(VerifyTest, WellFormedFunctionPasses) {
    // %1 is an i32 and still passes as the branch condition: verify does not judge operand types
    // here, which is the work of type_check. It is also read in block 2, away from its definition.
    Function f = function({{r(0), i32}}, {block(0, {add(1, i32, reg(0), reg(0))}, Branch{reg(1), l(1), l(2)}),
                                          block(1, {}, Jump{l(2)}), block(2, {}, Ret{reg(1)})});
    EXPECT_TRUE(verify(f).ok()) << message_of(verify(f));
}

TEST_F(VerifyTest, WildcardTypesMustMatchTheDeclaredSet) {
    Function f = function({{r(0), Typeref::wildcard(0)}}, {block(0, {})});
    f.meta_function = true;
    f.wildcard_types = {0};
    EXPECT_TRUE(verify(f).ok());

    f.wildcard_types = {0, 1};
    // The status is kept in a variable because e points into its error.
    auto s = verify(f);
    ASSERT_FALSE(s.ok());
    const auto* e = s.error().get_if<errors::UnsoundWildcardTypes>();
    ASSERT_NE(e, nullptr);
    // Expected is the declared set and found is the set in use: wildcard 1, shown as B, is
    // declared but appears nowhere.
    EXPECT_EQ(e->expected, (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(e->found, (std::vector<std::string>{"A"}));
    EXPECT_EQ(s.error().message(),
              "Unsound wildcard type usage in function `f`: expected wildcard types `[\"A\", \"B\"]`, but found "
              "`[\"A\"]`.");
}

TEST_F(VerifyTest, WildcardSetComesFromParametersAndReferencedTypesOnly) {
    // in_ty of getelementptr counts; the return type and undef operand types do not.
    Function f = function({{r(0), t.ptr()}},
                          {block(0, {MGetElementPtr{r(1), t.ptr(), Typeref::wildcard(300), reg(0), {}},
                                     IAdd{r(2), Typeref::wildcard(26), undef(Typeref::wildcard(7)), undef(i32)}})});
    f.return_type = Typeref::wildcard(25);
    f.meta_function = true;
    // 300 comes from the getelementptr and 26 from the result type of the add. The 7 on an undef
    // operand and the 25 of the return type are left out.
    EXPECT_EQ(f.generate_wildcard_types(), (std::set<std::uint16_t>{26, 300}));

    // Declaring 25 is an error although the return type uses it, because return types do not count
    // as use.
    f.wildcard_types = {25, 26, 300};
    auto s = verify(f);
    ASSERT_FALSE(s.ok());
    const auto* e = s.error().get_if<errors::UnsoundWildcardTypes>();
    ASSERT_NE(e, nullptr);
    // Wildcards 0 to 25 print as letters, so 25 is Z; from 26 on they print as an underscore and
    // the number. The order is numeric.
    EXPECT_EQ(e->expected, (std::vector<std::string>{"Z", "_26", "_300"}));
    EXPECT_EQ(e->found, (std::vector<std::string>{"_26", "_300"}));
}

TEST_F(VerifyTest, ShouldBeMetaFunction) {
    EXPECT_FALSE(Function::make_default().should_be_meta_function());
    // A wildcard parameter is enough by itself; neither wildcard_types nor meta_function is set
    // here.
    Function wildcard_param = function({{r(0), Typeref::wildcard(3)}}, {block(0, {})});
    EXPECT_TRUE(wildcard_param.should_be_meta_function());
    Function with_forall = function({}, {block(0, {MetaForall{r(0), i32}})});
    EXPECT_TRUE(with_forall.should_be_meta_function());
    // A function without blocks has no first instruction to look at, and must give false.
    Function empty_body = function({}, {});
    EXPECT_FALSE(empty_body.should_be_meta_function());
}

TEST_F(VerifyTest, MetaInstructionInRegularFunctionComesBeforeLabels) {
    const NkInstr assert_instr = MetaAssert{int_imm(1, 1)};
    // Breaks two rules, a meta-instruction and a jump to the absent block 9, to show which is
    // reported. The store in front shows that the search goes past the first instruction.
    Function f = function({}, {block(0, {plain_store(i32), assert_instr}, Jump{l(9)})});
    auto s = verify(f);
    ASSERT_FALSE(s.ok());
    const auto* e = s.error().get_if<errors::MetaInstructionNotAllowed>();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->function, "f");
    EXPECT_EQ(e->instruction, instruction_debug_text(assert_instr));

    Function g = function({{r(0), t.i(1)}}, {block(0, {MetaAssume{reg(0)}})});
    EXPECT_EQ(message_of(verify(g)),
              "Meta instructions are only available internally for properties and attributes constructions. They "
              "SHOULD NOT appear in regular instructions. Function `f` contains a meta-instruction "
              "`MetaAssume(MetaAssume { condition: Reg(Name(0)) })`.");

    f.meta_function = true;  // a meta-function may hold it; the label is next
    ASSERT_FALSE(verify(f).ok());
    // The temporary Status lives until the end of the full expression, so its pointer may be
    // compared here but not kept.
    EXPECT_NE(verify(f).error().get_if<errors::UndefinedLabel>(), nullptr);
}

TEST_F(VerifyTest, PhisMustOpenTheirBlock) {
    auto phi = [&](std::uint32_t dest) { return NkInstr{Phi{r(dest), i32, {{int_imm(32, 1), l(0)}}}}; };
    // The second phi is not the first instruction, yet it passes because it follows another phi.
    Function ok = function({}, {block(0, {phi(0), phi(1), add(2, i32, reg(0), reg(1))})});
    EXPECT_TRUE(verify(ok).ok()) << message_of(verify(ok));

    // The opening phi of block 4 is valid; the one after the add is what fails. Block 0 is sound,
    // so the message must pick out the right block.
    Function bad = function({}, {block(0, {}, Jump{l(4)}), block(4, {phi(0), add(1, i32, reg(0), reg(0)), phi(2)})});
    auto s = verify(bad);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().message(),
              "Phi instructions must be the first instructions in a basic block or follow other phi instructions. "
              "The basic block `block_4` contains a phi instruction that is not the first instruction.");
}

TEST_F(VerifyTest, UndefinedBranchTargetReportsTrueTargetFirstAndUuidWhenUnnamed) {
    // Neither 7 nor 8 exists, so the message reveals which target is looked up first.
    Function f = function({{r(0), t.i(1)}}, {block(0, {}, Branch{reg(0), l(7), l(8)})});
    f.name.reset();
    auto s = verify(f);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().message(), "The basic block `block_7` referenced in function `" + f.uuid.to_string() +
                                       "` is not defined within the function.");
}

TEST_F(VerifyTest, PhiLabelsAreNotExaminedByVerification) {
    // No block is labelled 42. Passing verify therefore says nothing about phi labels, unlike the
    // targets of jumps and branches.
    Function f = function({}, {block(0, {Phi{r(0), i32, {{int_imm(32, 1), l(42)}}}})});
    EXPECT_TRUE(verify(f).ok());
}

TEST_F(VerifyTest, DefinitionRules) {
    struct Case {
        const char* what;
        Function f;
        std::string expected;
    };
    std::vector<Case> cases;
    // Parameters and instruction results share one set of names, so %0 counts as defined twice.
    cases.push_back({"parameter redefined by an instruction",
                     function({{r(0), i32}}, {block(0, {add(0, i32, reg(0), reg(0))})}),
                     "Multiple operations with shared destination target violate SSA requirements. The name `%0` is "
                     "defined more than once within the same function."});
    cases.push_back({"two parameters with one name", function({{r(3), i32}, {r(3), i32}}, {block(0, {})}),
                     "Multiple operations with shared destination target violate SSA requirements. The name `%3` is "
                     "defined more than once within the same function."});
    // The add also reads its own result %0, which is not reported; %7 is, because nothing defines
    // it.
    cases.push_back({"read of an undefined register", function({}, {block(0, {add(0, i32, reg(0), reg(7))})}),
                     "A operand refers to an undefined name: `%7`. This name was never defined in the module."});
    cases.push_back({"terminator reads an undefined register", function({}, {block(0, {}, Ret{reg(5)})}),
                     "A operand refers to an undefined name: `%5`. This name was never defined in the module."});
    cases.push_back({"instructions of a block are checked before its terminator",
                     function({}, {block(0, {add(0, i32, reg(9), reg(9))}, Ret{reg(5)})}),
                     "A operand refers to an undefined name: `%9`. This name was never defined in the module."});
    // Definitions count wherever they stand in the function, so verify does not prove that a value
    // is computed before it is read.
    cases.push_back({"use in an earlier block than the definition passes",
                     function({}, {block(0, {add(0, i32, reg(1), reg(1))}, Jump{l(1)}),
                                   block(1, {add(1, i32, int_imm(32, 1), int_imm(32, 2))})}),
                     "ok"});
    // 4,000,000,000 fits in 32 unsigned bits but not in 31, and a table indexed by register number
    // would need billions of entries for it.
    cases.push_back({"huge register numbers are fine",
                     function({{r(4000000000u), i32}}, {block(0, {add(7, i32, reg(4000000000u), reg(7))})}), "ok"});
    for (const auto& c : cases) EXPECT_EQ(message_of(verify(c.f)), c.expected) << c.what;
}

TEST_F(VerifyTest, MissingEntryBlockIsTheLastRule) {
    Function f = function({}, {block(1, {})});
    EXPECT_EQ(message_of(verify(f)),
              "By convention, the entrypoint basic block of a function must have label `label_0`. No such basic "
              "block was found.");
    // Lacks block 0 and also reads the undefined %0; the undefined name has to win.
    Function undefined_too = function({}, {block(1, {}, Ret{reg(0)})});
    EXPECT_NE(verify(undefined_too).error().get_if<errors::UndefinedName>(), nullptr);
}

// ---- limits: a count equal to the limit passes, one more fails ----

TEST_F(VerifyTest, BasicBlockLimit) {
    Function f = function({}, {});
    BlockMap blocks;
    for (std::uint32_t i = 0; i < Function::kMaxBasicBlocks; ++i) blocks.emplace(l(i), block(i, {}));
    f.body = Body(blocks);
    EXPECT_TRUE(verify(f).ok());
    // Labels 0 to 65535 are taken, and emplace does nothing for a key already present, so the
    // extra block needs a label outside that run.
    blocks.emplace(l(70000), block(70000, {}));
    f.body = Body(blocks);
    EXPECT_EQ(message_of(verify(f)),
              "Function `f` contains 65537 basic blocks, exceeding the maximum allowed of 65536.");
}

TEST_F(VerifyTest, InstructionLimits) {
    // The store defines no register and reads none, so it can be repeated any number of times
    // without breaking the naming rules.
    const NkInstr store = plain_store(i32);
    Function f = function({}, {block(0, std::vector<NkInstr>(Function::kMaxBlockInstructions, store))});
    EXPECT_TRUE(verify(f).ok());

    // Together the blocks hold 65,536 + 65,537 = 131,073 instructions, far below the limit for a
    // function, so the block limit is the one that trips.
    put_block(f, block(3, std::vector<NkInstr>(Function::kMaxBlockInstructions + 1, store)));
    EXPECT_EQ(message_of(verify(f)),
              "Basic block `block_3` in function `f` contains 65537 instructions, exceeding the maximum allowed of "
              "65536.");

    // Exactly one million over 16 blocks passes; 16 full blocks do not.
    BlockMap blocks;
    for (std::uint32_t b = 0; b < 16; ++b) blocks.emplace(l(b), block(b, std::vector<NkInstr>(62500, store)));
    f.body = Body(blocks);
    EXPECT_TRUE(verify(f).ok());
    // Each block grows to exactly its own limit, which is allowed; just the total, 16 * 65,536 =
    // 1,048,576, is too large.
    for (auto& [label, blk] : blocks) blk.instructions.resize(Function::kMaxBlockInstructions, store);
    f.body = Body(blocks);
    EXPECT_EQ(message_of(verify(f)),
              "Function `f` contains 1048576 instructions, exceeding the maximum allowed of 1000000.");
}

TEST_F(VerifyTest, ParameterAndWildcardLimits) {
    Function f = function({}, {block(0, {})});
    for (std::uint32_t i = 0; i < Function::kMaxParameters; ++i) f.params.emplace_back(r(i), i32);
    EXPECT_TRUE(verify(f).ok());
    // Names run from 0 to 4095 so far, so 4096 is a fresh name and not a duplicate definition.
    f.params.emplace_back(r(Function::kMaxParameters), i32);
    EXPECT_EQ(message_of(verify(f)), "Function `f` contains 4097 parameters, exceeding the maximum allowed of 4096.");

    Function g = function({}, {block(0, {})});
    g.meta_function = true;
    for (std::uint16_t i = 0; i < Function::kMaxWildcardTypes; ++i) {
        // Each declared wildcard gets a parameter that uses it; otherwise the declared and used
        // sets would differ and that error would appear instead.
        g.params.emplace_back(r(i), Typeref::wildcard(i));
        g.wildcard_types.insert(i);
    }
    EXPECT_TRUE(verify(g).ok());
    // Wildcard 256 is both used and declared, so the sets still agree and the count of 257 is the
    // sole fault. The 257 parameters are well within their limit.
    g.params.emplace_back(r(256), Typeref::wildcard(256));
    g.wildcard_types.insert(256);
    EXPECT_EQ(message_of(verify(g)), "Function `f` contains 257 wildcard types, exceeding the maximum allowed of 256.");
}

TEST_F(VerifyTest, VerificationLeavesTheFunctionUnchanged) {
    // Registers 5 and 9 leave gaps, so any renumbering during verification would show up in the
    // comparison.
    Function f = function({{r(5), i32}}, {block(0, {add(9, i32, reg(5), reg(5))}, Ret{reg(9)})});
    const Function before = f;  // NOLINT(performance-unnecessary-copy-initialization): the snapshot f is compared with
    EXPECT_TRUE(verify(f).ok());
    EXPECT_EQ(f, before);
}
