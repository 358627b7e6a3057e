#pragma once
// NkInstr: the closed set of non-terminating instructions, and the uniform
// Instruction interface (destination, destination type, operands, referenced
// types, type remapping) that validation, printing and encoding work through;
// PackedInstr: the same records as a function body keeps them.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "nkinstr/ir/instructions/fields.hpp"
#include "nkinstr/ir/instructions/records.hpp"
#include "nkinstr/types/registry.hpp"

namespace nkinstr {

// Index = encoding tag = row of the instruction table; same order as the
// alternatives of NkInstr::Variant.
enum class NkInstrOp : std::uint8_t {
#define NK_OP(R, ...) R,
#include "nkinstr/ir/instructions/instructions.def"
};
inline constexpr int kInstrOpCount = 0
#define NK_OP(...) +1
#include "nkinstr/ir/instructions/instructions.def"
    ;

// The type checker's rule for an instruction: every member of a family is
// checked by the same rule.
enum class InstrFamily : std::uint8_t {
    IntArith,
    IntCompare,
    FloatArith,
    FloatCompare,
    Load,
    Store,
    Alloca,
    GetElementPtr,
    Invoke,
    Phi,
    Select,
    Cast,
    InsertValue,
    ExtractValue,
    Meta
};
enum class InstrDestination : std::uint8_t { Always, Never, Optional };
enum class VariantWords : std::uint8_t { None, One, AtMostOne };
// Operand count of an instruction whose reader action checks its operands itself.
inline constexpr int kOwnArity = -1;
// What the text of an instruction takes besides its operands; a set of these
// is a column of the instruction table.
enum class InstrClause : std::uint8_t {
    None = 0,
    TypeFirst = 1 << 0,  // "type," before the operands (required)
    Pairs = 1 << 1,      // [operand, label] pairs instead of operands (required)
    Labels = 1 << 2,     // a label list after the operands (the action says when)
    Align = 1 << 3,      // ", align N"
    Volatile = 1 << 4,   // ", volatile"
};
constexpr InstrClause operator|(InstrClause a, InstrClause b) {
    return static_cast<InstrClause>(static_cast<std::uint8_t>(a) | static_cast<std::uint8_t>(b));
}

// One row of the instruction table.
struct InstrInfo {
    std::string_view name;        // mnemonic: "iadd", ..., "!forall"
    std::string_view debug_name;  // record name: "IAdd", ...
    InstrFamily family;
    InstrDestination destination;
    int arity;  // or kOwnArity
    VariantWords variant_words;
    InstrClause clauses;

    constexpr bool takes(InstrClause clause) const {
        return (static_cast<std::uint8_t>(clauses) & static_cast<std::uint8_t>(clause)) != 0;
    }
};

inline constexpr InstrInfo kInstrInfo[] = {
#define NK_OP(R, name, family, dest, arity, words, clauses)                                  \
    {name, #R, InstrFamily::family, InstrDestination::dest, arity, VariantWords::words, [] { \
         using enum InstrClause;                                                             \
         return clauses;                                                                     \
     }()},
#include "nkinstr/ir/instructions/instructions.def"
};
static_assert(std::size(kInstrInfo) == kInstrOpCount);

constexpr const InstrInfo& instr_info(NkInstrOp op) { return kInstrInfo[static_cast<std::size_t>(op)]; }
constexpr std::string_view opname(NkInstrOp op) { return instr_info(op).name; }
constexpr std::string_view op_debug_name(NkInstrOp op) { return instr_info(op).debug_name; }
// Exactly the mnemonics of the table; anything else is refused.
std::optional<NkInstrOp> parse_instr_op(std::string_view text);
constexpr bool is_meta_op(NkInstrOp op) { return instr_info(op).family == InstrFamily::Meta; }

namespace detail {
// The record types of the table, in row order (the leading void is dropped).
template <class Drop, class... Records>
struct InstrRecords {
    using Variant = std::variant<Records...>;
};

template <class V, class F, std::size_t... Is>
void visit_active(V& v, F& f, std::index_sequence<Is...>) {
    const std::size_t active = v.index();
    (void)((active == Is && (f(*std::get_if<Is>(&v)), true)) || ...);
}
}  // namespace detail

// Calls f on the active alternative of a variant. std::visit over a variant
// this wide goes through a table of function pointers on every call; this
// chain of index tests compiles to a jump table whose cases are inlined, which
// matters in passes that run once per instruction.
template <class F, class V>
void visit_active(F&& f, V& v) {
    detail::visit_active(v, f, std::make_index_sequence<std::variant_size_v<std::remove_const_t<V>>>{});
}

