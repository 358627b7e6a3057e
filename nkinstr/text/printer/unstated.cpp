/*
 * Finds the first thing in an instruction, terminator or signature that has no text form and
 * returns a short phrase for it, or nothing. unstated_field looks only at a record's own fields;
 * UnstatedInText runs it first and then checks referenced types and operands. Types are answered
 * from known_ when possible and otherwise by walk, which follows components through the registry.
 * That cache is shared by all calls on one object and is never refreshed, so a type reported as
 * unregistered stays so even if it is registered later.
 */
#include "nkinstr/text/printer/unstated.hpp"

#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "nkinstr/support/overloaded.hpp"

namespace nkinstr {

namespace {

using Unstated = std::optional<std::string>;

// The reader takes alignments from 1 up.
Unstated alignment(std::optional<std::uint32_t> align) {
    // An absent alignment is fine, since the clause is then not written; only a stated zero is
    // reported.
    if (align && *align == 0) return "alignment 0";
    return std::nullopt;
}

// The reader keeps only the named bits of a written flag word.
Unstated analysis(const AnalysisStatistic& s) {
    if (const auto* count = std::get_if<InstructionCount>(&s)) {
        // Were the named bits 0x7, flags of 0x9 would leave 0x8, and only that remainder is
        // reported.
        if (const std::uint32_t unnamed = count->flags.bits & ~InstructionFlags::ALL_NAMED)
            return fmt::format("instruction-count flags 0x{:x} outside the named ones", unnamed);
        return std::nullopt;
    }
    const auto* term = std::get_if<TerminationBehavior>(&s);
    // Both pointers stay null for other statistics and scopes, which then fall through to nothing.
    const auto* reach = term ? std::get_if<ReachAny>(&term->scope) : nullptr;
    if (reach && reach->labels.empty()) return "a reach without labels";
    return std::nullopt;
}

// The text names the result register and its type together.
Unstated invoke_result(const Invoke& r) {
    // Both present or both absent can be stated; only a half pair is reported.
    if (r.dest && !r.ty) return "a result register without a type";
    if (r.ty && !r.dest) return "a result type without a register";
    return std::nullopt;
}

Unstated indices(const std::vector<std::uint32_t>& list) {
    if (list.empty()) return "an empty index list";
    return std::nullopt;
}

Unstated width(const IType& t) {
    // Both bounds are allowed widths, so 1 and 8388607 pass while 0 and 8388608 are reported.
    if (t.num_bits < IType::kMinBits || t.num_bits > IType::kMaxBits)
        return fmt::format("integer width {}", t.num_bits);
    return std::nullopt;
}

// A template so that one check serves both a plain primary type and the element of a vector.
template <class Scalar>
Unstated scalar(const Scalar& t) {
    if (const auto* i = std::get_if<IType>(&t)) return width(*i);
    if (std::holds_alternative<ExtType>(t)) return "an extension type";
    return std::nullopt;
}

// The type itself, its components aside.
Unstated own(const AnyType& t) {
    if (const auto* a = std::get_if<ArrayType>(&t))
        return a->num_elements == 0 ? Unstated("an array of 0 elements") : std::nullopt;
    const auto* p = std::get_if<PrimaryType>(&t);
    if (!p) return std::nullopt;  // structures: any number of fields, packed or not
    // This must be tested here, because scalar() lets every type it does not name pass.
    if (std::holds_alternative<LabelType>(*p)) return "the label type";
    const auto* v = std::get_if<VectorType>(p);
    if (!v) return scalar(*p);
    if (v->size.lanes == 0) return "a vector of 0 lanes";
    return scalar(v->element);
}

}  // namespace

// The last, generic case accepts any other record, so a new record with a field the text cannot
// hold needs its own case here; the compiler will not ask for one.
Unstated unstated_field(const NkInstr& i) {
    return std::visit(
        Overloaded{
            [](const MLoad& r) { return alignment(r.alignement); },
            [](const MStore& r) { return alignment(r.alignement); },
            [](const MAlloca& r) { return alignment(r.alignement); },
            [](const MetaAnalysisStat& r) { return analysis(r.statistic); },
            [](const Invoke& r) { return invoke_result(r); },
            [](const InsertValue& r) { return indices(r.indices); },
            [](const ExtractValue& r) { return indices(r.indices); },
            [](const Phi& r) { return r.values.empty() ? Unstated("a phi without values") : std::nullopt; },
            [](const auto&) { return Unstated(); },
        },
        i.v);
}

Unstated UnstatedInText::type(Typeref r) {
    if (r.is_wildcard()) return std::nullopt;
    if (auto it = known_.find(r); it != known_.end()) return it->second;
    Unstated why = walk(r);
    // After a clean walk the type is already in the map and this changes nothing; after a failed
    // one it stores the reason, for this type alone.
    known_.emplace(r, why);
    return why;
}

// Iterative, with a visited set: stored types may nest deeply, share
// components or even form cycles. When nothing is found, every type met has
// a text form all the way down, and is remembered as such.
Unstated UnstatedInText::walk(Typeref root) {
    std::vector<Typeref> pending{root};
    std::unordered_set<Typeref, TyperefHash> seen;
    while (!pending.empty()) {
        const Typeref r = pending.back();
        pending.pop_back();
        // Marking a type before its components are queued is what ends the loop on a cycle.
        if (r.is_wildcard() || !seen.insert(r).second) continue;
        // An earlier answer settles the whole subtree: a known reason becomes the reason for root,
        // and a known clean type is not expanded again.
        if (auto it = known_.find(r); it != known_.end()) {
            if (it->second) return it->second;
            continue;
        }
        const AnyType* t = registry_.find(r);
        if (!t) return "an unregistered type";
        if (auto why = own(*t)) return why;
        for_each_component(*t, [&](Typeref c) { pending.push_back(c); });
    }
    // Only now are all components checked. Recording a type inside the loop could mark it clean
    // before a faulty component is reached.
    for (const Typeref r : seen) known_.emplace(r, std::nullopt);
    return std::nullopt;
}

// Only an undef's type and an integer constant's width can be reported; other operands give
// nothing.
Unstated UnstatedInText::operand(const Operand& o) {
    if (const auto* u = std::get_if<Undef>(&o)) return type(u->ty);
    const auto* c = std::get_if<AnyConst>(&o);
    const auto* i = c ? std::get_if<IConst>(c) : nullptr;
    return i ? width(i->ty) : std::nullopt;
}

Unstated UnstatedInText::signature(const Function& f) {
    if (f.return_type)
        if (auto why = type(*f.return_type)) return why;
    for (const auto& [name, ty] : f.params)
        if (auto why = type(ty)) return why;
    return std::nullopt;
}

Unstated UnstatedInText::instruction(const NkInstr& i) {
    Unstated why = unstated_field(i);
    // The callbacks cannot end the iteration, so the test on why keeps the first reason and skips
    // later checks. Fields come before types, and types before operands.
    i.for_each_referenced_type([&](Typeref r) {
        if (!why) why = type(r);
    });
    i.for_each_operand([&](const Operand& o) {
        if (!why) why = operand(o);
    });
    return why;
}

Unstated UnstatedInText::terminator(const NkTerminator& t) {
    Unstated why;
    t.for_each_operand([&](const Operand& o) {
        if (!why) why = operand(o);
    });
    return why;
}

}  // namespace nkinstr
