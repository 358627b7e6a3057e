// Type rules of calls, phi, select and the meta-instructions.

#include "nkinstr/check/checker/checker.hpp"

namespace nkinstr::checker {

Status Checker::check_invoke(const Rec<Invoke>& invoke) {
    // Arguments and the result are not compared with the callee's signature.
    const TypeId t = operand_type(invoke.function);
    if (t == kUndefined) return fail(undefined(invoke.function));
    const TypeId p = ptr();
    if (!same(t, p)) return fail(mismatch(p, t));
    return {};
}

Status Checker::check_phi(const Rec<Phi>& phi) {
    for (const auto& [value, label] : body_.list(phi.values)) NK_TRY(expect_type(value, id(phi.ty)));
    return {};
}

Status Checker::check_select(const Rec<Select>& select) {
    NK_TRY(expect_i1(select.condition));  // a vector condition is rejected
    NK_TRY(expect_type(select.true_value, id(select.ty)));
    return expect_type(select.false_value, id(select.ty));
}

// Each meta-instruction has a rule of its own: the dispatch calls
// check_meta_record for every record of the Meta family, so a new row without
// an overload below does not compile.
Status Checker::check_meta(const PackedInstr& instr) {
    Status result;
    visit_active(
        [&](const auto& record) {
            using R = std::decay_t<decltype(record)>;
            if constexpr (is_meta_op(record_op<R>)) result = check_meta_record(record);
        },
        instr.v);
    return result;
}

template <class Tag>
Status Checker::check_meta_record(const MetaCondition<Tag, Packed>& condition) {  // !assert, !assume
    return expect_i1(condition.condition);
}

Status Checker::check_meta_record(const Rec<MetaIsDef>& is_def) {
    if (!shape(id(is_def.ty)).is_i1()) return fail(mismatch("i1", id(is_def.ty)));
    return {};
}

Status Checker::check_meta_record(const Rec<MetaProb>& prob) {
    if (!shape(id(prob.ty)).scalar_float()) return fail(mismatch("fp", id(prob.ty)));
    const TypeId t = operand_type(prob.operand.operand);
    if (t == kUndefined) return fail(undefined(prob.operand.operand));
    const Shape& s = shape(t);
    if (!s.scalar_int() && !s.scalar_float()) return fail(mismatch("fp or iN", t));
    return {};
}

Status Checker::check_meta_record(const Rec<MetaAnalysisStat>& stat) {
    const Shape& s = shape(id(stat.ty));
    const bool wide_int = s.scalar == Scalar::Any || (s.scalar == Scalar::Int && s.bits >= 2);
    if (!s.wildcard && (s.vector || !wide_int)) return fail(mismatch("iN (N >= 2)", id(stat.ty)));
    return {};
}

// A quantifier binds wildcard types; it has no operand of its own to check.
Status Checker::check_meta_record(const Rec<MetaForall>&) { return {}; }

}  // namespace nkinstr::checker