// One instruction under storage policy S: NkInstr (expanded, a plain value)
// or PackedInstr (inside a function body, body.hpp). The operand visitors of
// a packed instruction need its body's pools: Body::for_each_operand.
template <class S>
struct InstrOf {
    using Variant = typename detail::InstrRecords<void
#define NK_OP(R, ...) , WithStorage<R, S>
#include "nkinstr/ir/instructions/instructions.def"
                                                  >::Variant;
    Variant v;

    template <class R, class = std::enable_if_t<!std::is_same_v<std::decay_t<R>, InstrOf>>>
    InstrOf(R&& record) : v(std::forward<R>(record)) {}  // NOLINT(google-explicit-constructor)
    InstrOf() = default;

    NkInstrOp op() const { return static_cast<NkInstrOp>(v.index()); }
    bool is_meta() const { return is_meta_op(op()); }
    bool is_phi() const { return op() == NkInstrOp::Phi; }
    // The record of row R (named by its expanded record), or null.
    template <class R>
    const WithStorage<R, S>* get_if() const {
        return std::get_if<WithStorage<R, S>>(&v);
    }
    template <class R>
    WithStorage<R, S>* get_if() {
        return std::get_if<WithStorage<R, S>>(&v);
    }

    std::optional<Name> destination() const {
        const Name* d = destination_ptr();
        return d ? std::optional<Name>(*d) : std::nullopt;
    }
    std::optional<TypeOf<S>> destination_type() const {
        const TypeOf<S>* t = destination_type_ptr();
        return t ? std::optional<TypeOf<S>>(*t) : std::nullopt;
    }
    // The destination register and its type, or null (no destination, or an
    // invoke without a result or without a result type).
    const Name* destination_ptr() const { return find_destination(*this); }
    const TypeOf<S>* destination_type_ptr() const;
    // Both at once, in one dispatch on the record (passes that want both for
    // every instruction).
    struct Destination {
        const Name* name = nullptr;
        const TypeOf<S>* type = nullptr;
    };
    Destination destination_and_type() const;
    // Mutable access to the destination register, if any (for renumbering).
    Name* destination_mut() { return find_destination(*this); }

    // Operands in interface order: Operand fields in declaration order, list
    // fields expanded in place; phi values in pair order; the !prob operand.
    template <class F>
    void for_each_operand(F&& f) const requires std::is_same_v<S, Expanded> {
        visit_operands(*this, f, kNoPools);
    }
    template <class F>
    void for_each_operand_mut(F&& f) requires std::is_same_v<S, Expanded> {
        visit_operands(*this, f, kNoPools);
    }
    std::size_t operand_count() const requires std::is_same_v<S, Expanded> {
        std::size_t n = 0;
        for_each_operand([&](const Operand&) { ++n; });
        return n;
    }

    // `ty` where present (for invoke when present), then `in_ty` for getelementptr.
    template <class F>
    void for_each_referenced_type(F&& f) const {
        visit_types(*this, f);
    }
    template <class F>
    void for_each_referenced_type_mut(F&& f) {
        visit_types(*this, f);
    }

    // Rewrites every referenced type through the map (references not in it stay).
    void remap_types(const TypeMap& map) requires std::is_same_v<S, Expanded> {
        for_each_referenced_type_mut([&](Typeref& r) {
            if (auto it = map.find(r); it != map.end()) r = it->second;
        });
    }

    friend bool operator==(const InstrOf&, const InstrOf&) = default;

    // The operands of `self` as for_each_operand visits them; `pools` holds
    // the lists of a packed instruction (its body).
    template <class Self, class F, class Pools>
    static void visit_operands(Self& self, F& f, Pools& pools);

private:
    // What an expanded instruction's lists need: nothing.
    struct NoPools {};
    static constexpr NoPools kNoPools{};

    template <class Self>
    using NamePtr = std::conditional_t<std::is_const_v<Self>, const Name*, Name*>;
    template <class Self>
    static NamePtr<Self> find_destination(Self& self);
    template <class Self, class F>
    static void visit_types(Self& self, F& f);
};

using NkInstr = InstrOf<Expanded>;
using PackedInstr = InstrOf<Packed>;

namespace detail {
template <class R, class Variant>
struct RecordRow;
template <class R, class... Records>
struct RecordRow<R, std::variant<Records...>> {
    static constexpr std::size_t value = [] {
        constexpr bool same[] = {std::is_same_v<R, Records>...};
        std::size_t row = 0;
        while (!same[row]) ++row;
        return row;
    }();
};
}  // namespace detail

