/*
 * Feeds textual IR to extend_module_from_string and checks the outcome from end to end: the
 * functions added to the module, the references resolved between them, the errors returned and the
 * messages logged. Most tests start with an empty module and type registry, make one call, then
 * look up functions by name and inspect blocks or single instructions. Failures in lexing, parsing
 * and resolution are expected to leave the module as it was, while a verification failure leaves
 * the new functions in it. Tests that check log messages create a LogCapture before the call, and
 * its records live in a global shared by the whole file. Two tests use large generated sources to
 * keep reading and resolution from becoming quadratic.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "nkinstr/assembly/extend_module.hpp"
#include "nkinstr/support/log.hpp"
#include "nkinstr/tests/growth.hpp"
#include "nkinstr/tests/ir_fixtures.hpp"

using namespace nkinstr;
using nkinstr::testing::blocks_of;

namespace {

// Holds its own copies of the strings, because the sink receives only views.
struct Record {
    log::Level level;
    std::string target;
    std::string message;
};
// Global because the sink lambda captures nothing. Two captures alive at once would share it, and
// the first to end would switch logging off for both.
std::vector<Record> g_records;

// Captures the IR library's log records for one test.
class LogCapture {
public:
    LogCapture() {
        // Drops records left by an earlier capture, which could otherwise satisfy a later has().
        g_records.clear();
        log::set_sink([](log::Level level, std::string_view target, std::string_view message) {
            g_records.push_back(Record{level, std::string(target), std::string(message)});
        });
        // Lets the debug records through as well as warnings and errors.
        log::set_max_level(log::Level::Trace);
    }
    ~LogCapture() {
        // Logging is turned off before the sink is removed, so that later tests run without
        // capture.
        log::set_max_level(log::Level::Off);
        log::set_sink(nullptr);
    }
    // Matches the whole message, not a part of it, and only for records logged under the parser's
    // target. The same text under another target does not count.
    bool has(log::Level level, std::string_view message) const {
        for (const auto& r : g_records)
            if (r.level == level && r.message == message && r.target == "nkinstr::modules::parser") return true;
        return false;
    }
};

// Scans all functions and returns the last match in the map's order, or null if there is none.
// With two functions of one name, which of them is found depends on that order. The module keeps
// ownership, so the pointer must not outlive it.
const Function* by_name(const Module& m, std::string_view name) {
    const Function* found = nullptr;
    for (const auto& [uuid, f] : m.functions)
        if (f->name == name) found = f.get();
    return found;
}

// The first instruction of record R in `f`, expanded.
template <class R>
std::optional<R> find_instr(const Function& f) {
    // Tests the packed form first and expands only the match, returning a copy. The search follows
    // body order and stops at the first hit, so later instructions of the same kind are not seen;
    // the result is empty if there is none.
    for (const PackedInstr& packed : f.body.instructions())
        if (packed.get_if<R>()) return *f.body.unpack(packed).template get_if<R>();
    return std::nullopt;
}

// Null both for an operand that is no immediate and for an immediate of another kind.
const FunctionPointer* as_fn_ptr(const Operand& o) {
    const AnyConst* c = as_imm(o);
    return c ? std::get_if<FunctionPointer>(c) : nullptr;
}

// Used by EveryInstructionFamily, which relies on its counts, names and instruction order, and by
// DamagedSourcesAreRefusedCleanly, which cuts and alters it. Adding a function or an instruction
// here may mean updating the numbers expected in the first of these.
const char* kEveryFamily = R"(
; integer family
define i32 arith(%a: i32, %b: i32) {
entry:
  %s: i32 = iadd.wrap %a, %b
  %d: i32 = isub.ssat %s, i32 1
  %m: i32 = imul.usat %d, %d
  %q: i32 = idiv.signed %m, i32 3
  %r: i32 = irem.unsigned %q, i32 5
  %c: i1 = icmp.slt %r, %a
  %h: i32 = isht.lsl %r, i32 2
  %n: i32 = ineg %h
  %x1: i32 = and %n, %a
  %x2: i32 = or %x1, %a
  %x3: i32 = xor %x2, %a
  %x4: i32 = not %x3
  %i1: i1 = implies %c, %c
  %e1: i1 = equiv %i1, %c
  %sel: i32 = select %e1, %x4, i32 0
  ret %sel
}

define fp64 floats(%a: fp64, %b: fp64) {
entry:
  %s: fp64 = fadd %a, %b
  %d: fp64 = fsub %s, fp64 1.5
  %m: fp64 = fmul %d, %d
  %q: fp64 = fdiv %m, fp64 2e1
  %r: fp64 = frem %q, %a
  %c: i1 = fcmp.olt %r, %b
  %n: fp64 = fneg %r
  ret %n
}

define void memory(%p: ptr) {
entry:
  %slot: ptr = alloca i32 1, align 8
  store %slot, i32 7, align 4, volatile
  store.release %slot, i32 8
  %v: i32 = load %slot, align 4
  %w: i32 = load.acquire %slot, volatile
  %g: ptr = getelementptr [4 x i32], %p, i32 0, i32 2
  ret void
}

define {i32, fp32} aggregates(%agg: {i32, fp32}, %v: i32) {
entry:
  %x: i32 = extractvalue %agg, i32 0
  %y: {i32, fp32} = insertvalue %agg, %v, i32 0
  %z: fp64 = cast.sitofp %x
  ret %y
}

define i32 control(%c: i1) {
entry:
  branch %c, left, right
left:
  %r1: i32 = invoke ptr arith, i32 1, i32 2
  jump join
right:
  invoke ptr memory, ptr undef
  jump join
join:
  %p: i32 = phi [%r1, left], [i32 0, right]
  ret %p
}

define void !meta(%x: i32) {
entry:
  %t: i1 = icmp.eq %x, i32 0
  !assume %t
  !assert %t
  %k: i1 = !isdef %x
  %pr: fp64 = !prob.prb %t
  %ic: i64 = !analysis.icnt i32 0x1FFFF
  %ec: i64 = !analysis.excnt
  %tb: i1 = !analysis.term.blockexit
  %tr: i1 = !analysis.term.reach entry, done
  %fa: i32 = !forall
  jump done
done:
  trap
}
)";

TEST(TextEndToEnd, EveryInstructionFamily) {
    Module module;
    TypeRegistry registry;
    Status s = extend_module_from_string(module, registry, kEveryFamily);
    ASSERT_TRUE(s.ok()) << s.error().message();
    // Six definitions: arith, floats, memory, aggregates, control and meta.
    ASSERT_EQ(module.functions.size(), 6u);

    const Function* arith = by_name(module, "arith");
    const Function* memory = by_name(module, "memory");
    const Function* control = by_name(module, "control");
    const Function* meta = by_name(module, "meta");
    ASSERT_TRUE(arith && memory && control && meta && by_name(module, "floats") && by_name(module, "aggregates"));

    // The fifteen instructions run from %s to %sel; ret is the block's terminator and is not
    // counted.
    EXPECT_EQ(blocks_of(*arith).at(Label{0}).instructions.size(), 15u);
    EXPECT_EQ(find_instr<ISub>(*arith)->variant, OverflowSignednessPolicy::SSat);
    EXPECT_EQ(find_instr<ICmp>(*arith)->variant, ICmpVariant::Slt);
    EXPECT_EQ(find_instr<FCmp>(*by_name(module, "floats"))->variant, FCmpVariant::Olt);
    // The literal 1.5 is kept as a decimal, digits 15 with one place after the point, so the
    // comparison is exact.
    EXPECT_EQ(find_instr<FSub>(*by_name(module, "floats"))->rhs,
              (Operand{AnyConst{FConst{FType::Fp64, Decimal{15, 1}}}}));

    // This is the first store in the text, with align 4 and volatile. The store.release after it
    // is not looked at, which is why no ordering is expected here.
    const auto store = find_instr<MStore>(*memory);
    EXPECT_EQ(store->alignement, 4u);
    EXPECT_TRUE(store->volatile_);
    EXPECT_FALSE(store->ordering);
    EXPECT_EQ(find_instr<MAlloca>(*memory)->alignement, 8u);
    const auto gep = find_instr<MGetElementPtr>(*memory);
    // Asks the same registry for the array type, since a type reference has meaning only relative
    // to the registry that issued it.
    EXPECT_EQ(gep->in_ty, registry.search_or_insert(ArrayType{registry.intern(IType{32}), 4}));
    // The base pointer %p is not among the indices; i32 0 and i32 2 are.
    EXPECT_EQ(gep->indices.size(), 2u);

    const auto ev = find_instr<ExtractValue>(*by_name(module, "aggregates"));
    EXPECT_EQ(ev->indices, std::vector<std::uint32_t>{0});
    EXPECT_EQ(find_instr<Cast>(*by_name(module, "aggregates"))->variant, CastVariant::SIToFp);

    // Invokes resolve to the functions of the same source, whichever comes first.
    const BasicBlock left = blocks_of(*control).at(Label{1});
    const Invoke* call = left.instructions[0].get_if<Invoke>();
    ASSERT_TRUE(call);
    EXPECT_EQ(as_fn_ptr(call->function)->uuid, arith->uuid);
    EXPECT_TRUE(call->dest.has_value());
    const BasicBlock right = blocks_of(*control).at(Label{2});
    const Invoke* void_call = right.instructions[0].get_if<Invoke>();
    EXPECT_EQ(as_fn_ptr(void_call->function)->uuid, memory->uuid);
    // In the text this invoke has no "%name: type =" in front, so it must carry no destination.
    EXPECT_FALSE(void_call->dest.has_value());
    EXPECT_EQ(find_instr<Phi>(*control)->values.size(), 2u);

    // The exclamation mark in "!meta" sets this flag and is not part of the name, as the lookup by
    // "meta" shows.
    EXPECT_TRUE(meta->meta_function);
    const auto icnt = find_instr<MetaAnalysisStat>(*meta);
    // The source writes 0x1FFFF but 0x1FC3 is stored: bits 2 to 5 and 13 to 16 are not kept.
    EXPECT_EQ(icnt->statistic, (AnalysisStatistic{InstructionCount{InstructionFlags{0x1FC3}}}));
    EXPECT_EQ(find_instr<MetaProb>(*meta)->operand.variant, MetaProbVariant::Probability);
    // find_instr would stop at the instruction count, the first statistic in the block, so the
    // loop goes through all of them to reach the termination one. Starting from 0 makes the check
    // fail if no reach scope is found; "reach entry, done" gives 2.
    std::size_t reach_labels = 0;
    const BasicBlock meta_entry = blocks_of(*meta).at(Label{0});
    for (const auto& i : meta_entry.instructions)
        if (auto* stat = i.get_if<MetaAnalysisStat>())
            if (auto* term = std::get_if<TerminationBehavior>(&stat->statistic))
                if (auto* reach = std::get_if<ReachAny>(&term->scope)) reach_labels = reach->labels.size();
    EXPECT_EQ(reach_labels, 2u);
}

// Text without any definition, whether empty or only comments and blank lines, is valid and adds
// nothing.
TEST(TextEndToEnd, EmptySourcesSucceed) {
    Module module;
    TypeRegistry registry;
    EXPECT_TRUE(extend_module_from_string(module, registry, "").ok());
    EXPECT_TRUE(extend_module_from_string(module, registry, "; nothing\n\n   \n").ok());
    EXPECT_TRUE(module.functions.empty());
}

// The three sources parse, but a name in them cannot be resolved: one is defined nowhere, one has
// two definitions to choose from, and two external names are undeclared. The last case expects a
// single message with both names in alphabetical order, although puts is mentioned before abort.
TEST(TextEndToEnd, ResolutionFailures) {
    TypeRegistry registry;
    struct Case {
        const char* source;
        std::string message;
    };
    const Case cases[] = {
        {"define ptr f() {\ne: ret ptr nowhere\n}",
         "The internal function `nowhere` was referenced but not defined within the module as either an internal or "
         "external function."},
        {"define ptr f() {\ne: ret ptr g\n}\ndefine void g() {\ne: trap\n}\ndefine void g() {\ne: trap\n}",
         "A function with the name `g` already exists in the module."},
        {"define ptr f() {\ne: %a: ptr = !isdef ptr external puts\n %b: ptr = !isdef ptr external abort\n ret %a\n}",
         "The external function `abort, puts` was referenced but not defined within the module as either an internal "
         "or external function."},
    };
    for (const auto& c : cases) {
        // A new module for each case, so that the emptiness check below concerns this source
        // alone.
        Module module;
        Status s = extend_module_from_string(module, registry, c.source);
        ASSERT_FALSE(s.ok()) << c.source;
        EXPECT_EQ(s.error().message(), c.message);
        EXPECT_TRUE(module.functions.empty()) << "module must stay unchanged";
    }
}

// Two functions named g conflict only when something refers to g by name. Here nothing does, so
// both are added, unlike the second case of ResolutionFailures.
TEST(TextEndToEnd, UnreferencedDuplicatesAreBothAdded) {
    Module module;
    TypeRegistry registry;
    ASSERT_TRUE(
        extend_module_from_string(module, registry, "define void g() {\ne: trap\n}\ndefine void g() {\ne: trap\n}")
            .ok());
    EXPECT_EQ(module.functions.size(), 2u);
}

TEST(TextEndToEnd, ExternalFunctionsDeclaredByTheModule) {
    Module module;
    TypeRegistry registry;
    ExternalFunction puts;
    // The uuid is both the map key and what a resolved reference stores, so the function must be
    // in the module before the source is read.
    puts.uuid = Uuid::new_v4();
    puts.name = "puts";
    module.external_functions.emplace(puts.uuid, puts);
    ASSERT_TRUE(extend_module_from_string(module, registry, "define ptr f() {\ne: ret ptr external puts\n}").ok());
    const Ret ret = std::get<Ret>(blocks_of(*by_name(module, "f")).at(Label{0}).terminator.v);
    EXPECT_EQ(*as_fn_ptr(*ret.value), (FunctionPointer{FunctionPointer::Kind::External, puts.uuid}));
}

TEST(TextEndToEnd, ResolutionAcrossCalls) {
    Module module;
    TypeRegistry registry;
    ASSERT_TRUE(extend_module_from_string(module, registry, "define void g() {\ne: trap\n}").ok());
    // Taken before the next call, because afterwards the module holds two functions named g and
    // by_name could return either.
    const Uuid first_g = by_name(module, "g")->uuid;

    // The module is asked first: the earlier g wins over this source's own g,
    // which is still added beside it.
    ASSERT_TRUE(
        extend_module_from_string(module, registry, "define ptr f() {\ne: ret ptr g\n}\ndefine void g() {\ne: trap\n}")
            .ok());
    // The first g, then f and the second g.
    EXPECT_EQ(module.functions.size(), 3u);
    const Ret ret = std::get<Ret>(blocks_of(*by_name(module, "f")).at(Label{0}).terminator.v);
    EXPECT_EQ(as_fn_ptr(*ret.value)->uuid, first_g);

    // A function that only a later call adds is unknown now.
    Status s = extend_module_from_string(module, registry, "define ptr h() {\ne: ret ptr later\n}");
    ASSERT_FALSE(s.ok());
    EXPECT_TRUE(s.error().get_if<errors::UndefinedFunction>());
    // The count is still 3, so h was not added when its reference failed to resolve.
    EXPECT_EQ(module.functions.size(), 3u);
}

// When f is read, g has not been defined yet, so its operand can only be filled in later. The
// reference sits in the ret, which shows that the replacement covers terminators as well as
// instructions.
TEST(TextEndToEnd, PlaceholdersInTerminatorsAreReplaced) {
    Module module;
    TypeRegistry registry;
    ASSERT_TRUE(
        extend_module_from_string(module, registry, "define ptr f() {\ne: ret ptr g\n}\ndefine void g() {\ne: trap\n}")
            .ok());
    const Ret ret = std::get<Ret>(blocks_of(*by_name(module, "f")).at(Label{0}).terminator.v);
    EXPECT_EQ(as_fn_ptr(*ret.value)->uuid, by_name(module, "g")->uuid);
}

// Each function returns a pointer to the next, defined after it: every name is
// pending until the end of the source. Resolution must not scan the
// functions once per pending name (quadratic, minutes at this size). Large
// enough that normalisation and placeholder replacement run on threads too.
TEST(TextEndToEnd, ManyForwardReferencesResolveToTheirDefinitions) {
    constexpr int kFunctions = 30000;
    std::string src;
    // The remainder closes the chain: the last function, f29999, refers back to f0, so no name is
    // left undefined.
    for (int k = 0; k < kFunctions; ++k)
        src += fmt::format("define ptr f{}() {{\ne: ret ptr f{}\n}}\n", k, (k + 1) % kFunctions);
    Module module;
    TypeRegistry registry;
    ASSERT_TRUE(extend_module_from_string(module, registry, src).ok());
    ASSERT_EQ(module.functions.size(), std::size_t(kFunctions));
    // Samples the start, the middle and the wrap-around at the end. by_name scans the whole map,
    // so checking every function this way would itself be quadratic.
    for (int k : {0, 1, kFunctions / 2, kFunctions - 1}) {
        const Ret ret = std::get<Ret>(blocks_of(*by_name(module, fmt::format("f{}", k))).at(Label{0}).terminator.v);
        EXPECT_EQ(as_fn_ptr(*ret.value)->uuid, by_name(module, fmt::format("f{}", (k + 1) % kFunctions))->uuid);
    }
}

// Blocks defined in the reverse order of their labels, which are numbered
// when first mentioned: the phi in `m` names x{n-1} ... x0 before any is
// defined, then they are defined x0 ... x{n-1}.
std::string blocks_defined_against_label_order(std::size_t n) {
    // With n = 3 the labels are entry 0, m 1, x2 2, x1 3 and x0 4, while the blocks x0, x1, x2 are
    // then defined with labels 4, 3, 2.
    std::string text = "define i64 f(%a: i64) {\nentry:\n  jump m\nm:\n  %p: i64 = phi [%a, entry]";
    // Testing before the decrement visits n-1 down to 0 and ends without an unsigned index
    // wrapping below zero inside the loop.
    for (std::size_t i = n; i-- > 0;) text += fmt::format(", [%a, x{}]", i);
    text += "\n  ret %p\n";
    for (std::size_t i = 0; i < n; ++i) text += fmt::format("x{}:\n  jump m\n", i);
    return text + "}\n";
}

// Times the same kind of source at 1000 and 8000 blocks and compares the ratio, which depends far
// less on the machine than absolute times do.
TEST(TextEndToEnd, BlocksInAnyLabelOrderAreReadInLinearTime) {
    const std::string small = blocks_defined_against_label_order(1000),
                      large = blocks_defined_against_label_order(8000);
    const auto times = growth::least_times_in_turns(small, large, [](const std::string& source) {
        Module module;
        TypeRegistry registry;
        ASSERT_TRUE(extend_module_from_string(module, registry, source).ok());
        const Body& body = module.functions.begin()->second->body;
        // The last block must have the highest label. For n = 1000 there are 1002 blocks and the
        // last label is 1001; in textual order the last block would be x999 with label 2, and the
        // check would fail.
        EXPECT_EQ(body.size(), body.blocks().back().label.id + 1u);  // every label, once
    });
    std::printf("[ growth   ] reading blocks against label order: %.2f ms, x8: %.2f ms (x%.1f)\n", times.small * 1e3,
                times.large * 1e3, times.ratio());
    // Linear work costs about x8 here; putting each block in place as it
    // comes, x64.
    EXPECT_LE(times.ratio(), 32.0) << times.small << " s, then " << times.large << " s";
}

// The import follows a complete function, yet the whole source is refused and f is not added
// either.
TEST(TextEndToEnd, ImportsAreRefused) {
    LogCapture logs;
    Module module;
    TypeRegistry registry;
    Status s = extend_module_from_string(module, registry, "define void f() {\ne: trap\n}\nimport \"lib\"\n");
    ASSERT_FALSE(s.ok());
    const auto* errs = s.error().get_if<errors::ParserErrors>();
    ASSERT_TRUE(errs);
    ASSERT_EQ(errs->errors.size(), 1u);
    // The error names no file and has an empty span at 0; the library's name appears only in the
    // message.
    EXPECT_EQ(errs->errors[0],
              (ParserError{std::nullopt, 0, 0, "import statements are not supported when parsing from string: lib"}));
    // Lexing succeeded here, so the tokens are reported along with the error. The lexing failure
    // in the next test has none.
    EXPECT_FALSE(errs->tokens.empty());
    EXPECT_TRUE(module.functions.empty());
    EXPECT_TRUE(
        logs.has(log::Level::Error, "Import encountered in string source; imports unsupported in this context: lib"));
}

// Lexing goes on after the first error, so both the type i0 at bytes 7 to 9 and the stray @ at 26
// are reported. The end of a span is one past its last byte.
TEST(TextEndToEnd, LexingErrorsCarryByteSpans) {
    LogCapture logs;
    Module module;
    TypeRegistry registry;
    Status s = extend_module_from_string(module, registry, "define i0 f() {\ne: trap\n} @");
    ASSERT_FALSE(s.ok());
    const auto* errs = s.error().get_if<errors::ParserErrors>();
    ASSERT_TRUE(errs);
    ASSERT_EQ(errs->errors.size(), 2u);
    EXPECT_EQ(errs->errors[0].start, 7u);
    EXPECT_EQ(errs->errors[0].end, 9u);
    EXPECT_EQ(errs->errors[0].message, "cannot create IType with width 0 (must be between 1 and 8388607)");
    EXPECT_EQ(errs->errors[1].start, 26u);
    EXPECT_EQ(errs->errors[1].end, 27u);
    EXPECT_TRUE(errs->tokens.empty());
    EXPECT_TRUE(logs.has(log::Level::Error, "Lexing errors encountered in provided source string:"));
}

TEST(TextEndToEnd, ParsingErrorsCarryByteSpansAndTokens) {
    LogCapture logs;
    Module module;
    TypeRegistry registry;
    //                      0         1          2
    //                      0123456789012345678 90123456789
    const std::string src = "define void f() {\ne:  %d: i32 = iadd %a, %b\n ret void\n}";
    Status s = extend_module_from_string(module, registry, src);
    ASSERT_FALSE(s.ok());
    const auto* errs = s.error().get_if<errors::ParserErrors>();
    ASSERT_TRUE(errs);
    ASSERT_EQ(errs->errors.size(), 1u);
    // The instruction is written as plain iadd, without a suffix such as the .wrap used in
    // kEveryFamily.
    EXPECT_EQ(errs->errors[0].message, "syntax error for iadd instruction: expected variant, got no variant");
    EXPECT_EQ(errs->errors[0].start, 22u);  // %d (spacing before it belongs to ':')
    EXPECT_EQ(errs->errors[0].end, 43u);    // end of %b
    EXPECT_EQ(errs->tokens.front(), "Identifier(\"define\", [])");
    // Line breaks count as tokens: the first line gives 7 with its break, the second 11 with its
    // break, and the rest 4.
    EXPECT_EQ(errs->tokens.size(), 22u);
    EXPECT_TRUE(logs.has(log::Level::Error, "Parsing errors encountered in provided source string:"));
    EXPECT_TRUE(module.functions.empty());

    // At the end of the tokens the position is the end of the source.
    s = extend_module_from_string(module, registry, "define void f() {  ");
    ASSERT_FALSE(s.ok());
    const auto& at_end = s.error().get_if<errors::ParserErrors>()->errors.back();
    // The source is 19 bytes long, trailing spaces included, so the span is empty and lies just
    // past the last byte.
    EXPECT_EQ(at_end.start, 19u);
    EXPECT_EQ(at_end.end, 19u);
    EXPECT_EQ(at_end.message, "found end of input expected '\\n', label, or '}'");
}

// A label defined twice in one function is refused at its second definition;
// using a label before its block, or one name in two functions, is not.
TEST(TextEndToEnd, BlockLabelsAreDefinedOncePerFunction) {
    struct Case {
        const char* what;
        std::string source;
        // Each refused label: where its second definition starts, and its number.
        std::vector<std::pair<std::string_view, unsigned>> refused;
    };
    const std::string loop_twice = "define void f() {\nentry:\n  jump loop\nloop:\n  jump loop\nloop:\n  ret void\n}\n";
    const std::vector<Case> cases = {
        {"two loop blocks", loop_twice, {{"loop:\n  ret", 1}}},
        {"entry label again", "define void f() {\nentry:\n  trap\nentry: ret void\n}\n", {{"entry: ret", 0}}},
        {"three times",
         "define void f() {\na: trap\na: trap\na: ret void\n}\n",
         {{"a: trap\na: ret", 0}, {"a: ret", 0}}},
        {"second function only",
         "define void f() {\nx: ret void\n}\ndefine void g() {\nx: jump y\ny: trap\ny: ret void\n}\n",
         {{"y: ret", 1}}},
        {"target before its block", "define void f() {\nentry:\n  jump later\nlater:\n  ret void\n}\n", {}},
        {"same label in two functions",
         "define void f() {\nentry:\n  jump loop\nloop: ret void\n}\n"
         "define void g() {\nentry:\n  jump loop\nloop: ret void\n}\n",
         {}},
    };
    for (const Case& c : cases) {
        // Created inside the loop, so each case starts without records and cannot pass on a
        // message logged by the one before.
        LogCapture logs;
        Module module;
        TypeRegistry registry;
        const Status s = extend_module_from_string(module, registry, c.source);
        if (c.refused.empty()) {
            EXPECT_TRUE(s.ok()) << c.what << ": " << s.error().message();
            continue;
        }
        ASSERT_FALSE(s.ok()) << c.what;
        const auto* errs = s.error().get_if<errors::ParserErrors>();
        ASSERT_TRUE(errs) << c.what << ": " << s.error().message();
        // Each repeated definition gives its own error, in source order: the label written three
        // times yields two.
        ASSERT_EQ(errs->errors.size(), c.refused.size()) << c.what << ": " << s.error().message();
        for (std::size_t k = 0; k < c.refused.size(); ++k) {
            const auto [at, number] = c.refused[k];
            const std::size_t start = c.source.find(at);
            const std::size_t end = c.source.find(':', start);  // the span is the label word alone
            EXPECT_EQ(errs->errors[k],
                      (ParserError{
                          std::nullopt, start, end,
                          fmt::format("A basic block with label `block_{}` already exists in the function.", number)}))
                << c.what;
        }
        EXPECT_TRUE(module.functions.empty()) << c.what;
        EXPECT_TRUE(logs.has(log::Level::Error, "Parsing errors encountered in provided source string:")) << c.what;
    }
    Module module;
    TypeRegistry registry;
    // The same failure as rendered text. The lines before the second "loop:" take 18, 7, 12, 6 and
    // 12 bytes, so it starts at 55 and its four letters end at 59.
    EXPECT_EQ(extend_module_from_string(module, registry, loop_twice).error().message(),
              "Parser errors occurred: [ParserError { file: None, start: 55, end: 59, message: \"A basic block with "
              "label `block_1` already exists in the function.\" }]");
}

// A function long enough to be read in several windows of tokens still meets
// its first block when the label comes back at the end.
TEST(TextEndToEnd, RepeatedLabelFarFromTheFirstIsRefused) {
    std::string source = "define void f() {\nentry:\n  jump b0\n";
    constexpr int kBlocks = 5000;
    for (int k = 0; k < kBlocks; ++k) source += fmt::format("b{}:\n  jump b{}\n", k, k + 1);
    // The length before the second b0 is appended is the byte offset where that label will start.
    const std::size_t repeated = source.size();
    // The last generated block jumps to b5000, so that block is defined here and the repeated
    // label stays the only error.
    source += fmt::format("b0:\n  ret void\nb{}:\n  ret void\n}}\n", kBlocks);
    Module module;
    TypeRegistry registry;
    const Status s = extend_module_from_string(module, registry, source);
    ASSERT_FALSE(s.ok());
    const auto* errs = s.error().get_if<errors::ParserErrors>();
    ASSERT_TRUE(errs) << s.error().message();
    ASSERT_EQ(errs->errors.size(), 1u);
    EXPECT_EQ(errs->errors[0].start, repeated);
    // The number is 1 because entry takes 0 and its jump mentions b0 next.
    EXPECT_EQ(errs->errors[0].message, "A basic block with label `block_1` already exists in the function.");
}

// Covers three messages at three levels: a function being added, a meta-function that uses nothing
// meta, and a plain function that does. The quoted names come without the exclamation mark.
TEST(TextEndToEnd, LogsAddedFunctionsAndMetaAdvice) {
    LogCapture logs;
    Module module;
    TypeRegistry registry;
    ASSERT_TRUE(extend_module_from_string(module, registry,
                                          "define void f() {\ne: trap\n}\n"
                                          "define void !m() {\ne: trap\n}\n")
                    .ok());
    EXPECT_TRUE(logs.has(log::Level::Debug, "Adding function Some(\"f\") to module"));
    EXPECT_TRUE(logs.has(log::Level::Warn,
                         "Function 'm' is declared as a meta-function but does not use any "
                         "meta-instructions or wildcard types"));
    (void)extend_module_from_string(module, registry, "define void g() {\ne: !assert i1 1\n trap\n}");
    // The status of this call is discarded on purpose, as only the logged message is checked.
    EXPECT_TRUE(logs.has(log::Level::Error,
                         "Function 'g' should be declared as a meta-function (it uses "
                         "meta-instructions or has wildcard types)"));
}

// Verification runs after the functions have been inserted, so a function without blocks is
// reported but remains in the module. Callers cannot take a failed status to mean that the module
// is unchanged.
TEST(TextEndToEnd, VerificationFailureKeepsInsertedFunctions) {
    LogCapture logs;
    Module module;
    TypeRegistry registry;
    Status s = extend_module_from_string(module, registry, "define void f() {}");
    ASSERT_FALSE(s.ok());
    EXPECT_TRUE(s.error().get_if<errors::MissingEntryBlock>());
    EXPECT_EQ(module.functions.size(), 1u);
    // The log line must repeat the text of the returned error in full.
    EXPECT_TRUE(logs.has(log::Level::Error, "Module verification failed: " + s.error().message()));
}

}  // namespace

namespace {

// Every prefix of a valid source, and the source with each byte replaced by
// characters that change its tokens, is either read or refused with an error,
// never a crash or a read past the end (the source is copied into an exactly
// sized buffer so that sanitizers see overruns).
TEST(TextEndToEnd, DamagedSourcesAreRefusedCleanly) {
    const std::string full = kEveryFamily;
    TypeRegistry registry;
    std::size_t refused = 0;
    // Each run gets its own module, so functions read from one variant cannot affect how names
    // resolve in the next. The type registry is shared and keeps growing.
    auto run = [&](const std::string& text) {
        // The buffer has no terminating null, so the reader has to rely on the length of the view.
        // For the empty prefix it has size zero, which new allows.
        std::unique_ptr<char[]> exact(new char[text.size()]);
        std::copy(text.begin(), text.end(), exact.get());
        Module module;
        if (!extend_module_from_string(module, registry, std::string_view(exact.get(), text.size())).ok()) ++refused;
    };
    for (std::size_t n = 0; n < full.size(); n += 3) run(full.substr(0, n));
    for (std::size_t i = 0; i < full.size(); i += 5) {
        // The first four characters open or alter tokens in the text format. The last is the lead
        // byte of a three-byte UTF-8 sequence, and the ASCII text after it leaves that sequence
        // incomplete.
        for (char c : {'"', '[', '\\', '%', '\xe2'}) {
            std::string damaged = full;
            damaged[i] = c;
            run(damaged);
        }
    }
    // Only shows that some variants were refused; the main check is that every call above returns.
    EXPECT_GT(refused, 0u);
}

}  // namespace
