/*
 * Plain value records that hold one instruction each, from integer arithmetic to the
 * meta-instructions. Instructions with the same fields share a template, and an otherwise unused
 * tag type keeps them distinct, so that the variant built from the instruction table can tell them
 * apart. Inputs are Operands (register, constant or undef), while qualifiers such as comparison
 * kind or memory ordering are separate fields. Equality is member by member and includes the
 * destination, so two instructions that differ only in the register they define are unequal.
 */
#pragma once
// The instruction records, grouped by family (their order and tags: instructions.def). In every record `dest` is the
// register the instruction defines and `ty` its (result) type.

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "nkinstr/ir/instructions/variants.hpp"
#include "nkinstr/ir/operand.hpp"
#include "nkinstr/ir/statistics.hpp"
#include "nkinstr/ir/symbols.hpp"

namespace nkinstr {

// ---- integer ----
template <class Tag>
struct IntArith {  // iadd, isub, imul
    Name dest;
    Typeref ty;
    Operand lhs, rhs;
    OverflowSignednessPolicy variant = OverflowSignednessPolicy::Wrap;
    friend bool operator==(const IntArith&, const IntArith&) = default;
};
using IAdd = IntArith<struct IAddTag>;
using ISub = IntArith<struct ISubTag>;
using IMul = IntArith<struct IMulTag>;

// Signedness is a property of the operation here, not of the operand types, so the same operands
// can be divided either way.
template <class Tag>
struct IntDivision {  // idiv, irem
    Name dest;
    Typeref ty;
    Operand lhs, rhs;
    IntegerSignedness signedness = IntegerSignedness::Signed;
    friend bool operator==(const IntDivision&, const IntDivision&) = default;
};
using IDiv = IntDivision<struct IDivTag>;
using IRem = IntDivision<struct IRemTag>;

// The comparison kind also carries the signedness: Ugt and Sgt are separate variants, while Eq and
// Ne need none.
struct ICmp {
    Name dest;
    Typeref ty;
    Operand lhs, rhs;
    ICmpVariant variant = ICmpVariant::Eq;
    friend bool operator==(const ICmp&, const ICmp&) = default;
};

struct ISht {
    Name dest;
    Typeref ty;
    Operand lhs, rhs;
    IShiftVariant variant = IShiftVariant::Lsl;
    friend bool operator==(const ISht&, const ISht&) = default;
};

// Integer and floating-point negation share this layout; only the tag separates INeg from FNeg, so
// code that matches on the template handles both.
template <class Tag>
struct Unary {  // ineg, not, fneg
    Name dest;
    Typeref ty;
    Operand value;
    friend bool operator==(const Unary&, const Unary&) = default;
};
using INeg = Unary<struct INegTag>;
using INot = Unary<struct INotTag>;

// For operations without a qualifier word. One that needs a variant has to use another record, as
// ICmp and FCmp do.
template <class Tag>
struct Binary {  // and, or, xor, implies, equiv and the floating-point arithmetic
    Name dest;
    Typeref ty;
    Operand lhs, rhs;
    friend bool operator==(const Binary&, const Binary&) = default;
};
using IAnd = Binary<struct IAndTag>;
using IOr = Binary<struct IOrTag>;
using IXor = Binary<struct IXorTag>;
using IImplies = Binary<struct IImpliesTag>;
using IEquiv = Binary<struct IEquivTag>;

// ---- floating point ----
using FAdd = Binary<struct FAddTag>;
using FSub = Binary<struct FSubTag>;
using FMul = Binary<struct FMulTag>;
using FDiv = Binary<struct FDivTag>;
using FRem = Binary<struct FRemTag>;

struct FCmp {
    Name dest;
    Typeref ty;
    Operand lhs, rhs;
    FCmpVariant variant = FCmpVariant::Oeq;
    friend bool operator==(const FCmp&, const FCmp&) = default;
};
using FNeg = Unary<struct FNegTag>;

// ---- memory ----
struct MLoad {
    Name dest;
    Typeref ty;
    Operand addr;
    // Absent is not the same as any written value: a load without an alignment and one that states
    // 1 compare unequal.
    std::optional<std::uint32_t> alignement;  // sic: the field's established name
    std::optional<MemoryOrdering> ordering;
    bool volatile_ = false;
    friend bool operator==(const MLoad&, const MLoad&) = default;
};

// Defines no register, so code that asks for a destination must treat stores apart. The address
// comes before the value, which matters for positional initialisation.
struct MStore {
    Operand addr;
    Operand value;
    std::optional<std::uint32_t> alignement;
    std::optional<MemoryOrdering> ordering;
    bool volatile_ = false;
    friend bool operator==(const MStore&, const MStore&) = default;
};

struct MAlloca {
    Name dest;
    Typeref ty;
    // An operand and not a plain number, so the count may come from a register.
    Operand count;
    std::optional<std::uint32_t> alignement;
    friend bool operator==(const MAlloca&, const MAlloca&) = default;
};

// The indices are operands and may be registers, unlike the fixed numbers in InsertValue and
// ExtractValue. in_ty is kept beside ty because the type being indexed is not the type of the
// result.
struct MGetElementPtr {
    Name dest;
    Typeref ty;
    Typeref in_ty;
    Operand base;
    std::vector<Operand> indices;
    friend bool operator==(const MGetElementPtr&, const MGetElementPtr&) = default;
};

// ---- miscellaneous ----
struct Invoke {
    Operand function;
    std::vector<Operand> args;
    // The destination and type are separate optionals, and the record does not tie them together;
    // code that builds or reads an invoke has to look at both.
    std::optional<Name> dest;
    std::optional<Typeref> ty;
    std::optional<CallingConvention> cconv;
    friend bool operator==(const Invoke&, const Invoke&) = default;
};

struct Phi {
    Name dest;
    Typeref ty;
    // One value for each incoming block label. Order counts in equality: the pairs (%1, block_1),
    // (%2, block_2) differ from the same pairs swapped.
    std::vector<std::pair<Operand, Label>> values;
    friend bool operator==(const Phi&, const Phi&) = default;
};

// The type comes last here, not second as in most records, so a positional initialiser lists
// destination, condition, true value, false value, type.
struct Select {
    Name dest;
    Operand condition;
    Operand true_value;
    Operand false_value;
    Typeref ty;
    friend bool operator==(const Select&, const Select&) = default;
};

// Only the target type is stored. A register operand holds just its number, so the source type has
// to be found from that register's definition.
struct Cast {
    Name dest;
    Typeref ty;
    Operand value;
    CastVariant variant = CastVariant::Trunc;
    friend bool operator==(const Cast&, const Cast&) = default;
};

struct InsertValue {
    Name dest;
    Typeref ty;
    Operand aggregate;
    Operand value;
    // Plain numbers fixed when the record is built, so this list never uses a register and a pass
    // that renames registers can skip it.
    std::vector<std::uint32_t> indices;
    friend bool operator==(const InsertValue&, const InsertValue&) = default;
};

struct ExtractValue {
    Name dest;
    Typeref ty;
    Operand aggregate;
    std::vector<std::uint32_t> indices;
    friend bool operator==(const ExtractValue&, const ExtractValue&) = default;
};

// ---- meta ----
template <class Tag>
struct MetaCondition {  // !assert, !assume
    // The only input, and there is no destination: the instruction has no result that others could
    // use.
    Operand condition;
    friend bool operator==(const MetaCondition&, const MetaCondition&) = default;
};
using MetaAssert = MetaCondition<struct MetaAssertTag>;
using MetaAssume = MetaCondition<struct MetaAssumeTag>;

struct MetaIsDef {
    Name dest;
    Typeref ty;
    Operand operand;
    friend bool operator==(const MetaIsDef&, const MetaIsDef&) = default;
};

// The operand of !prob; its variant is the MetaProbVariant.
struct MetaProbArg {
    MetaProbVariant variant = MetaProbVariant::Probability;
    Operand operand;
    friend bool operator==(const MetaProbArg&, const MetaProbArg&) = default;
};

// The input sits one level deeper than in other records: a walk over operands must reach
// operand.operand, not operand.
struct MetaProb {
    Name dest;
    Typeref ty;
    MetaProbArg operand;
    friend bool operator==(const MetaProb&, const MetaProb&) = default;
};

// Takes no Operand. A default-made statistic is the first alternative, InstructionCount with no
// flags set.
struct MetaAnalysisStat {
    Name dest;
    Typeref ty;
    AnalysisStatistic statistic;
    friend bool operator==(const MetaAnalysisStat&, const MetaAnalysisStat&) = default;
};

// Defines a register from nothing but its type, so it has no operand to visit.
struct MetaForall {
    Name dest;
    Typeref ty;
    friend bool operator==(const MetaForall&, const MetaForall&) = default;
};

}  // namespace nkinstr
