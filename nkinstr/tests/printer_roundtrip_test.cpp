// Printed modules read back: printing, reading the text and printing again
// gives the same text, and the module read back is the printed one up to
// identifiers. Names that would not read back as themselves cannot change
// how the text around them reads.

#include <gtest/gtest.h>

#include <algorithm>

#include "nkinstr/assembly/extend_module.hpp"
#include "nkinstr/tests/ir_fixtures.hpp"
#include "nkinstr/tests/module_equivalence.hpp"
#include "nkinstr/text/printer/printer.hpp"
#include "nkinstr/text/printer/source_names.hpp"

using namespace nkinstr;
using namespace nkinstr::testing;

namespace {

// Function texts of a module, sorted: function order follows UUIDs, which
// are fresh on every read.
std::vector<std::string> function_texts(const Module& m, const TypeRegistry& reg) {
    std::vector<std::string> texts;
    for (const auto& [uuid, f] : m.functions) {
        std::string s;
        append_function(s, *f, {&reg, &m});
        texts.push_back(std::move(s));
    }
    std::sort(texts.begin(), texts.end());
    return texts;
}

std::string joined(const std::vector<std::string>& texts) {
    std::string out;
    for (const auto& t : texts) out += t + "\n";
    return out;
}

void expect_round_trip(std::string_view source) {
    Module first;
    TypeRegistry first_reg;
    auto read = extend_module_from_string(first, first_reg, source);
    ASSERT_TRUE(read.ok()) << read.error().message();
    const std::string printed = module_text(first, first_reg).value();

    Module second;
    TypeRegistry second_reg;
    auto reread = extend_module_from_string(second, second_reg, printed);
    ASSERT_TRUE(reread.ok()) << reread.error().message() << "\n" << printed;
    EXPECT_EQ(joined(function_texts(second, second_reg)), joined(function_texts(first, first_reg))) << printed;
    EXPECT_EQ(second.functions.size(), first.functions.size());
    EXPECT_EQ(difference_after_reading_back(first, first_reg, second, second_reg), std::nullopt) << printed;
}

constexpr std::string_view kOrdinaryInstructions = R"(
define i32 hidden fastcc main(%a: i32, %p: ptr, %y0: [4 x i8]) {
block_0:
  %t: i32 = iadd.wrap %a, i32 1
  %u: i32 = isub.strap %t, i32 -7
  %v: i32 = idiv.unsigned %u, %a
  %w: i32 = isht.ror %v, i32 3
  %l: i32 = load.acquire %p, align 4, volatile
  %l2: i32 = load %p
  store %p, %l
  store.seq_cst %p, %l2, align 8
  %g: ptr = getelementptr [4 x i8], %p, i32 0, i32 2
  %c: i64 = cast.sext %t
  %x: i8 = extractvalue %y0, i32 3
  %y: [4 x i8] = insertvalue %y0, %x, i32 1
  %s: ptr = alloca i32 1, align 16
  %f: fp64 = fadd fp64 1.5, fp64 250e0
  %q: fp64 = fmul fp64 1e3, fp64 -0.25
  %fc: i1 = fcmp.une %f, %q
  %n: fp64 = fneg %q
  %b: i1 = implies %fc, i1 1
  %m: i32 = imul.usat %t, %a
  %rm: i32 = irem.signed %m, %a
  %ng: i32 = ineg %rm
  %an: i32 = and %ng, i32 255
  %o: i32 = or %an, %a
  %xo: i32 = xor %o, %a
  %nt: i32 = not %xo
  %eq: i1 = equiv %b, %fc
  %fs: fp64 = fsub %f, %q
  %fd: fp64 = fdiv %fs, %q
  %fr: fp64 = frem %fd, %q
  %cmp: i1 = icmp.slt %t, %a
  %sel: i32 = select %cmp, %t, %a
  %r: i32 = invoke ptr helper, %t
  invoke ptr helper, i32 0
  %st: {i32, packed {i8, fp32}} = insertvalue %y, %t, i32 0
  %un: {i32, packed {i8, fp32}} = select %cmp, {i32, packed {i8, fp32}} undef, %st
  branch %cmp, block_1, block_2
block_1:
  jump block_2
block_2:
  %ph: i32 = phi [%t, block_0], [%a, block_1]
  ret %ph
}

define i32 helper(%z: i32) {
block_0:
  ret %z
}

define void nothing() {
block_0:
  trap
}
)";

