/*
 * Checks the building blocks of the IR one by one: text forms of calling conventions, visibilities
 * and constants, the instruction table, the visitors over operands, types and successors, and
 * function lookup in a module. Many tests walk a table of expected pairs, or collect what a
 * visitor reports into a vector, so that the visiting order is checked along with the content. The
 * tests of tags and record fields guard the byte encoding, which depends on row order and complete
 * field lists. Only the module tests share a fixture, and each starts with a fresh module.
 */
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "nkinstr/ir/module.hpp"

using namespace nkinstr;

namespace {

TEST(CallingConventions, PrintAndParse) {
    using K = CallingConvention::Kind;
    // Plain "cc" is the C kind, while "cc" followed by digits is a numbered convention, so "cc"
    // and "cc0" are different values. The last row is 2^32 - 1, the largest number that parses.
    const std::pair<CallingConvention, std::string_view> words[] = {
        {{K::C}, "cc"},
        {{K::FastC}, "fastcc"},
        {{K::ColdC}, "coldcc"},
        {{K::GhcC}, "ghccc"},
        {{K::HipeC}, "hipecc"},
        {{K::AnyRegC}, "anyregcc"},
        {{K::PreserveMostC}, "preservemostcc"},
        {{K::PreserveAllC}, "preserveallcc"},
        {{K::PreserveNoneC}, "preservenonecc"},
        {{K::CxxFastTlsC}, "cxx_fast_tlscc"},
        {{K::TailC}, "tailcc"},
        {{K::SwiftC}, "swiftcc"},
        {{K::SwiftTailC}, "swifttailcc"},
        {{K::CfguardCheckC}, "cfguard_checkcc"},
        {CallingConvention::numbered(0), "cc0"},
        {CallingConvention::numbered(10), "cc10"},
        {CallingConvention::numbered(4294967295u), "cc4294967295"},
    };
    for (const auto& [cc, word] : words) {
        EXPECT_EQ(cc.to_string(), word);
        EXPECT_EQ(CallingConvention::parse(word), cc) << word;
    }
    // Parsing accepts a plus sign and leading zeros that printing does not produce, so text does
    // not always survive a round trip: "cc007" reads as number 7, which prints as "cc7".
    EXPECT_EQ(CallingConvention::parse("cc+10"), CallingConvention::numbered(10));
    EXPECT_EQ(CallingConvention::parse("cc007"), CallingConvention::numbered(7));
    // The rejected words cover a missing number, a minus sign, a doubled sign, 2^32 as the first
    // number out of range, trailing characters, inner spaces, wrong case and a debug name.
    for (std::string_view bad : {"", "c", "cc-1", "cc+", "cc-", "cc++1", "cc4294967296", "cc1x", "cc 1", "CC",
                                 "fastcc1", "ccfast", "Numbered"})
        EXPECT_EQ(CallingConvention::parse(bad), std::nullopt) << bad;
    EXPECT_EQ(CallingConvention::numbered(10).debug_name(), "Numbered(10)");
    EXPECT_EQ(CallingConvention{K::CxxFastTlsC}.debug_name(), "CxxFastTlsC");
}

TEST(Visibilities, ParseExactlyTheirWords) {
    EXPECT_EQ(parse_visibility("default"), Visibility::Default);
    EXPECT_EQ(parse_visibility("hidden"), Visibility::Hidden);
    EXPECT_EQ(parse_visibility("protected"), Visibility::Protected);
    EXPECT_EQ(parse_visibility("Hidden"), std::nullopt);
    EXPECT_EQ(visibility_text(Visibility::Protected), "protected");
}

TEST(Constants, TextForms) {
    struct Case {
        std::int64_t unscaled;
        std::int64_t scale;
        std::string_view text;
    };
    // The value is unscaled times 10^-scale, and zeros implied by a positive scale are kept, so
    // 150 with scale 2 prints "1.50". Extreme scales switch to exponent form: 123 with scale -40
    // has two digits after the first, hence exponent 2 + 40 = 42. The row with the least int64
    // scale needs exponent 2^63, which a negation in 64 bits could not hold.
    const Case decimals[] = {
        {15, 1, "1.5"},
        {150, 2, "1.50"},
        {-5, 3, "-0.005"},
        {0, 2, "0.00"},
        {250, 0, "250"},
        {25, -1, "250"},
        {0, -5, "0"},
        {7, 40, "7e-40"},
        {123, -40, "1.23e42"},
        {-1, std::numeric_limits<std::int64_t>::min(), "-1e9223372036854775808"},
        {1, std::numeric_limits<std::int64_t>::max(), "1e-9223372036854775807"},
    };
    for (const auto& c : decimals) EXPECT_EQ(to_string(Decimal{BigInt(c.unscaled), c.scale}), c.text);

    std::string s;
    append_text(s, IConst{IType{8}, BigInt(-1)});
    EXPECT_EQ(s, "i8 -1");
    s.clear();
    // The unsigned maximum must keep its value under type i64 and not wrap to -1.
    append_text(s, IConst::from_u64(18446744073709551615ull));
    EXPECT_EQ(s, "i64 18446744073709551615");
    s.clear();
    append_text(s, FConst{FType::Bf16, Decimal{BigInt(15), 1}});
    EXPECT_EQ(s, "bf16 1.5");
    // Equality of float constants compares the stored form and not the numeric value: 1.5 as 15
    // with scale 1 differs from 1.50 as 150 with scale 2.
    EXPECT_NE((FConst{FType::Fp32, Decimal{BigInt(15), 1}}), (FConst{FType::Fp32, Decimal{BigInt(150), 2}}));
}

// BigInt keeps 63-bit values inline and wider ones on the heap; the boundary
// between the two must be invisible to value, text, equality, order, copies
// and moves.
TEST(Constants, BigIntAcrossTheInlineBoundary) {
    constexpr std::int64_t kTop = std::int64_t{1} << 62;  // the first value past the inline range
    // The inline range is -2^62 to 2^62 - 1, so it reaches one further below zero than above. Each
    // end is paired here with its nearest neighbour outside.
    const BigInt min63 = -kTop, max63 = kTop - 1, past_max63 = kTop, past_min63 = -kTop - 1;
    const BigInt min64 = std::numeric_limits<std::int64_t>::min();
    const BigInt max64 = std::numeric_limits<std::int64_t>::max();
    const BigInt max_u64 = std::numeric_limits<std::uint64_t>::max();
    // The subtraction is done in the wide type because min64 - 1 would overflow int64.
    const BigInt past_min64 = BigInt(BigInt::Wide(min64.to_wide() - 1));
    const BigInt past_max64 = -min64;
    EXPECT_TRUE(min63.is_small() && max63.is_small());
    for (const BigInt* wide : {&past_max63, &past_min63, &min64, &max64, &max_u64, &past_min64, &past_max64})
        EXPECT_FALSE(wide->is_small()) << wide->str();
    EXPECT_EQ(past_max63.str(), "4611686018427387904");
    EXPECT_EQ(past_min63.str(), "-4611686018427387905");
    EXPECT_EQ(min64.str(), "-9223372036854775808");
    EXPECT_EQ(past_max64.str(), "9223372036854775808");
    EXPECT_EQ(max_u64.str(), "18446744073709551615");
    EXPECT_EQ(past_min64.str(), "-9223372036854775809");
    EXPECT_EQ(-past_max64, min64);
    EXPECT_EQ(-past_max63, min63);
    // Negating 2^62 gives -2^62, which fits inline although its source did not, so results have to
    // be brought back to the inline form.
    EXPECT_TRUE((-past_max63).is_small());  // back inline: equality relies on it
    EXPECT_EQ(BigInt(BigInt::Wide(kTop - 1)), max63);
    EXPECT_TRUE(BigInt(BigInt::Wide(kTop - 1)).is_small());
    EXPECT_EQ(BigInt(BigInt::Wide(42)), BigInt(42));
    EXPECT_EQ(BigInt(static_cast<std::uint64_t>(kTop)), past_max63);
    EXPECT_EQ(BigInt(static_cast<__int128>(1) << 100).str(), "1267650600228229401496703205376");
    EXPECT_EQ(max64.convert_to<std::int64_t>(), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(min63.convert_to<std::int64_t>(), -kTop);

    // The values are distinct and sorted, so comparing indexes gives the expected answer for each
    // pair. Inline and heap values sit side by side on both sides of zero, which exercises
    // comparisons between the two forms.
    const std::vector<BigInt> ascending = {past_min64, min64,      past_min63, min63,      BigInt(-1), BigInt(0),
                                           max63,      past_max63, max64,      past_max64, max_u64};
    for (std::size_t i = 0; i < ascending.size(); ++i)
        for (std::size_t j = 0; j < ascending.size(); ++j) {
            EXPECT_EQ(ascending[i] < ascending[j], i < j) << i << " " << j;
            EXPECT_EQ(ascending[i] == ascending[j], i == j) << i << " " << j;
        }

    BigInt copy = max_u64;
    copy = copy;  // self-assignment keeps the heap value
    EXPECT_EQ(copy, max_u64);
    BigInt moved = std::move(copy);
    EXPECT_EQ(moved, max_u64);
    // Assigning to a moved-from object must work and leave it fully usable.
    copy = BigInt(7);
    EXPECT_EQ(copy.convert_to<int>(), 7);
    moved = std::move(copy);  // a heap value replaced by an inline one
    EXPECT_EQ(moved, BigInt(7));
    EXPECT_EQ(max_u64.sign(), 1);
    EXPECT_EQ(past_min64.sign(), -1);
    EXPECT_EQ(past_min63.sign(), -1);
    EXPECT_EQ(BigInt(0).sign(), 0);
    EXPECT_EQ(BigInt(), BigInt(0));
}

// The type of a constant ignores its payload: two function pointers that differ in uuid and kind
// share one "ptr" type, and 300 still has type i8 although it exceeds eight bits. Repeated
// requests add nothing, so the registry ends with three types.
TEST(Constants, TypesAreInterned) {
    TypeRegistry reg;
    const AnyConst p1 = FunctionPointer{FunctionPointer::Kind::Internal, Uuid::new_v4()};
    const AnyConst p2 = FunctionPointer{FunctionPointer::Kind::External, Uuid::new_v4()};
    EXPECT_EQ(const_typeref(p1, reg), const_typeref(p2, reg));
    EXPECT_EQ(reg.type_text(const_typeref(p1, reg)), "ptr");
    EXPECT_EQ(reg.type_text(const_typeref(IConst{IType{8}, BigInt(300)}, reg)), "i8");
    EXPECT_EQ(reg.type_text(const_typeref(FConst{FType::PPCFp128, {}}, reg)), "ppc_fp128");
    EXPECT_EQ(reg.len(), 3u);
}

TEST(Instructions, MnemonicsParseExactly) {
    EXPECT_EQ(parse_instr_op("getelementptr"), NkInstrOp::MGetElementPtr);
    EXPECT_EQ(static_cast<int>(*parse_instr_op("getelementptr")), 24);
    for (int i = 0; i < kInstrOpCount; ++i) {
        const auto op = static_cast<NkInstrOp>(i);
        EXPECT_EQ(parse_instr_op(opname(op)), op);
    }
    // Only the exact mnemonic parses: no prefix of one, no record name such as "IAdd", no policy
    // suffix, and no "assert" without its exclamation mark.
    for (std::string_view bad : {"getelement", "", "IAdd", "assert", "iadd.wrap", "ret"})
        EXPECT_EQ(parse_instr_op(bad), std::nullopt) << bad;
    EXPECT_EQ(opname(NkInstrOp::IAnd), "and");
    EXPECT_EQ(op_debug_name(NkInstrOp::MetaAnalysisStat), "MetaAnalysisStat");
    EXPECT_EQ(parse_terminator_op("trap"), NkTerminatorOp::Trap);
    EXPECT_EQ(parse_terminator_op("Trap"), std::nullopt);
}

// The row order of the instruction table is the byte tag of every encoded
// instruction: a new row goes at the end and changes no tag here.
TEST(InstructionTable, TagsArePinned) {
    struct Row {
        int tag;
        std::string_view mnemonic, record;
    };
    static constexpr Row kRows[] = {
        {0, "iadd", "IAdd"},
        {1, "isub", "ISub"},
        {2, "imul", "IMul"},
        {3, "idiv", "IDiv"},
        {4, "irem", "IRem"},
        {5, "icmp", "ICmp"},
        {6, "isht", "ISht"},
        {7, "ineg", "INeg"},
        {8, "and", "IAnd"},
        {9, "or", "IOr"},
        {10, "xor", "IXor"},
        {11, "not", "INot"},
        {12, "implies", "IImplies"},
        {13, "equiv", "IEquiv"},
        {14, "fadd", "FAdd"},
        {15, "fsub", "FSub"},
        {16, "fmul", "FMul"},
        {17, "fdiv", "FDiv"},
        {18, "frem", "FRem"},
        {19, "fcmp", "FCmp"},
        {20, "fneg", "FNeg"},
        {21, "load", "MLoad"},
        {22, "store", "MStore"},
        {23, "alloca", "MAlloca"},
        {24, "getelementptr", "MGetElementPtr"},
        {25, "invoke", "Invoke"},
        {26, "phi", "Phi"},
        {27, "select", "Select"},
        {28, "cast", "Cast"},
        {29, "insertvalue", "InsertValue"},
        {30, "extractvalue", "ExtractValue"},
        {31, "!assert", "MetaAssert"},
        {32, "!assume", "MetaAssume"},
        {33, "!isdef", "MetaIsDef"},
        {34, "!prob", "MetaProb"},
        {35, "!analysis", "MetaAnalysisStat"},
        {36, "!forall", "MetaForall"},
    };
    // The check is "at least" so that rows appended at the end do not break this test. It is fatal
    // because the loop below would otherwise cast tags that have no row.
    ASSERT_GE(kInstrOpCount, int(std::size(kRows)));
    for (const Row& row : kRows) {
        const auto op = static_cast<NkInstrOp>(row.tag);
        EXPECT_EQ(opname(op), row.mnemonic) << "tag " << row.tag;
        EXPECT_EQ(op_debug_name(op), row.record) << "tag " << row.tag;
        EXPECT_EQ(parse_instr_op(row.mnemonic), op) << row.mnemonic;
    }
    // The record alternative of a tag is the record of its row.
    EXPECT_EQ(NkInstr(MGetElementPtr{}).v.index(), 24u);
    EXPECT_EQ(NkInstr(IEquiv{}).v.index(), 13u);
    EXPECT_EQ(NkInstr(MetaForall{}).v.index(), 36u);
}

// Counts the members of an aggregate: the most initialisers R{...} takes,
// each convertible to any member type.
template <class R>
struct AnyMember {
    // Excluding R itself keeps R{AnyMember} from counting as a copy of R, which would make a
    // record without members seem to have one. The operator needs no body, as it is named only
    // inside a requires expression and is not called.
    template <class T>
    requires(!std::is_same_v<T, R>) operator T() const;
};
template <class R, std::size_t... I>
constexpr bool takes_initialisers(std::index_sequence<I...>) {
    // The index serves only to repeat the initialiser: N indexes expand to N AnyMember objects,
    // and the expression tells whether R accepts that many.
    return requires { R{(void(I), AnyMember<R>{})...}; };
}
// Tries one more initialiser at each step and stops at the first count that fails. For a record of
// three members, 1, 2 and 3 are accepted because an aggregate may leave trailing members out, 4 is
// refused, and the result is 3.
template <class R, std::size_t N = 0>
constexpr std::size_t member_count() {
    if constexpr (takes_initialisers<R>(std::make_index_sequence<N + 1>{})) return member_count<R, N + 1>();
    else return N;
}

// A member missing from a record's field list would be neither encoded nor
// printed, and its value would be lost on a round trip through bytes.
TEST(InstructionFields, ListEveryMember) {
    // The fold over the comma operator runs the inner lambda once per record type, with R taken
    // from the variant by index. The index is also cast to an opcode for the failure message,
    // which relies on variant order matching the tags.
    auto check = [&]<std::size_t... I>(std::index_sequence<I...>) {
        (
            [&] {
                using R = std::variant_alternative_t<I, NkInstr::Variant>;
                std::size_t listed = 0;
                R r{};
                // The callback takes auto& because the fields of one record have different types;
                // only the number of calls matters.
                for_each_field(r, [&](std::string_view, auto&) { ++listed; });
                EXPECT_EQ(listed, member_count<R>()) << op_debug_name(static_cast<NkInstrOp>(I));
            }(),
            ...);
    };
    check(std::make_index_sequence<kInstrOpCount>{});
}

TEST(Instructions, InterfaceAccessors) {
    // Wildcards give two distinct type references without needing a registry.
    const Typeref t = Typeref::wildcard(0), u = Typeref::wildcard(1);
    auto operands = [](const NkInstr& i) {
        std::vector<Operand> out;
        i.for_each_operand([&](const Operand& o) { out.push_back(o); });
        return out;
    };
    auto types = [](const NkInstr& i) {
        std::vector<Typeref> out;
        i.for_each_referenced_type([&](const Typeref& r) { out.push_back(r); });
        return out;
    };
    // The callee is itself an operand and is reported ahead of the arguments. With no destination
    // and no result type, the call refers to no types.
    const NkInstr call = Invoke{Name{9}, {Name{1}, Name{2}}, std::nullopt, std::nullopt, std::nullopt};
    EXPECT_EQ(call.destination(), std::nullopt);
    EXPECT_EQ(call.destination_type(), std::nullopt);
    EXPECT_EQ(operands(call), (std::vector<Operand>{Name{9}, Name{1}, Name{2}}));
    EXPECT_TRUE(types(call).empty());

    // Only the incoming values of a phi are operands; its block labels are not reported.
    const NkInstr phi = Phi{Name{5}, t, {{Name{1}, Label{0}}, {Name{2}, Label{1}}, {Name{3}, Label{2}}}};
    EXPECT_EQ(operands(phi), (std::vector<Operand>{Name{1}, Name{2}, Name{3}}));

    const NkInstr forall = MetaForall{Name{0}, t};
    EXPECT_TRUE(operands(forall).empty());
    EXPECT_EQ(types(forall), std::vector<Typeref>{t});
    EXPECT_TRUE(operands(MetaAnalysisStat{Name{0}, t, ExecutionCount{}}).empty());

    const NkInstr gep = MGetElementPtr{Name{3}, t, u, Name{0}, {Name{1}, Name{2}}};
    EXPECT_EQ(types(gep), (std::vector<Typeref>{t, u}));
    EXPECT_EQ(operands(gep), (std::vector<Operand>{Name{0}, Name{1}, Name{2}}));

    const NkInstr store = MStore{Name{0}, Name{1}, std::nullopt, std::nullopt, false};
    EXPECT_EQ(store.destination(), std::nullopt);
    EXPECT_TRUE(types(store).empty());
    EXPECT_EQ(operands(Select{Name{4}, Name{1}, Name{2}, Name{3}, t}),
              (std::vector<Operand>{Name{1}, Name{2}, Name{3}}));
    // The operand sits inside the nested argument, and the visitor has to reach it there too.
    EXPECT_EQ(operands(MetaProb{Name{1}, t, {MetaProbVariant::Variance, Name{0}}}), std::vector<Operand>{Name{0}});

    NkInstr remapped = gep;
    // The map names only u, so t stays as it is and both references end up as t. The record is a
    // copy, which leaves `gep` unchanged.
    remapped.remap_types(TypeMap{{u, t}});
    EXPECT_EQ(types(remapped), (std::vector<Typeref>{t, t}));
}

TEST(Terminators, SuccessorsAndOperands) {
    auto successors = [](const NkTerminator& t) {
        std::vector<Label> out;
        t.for_each_successor([&](Label l) { out.push_back(l); });
        return out;
    };
    auto operand_count = [](const NkTerminator& t) {
        int n = 0;
        t.for_each_operand([&](const Operand&) { ++n; });
        return n;
    };
    // Successors come in the order written, here 2 before 1, without sorting by label.
    EXPECT_EQ(successors(Branch{Name{0}, Label{2}, Label{1}}), (std::vector<Label>{Label{2}, Label{1}}));
    EXPECT_EQ(operand_count(Branch{Name{0}, Label{2}, Label{1}}), 1);
    EXPECT_EQ(successors(Jump{Label{3}}), std::vector<Label>{Label{3}});
    EXPECT_EQ(operand_count(Ret{}), 0);
    EXPECT_EQ(operand_count(Ret{Name{1}}), 1);
    EXPECT_TRUE(successors(Trap{}).empty());
    EXPECT_EQ(operand_count(Trap{}), 0);
}

TEST(Functions, DefaultFunction) {
    const Function f = Function::make_default();
    EXPECT_EQ(f.uuid.bytes[6] >> 4, 4);  // random (version 4)
    EXPECT_FALSE(f.name);
    EXPECT_TRUE(f.params.empty());
    EXPECT_FALSE(f.return_type);
    // This check is fatal because the first block is dereferenced just below.
    ASSERT_EQ(f.body.size(), 1u);
    const BlockMap blocks = f.body.unpack();
    const auto& [label, block] = *blocks.begin();
    EXPECT_EQ(label, Label{0});
    EXPECT_EQ(block.label, Label{0});
    EXPECT_TRUE(block.instructions.empty());
    EXPECT_EQ(block.terminator, NkTerminator{Trap{}});
    EXPECT_FALSE(f.visibility || f.cconv || f.link_uuid || f.meta_function);
    EXPECT_TRUE(f.wildcard_types.empty());
    EXPECT_NE(Function::make_default().uuid, f.uuid);
    // A function without a name is displayed by its uuid.
    EXPECT_EQ(f.display_name(), f.uuid.to_string());
}

class ModuleLookup : public ::testing::Test {
protected:
    Module m;
    // Ids differ in their first byte only, so a smaller argument gives the smaller uuid, which the
    // test of lookup order relies on.
    static Uuid id(std::uint8_t first) {
        Uuid u;
        u.bytes[0] = first;
        return u;
    }
    // The map key and the uuid stored in the function are kept the same. Passing nullopt leaves
    // the function unnamed.
    void add(std::uint8_t first, std::optional<std::string> name) {
        auto f = std::make_shared<Function>(Function::make_default());
        f->uuid = id(first);
        f->name = std::move(name);
        m.functions[f->uuid] = f;
    }
    void add_external(std::uint8_t first, std::string name) {
        m.external_functions[id(first)] = ExternalFunction{id(first), std::move(name), {}, {}, {}};
    }
};

TEST_F(ModuleLookup, FindsFirstByUuidAndKeepsInternalAndExternalApart) {
    // The larger uuid is added first, so finding 0x10 shows that uuid order decides between equal
    // names and not insertion order.
    add(0x30, "dup");
    add(0x10, "dup");
    add(0x20, std::nullopt);
    add(0x40, "main");
    add_external(0x05, "puts");
    add_external(0x50, "dup");
    using K = FunctionPointer::Kind;
    EXPECT_EQ(m.find_function_uuid_by_name("dup", false), (FunctionPointer{K::Internal, id(0x10)}));
    EXPECT_EQ(m.find_function_uuid_by_name("main", false), (FunctionPointer{K::Internal, id(0x40)}));
    EXPECT_EQ(m.find_function_uuid_by_name("dup", true), (FunctionPointer{K::External, id(0x50)}));
    EXPECT_EQ(m.find_function_uuid_by_name("puts", true), (FunctionPointer{K::External, id(0x05)}));
    EXPECT_EQ(m.find_function_uuid_by_name("puts", false), std::nullopt);
    EXPECT_EQ(m.find_function_uuid_by_name("main", true), std::nullopt);
    EXPECT_EQ(m.find_function_uuid_by_name("", false), std::nullopt);  // the unnamed one is never found
    // The uuid text is what an unnamed function displays, but lookup does not accept it as a name.
    EXPECT_EQ(m.find_function_uuid_by_name(id(0x20).to_string(), false), std::nullopt);
}

TEST_F(ModuleLookup, EqualityComparesFunctionsByValue) {
    add(0x10, "a");
    Module copy;
    // Each function is copied into a new object, so the modules hold different pointers to equal
    // contents; comparing pointers would report them as unequal.
    for (const auto& [uuid, f] : m.functions) copy.functions[uuid] = std::make_shared<Function>(*f);
    EXPECT_TRUE(m == copy);
    copy.functions.begin()->second->name = "b";
    EXPECT_FALSE(m == copy);
    // A null entry must compare unequal to a real function without being dereferenced, whichever
    // side it is on, hence the check in both directions.
    copy.functions.begin()->second = nullptr;
    EXPECT_FALSE(m == copy);
    EXPECT_FALSE(copy == m);
}

}  // namespace
