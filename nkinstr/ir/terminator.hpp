#pragma once
// Terminators: the one control transfer that closes every basic block.

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

#include "nkinstr/ir/instructions/storage.hpp"
#include "nkinstr/ir/operand.hpp"

namespace nkinstr {

// Terminator records under a storage policy (storage.hpp); the plain names are
// the expanded records. Jump and Trap hold no operand and serve both.
template <class S = Expanded>
struct BranchOf {
    OperandOf<S> cond;
    Label target_true;
    Label target_false;
    friend bool operator==(const BranchOf&, const BranchOf&) = default;
};
using Branch = BranchOf<>;
struct Jump {
    Label target;
    friend bool operator==(const Jump&, const Jump&) = default;
};
template <class S = Expanded>
struct RetOf {
    std::optional<OperandOf<S>> value;
    friend bool operator==(const RetOf&, const RetOf&) = default;
};
using Ret = RetOf<>;
struct Trap {
    friend bool operator==(const Trap&, const Trap&) = default;
};

enum class NkTerminatorOp : std::uint8_t { Branch, Jump, Ret, Trap };
inline constexpr int kTerminatorOpCount = 4;
std::string_view terminator_text(NkTerminatorOp op);        // "branch", "jump", "ret", "trap"
std::string_view terminator_debug_name(NkTerminatorOp op);  // "Branch", ...
std::optional<NkTerminatorOp> parse_terminator_op(std::string_view text);

template <class S>
struct TerminatorOf {
    using Variant = std::variant<BranchOf<S>, Jump, RetOf<S>, Trap>;
    Variant v = Trap{};

    TerminatorOf() = default;
    template <class R, class = std::enable_if_t<!std::is_same_v<std::decay_t<R>, TerminatorOf>>>
    TerminatorOf(R&& record) : v(std::forward<R>(record)) {}  // NOLINT(google-explicit-constructor)

    // Relies on Variant listing its records in enum order: a Ret sits at index 2, which is
    // NkTerminatorOp::Ret.
    NkTerminatorOp op() const { return static_cast<NkTerminatorOp>(v.index()); }

    // Branch: target_true, then target_false; Jump: target; Ret, Trap: none.
    template <class F>
    void for_each_successor(F&& f) const {
        if (auto* b = std::get_if<BranchOf<S>>(&v)) {
            f(b->target_true);
            f(b->target_false);
        } else if (auto* j = std::get_if<Jump>(&v)) {
            f(j->target);
        }
    }
    // Branch: cond; Ret: its value when present.
    template <class F>
    void for_each_operand(F&& f) const {
        visit_operands(*this, f);
    }
    template <class F>
    void for_each_operand_mut(F&& f) {
        visit_operands(*this, f);
    }

    friend bool operator==(const TerminatorOf&, const TerminatorOf&) = default;

private:
    template <class Self, class F>
    static void visit_operands(Self& self, F& f) {
        if (auto* b = std::get_if<BranchOf<S>>(&self.v)) {
            f(b->cond);
        } else if (auto* r = std::get_if<RetOf<S>>(&self.v)) {
            if (r->value) f(*r->value);
        }
    }
};

using NkTerminator = TerminatorOf<Expanded>;
// A terminator as a function body keeps it: its operand packed (body.hpp).
using PackedTerminator = TerminatorOf<Packed>;

}  // namespace nkinstr