// The row of the instruction table whose record is R, expanded or packed (compile time).
template <class R>
inline constexpr NkInstrOp record_op =
    static_cast<NkInstrOp>(detail::RecordRow<WithStorage<R, Expanded>, NkInstr::Variant>::value);

template <class S>
template <class Self>
typename InstrOf<S>::template NamePtr<Self> InstrOf<S>::find_destination(Self& self) {
    NamePtr<Self> dest = nullptr;
    visit_active(
        [&](auto& r) {
            if constexpr (fields_detail::is<std::decay_t<decltype(r)>, InvokeOf>) {
                if (r.dest) dest = &*r.dest;
            } else if constexpr (requires { r.dest; }) {
                dest = &r.dest;
            }
        },
        self.v);
    return dest;
}

template <class S>
const TypeOf<S>* InstrOf<S>::destination_type_ptr() const {
    const TypeOf<S>* ty = nullptr;
    visit_active(
        [&](const auto& r) {
            if constexpr (fields_detail::is<std::decay_t<decltype(r)>, InvokeOf>) {
                if (r.ty) ty = &*r.ty;
            } else if constexpr (requires { r.ty; }) {
                ty = &r.ty;
            }
        },
        v);
    return ty;
}

template <class S>
typename InstrOf<S>::Destination InstrOf<S>::destination_and_type() const {
    Destination d;
    visit_active(
        [&](const auto& r) {
            if constexpr (fields_detail::is<std::decay_t<decltype(r)>, InvokeOf>) {
                if (r.dest) d.name = &*r.dest;
                if (r.ty) d.type = &*r.ty;
            } else if constexpr (requires { r.dest; }) {
                d.name = &r.dest;
                if constexpr (requires { r.ty; }) d.type = &r.ty;
            } else if constexpr (requires { r.ty; }) {
                d.type = &r.ty;
            }
        },
        v);
    return d;
}

namespace detail {
template <class T>
inline constexpr bool is_operand = std::is_same_v<T, Operand> || std::is_same_v<T, PackedOperand>;
template <class T>
inline constexpr bool is_prob_arg = fields_detail::is<T, MetaProbArgOf>;

// The operands a record field holds, in order: an operand, each operand of a
// list, the operand of each phi value, the operand of !prob. A packed list
// is found in `pools`.
template <class T, class F, class Pools>
void field_operands(T& field, F& f, Pools& pools) {
    using V = std::remove_const_t<T>;
    if constexpr (is_operand<V>) {
        f(field);
    } else if constexpr (std::is_same_v<V, std::vector<Operand>>) {
        for (auto& o : field) f(o);
    } else if constexpr (std::is_same_v<V, std::vector<std::pair<Operand, Label>>>) {
        for (auto& p : field) f(p.first);
    } else if constexpr (std::is_same_v<V, PoolRange<PackedOperand>>) {
        for (auto& o : pools.list(field)) f(o);
    } else if constexpr (std::is_same_v<V, PoolRange<std::pair<PackedOperand, Label>>>) {
        for (auto& p : pools.list(field)) f(p.first);
    } else if constexpr (is_prob_arg<V>) {
        f(field.operand);
    }
}

// The types a record field references: `ty` and `in_ty`, and invoke's
// optional `ty` when present (the types of undef operands are not visited).
template <class T, class F>
void field_types(T& field, F& f) {
    using V = std::remove_const_t<T>;
    if constexpr (std::is_same_v<V, Typeref> || std::is_same_v<V, LocalType>) {
        f(field);
    } else if constexpr (std::is_same_v<V, std::optional<Typeref>> || std::is_same_v<V, std::optional<LocalType>>) {
        if (field) f(*field);
    }
}
}  // namespace detail

template <class S>
template <class Self, class F, class Pools>
void InstrOf<S>::visit_operands(Self& self, F& f, Pools& pools) {
    const auto operands = [&](std::string_view, auto& field) { detail::field_operands(field, f, pools); };
    visit_active([&](auto& r) { for_each_field(r, operands); }, self.v);
}

template <class S>
template <class Self, class F>
void InstrOf<S>::visit_types(Self& self, F& f) {
    const auto types = [&](std::string_view, auto& field) { detail::field_types(field, f); };
    visit_active([&](auto& r) { for_each_field(r, types); }, self.v);
}

}  // namespace nkinstr
