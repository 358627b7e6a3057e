/*
 * Models a block's ending as a variant with one record per kind of control transfer. The opcode is
 * not stored but read from the variant's index, so record and opcode cannot disagree. Passes reach
 * targets and operands through the visitors, without switching on the kind themselves.
 */
#pragma once
// Terminators: the one control transfer that closes every basic block.

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

#include "nkinstr/ir/operand.hpp"

namespace nkinstr {

struct Branch {
    Operand cond;
    Label target_true;
    Label target_false;
    friend bool operator==(const Branch&, const Branch&) = default;
};
struct Jump {
    Label target;
    friend bool operator==(const Jump&, const Jump&) = default;
};
struct Ret {
    // Empty for a return without a value; the operand visitors then call nothing.
    std::optional<Operand> value;
    friend bool operator==(const Ret&, const Ret&) = default;
};
struct Trap {
    friend bool operator==(const Trap&, const Trap&) = default;
};

enum class NkTerminatorOp : std::uint8_t { Branch, Jump, Ret, Trap };
inline constexpr int kTerminatorOpCount = 4;
std::string_view terminator_text(NkTerminatorOp op);        // "branch", "jump", "ret", "trap"
std::string_view terminator_debug_name(NkTerminatorOp op);  // "Branch", ...
std::optional<NkTerminatorOp> parse_terminator_op(std::string_view text);

struct NkTerminator {
    using Variant = std::variant<Branch, Jump, Ret, Trap>;
    Variant v = Trap{};

    NkTerminator() = default;
    // The constraint keeps this forwarding constructor from capturing a non-const NkTerminator,
    // which it would otherwise match better than the copy constructor does.
    template <class R, class = std::enable_if_t<!std::is_same_v<std::decay_t<R>, NkTerminator>>>
    NkTerminator(R&& record) : v(std::forward<R>(record)) {}

    // Relies on Variant listing its records in enum order: a Ret sits at index 2, which is
    // NkTerminatorOp::Ret.
    NkTerminatorOp op() const { return static_cast<NkTerminatorOp>(v.index()); }

    // Branch: target_true, then target_false; Jump: target; Ret, Trap: none.
    template <class F>
    void for_each_successor(F&& f) const {
        if (auto* b = std::get_if<Branch>(&v)) {
            // A branch whose two targets are equal reports that label twice.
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

    friend bool operator==(const NkTerminator&, const NkTerminator&) = default;

private:
    // Self deduces as const or non-const, so one body serves both visitors and f receives a
    // matching reference.
    template <class Self, class F>
    static void visit_operands(Self& self, F& f) {
        if (auto* b = std::get_if<Branch>(&self.v)) {
            f(b->cond);
        } else if (auto* r = std::get_if<Ret>(&self.v)) {
            if (r->value) f(*r->value);
        }
    }
};

}  // namespace nkinstr