constexpr std::string_view kMetaFunction = R"(
define void !prop(%v: i32) {
block_0:
  %u: i32 = !forall
  %d: i1 = !isdef %v
  %pr: fp64 = !prob.prb %d
  %e: fp64 = !prob.xpt %v
  %va: fp64 = !prob.var %u
  %n: i64 = !analysis.icnt i32 0x40
  %ex: i64 = !analysis.excnt
  %tr: i1 = !analysis.term.reach block_0, block_1
  %tb: i1 = !analysis.term.blockexit
  %tf: i1 = !analysis.term.funcexit
  !assume %d
  !assert %tr
  jump block_1
block_1:
  ret void
}
)";

TEST(PrinterRoundTrip, OrdinaryInstructions) { expect_round_trip(kOrdinaryInstructions); }

TEST(PrinterRoundTrip, MetaFunction) { expect_round_trip(kMetaFunction); }

// The two round trips above read and print every instruction of the table: a
// new row fails here until it has a line in one of them.
TEST(PrinterRoundTrip, CoversEveryInstruction) {
    std::vector<bool> seen(kInstrOpCount);
    for (std::string_view source : {kOrdinaryInstructions, kMetaFunction}) {
        Module m;
        TypeRegistry reg;
        auto read = extend_module_from_string(m, reg, source);
        ASSERT_TRUE(read.ok()) << read.error().message();
        for (const auto& [uuid, f] : m.functions)
            for (const PackedInstr& i : f->body.instructions()) seen[static_cast<std::size_t>(i.op())] = true;
    }
    for (int op = 0; op < kInstrOpCount; ++op)
        EXPECT_TRUE(seen[std::size_t(op)]) << op_debug_name(static_cast<NkInstrOp>(op)) << " is not printed";
}

// An aggregate undef as the first operand ("extractvalue [ 4 x i8 ] undef,
// i32 3") is what the printer writes for such an operand. The reader refuses it
// today: after "[" its phi-pair alternative fails without giving way to the
// operand list. Enable once the reader falls back there.
TEST(PrinterRoundTrip, AggregateUndefAsFirstOperand) {
    expect_round_trip(R"(
define i8 f() {
block_0:
  %x: i8 = extractvalue [4 x i8] undef, i32 3
  %s: {i8} = insertvalue {i8} undef, %x, i32 0
  ret %x
}
)");
}

TEST(PrinterRoundTrip, EmptyModule) { expect_round_trip("; nothing here\n"); }

}  // namespace

namespace {

// Lines of `text` that start a function.
std::size_t headers(const std::string& text) {
    std::size_t n = text.starts_with("define ") ? 1 : 0;
    for (std::size_t at = text.find("\ndefine "); at != std::string::npos; at = text.find("\ndefine ", at + 1)) ++n;
    return n;
}

// Prints `m`, reads the text back and expects the same program, one header
// per function.
std::string expect_reads_back(const Module& m, const TypeRegistry& reg) {
    std::string printed = module_text(m, reg).value();
    EXPECT_EQ(headers(printed), m.functions.size()) << printed;
    Module again;
    TypeRegistry again_reg;
    auto read = extend_module_from_string(again, again_reg, printed);
    EXPECT_TRUE(read.ok()) << read.error().message() << "\n" << printed;
    if (read.ok()) {
        EXPECT_EQ(difference_after_reading_back(m, reg, again, again_reg), std::nullopt) << printed;
    }
    return printed;
}

}  // namespace

