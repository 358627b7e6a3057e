/*
 * Checks the text reader from source string to packed function body: recorded messages, token
 * ranges, register and label numbering, types, constants and body layout. The usual path is parse,
 * which lexes the source, runs parse_tokens with a State that resolves function names and supplies
 * UUIDs, and gathers items and errors in a Parsed. Errors are kept beside the items, not in place
 * of them, so a test can examine what was refused and what was read anyway. Expected types must
 * come from the registry used for the parse, since types are compared by the references it gave
 * out.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "nkinstr/text/reader/grammar.hpp"
#include "nkinstr/text/reader/lexer.hpp"

using namespace nkinstr;
using namespace nkinstr::parser;

namespace {

// Resolves every name except those starting with "missing".
State make_state(TypeRegistry& registry) {
    // A name that resolves gets one fixed UUID with first byte 1, so tests can write down the
    // pointer they expect. The flag is ignored, so internal and external names resolve alike.
    // Function UUIDs come from the second callback and are new each time.
    return State(
        registry,
        [](std::string_view name, bool) -> std::optional<Uuid> {
            // substr clamps its length, so a name shorter than seven letters is compared whole and
            // simply doesn't match.
            if (name.substr(0, 7) == "missing") return std::nullopt;
            Uuid u;
            u.bytes[0] = 1;
            return u;
        },
        [] { return Uuid::new_v4(); });
}

// `errors` repeats the messages of `raw_errors` in the same order, so index i means the same error
// in both; the token range is only in `raw_errors`.
struct Parsed {
    std::vector<Item> items;
    std::vector<std::string> errors;
    std::vector<GrammarError> raw_errors;

    // The index counts items, not functions: after an import the first function is item 1, and
    // asking for the import here throws.
    const Function& function(std::size_t i = 0) const { return std::get<Function>(items.at(i)); }
    // Looks only at the first block of item 0, which is where in_function puts its line. The
    // packed record is expanded again so that tests can compare it with an ordinary NkInstr.
    NkInstr instr(std::size_t i) const {
        const Body& body = function().body;
        const auto instructions = body.instructions(body.blocks().front());
        if (i >= instructions.size()) {
            // The fatal ASSERT macros return without a value and can't be used in a function that
            // returns one, so the failure is recorded and an empty instruction handed back.
            ADD_FAILURE() << "no instruction " << i;
            return {};
        }
        return body.unpack(instructions[i]);
    }
};

// A lexing error fails the test but parsing goes on with the tokens there are. Each call makes its
// own State, while the registry belongs to the caller, so types read by several calls can be
// compared.
Parsed parse(std::string_view src, TypeRegistry& registry) {
    LexResult lexed = lex(src);
    EXPECT_TRUE(lexed.errors.empty()) << (lexed.errors.empty() ? "" : lexed.errors[0].message);
    State state = make_state(registry);
    ParseOutcome out = parse_tokens(lexed.tokens, state);
    Parsed p;
    p.items = std::move(out.items);
    // The messages have to be copied before out.errors is moved away below.
    for (const auto& e : out.errors) p.errors.push_back(e.message);
    p.raw_errors = std::move(out.errors);
    return p;
}

// One instruction line inside a function with one block.
std::string in_function(std::string_view line) {
    // Ten tokens, newlines included, come before the line, so its first token has index 10, which
    // the range checks rely on. The line may itself contain newlines and then gives several
    // instructions.
    return "define void f() {\nentry:\n  " + std::string(line) + "\n  ret void\n}\n";
}

// One line with a single fault and the message it must record.
struct ErrorCase {
    std::string line;
    std::string message;
};

class InstructionErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(InstructionErrors, RecordsMessage) {
    TypeRegistry registry;
    Parsed p = parse(in_function(GetParam().line), registry);
    // The whole list is compared, so a second message caused by the same fault fails the case as
    // well.
    EXPECT_EQ(p.errors, std::vector<std::string>{GetParam().message}) << GetParam().line;
}

// Variant operands are the dotted words after the opcode: icmp.eq.x has two, eq and x, where one
// is allowed. The limits are tried just outside their range, such as alignment 0 and 4294967296
// for 1 to 4294967295, or 65536 elements where 65535 is the maximum. Index numbers in messages
// count the indices alone, from 0: in `extractvalue %agg, i32 0, %i` the register is index 1,
// although it is the third operand.
INSTANTIATE_TEST_SUITE_P(
    Action, InstructionErrors,
    ::testing::Values(
        ErrorCase{"%d: i32 = store %p, %v",
                  "syntax error for store instruction: destination register specified where none expected"},
        ErrorCase{"phi [%a, entry]", "syntax error for phi instruction: missing destination register"},
        ErrorCase{"iadd.wrap %a, %b", "syntax error for iadd instruction: missing destination register"},
        ErrorCase{"%d: i32 = phi %a, %b",
                  "syntax error for phi instruction: expected [operand, label] pairs, got operands separated by "
                  "commas instead"},
        ErrorCase{"%d: i32 = iadd.wrap [%a, entry]",
                  "syntax error for iadd instruction: only 'phi' instructions can use the [operand, label] syntax, use "
                  "operands separated by commas instead"},
        ErrorCase{"%d: i32 = iadd %a, %b", "syntax error for iadd instruction: expected variant, got no variant"},
        ErrorCase{"%d: i32 = and.x %a, %b", "syntax error for and instruction: expected no variant, got variant"},
        ErrorCase{"%d: i1 = icmp.eq.x %a, %b",
                  "arity mismatch for icmp instruction variant: expected 1 variant operands, got 2"},
        ErrorCase{"%d: i32 = !analysis.term",
                  "arity mismatch for !analysis instruction variant: expected 2 variant operands, got 1"},
        ErrorCase{"%d: i32 = load.acquire.release %p",
                  "arity mismatch for load instruction variant: expected at most 1 variant operand, got 2"},
        ErrorCase{"%d: i32 = select %c, %a", "arity mismatch for select instruction: expected 3 operands, got 2"},
        ErrorCase{"%d: i32 = !forall %a", "arity mismatch for !forall instruction: expected 0 operands, got 1"},
        ErrorCase{"store %p", "arity mismatch for store instruction: expected 2 operands, got 1"},
        ErrorCase{"%d: ptr = alloca i32 1, align 0",
                  "invalid alignment value: must be between 1 and 4294967295, got 0"},
        ErrorCase{"%d: ptr = alloca i32 1, align 4294967296",
                  "invalid alignment value: must be between 1 and 4294967295, got 4294967296"},
        ErrorCase{"%d: i32 = iadd.wrap %a, %b, align 4",
                  "alignment specifier is only valid for load, store and alloca instructions, got iadd instruction"},
        ErrorCase{"%d: ptr = alloca i32 1, volatile",
                  "volatile specifier is only valid for load and store instructions, got alloca instruction"},
        ErrorCase{"%d: ptr = getelementptr %p, i32 0",
                  "syntax error for getelementptr instruction: missing additional type"},
        ErrorCase{"%d: i32 = iadd.wrap i32, %a, %b", "syntax error for iadd instruction: unexpected additional type"},
        ErrorCase{"%d: ptr = getelementptr i32,",
                  "arity mismatch for getelementptr instruction: expected at least 1 operand for indices, got 0"},
        ErrorCase{"%d: i32 = invoke",
                  "arity mismatch for invoke instruction: expected at least 1 operand (function pointer), got 0"},
        ErrorCase{
            "%d: i32 = insertvalue %a, %b",
            "arity mismatch for insertvalue instruction: expected aggregate, value, and at least one index, got 2"},
        ErrorCase{"%d: i32 = extractvalue %a",
                  "arity mismatch for extractvalue instruction: expected aggregate and at least one index, got 1"},
        ErrorCase{"%d: i32 = extractvalue %agg, i32 -1", "index 0 must be non-negative"},
        ErrorCase{"%d: i32 = extractvalue %agg, i32 0, %i", "index 1 must be an integer immediate"},
        ErrorCase{"%d: i32 = insertvalue %agg, %v, i64 4294967296", "index 0 is too large to fit in u32"},
        ErrorCase{"%d: i32 = iadd.wrap %a, %b entry", "syntax error for iadd instruction: unexpected label list"},
        ErrorCase{"%d: i32 = !analysis.term.reach", "syntax error for !analysis.term.reach: expected at least 1 label"},
        ErrorCase{"%d: i32 = !analysis.term.other",
                  "unknown termination scope variant: other (expected one of: blockexit, funcexit, reach)"},
        ErrorCase{"%d: i32 = !analysis.term.blockexit %a",
                  "arity mismatch for !analysis.term: expected 0 operands, got 1"},
        ErrorCase{"%d: i32 = !analysis.icnt", "arity mismatch for !analysis.icnt: expected 1 operand, got 0"},
        ErrorCase{"%d: i32 = !analysis.icnt %a", "type error for !analysis.icnt: expected integer immediate operand"},
        ErrorCase{"%d: i32 = !analysis.foo", "unknown analysis statistic op: foo (expected one of: icnt, excnt, term)"},
        ErrorCase{"%d: i32 = iadd.bogus %a, %b",
                  "unknown overflow signedness policy: bogus (expected one of: wrap, ssat, usat, strap, utrap)"},
        ErrorCase{"%d: i32 = idiv.s %a, %b", "unknown signedness variant: s (expected one of: signed, unsigned)"},
        ErrorCase{"%d: i1 = icmp.lt %a, %b",
                  "unknown integer comparison variant: lt (expected one of: eq, ne, ugt, uge, ult, ule, sgt, sge, slt, "
                  "sle)"},
        ErrorCase{"%d: i32 = isht.shl %a, %b",
                  "unknown integer isht variant: shl (expected one of: lsl, lsr, asr, rol, ror)"},
        ErrorCase{"%d: i1 = fcmp.eq %a, %b",
                  "unknown floating-point comparison variant: eq (expected one of: oeq, ogt, oge, olt, ole, one, ueq, "
                  "ugt, uge, ult, ule, une, ord)"},
        ErrorCase{"%d: i32 = load.acq %p",
                  "unknown memory ordering variant: acq (expected one of: unordered, monotonic, acquire, release, "
                  "acq_rel, seq_cst)"},
        ErrorCase{"%d: i32 = cast.fptoint %a",
                  "unknown cast variant: fptoint (expected one of: trunc, zext, sext, fptrunc, fpext, fptoui, fptosi, "
                  "uitofp, sitofp, ptrtoint, inttoptr, bitcast)"},
        ErrorCase{"%d: fp64 = !prob.mean %a",
                  "unknown meta-probability variant: mean (expected one of: prb, xpt, var)"},
        ErrorCase{"%d: fp64 = !prob.prb %a, %b",
                  "arity mismatch for meta-probability variant prb: expected 1 operands, got 2"},
        ErrorCase{"%d: <0 x i8> = fneg %a", "vector size must be a positive non-zero integer"},
        ErrorCase{"%d: <65536 x i8> = fneg %a", "vector size too large: maximum allowed is 65535, got 65536"},
        ErrorCase{"%d: [0 x i8] = fneg %a", "array size must be a positive non-zero integer"},
        ErrorCase{"%d: [-3 x i8] = fneg %a", "array size must be a positive non-zero integer"},
        ErrorCase{"%d: [99999999999999999999 x i8] = fneg %a",
                  "array size too large: maximum allowed is 65535, got 99999999999999999999"},
        ErrorCase{"%d: ptr = fneg ptr missing_fn", "function pointer 'missing_fn' not found"},
        ErrorCase{"%d: ptr = fneg ptr external missing.x", "external function pointer 'missing.x' not found"}));

// Which clauses an instruction takes, and which complaint comes first when
// several are wrong: every message of the line, in order.
struct ClauseCase {
    // An empty message list means the line must be accepted.
    std::string line;
    std::vector<std::string> messages;
};

class InstructionClauses : public ::testing::TestWithParam<ClauseCase> {};

TEST_P(InstructionClauses, RecordsTheseMessagesInOrder) {
    TypeRegistry registry;
    Parsed p = parse(in_function(GetParam().line), registry);
    EXPECT_EQ(p.errors, GetParam().messages) << GetParam().line;
}

// The opcode is appended to these, without its variant: `iadd.wrap` is reported as `iadd
// instruction` and `!analysis.excnt` as `!analysis instruction`.
const std::string kAlignOnly = "alignment specifier is only valid for load, store and alloca instructions, got ";
const std::string kVolatileOnly = "volatile specifier is only valid for load and store instructions, got ";

// Misplaced alignment and volatile are both reported for one line, alignment first. Other faults
// hide what would come after them: `iadd %a entry` also lacks a variant and an operand, yet only
// its label list is reported, and `fneg %a, %b, align 4` gives the operand count but says nothing
// about the alignment.
INSTANTIATE_TEST_SUITE_P(
    Action, InstructionClauses,
    ::testing::Values(
        ClauseCase{"%d: i32 = load.acquire %p, align 2, volatile", {}},
        ClauseCase{"store.release %p, %v, align 8, volatile", {}}, ClauseCase{"%d: ptr = alloca i32 1, align 16", {}},
        ClauseCase{"%d: ptr = getelementptr i8, %p, i32 0", {}}, ClauseCase{"%d: i32 = phi [%a, entry]", {}},
        ClauseCase{"%d: i1 = !analysis.term.reach entry", {}},
        ClauseCase{"%d: i32 = iadd.wrap %a, %b, align 4, volatile",
                   {kAlignOnly + "iadd instruction", kVolatileOnly + "iadd instruction"}},
        ClauseCase{"%d: ptr = alloca i32 1, align 4, volatile", {kVolatileOnly + "alloca instruction"}},
        ClauseCase{"%d: ptr = getelementptr i8, %p, i32 0, align 4", {kAlignOnly + "getelementptr instruction"}},
        ClauseCase{"%d: i32 = phi [%a, entry], volatile", {kVolatileOnly + "phi instruction"}},
        ClauseCase{"%d: i1 = !analysis.excnt, align 1", {kAlignOnly + "!analysis instruction"}},
        ClauseCase{"%d: i32 = phi i32, [%a, entry]", {"syntax error for phi instruction: unexpected additional type"}},
        ClauseCase{"%d: i32 = iadd.wrap i32, [%a, entry]",
                   {"syntax error for iadd instruction: unexpected additional type"}},
        ClauseCase{"%d: ptr = getelementptr i8, [%a, entry]",
                   {"syntax error for getelementptr instruction: only 'phi' instructions can use the [operand, label] "
                    "syntax, use operands separated by commas instead"}},
        ClauseCase{"phi %a", {"syntax error for phi instruction: missing destination register"}},
        ClauseCase{"%d: i32 = phi [%a, entry] exit", {"syntax error for phi instruction: unexpected label list"}},
        ClauseCase{"%d: i1 = !analysis.term.blockexit entry",
                   {"syntax error for !analysis instruction: unexpected label list"}},
        ClauseCase{"%d: i1 = !analysis.icnt i32 1 entry",
                   {"syntax error for !analysis instruction: unexpected label list"}},
        ClauseCase{"%d: i32 = iadd %a entry", {"syntax error for iadd instruction: unexpected label list"}},
        ClauseCase{"%d: i32 = load.acquire.release %p, volatile",
                   {"arity mismatch for load instruction variant: expected at most 1 variant operand, got 2"}},
        ClauseCase{"%d: i32 = fneg %a, %b, align 4",
                   {"arity mismatch for fneg instruction: expected 1 operands, got 2"}}));

// The records the action builds from their fields: operands in text order
// (select's type is its last field, store has no destination), the ordering
// only when a word is written, and an unknown variant word leaving the
// record's default (the line is refused, the function is still read).
TEST(Parser, BuildsRecordsFromTheirFields) {
    TypeRegistry reg;
    const Typeref i32 = reg.intern(IType{32}), i64 = reg.intern(IType{64}), ptr = reg.intern(PtrType{});
    // Registers are numbered as they are first met, a line's operands before its destination. So
    // %d is 2 after %a and %b, 3 after the three operands of select, 1 after a single operand and
    // 0 for !forall, which has none.
    const Operand a{Name{0}}, b{Name{1}}, c{Name{2}};
    // The block's own label is the first one met, so `entry` inside the phi pairs refers back to
    // label 0.
    const Label entry{0};
    struct Case {
        std::string line;
        NkInstr record;
    };
    // Two loads need telling apart: `load` without a word has no ordering at all, while
    // `load.acq`, whose word is unknown, carries Unordered. The alignment written on that refused
    // line is kept too.
    const std::vector<Case> cases = {
        {"%d: i32 = isub.strap %a, %b", ISub{Name{2}, i32, a, b, OverflowSignednessPolicy::STrap}},
        {"%d: i32 = iadd.bogus %a, %b", IAdd{Name{2}, i32, a, b, OverflowSignednessPolicy::Wrap}},
        {"%d: i32 = irem.unsigned %a, %b", IRem{Name{2}, i32, a, b, IntegerSignedness::Unsigned}},
        {"%d: i32 = fneg %a", FNeg{Name{1}, i32, a}},
        {"%d: i32 = select %a, %b, %c", Select{Name{3}, a, b, c, i32}},
        {"%d: i64 = cast.bogus %a", Cast{Name{1}, i64, a, CastVariant::Trunc}},
        {"store.release %a, %b, align 8, volatile", MStore{a, b, 8u, MemoryOrdering::Rel, true}},
        {"%d: i32 = load %a", MLoad{Name{1}, i32, a, std::nullopt, std::nullopt, false}},
        {"%d: i32 = load.acq %a, align 2", MLoad{Name{1}, i32, a, 2u, MemoryOrdering::Unordered, false}},
        {"%d: ptr = alloca %a, align 16", MAlloca{Name{1}, ptr, a, 16u}},
        {"%d: i32 = phi [%a, entry], [%b, entry]", Phi{Name{2}, i32, {{a, entry}, {b, entry}}}},
        {"!assume %a", MetaAssume{a}},
        {"%d: i32 = !forall", MetaForall{Name{0}, i32}},
    };
    for (const Case& k : cases) {
        // The error list is not checked here, because the lines with unknown words do record one;
        // what matters is that the function is still delivered with its instruction.
        Parsed p = parse(in_function(k.line), reg);
        ASSERT_EQ(p.items.size(), 1u) << k.line;
        EXPECT_EQ(p.instr(0), k.record) << k.line;
    }
}

struct SyntaxCase {
    std::string source;
    std::string message;
};

class SyntaxErrors : public ::testing::TestWithParam<SyntaxCase> {};

TEST_P(SyntaxErrors, ReportsFurthestFailure) {
    TypeRegistry registry;
    Parsed p = parse(GetParam().source, registry);
    ASSERT_FALSE(p.errors.empty()) << GetParam().source;
    // Only the last message is compared, so an error recorded before the syntax error would not
    // fail the case.
    EXPECT_EQ(p.errors.back(), GetParam().message) << GetParam().source;
}

// The expected list names what could have stood at the failing token. Several cases fix layout
// rules: no newline before the opening brace or between parameters, no comma before a closing
// brace, and no integer literal as a floating-point constant, so `fp32 1` is refused. After `%a,
// %b` a terminator word is among the choices, since it may follow on the same line.
INSTANTIATE_TEST_SUITE_P(
    Grammar, SyntaxErrors,
    ::testing::Values(
        SyntaxCase{"foo", "found 'foo' expected '\\n', import statement, function definition, or end of input"},
        SyntaxCase{"define void f()\n{\nentry:\n  ret void\n}", "found '\\n' expected '{'"},
        SyntaxCase{"define void f(%a: i32,\n %b: i32) {\nentry:\n  ret void\n}", "found '\\n' expected register"},
        SyntaxCase{"define void f(%a: foo) {}", "found 'foo' expected type"},
        SyntaxCase{"define foo f() {}", "found 'foo' expected type, or 'void'"},
        SyntaxCase{"define void 5() {}",
                   "found '5' expected token Visibility, token CallingConvention, token Identifier, or token "
                   "MetaIdentifier"},
        SyntaxCase{"define {i8,} f() {}", "found '}' expected type"},
        SyntaxCase{"define <4 x <2 x i8>> f() {}", "found '<' expected token IType, token FType, or 'ptr'"},
        SyntaxCase{"define [2 i8] f() {}", "found 'i8' expected 'x'"},
        SyntaxCase{"define {i8 i8} f() {}", "found 'i8' expected ',', or '}'"},
        SyntaxCase{"define void f() {\nentry:\n  %d: fp32 = fneg fp32 1\n  ret void\n}",
                   "found '1' expected ',', 'undef', or token Decimal"},
        SyntaxCase{"define void f() {\nentry:\n  ret ptr %main\n}",
                   "found '%main' expected 'undef', 'external', or token Identifier"},
        SyntaxCase{"define void f() {\nentry:\n  ret\n}",
                   "found '\\n' expected register, undef operand, immediate operand, or 'void'"},
        SyntaxCase{"define void f() {\nentry:\n  foo\n}",
                   "found 'foo' expected token Register, token InstrOp, '\\n', 'Branch', 'Trap', 'Jump', or 'Ret'"},
        SyntaxCase{"define void f() {\nentry\n  ret void\n}", "found '\\n' expected ':'"},
        SyntaxCase{"define void f() {\nentry:\n  jump 5\n}", "found '5' expected label"},
        SyntaxCase{"define void f() {\nentry:\n  ret void\n", "found end of input expected label, or '}'"},
        SyntaxCase{"define void f() {\nentry:\n  %d: i32 = iadd.wrap %a, %b %c\n  ret void\n}",
                   "found '%c' expected ',', label, '\\n', 'Branch', 'Trap', 'Jump', or 'Ret'"},
        SyntaxCase{"import 5", "found '5' expected token StringLiteral"}));

TEST(Parser, SyntaxErrorAtEndHasNoTokenRange) {
    TypeRegistry registry;
    // The source has six tokens, indices 0 to 5, so an error at the end of input sits at 6, one
    // past the last.
    Parsed p = parse("define void f() {", registry);
    ASSERT_EQ(p.raw_errors.size(), 1u);
    EXPECT_EQ(p.raw_errors[0].first, 6u);  // the token count
}

TEST(Parser, CustomErrorsKeepGoingAndCarryTheInstructionRange) {
    TypeRegistry registry;
    // Two faults on two lines: iadd has no variant and store has one operand instead of two. The
    // second is found only if reading goes on after the first.
    Parsed p = parse(in_function("%d: i32 = iadd %a, %b\n  store %p"), registry);
    ASSERT_EQ(p.errors.size(), 2u);
    // define void f ( ) { \n entry : \n | %d : i32 = iadd %a , %b | \n store %p
    EXPECT_EQ(p.raw_errors[0].first, 10u);
    // The end is exclusive. Eight tokens from index 10 end at 18, which is the newline; the store
    // then begins at 19 and its two tokens end at 21.
    EXPECT_EQ(p.raw_errors[0].last, 18u);
    EXPECT_EQ(p.raw_errors[1].first, 19u);
    EXPECT_EQ(p.raw_errors[1].last, 21u);
    // Neither error costs the function: it is still delivered as an item.
    EXPECT_EQ(p.items.size(), 1u);
}

TEST(Parser, DuplicateAttributes) {
    TypeRegistry registry;
    // `hidden` and `default` are both visibilities, `fastcc` and `cc` both calling conventions,
    // and the two kinds may be mixed in any order.
    Parsed p = parse("define void hidden fastcc default cc f() {\nentry:\n ret void\n}", registry);
    EXPECT_EQ(p.errors,
              (std::vector<std::string>{"duplicate visibility metadata", "duplicate calling convention metadata"}));
    const Function& f = p.function();
    EXPECT_EQ(f.visibility, Visibility::Default);  // the last one given
    // A bare `cc` stands for the default convention and replaces the `fastcc` given before it.
    EXPECT_EQ(f.cconv, CallingConvention{});
    // The range spans the whole attribute list, tokens 2 to 5, with 6 as its exclusive end, and
    // not just the repeated word.
    EXPECT_EQ(p.raw_errors[0].first, 2u);
    EXPECT_EQ(p.raw_errors[0].last, 6u);
}

TEST(Parser, FunctionHeader) {
    TypeRegistry registry;
    Parsed p = parse(
        "define i32 protected cc10 a.b.c(%x: i32, %y: ptr) {\nentry:\n ret %x\n}\n"
        "define void !m() {\nentry:\n trap\n}\n"
        "define void empty() {}",
        registry);
    ASSERT_TRUE(p.errors.empty()) << p.errors[0];
    ASSERT_EQ(p.items.size(), 3u);
    const Function& f = p.function(0);
    // The dots belong to the identifier and don't split the name.
    EXPECT_EQ(f.name, "a.b.c");
    EXPECT_EQ(f.return_type, registry.intern(IType{32}));
    EXPECT_EQ(f.visibility, Visibility::Protected);
    EXPECT_EQ(f.cconv, CallingConvention::numbered(10));
    ASSERT_EQ(f.params.size(), 2u);
    // Parameters take register numbers in the order written, so %y is 1.
    EXPECT_EQ(f.params[1], (std::pair<Name, Typeref>{Name{1}, registry.intern(PtrType{})}));
    EXPECT_FALSE(f.meta_function);
    // The exclamation mark sets meta_function and is not kept in the name.
    EXPECT_EQ(p.function(1).name, "m");
    EXPECT_TRUE(p.function(1).meta_function);
    EXPECT_FALSE(p.function(1).return_type);
    // Empty braces are accepted and give a body without blocks.
    EXPECT_TRUE(p.function(2).body.empty());
    EXPECT_NE(p.function(0).uuid, p.function(1).uuid);
}

TEST(Parser, NumberingRules) {
    TypeRegistry registry;
    // The branch names `later` before its block is written, and the second function uses registers
    // that nothing defines. Neither is an error to the parser, which only hands out numbers.
    Parsed p = parse(
        "define i32 f(%a: i32, %b: i32) {\n"
        "entry:\n"
        "  %t: i32 = iadd.wrap %a, %b\n"
        "  branch %t, later, entry\n"
        "later: ret %t\n"
        "}\n"
        "define i32 g() {\n"
        "start: %d: i32 = iadd.wrap %x, %y\n"
        "  ret %d\n"
        "}\n",
        registry);
    ASSERT_TRUE(p.errors.empty()) << p.errors[0];
    const Function& f = p.function(0);
    const BasicBlock entry = f.body.unpack().at(Label{0});
    const auto& add = *entry.instructions[0].get_if<IAdd>();
    // %a and %b got 0 and 1 in the parameter list and keep them here, so the destination %t is the
    // next new register, 2.
    EXPECT_EQ(add.lhs, Operand{Name{0}});
    EXPECT_EQ(add.rhs, Operand{Name{1}});
    EXPECT_EQ(add.dest, Name{2});
    // "later" is numbered at its first use, in the branch.
    EXPECT_EQ(entry.terminator, (NkTerminator{Branch{Operand{Name{2}}, Label{1}, Label{0}}}));
    // When the block itself is reached it takes the number that its use in the branch was given,
    // not a new one.
    EXPECT_TRUE(f.body.contains(Label{1}));

    // The next function starts again at 0; operands are numbered before the destination.
    const IAdd g_add = *p.function(1).body.unpack().at(Label{0}).instructions[0].get_if<IAdd>();
    EXPECT_EQ(g_add.lhs, Operand{Name{0}});
    EXPECT_EQ(g_add.rhs, Operand{Name{1}});
    EXPECT_EQ(g_add.dest, Name{2});
}

TEST(Parser, SecondBlockWithSameLabelIsRecordedAtItsLabel) {
    TypeRegistry registry;
    // define void f ( ) { \n b : \n trap \n | b | : \n ret void \n }
    Parsed p = parse("define void f() {\nb:\n trap\nb:\n ret void\n}", registry);
    // The message identifies the label by its number, 0 for the first label met, and not by the
    // `b` of the source.
    EXPECT_EQ(p.errors,
              (std::vector<std::string>{"A basic block with label `block_0` already exists in the function."}));
    // Tokens count from 0 with newlines included, so the second `b` is token 12; the range covers
    // that label alone, not its block.
    EXPECT_EQ(p.raw_errors.at(0).first, 12u);
    EXPECT_EQ(p.raw_errors.at(0).last, 13u);
    // The first block's code is what the function keeps.
    ASSERT_EQ(p.function().body.size(), 1u);
    EXPECT_EQ(p.function().body.unpack().at(Label{0}).terminator, NkTerminator{Trap{}});
}

TEST(Parser, CompactLayout) {
    TypeRegistry registry;
    // Puts a block on the line of the opening brace, a closing brace straight after a terminator,
    // and a new function after the closing brace of the previous one. None of these places needs a
    // newline.
    Parsed p = parse(
        "; leading comment\n\n define void f() { a: jump b\n b: trap\n } define void g() {\n"
        "x: ret void }\n\n",
        registry);
    ASSERT_TRUE(p.errors.empty()) << p.errors[0];
    EXPECT_EQ(p.items.size(), 2u);
}

TEST(Parser, OnlyBlankLinesAndEmptySource) {
    TypeRegistry registry;
    // A source without items is valid, because the end of input may come where an item could
    // start.
    EXPECT_TRUE(parse("", registry).errors.empty());
    EXPECT_TRUE(parse("\n\n; comment\n\n", registry).errors.empty());
}

TEST(Parser, Imports) {
    TypeRegistry registry;
    Parsed p = parse("import \"std/io\"\ndefine void f() {\ne: trap\n}", registry);
    ASSERT_TRUE(p.errors.empty());
    ASSERT_EQ(p.items.size(), 2u);
    // An import is an item of its own, kept in source order, and its path is stored without the
    // quotes.
    EXPECT_EQ(std::get<ImportItem>(p.items[0]).path, "std/io");
}

// ---- types and constants ----

Typeref type_of_first_dest(const Parsed& p) { return *p.instr(0).destination_type(); }

TEST(Types, PrimaryVectorArrayStruct) {
    TypeRegistry reg;
    // Writes the type as the destination type of an instruction and returns the reference it was
    // read as. The registry is shared with the expected values, without which equal types would
    // have different references.
    auto parse_dest_type = [&](std::string_view ty) {
        Parsed p = parse(in_function("%d: " + std::string(ty) + " = fneg %a"), reg);
        EXPECT_TRUE(p.errors.empty()) << ty << ": " << (p.errors.empty() ? "" : p.errors[0]);
        // When there was an error the instruction may not be there to read, so a default reference
        // is returned and the comparison at the call fails instead.
        return p.errors.empty() ? type_of_first_dest(p) : Typeref{};
    };
    const Typeref i8 = reg.intern(IType{8}), i32 = reg.intern(IType{32}), fp32 = reg.intern(FType::Fp32);
    EXPECT_EQ(parse_dest_type("i32"), i32);
    EXPECT_EQ(parse_dest_type("fp64"), reg.intern(FType::Fp64));
    EXPECT_EQ(parse_dest_type("bf16"), reg.intern(FType::Bf16));
    EXPECT_EQ(parse_dest_type("ptr"), reg.intern(PtrType{}));
    EXPECT_EQ(parse_dest_type("<4 x i32>"), reg.intern(VectorType{IType{32}, VcSize{VcSize::Kind::Fixed, 4}}));
    EXPECT_EQ(parse_dest_type("<vscale 4 x i32>"),
              reg.intern(VectorType{IType{32}, VcSize{VcSize::Kind::Scalable, 4}}));
    EXPECT_EQ(parse_dest_type("<2 x ptr>"), reg.intern(VectorType{PtrType{}, VcSize{VcSize::Kind::Fixed, 2}}));
    // 65535 is the largest length accepted; 65536 and above are refused.
    EXPECT_EQ(parse_dest_type("[65535 x i8]"), reg.search_or_insert(ArrayType{i8, 65535}));
    // An array names its element by reference, so the inner type must be in the registry before
    // the outer one can be described.
    const Typeref inner = reg.search_or_insert(ArrayType{fp32, 3});
    EXPECT_EQ(parse_dest_type("[2 x [3 x fp32]]"), reg.search_or_insert(ArrayType{inner, 2}));
    EXPECT_EQ(parse_dest_type("{}"), reg.search_or_insert(StructType{{}, false}));
    // Packing is part of a type's identity even when there are no fields to pack.
    EXPECT_EQ(parse_dest_type("packed {}"), reg.search_or_insert(StructType{{}, true}));
    const Typeref packed = parse_dest_type("packed {i8, i32}");
    EXPECT_EQ(packed, reg.search_or_insert(StructType{{i8, i32}, true}));
    EXPECT_NE(packed, parse_dest_type("{i8, i32}"));
    // The same spelling is read by two separate parses, so a nested type has to be found again in
    // the registry and not entered twice.
    EXPECT_EQ(parse_dest_type("{i8, {[2 x i8], <4 x fp32>}}"), parse_dest_type("{i8, {[2 x i8], <4 x fp32>}}"));
}

// Aggregates spelled again in one parse are the types they were the first
// time, and ones that differ in any token are not.
TEST(Types, RepeatedAggregatesInOneParseKeepTheirTypes) {
    TypeRegistry reg;
    // Many entries share their opening tokens or differ in a single one, such as the length 2 or
    // 3, fp32 or fp64, or `packed`, so a reader that recognises a repeated type too early would
    // confuse them. Entry 11 is entry 0 with other spacing.
    const std::vector<std::string> written = {"{i8, [2 x i8]}",
                                              "{i8, [3 x i8]}",
                                              "{i16, [2 x i8]}",
                                              "packed {i8, [2 x i8]}",
                                              "{i8, [2 x i8], i8}",
                                              "[2 x {i8}]",
                                              "[2 x [2 x i8]]",
                                              "{fp32, <4 x i8>}",
                                              "{fp64, <4 x i8>}",
                                              "{fp32, <vscale 4 x i8>}",
                                              "{ptr, <2 x ptr>}",
                                              "{i8,[2 x i8]}",
                                              "{}",
                                              "packed {}",
                                              "[2 x {}]",
                                              "{{}, {{}}}",
                                              "{i8, {[2 x i8]}}",
                                              "{[2 x i8], i8}",
                                              "[65535 x i8]",
                                              "[2 x i8]"};
    // The list is written three times over. Each register name ends in the length of the text so
    // far, which keeps growing, so no two lines define the same register.
    std::string lines;
    for (int round = 0; round < 3; ++round)
        for (const std::string& ty : written)
            lines += "  %r" + std::to_string(lines.size()) + ": " + ty + " = fneg %a\n";
    Parsed p = parse(in_function(lines), reg);
    ASSERT_TRUE(p.errors.empty()) << p.errors[0];

    // Each type read alone, by a parser that has seen nothing before it.
    std::vector<Typeref> alone;
    for (const std::string& ty : written) {
        Parsed q = parse(in_function("%d: " + ty + " = fneg %a"), reg);
        ASSERT_TRUE(q.errors.empty()) << ty;
        alone.push_back(type_of_first_dest(q));
    }
    // Instruction i was written with entry i % 20, so 0, 20 and 40 must all have the type that
    // entry 0 has when read alone.
    for (std::size_t i = 0; i < 3 * written.size(); ++i)
        EXPECT_EQ(*p.instr(i).destination_type(), alone[i % written.size()]) << written[i % written.size()];
    // Spacing is not part of a type, so these two are one type.
    EXPECT_EQ(alone[0], alone[11]);
    const std::set<Typeref> distinct(alone.begin(), alone.end());
    // Twenty spellings make nineteen types, since entries 0 and 11 are the same one.
    EXPECT_EQ(distinct.size(), written.size() - 1);
}

// Invalid aggregates report the same error, at the same token, whether or not
// a valid aggregate with the same beginning was read just before.
struct InvalidTypeCase {
    std::string valid_before;  // an instruction line
    std::string invalid;       // an instruction line
    std::string message;
};

class InvalidWrittenTypes : public ::testing::TestWithParam<InvalidTypeCase> {};

TEST_P(InvalidWrittenTypes, ErrorDoesNotDependOnTypesReadBefore) {
    const InvalidTypeCase& c = GetParam();
    TypeRegistry reg;
    Parsed alone = parse(in_function(c.invalid), reg);
    // The valid line comes first in the same function, so its aggregate has already been read when
    // the invalid one starts.
    Parsed after = parse(in_function(c.valid_before + "\n  " + c.invalid), reg);
    ASSERT_EQ(alone.errors, std::vector<std::string>{c.message}) << c.invalid;
    ASSERT_EQ(after.errors, std::vector<std::string>{c.message}) << c.invalid;
    // The newline is counted as well, because the invalid line begins behind it; the spaces that
    // indent it make no tokens. Both ends of the error range must move by exactly this many
    // tokens.
    const std::size_t line_tokens = lex(c.valid_before + "\n").tokens.size();
    EXPECT_EQ(after.raw_errors[0].first, alone.raw_errors[0].first + line_tokens);
    EXPECT_EQ(after.raw_errors[0].last, alone.raw_errors[0].last + line_tokens);
}

// In the first pair the types agree up to the last brace, so a reader that reused the earlier
// aggregate on the strength of its beginning would miss that the brace is absent. Other pairs put
// the fault just after a complete valid type, where reuse is right but the next token must still
// be refused.
INSTANTIATE_TEST_SUITE_P(
    Types, InvalidWrittenTypes,
    ::testing::Values(
        InvalidTypeCase{"%a: {i8, [2 x i8]} = fneg %x", "%b: {i8, [2 x i8] = fneg %x",
                        "found '=' expected ',', or '}'"},
        InvalidTypeCase{"%a: {i8, [2 x i8]} = fneg %x", "%b: {i8, [2 i8]} = fneg %x", "found 'i8' expected 'x'"},
        InvalidTypeCase{"%a: [2 x {i8}] = fneg %x", "%b: [2 x {i8}} = fneg %x", "found '}' expected ']'"},
        InvalidTypeCase{"%a: packed {i8} = fneg %x", "%b: packed {i8,} = fneg %x", "found '}' expected type"},
        InvalidTypeCase{"%a: {i8, <4 x i8>} = fneg %x", "%b: {i8, <4 x <2 x i8>>} = fneg %x",
                        "found '<' expected token IType, token FType, or 'ptr'"},
        InvalidTypeCase{"%a: {i8, [2 x i8]} = fneg %x", "%b: {i8, [2 x i8]}} = fneg %x", "found '}' expected '='"},
        InvalidTypeCase{"%a: {i8, [2 x i8]} = fneg %x", "%b: {i8, [2 x i8]} {i8, [2 x i8]} = fneg %x",
                        "found '{' expected '='"},
        InvalidTypeCase{"%a: {i8, [2 x i8]} = fneg %x", "%b: {i8, [2 x i8]} = fneg {i8, [2 x i8]}}",
                        "found '}' expected ',', or 'undef'"},
        InvalidTypeCase{"%a: [2 x i8] = fneg %x", "%b: [2 x i8] = fneg [2 x i8]",
                        "found '\\n' expected ',', or 'undef'"},
        InvalidTypeCase{"%a: {i8} = fneg %x", "%b: {i8} = fneg %x [2 x i8]",
                        "found '[' expected ',', label, '\\n', 'Branch', 'Trap', 'Jump', or 'Ret'"},
        InvalidTypeCase{"%a: [2 x i8] = fneg %x", "%b: [2 x i8 = fneg %x", "found '=' expected ']'"}));

// A size error is reported wherever the type is written, each time.
TEST(Types, SizeErrorsAreReportedAtEveryWriting) {
    TypeRegistry reg;
    Parsed p = parse(in_function("%a: [0 x i8] = fneg %x\n"
                                 "  %b: [0 x i8] = fneg %x\n"
                                 "  %c: {<0 x i8>, [70000 x i8]} = fneg %x\n"
                                 "  %d: {<0 x i8>, [70000 x i8]} = fneg %x"),
                     reg);
    const std::string vector_size = "vector size must be a positive non-zero integer";
    const std::string array_zero = "array size must be a positive non-zero integer";
    const std::string array_large = "array size too large: maximum allowed is 65535, got 70000";
    // Each writing of the struct gives two messages, in the order its faults stand in the text:
    // the vector first, then the array. That makes two for the arrays and four for the two
    // structs.
    EXPECT_EQ(p.errors,
              (std::vector<std::string>{array_zero, array_zero, vector_size, array_large, vector_size, array_large}));
    ASSERT_EQ(p.raw_errors.size(), 6u);
    EXPECT_LT(p.raw_errors[0].first, p.raw_errors[1].first);
    // Entries 3 and 5 are the same array fault from %c and %d; the later one must point at its own
    // tokens, not at the first writing.
    EXPECT_LT(p.raw_errors[3].first, p.raw_errors[5].first);
}

TEST(Types, DeepNestingUsesNoStack) {
    // A reader that called itself once for each level would need a million nested calls and
    // exhaust the stack.
    constexpr std::size_t kDepth = 1000000;
    TypeRegistry reg;
    std::string arrays;
    // A level takes six characters, five to open and one to close, so seven for each level covers
    // the whole string.
    arrays.reserve(kDepth * 7 + 64);
    for (std::size_t i = 0; i < kDepth; ++i) arrays += "[1 x ";
    arrays += "i8";
    arrays.append(kDepth, ']');
    Parsed p = parse("define " + arrays + " f() {}", reg);
    ASSERT_TRUE(p.errors.empty());
    EXPECT_TRUE(p.function().return_type.has_value());

    constexpr std::size_t kStructDepth = kDepth / 4;
    std::string structs(kStructDepth, '{');
    structs += "i8";
    // The closings alternate, so structs with two fields and with one take turns: the innermost is
    // `{i8, i8}`, the next wraps it alone, and the one after that adds an i8 again. Fields
    // therefore also follow a nested struct that has just been closed.
    for (std::size_t i = 0; i < kStructDepth; ++i) structs += i % 2 ? "}" : ", i8}";
    Parsed q = parse("define " + structs + " g() {}", reg);
    ASSERT_TRUE(q.errors.empty());
}

TEST(Constants, IntegerFloatAndFunctionPointers) {
    TypeRegistry reg;
    // !isdef takes a single operand, which makes it a plain carrier for one constant on each line.
    Parsed p = parse(in_function("%a: i8 = !isdef i8 300\n"
                                 "  %b: i1 = !isdef i1 -1\n"
                                 "  %c: fp32 = !isdef fp32 1.5\n"
                                 "  %d: fp64 = !isdef fp64 1e3\n"
                                 "  %e: ptr = !isdef ptr main\n"
                                 "  %f: ptr = !isdef ptr external a.b\n"
                                 "  %g: i32 = !isdef i32 undef\n"
                                 "  %h: i128 = !isdef i128 0xFFFFFFFFFFFFFFFFFFFF"),
                     reg);
    ASSERT_TRUE(p.errors.empty()) << p.errors[0];
    // p.instr(i) is a temporary, so the operand is returned by value; a reference to it would
    // dangle.
    auto operand = [&](std::size_t i) { return p.instr(i).get_if<MetaIsDef>()->operand; };
    // 300 doesn't fit in eight bits, yet the line records no error and the operand equals an
    // IConst built from the same number.
    EXPECT_EQ(operand(0), (Operand{AnyConst{IConst{IType{8}, 300}}}));
    EXPECT_EQ(operand(1), (Operand{AnyConst{IConst{IType{1}, -1}}}));
    // Decimal holds the digits and how many of them follow the point: 1.5 is 15 with 1, and 1e3 is
    // 1 with -3.
    EXPECT_EQ(operand(2), (Operand{AnyConst{FConst{FType::Fp32, Decimal{15, 1}}}}));
    EXPECT_EQ(operand(3), (Operand{AnyConst{FConst{FType::Fp64, Decimal{1, -3}}}}));
    Uuid resolved;
    // Must match the UUID that make_state returns for every name it resolves.
    resolved.bytes[0] = 1;
    EXPECT_EQ(operand(4), (Operand{AnyConst{FunctionPointer{FunctionPointer::Kind::Internal, resolved}}}));
    EXPECT_EQ(operand(5), (Operand{AnyConst{FunctionPointer{FunctionPointer::Kind::External, resolved}}}));
    // An undef is an operand kind of its own that carries a type reference; it is not a constant.
    EXPECT_EQ(operand(6), (Operand{Undef{reg.intern(IType{32})}}));
    // Too large for a 64-bit integer, so the expected value is built from text.
    EXPECT_EQ(operand(7), (Operand{AnyConst{IConst{IType{128}, BigInt("0xFFFFFFFFFFFFFFFFFFFF")}}}));
}

TEST(Parser, BacktrackedAlternativesDoNotDuplicateErrors) {
    // The vector type is read by the additional-type attempt, the undef attempt
    // and the immediate attempt; its size error must be reported once.
    TypeRegistry reg;
    Parsed p = parse(in_function("%d: i32 = fneg <0 x i8> undef"), reg);
    EXPECT_EQ(p.errors, std::vector<std::string>{"vector size must be a positive non-zero integer"});
}

// The parser packs each record as it reads it, straight into the body. The
// body must be laid out as packing the expanded records block by block
// would lay it out: types in the order the packed fields name them (an
// undefined operand's where its field is, a select's own type last), only
// the constants the records keep (not the numbers of an index list, not
// those of a line replaced by a placeholder or of a pair read and given up),
// nothing of a block that is not kept. (Blocks here are read in label order,
// which is the order Body packs expanded blocks in.)
struct LayoutCase {
    // `name` becomes part of the test's name, so it has to be made of letters, digits or
    // underscores. `errors` is the exact number of messages the source must record.
    std::string name;
    std::string source;
    std::size_t errors;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// LayoutCase. It makes failures show the case name in place of the raw struct.
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class PackedLayout : public ::testing::TestWithParam<LayoutCase> {};

// Expands the parsed body, packs the result again and compares the two part by part. The repacked
// body holds just what the expanded records need, so an extra, missing or reordered type or
// constant shows up as a difference.
void expect_layout_of_expanded(const Function& f) {
    const Body& got = f.body;
    const Body want(got.unpack());
    // Stops before the loop indexes both lists; with different sizes the shorter one would be read
    // past its end.
    ASSERT_EQ(got.blocks().size(), want.blocks().size());
    for (std::size_t k = 0; k < got.blocks().size(); ++k) {
        // The packed forms are compared directly, so a type or constant stored at another position
        // counts as a difference even if it would expand to the same value.
        EXPECT_EQ(got.blocks()[k].first, want.blocks()[k].first);
        EXPECT_TRUE(got.blocks()[k].terminator == want.blocks()[k].terminator) << "block " << k;
    }
    ASSERT_EQ(got.instructions().size(), want.instructions().size());
    for (std::size_t k = 0; k < got.instructions().size(); ++k)
        EXPECT_TRUE(got.instructions()[k] == want.instructions()[k]) << "instruction " << k;
    EXPECT_TRUE(std::ranges::equal(got.types(), want.types()));
    EXPECT_TRUE(std::ranges::equal(got.constants(), want.constants()));
    EXPECT_EQ(got.memory_bytes(), want.memory_bytes());  // nothing left over in a pool
}

TEST_P(PackedLayout, IsThatOfTheExpandedRecords) {
    const LayoutCase& c = GetParam();
    TypeRegistry registry;
    Parsed p = parse(c.source, registry);
    EXPECT_EQ(p.errors.size(), c.errors) << (p.errors.empty() ? "" : p.errors[0]);
    ASSERT_FALSE(p.items.empty());
    // Every source in this suite holds functions only, so each item can be read as one.
    for (std::size_t i = 0; i < p.items.size(); ++i) expect_layout_of_expanded(p.function(i));
    // The comparison with the streamed reader is made only for sources without errors.
    if (c.errors != 0) return;
    // The streamed reader builds the same bodies.
    State state = make_state(registry);
    // Uses a new State but the same registry, so the type references in the two sets of bodies can
    // be compared directly.
    const auto streamed = parse_stream(c.source, state);
    ASSERT_TRUE(streamed.has_value());
    ASSERT_EQ(streamed->size(), p.items.size());
    for (std::size_t i = 0; i < p.items.size(); ++i) {
        const Body& a = std::get<Function>((*streamed)[i]).body;
        const Body& b = p.function(i).body;
        EXPECT_TRUE(std::ranges::equal(a.instructions(), b.instructions()));
        EXPECT_TRUE(std::ranges::equal(a.types(), b.types()));
        EXPECT_TRUE(std::ranges::equal(a.constants(), b.constants()));
        EXPECT_EQ(a.memory_bytes(), b.memory_bytes());
    }
}

// One instruction for each width in the half-open range, so 6 to 12 gives i6 to i11. A width
// brings its own type and its own constant, so whatever a dropped block leaves in the pools can be
// seen. The label is part of the register names, which keeps them apart between blocks.
std::string many_types_block(std::string_view label, int from, int to) {
    std::string out = std::string(label) + ":\n";
    for (int w = from; w < to; ++w)
        out += fmt::format("  %v{}x{}: i{} = iadd.wrap i{} undef, i{} 1\n", label, w, w, w, w);
    return out;
}

// In BlocksNotKept the second `b` brings i12 to i39 and must leave none of them, while the later
// use of i7 must still find the entry made by the first `b`. In IndexListsAndCountsKeepNoConstants
// only the i8 values 7 and 9 are real constants; the indices and the count are stored otherwise.
// In LinesWithErrors just the %y line is valid, which leaves five errors.
INSTANTIATE_TEST_SUITE_P(
    Parser, PackedLayout,
    ::testing::Values(LayoutCase{"UndefOperandsInFieldOrder",
                                 "define i64 f(%c: i1, %p: ptr) {\nentry:\n"
                                 "  %s: i16 = select i1 undef, i8 undef, i32 undef\n"
                                 "  %r: fp32 = invoke ptr undef, i64 undef, <2 x i8> undef, fp64 1.5\n"
                                 "  invoke ptr external g, {i8} undef\n"
                                 "  %g: ptr = getelementptr [4 x i1], ptr undef, i64 1, i128 undef\n"
                                 "  %m: i1 = !isdef {i1, i1} undef\n"
                                 "  %q: i7 = !prob.prb i6 undef\n"
                                 "  store ptr undef, [2 x i8] undef, align 2\n"
                                 "  branch i1 undef, next, next\n"
                                 "next:\n"
                                 "  %ph: i5 = phi [i4 undef, entry], [i5 3, next]\n"
                                 "  ret i3 undef\n}\n",
                                 0},
                      LayoutCase{"IndexListsAndCountsKeepNoConstants",
                                 "define void f(%a: {i8, [2 x i8]}) {\nentry:\n"
                                 "  %b: {i8, [2 x i8]} = insertvalue %a, i8 7, i32 1, i64 0\n"
                                 "  %c: i8 = extractvalue {i8, [2 x i8]} undef, i32 0\n"
                                 "  %d: i8 = extractvalue %b, i32 1, i8 1\n"
                                 "  %n: i32 = !analysis.icnt i32 3\n"
                                 "  %e: i8 = iadd.wrap %c, i8 9\n"
                                 "  ret void\n}\n",
                                 0},
                      LayoutCase{"BlocksNotKept",
                                 "define void f() {\n" + many_types_block("entry", 1, 6) + "  jump b\n" +
                                     many_types_block("b", 6, 12) + "  jump c\n" + many_types_block("b", 12, 40) +
                                     "  jump c\n" + many_types_block("c", 40, 44) +
                                     "  %z: i7 = iadd.wrap i7 undef, i7 2\n  ret void\n}\n",
                                 1},
                      LayoutCase{"LinesWithErrors",
                                 "define void f(%c: i1) {\nentry:\n"
                                 "  %a: i32 = select %c, i32 5\n"
                                 "  %b: i8 = iadd.wrap [i8 4, entry]\n"
                                 "  %x: i8 = extractvalue i8 2, %c\n"
                                 "  %y: i9 = iadd.wrap i9 6, i9 undef\n"
                                 "  %n: i32 = !analysis.icnt fp32 1.0\n"
                                 "  %u: i32 = !analysis.bogus i64 8\n"
                                 "  ret i9 9\n}\n",
                                 5}),
    [](const ::testing::TestParamInfo<LayoutCase>& info) { return info.param.name; });

}  // namespace
