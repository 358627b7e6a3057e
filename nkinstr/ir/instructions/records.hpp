#pragma once
// The instruction records, grouped by family (their order and tags: instructions.def). In every record `dest` is the
// register the instruction defines and `ty` its (result) type. Each record is a template over its storage policy
// (storage.hpp); the plain names (IAdd, ICmp, ...) are the expanded records.

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "nkinstr/ir/instructions/storage.hpp"
#include "nkinstr/ir/instructions/variants.hpp"
#include "nkinstr/ir/operand.hpp"
#include "nkinstr/ir/statistics.hpp"
#include "nkinstr/ir/symbols.hpp"

namespace nkinstr {

// ---- integer ----
template <class Tag, class S = Expanded>
struct IntArith {  // iadd, isub, imul
    Name dest;
    TypeOf<S> ty;
    OperandOf<S> lhs, rhs;
    OverflowSignednessPolicy variant = OverflowSignednessPolicy::Wrap;
    friend bool operator==(const IntArith&, const IntArith&) = default;
};
using IAdd = IntArith<struct IAddTag>;
using ISub = IntArith<struct ISubTag>;
using IMul = IntArith<struct IMulTag>;

template <class Tag, class S = Expanded>
struct IntDivision {  // idiv, irem
    Name dest;
    TypeOf<S> ty;
    OperandOf<S> lhs, rhs;
    IntegerSignedness signedness = IntegerSignedness::Signed;
    friend bool operator==(const IntDivision&, const IntDivision&) = default;
};
using IDiv = IntDivision<struct IDivTag>;
using IRem = IntDivision<struct IRemTag>;

template <class S = Expanded>
struct ICmpOf {
    Name dest;
    TypeOf<S> ty;
    OperandOf<S> lhs, rhs;
    ICmpVariant variant = ICmpVariant::Eq;
    friend bool operator==(const ICmpOf&, const ICmpOf&) = default;
};
using ICmp = ICmpOf<>;

template <class S = Expanded>
struct IShtOf {
    Name dest;
    TypeOf<S> ty;
    OperandOf<S> lhs, rhs;
    IShiftVariant variant = IShiftVariant::Lsl;
    friend bool operator==(const IShtOf&, const IShtOf&) = default;
};
using ISht = IShtOf<>;

template <class Tag, class S = Expanded>
struct Unary {  // ineg, not, fneg
    Name dest;
    TypeOf<S> ty;
    OperandOf<S> value;
    friend bool operator==(const Unary&, const Unary&) = default;
};
using INeg = Unary<struct INegTag>;
using INot = Unary<struct INotTag>;

template <class Tag, class S = Expanded>
struct Binary {  // and, or, xor, implies, equiv and the floating-point arithmetic
    Name dest;
    TypeOf<S> ty;
    OperandOf<S> lhs, rhs;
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

template <class S = Expanded>
struct FCmpOf {
    Name dest;
    TypeOf<S> ty;
    OperandOf<S> lhs, rhs;
    FCmpVariant variant = FCmpVariant::Oeq;
    friend bool operator==(const FCmpOf&, const FCmpOf&) = default;
};
using FCmp = FCmpOf<>;
using FNeg = Unary<struct FNegTag>;

// ---- memory ----
template <class S = Expanded>
struct MLoadOf {
    Name dest;
    TypeOf<S> ty;
    OperandOf<S> addr;
    std::optional<std::uint32_t> alignement;  // sic: the field's established name
    std::optional<MemoryOrdering> ordering;
    bool volatile_ = false;
    friend bool operator==(const MLoadOf&, const MLoadOf&) = default;
};
using MLoad = MLoadOf<>;

template <class S = Expanded>
struct MStoreOf {
    OperandOf<S> addr;
    OperandOf<S> value;
    std::optional<std::uint32_t> alignement;
    std::optional<MemoryOrdering> ordering;
    bool volatile_ = false;
    friend bool operator==(const MStoreOf&, const MStoreOf&) = default;
};
using MStore = MStoreOf<>;

template <class S = Expanded>
struct MAllocaOf {
    Name dest;
    TypeOf<S> ty;
    OperandOf<S> count;
    std::optional<std::uint32_t> alignement;
    friend bool operator==(const MAllocaOf&, const MAllocaOf&) = default;
};
using MAlloca = MAllocaOf<>;

template <class S = Expanded>
struct MGetElementPtrOf {
    Name dest;
    TypeOf<S> ty;
    TypeOf<S> in_ty;
    OperandOf<S> base;
    ListOf<S, OperandOf<S>> indices;
    friend bool operator==(const MGetElementPtrOf&, const MGetElementPtrOf&) = default;
};
using MGetElementPtr = MGetElementPtrOf<>;

// ---- miscellaneous ----
template <class S = Expanded>
struct InvokeOf {
    OperandOf<S> function;
    ListOf<S, OperandOf<S>> args;
    std::optional<Name> dest;
    std::optional<TypeOf<S>> ty;
    std::optional<CallingConvention> cconv;
    friend bool operator==(const InvokeOf&, const InvokeOf&) = default;
};
using Invoke = InvokeOf<>;

template <class S = Expanded>
struct PhiOf {
    Name dest;
    TypeOf<S> ty;
    ListOf<S, std::pair<OperandOf<S>, Label>> values;
    friend bool operator==(const PhiOf&, const PhiOf&) = default;
};
using Phi = PhiOf<>;

template <class S = Expanded>
struct SelectOf {
    Name dest;
    OperandOf<S> condition;
    OperandOf<S> true_value;
    OperandOf<S> false_value;
    TypeOf<S> ty;
    friend bool operator==(const SelectOf&, const SelectOf&) = default;
};
using Select = SelectOf<>;

template <class S = Expanded>
struct CastOf {
    Name dest;
    TypeOf<S> ty;
    OperandOf<S> value;
    CastVariant variant = CastVariant::Trunc;
    friend bool operator==(const CastOf&, const CastOf&) = default;
};
using Cast = CastOf<>;

template <class S = Expanded>
struct InsertValueOf {
    Name dest;
    TypeOf<S> ty;
    OperandOf<S> aggregate;
    OperandOf<S> value;
    ListOf<S, std::uint32_t> indices;
    friend bool operator==(const InsertValueOf&, const InsertValueOf&) = default;
};
using InsertValue = InsertValueOf<>;

template <class S = Expanded>
struct ExtractValueOf {
    Name dest;
    TypeOf<S> ty;
    OperandOf<S> aggregate;
    ListOf<S, std::uint32_t> indices;
    friend bool operator==(const ExtractValueOf&, const ExtractValueOf&) = default;
};
using ExtractValue = ExtractValueOf<>;

// ---- meta ----
template <class Tag, class S = Expanded>
struct MetaCondition {  // !assert, !assume
    OperandOf<S> condition;
    friend bool operator==(const MetaCondition&, const MetaCondition&) = default;
};
using MetaAssert = MetaCondition<struct MetaAssertTag>;
using MetaAssume = MetaCondition<struct MetaAssumeTag>;

template <class S = Expanded>
struct MetaIsDefOf {
    Name dest;
    TypeOf<S> ty;
    OperandOf<S> operand;
    friend bool operator==(const MetaIsDefOf&, const MetaIsDefOf&) = default;
};
using MetaIsDef = MetaIsDefOf<>;

// The operand of !prob; its variant is the MetaProbVariant.
template <class S = Expanded>
struct MetaProbArgOf {
    MetaProbVariant variant = MetaProbVariant::Probability;
    OperandOf<S> operand;
    friend bool operator==(const MetaProbArgOf&, const MetaProbArgOf&) = default;
};
using MetaProbArg = MetaProbArgOf<>;

template <class S = Expanded>
struct MetaProbOf {
    Name dest;
    TypeOf<S> ty;
    MetaProbArgOf<S> operand;
    friend bool operator==(const MetaProbOf&, const MetaProbOf&) = default;
};
using MetaProb = MetaProbOf<>;

template <class S = Expanded>
struct MetaAnalysisStatOf {
    Name dest;
    TypeOf<S> ty;
    BoxOf<S, AnalysisStatistic> statistic;
    friend bool operator==(const MetaAnalysisStatOf&, const MetaAnalysisStatOf&) = default;
};
using MetaAnalysisStat = MetaAnalysisStatOf<>;

template <class S = Expanded>
struct MetaForallOf {
    Name dest;
    TypeOf<S> ty;
    friend bool operator==(const MetaForallOf&, const MetaForallOf&) = default;
};
using MetaForall = MetaForallOf<>;

}  // namespace nkinstr