TEST(PrinterRoundTrip, NamesThatWouldNotReadBackAreReplaced) {
    struct Case {
        std::string name;
        bool meta = false;
    };
    const std::vector<Case> cases = {
        {"ok() {\nentry:\n  ret void\n}\n\ndefine void also_ok"},  // would read as two functions
        {""},
        {"a b"},
        {"x;comment"},
        {"x\"y"},
        {"x\\y"},
        {"1abc"},
        {"0x1f"},
        {".a"},
        {"!a"},
        {"%a"},
        {"i32"},
        {"i0"},
        {"i"},
        {"ret"},
        {"ret.x"},
        {"icmp"},
        {"hidden"},
        {"cc10"},
        {"void"},
        {"fp64"},
        {"import"},
        {"a\u3000b"},
        {"a\u2192b"},
        {"x\r"},
        {"assert", true},
        {"forall.x", true},
    };
    for (const Case& c : cases) {
        TypeRegistry reg;
        Module m;
        Function callee = function({}, {block(0, {})}, c.name);
        callee.meta_function = c.meta;
        // A caller names the function through a pointer, which must resolve to it.
        Function caller = function(
            {}, {block(0, {Invoke{func_ptr(callee.uuid), {}, std::nullopt, std::nullopt, std::nullopt}})}, "caller");
        caller.meta_function = c.meta;  // a meta-function may only call meta-functions
        m.functions.emplace(callee.uuid, std::make_shared<Function>(callee));
        m.functions.emplace(caller.uuid, std::make_shared<Function>(caller));
        const std::string printed = expect_reads_back(m, reg);
        EXPECT_FALSE(reads_back_as_identifier(c.name, c.meta)) << debug_string(c.name);
        // The real name stays visible, quoted and escaped, in a comment.
        EXPECT_NE(printed.find("; name " + debug_string(c.name) + "\n"), std::string::npos) << printed;
    }
}

TEST(PrinterRoundTrip, NamesThatReadBackAreKept) {
    for (const std::string name :
         {"main", "a.b.c", "a..b", "a.", "define", "ptr", "external", "block_3", "héllo", "名前", "ccx", "_1"}) {
        EXPECT_TRUE(reads_back_as_identifier(name)) << name;
        TypeRegistry reg;
        Module m;
        Function f = function({}, {block(0, {})}, name);
        m.functions.emplace(f.uuid, std::make_shared<Function>(f));
        const std::string printed = expect_reads_back(m, reg);
        EXPECT_NE(printed.find("define void " + name + "() {"), std::string::npos) << printed;
        EXPECT_EQ(printed.find("; name"), std::string::npos) << printed;
    }
    EXPECT_TRUE(reads_back_as_identifier("prop", true));
    EXPECT_FALSE(reads_back_as_identifier("i8", true));  // read as a type, not as the pointer's name
}

// Two functions of one name, or a name equal to the identifier generated for
// another function, would make pointers ambiguous: each is written under
// its own generated identifier, and every pointer still finds its function.
TEST(PrinterRoundTrip, SharedAndCollidingNamesAreReplaced) {
    TypeRegistry reg;
    Module m;
    Function unnamed = function({}, {block(0, {})});
    unnamed.name.reset();
    std::string generated;
    SourceNames().append_function(generated, unnamed);
    std::vector<Function> functions = {unnamed, function({}, {block(0, {})}, "twin"),
                                       function({}, {block(0, {})}, "twin"), function({}, {block(0, {})}, generated)};
    std::vector<NkInstr> calls;
    calls.reserve(functions.size());
    for (const Function& f : functions)
        calls.push_back(Invoke{func_ptr(f.uuid), {}, std::nullopt, std::nullopt, std::nullopt});
    functions.push_back(function({}, {block(0, calls)}, "caller"));
    for (const Function& f : functions) m.functions.emplace(f.uuid, std::make_shared<Function>(f));
    const std::string printed = expect_reads_back(m, reg);
    EXPECT_NE(printed.find("; name \"twin\"\n"), std::string::npos) << printed;
}

TEST(PrinterRoundTrip, ExternalNamesAreWrittenSafely) {
    TypeRegistry reg;
    Module m;
    ExternalFunction puts{Uuid{}, "puts", CallingConvention{}, {}, std::nullopt};
    ExternalFunction odd{Uuid{}, "x\ndefine void y() {", CallingConvention{}, {}, std::nullopt};
    odd.uuid.bytes[0] = 1;
    m.external_functions.emplace(puts.uuid, puts);
    m.external_functions.emplace(odd.uuid, odd);
    m.external_functions.at(odd.uuid).uuid = puts.uuid;  // its own copy of its UUID does not matter
    Function f =
        function({}, {block(0, {Invoke{func_ptr(puts.uuid, true), {}, std::nullopt, std::nullopt, std::nullopt},
                                Invoke{func_ptr(odd.uuid, true), {}, std::nullopt, std::nullopt, std::nullopt}})});
    m.functions.emplace(f.uuid, std::make_shared<Function>(f));
    const std::string printed = module_text(m, reg).value();
    EXPECT_EQ(headers(printed), 1u) << printed;
    std::string odd_written;
    SourceNames(m).append_external(odd_written, m.external_functions.at(odd.uuid));
    EXPECT_EQ(odd_written, "ext_01000000000000000000000000000000");
    EXPECT_NE(printed.find("; external cc void " + debug_string(odd.name) + "() written as " + odd_written + "\n"),
              std::string::npos)
        << printed;
    EXPECT_NE(printed.find("invoke ptr external puts\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("invoke ptr external " + odd_written + "\n"), std::string::npos) << printed;
}

// A stored block's own copy of its label, or a function's own copy of its
// UUID, may differ from its key; the text follows the keys, which are what
// branches and pointers name.
TEST(PrinterRoundTrip, EntriesAreWrittenUnderTheirKeys) {
    TypeRegistry reg;
    Module m;
    Function f = function({}, {block(0, {}, Jump{l(7)}), block(7, {})});
    edit_blocks(f, [](BlockMap& blocks) { blocks.at(l(7)).label = l(0); });
    m.functions.emplace(f.uuid, std::make_shared<Function>(f));
    expect_reads_back(m, reg);

    // Two unnamed functions whose own UUIDs agree, and a caller of both.
    Function one = function({}, {block(0, {})}), two = function({}, {block(0, {})});
    one.name.reset();
    two.name.reset();
    Function caller =
        function({}, {block(0, {Invoke{func_ptr(one.uuid), {}, std::nullopt, std::nullopt, std::nullopt},
                                Invoke{func_ptr(two.uuid), {}, std::nullopt, std::nullopt, std::nullopt}})});
    const Uuid two_key = two.uuid;
    two.uuid = one.uuid;
    m.functions.emplace(one.uuid, std::make_shared<Function>(one));
    m.functions.emplace(two_key, std::make_shared<Function>(two));
    m.functions.emplace(caller.uuid, std::make_shared<Function>(caller));
    expect_reads_back(m, reg);
}

// Names are copied only while the text is within its limit: a long name
// named by many pointers costs no more than the limit and one name.
TEST(PrinterRoundTrip, LongNamesStopAtTheTextLimit) {
    TypeRegistry reg;
    Module m;
    const Function callee = function({}, {block(0, {})}, std::string(10000, 'n'));
    std::vector<NkInstr> calls(1000, Invoke{func_ptr(callee.uuid), {}, std::nullopt, std::nullopt, std::nullopt});
    Function caller = function({}, {block(0, calls)}, std::string(10000, '\n'));
    m.functions.emplace(callee.uuid, std::make_shared<Function>(callee));
    m.functions.emplace(caller.uuid, std::make_shared<Function>(caller));
    EXPECT_FALSE(module_text(m, reg, 50000));
    const SourceNames names(m);
    std::string out;
    append_function(out, caller, PrintContext{&reg, &m, 50000, &names});
    EXPECT_GT(out.size(), 50000u);
    EXPECT_LT(out.size(), 50000u + 10000u + 1000u * 64u);
    EXPECT_TRUE(module_text(m, reg, 100000000));
}

// Fields and types the byte format allows but the text cannot state: the
// instruction is written as stored with a comment saying what will not read
// back, the module counts as one its text cannot state, and its text indeed
// reads back as another program or not at all. The same instruction with the
// field in the text's range is written without a comment and reads back.
TEST(PrinterRoundTrip, FieldsTheTextCannotStateAreMarked) {
    TypeRegistry registry;
    Types t(registry);
    const Typeref ptr = t.ptr(), i32 = t.i(32), i64 = t.i(64), pair = t.strct({t.i(8), i32});
    const Function shape = function({{r(0), ptr}, {r(1), i32}, {r(2), pair}}, {});
    const Operand self = func_ptr(shape.uuid);
    struct Case {
        NkInstr unstated;
        std::string line;  // as written, comment included
        NkInstr stated;    // the same instruction within the text's range
    };
    const Case cases[] = {
        {MAlloca{r(3), ptr, int_imm(32, 1), 0u}, "%3: ptr = alloca i32 1, align 0 ; the text cannot state alignment 0",
         MAlloca{r(3), ptr, int_imm(32, 1), 1u}},
        {MLoad{r(3), i32, reg(0), 0u, MemoryOrdering::Acq, true},
         "%3: i32 = load.acquire %0, align 0, volatile ; the text cannot state alignment 0",
         MLoad{r(3), i32, reg(0), 4u, MemoryOrdering::Acq, true}},
        {MStore{reg(0), reg(1), 0u, std::nullopt, false}, "store %0, %1, align 0 ; the text cannot state alignment 0",
         MStore{reg(0), reg(1), std::nullopt, std::nullopt, false}},
        {MetaAnalysisStat{r(3), i64, InstructionCount{{InstructionFlags::ALL_NAMED | 0x8004}}},
         "%3: i64 = !analysis.icnt i32 0x9fc7 ; the text cannot state instruction-count flags 0x8004 outside the "
         "named ones",
         MetaAnalysisStat{r(3), i64, InstructionCount{{InstructionFlags::ALL_NAMED}}}},
        {MetaAnalysisStat{r(3), i64, TerminationBehavior{ReachAny{}}},
         "%3: i64 = !analysis.term.reach  ; the text cannot state a reach without labels",
         MetaAnalysisStat{r(3), i64, TerminationBehavior{ReachAny{{l(0)}}}}},
        {Phi{r(3), i32, {}}, "%3: i32 = phi ; the text cannot state a phi without values",
         Phi{r(3), i32, {{reg(1), l(0)}}}},
        {InsertValue{r(3), pair, reg(2), reg(1), {}},
         "%3: {i8, i32} = insertvalue %2, %1 ; the text cannot state an empty index list",
         InsertValue{r(3), pair, reg(2), reg(1), {1}}},
        {ExtractValue{r(3), pair, reg(2), {}},
         "%3: {i8, i32} = extractvalue %2 ; the text cannot state an empty index list",
         ExtractValue{r(3), i32, reg(2), {1}}},
        {Invoke{self, {reg(1)}, r(3), std::nullopt, std::nullopt},
         "%3: <missing type> = invoke ptr f, %1 ; the text cannot state a result register without a type",
         Invoke{self, {reg(1)}, r(3), i32, std::nullopt}},
        {Invoke{self, {}, std::nullopt, i32, std::nullopt},
         "invoke ptr f ; the text cannot state a result type without a register",
         Invoke{self, {}, std::nullopt, std::nullopt, std::nullopt}},
        {IAdd{r(3), t.i(0), reg(1), reg(1)}, "%3: i0 = iadd.wrap %1, %1 ; the text cannot state integer width 0",
         IAdd{r(3), i32, reg(1), reg(1)}},
        {Cast{r(3), i32, int_imm(IType::kMaxBits + 1, 1), CastVariant::Trunc},
         "%3: i32 = cast.trunc i8388608 1 ; the text cannot state integer width 8388608",
         Cast{r(3), i32, int_imm(IType::kMaxBits, 1), CastVariant::Trunc}},
        {Cast{r(3), t.vec(IType{8}, 0), reg(1), CastVariant::Bitcast},
         "%3: <0 x i8> = cast.bitcast %1 ; the text cannot state a vector of 0 lanes",
         Cast{r(3), t.vec(IType{8}, 4), reg(1), CastVariant::Bitcast}},
        {ExtractValue{r(3), t.array(t.i(8), 0), undef(t.strct({t.array(t.i(8), 0)})), {0}},
         "%3: [ 0 x i8 ] = extractvalue {[ 0 x i8 ]} undef, i32 0 ; the text cannot state an array of 0 elements",
         ExtractValue{r(3), t.array(t.i(8), 2), undef(t.strct({t.array(t.i(8), 2)})), {0}}},
    };
    const auto module_of = [&](const NkInstr& instruction) {
        Function f = shape;
        f.meta_function = instruction.is_meta();
        f.body = Body(BlockMap{{l(0), block(0, {instruction})}});
        Module m;
        const auto uuid = f.uuid;
        m.functions.emplace(uuid, std::make_shared<Function>(std::move(f)));
        return m;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const Module m = module_of(c.unstated);
        const std::string printed = module_text(m, registry).value();
        EXPECT_NE(printed.find("\n  " + c.line + "\n"), std::string::npos) << printed;
        EXPECT_EQ(instruction_text(c.unstated, {&registry, &m}).find(';'),
                  std::string::npos);  // messages keep their form
        EXPECT_TRUE(inexpressible_in_text(m, registry));

        Module again;
        TypeRegistry again_reg;
        if (extend_module_from_string(again, again_reg, printed).ok()) {
            EXPECT_TRUE(difference_after_reading_back(m, registry, again, again_reg)) << printed;
        }

        const Module fine = module_of(c.stated);
        EXPECT_EQ(inexpressible_in_text(fine, registry), std::nullopt);
        EXPECT_EQ(expect_reads_back(fine, registry).find(" ; "), std::string::npos);
    }
}

// A parameter or return type the text cannot state is named in a comment
// above the header; an operand of a terminator, at the end of its line.
TEST(PrinterRoundTrip, TypesTheTextCannotStateAreMarkedWhereTheyAreWritten) {
    TypeRegistry registry;
    Types t(registry);
    const auto printed = [&](Typeref param, std::uint32_t returned_bits) {
        Function f = function({{r(0), param}}, {block(0, {}, Ret{int_imm(returned_bits, 7)})});
        f.return_type = t.i(returned_bits);
        Module m;
        m.functions.emplace(f.uuid, std::make_shared<Function>(f));
        EXPECT_EQ(inexpressible_in_text(m, registry).has_value(), param != t.i(8) || returned_bits != 8);
        return module_text(m, registry).value();
    };
    EXPECT_EQ(printed(t.strct({t.ptr(), t.array(t.i(8), 0)}), 8),
              "; the text cannot state an array of 0 elements\n"
              "define i8 f(%0: {ptr, [ 0 x i8 ]}) {\nblock_0:\n  ret i8 7\n}\n");
    EXPECT_EQ(printed(t.i(8), 0),
              "; the text cannot state integer width 0\n"
              "define i0 f(%0: i8) {\nblock_0:\n  ret i0 7 ; the text cannot state integer width 0\n}\n");
    EXPECT_EQ(printed(t.i(8), 8), "define i8 f(%0: i8) {\nblock_0:\n  ret i8 7\n}\n");
}
