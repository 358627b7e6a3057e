#pragma once
// How instruction and terminator records hold their types, operands and
// lists. Every record is written once, as a template over a storage policy:
//  - Expanded: the record as a plain value that owns everything it names
//    (16-byte type references, operands with their constants, vectors). This
//    is what readers build, what tests write and what the printer shows.
//  - Packed: the record as a function body keeps it (body.hpp): types are
//    indices into the body's type table, constants and lists live in the
//    body's pools. Every record is a few dozen bytes, and rewriting a type
//    or a function pointer touches a table entry rather than every
//    instruction that names it.

#include <compare>
#include <cstdint>
#include <vector>

#include "nkinstr/ir/operand.hpp"

namespace nkinstr {

// A type named by a packed record: an index into its body's type table.
struct LocalType {
    std::uint32_t index = 0;
    friend auto operator<=>(const LocalType&, const LocalType&) = default;
};

// An operand inside a packed body: a register, or the index of a constant or
// of an undefined value's type in the body's pools. Eight bytes, against the
// forty of an expanded Operand.
class PackedOperand {
public:
    // Operand's alternatives, in their order.
    enum class Kind : std::uint8_t { Reg, Imm, Undef };

    PackedOperand() = default;
    static PackedOperand reg(Name n) { return PackedOperand(Kind::Reg, n.id); }
    static PackedOperand imm(std::uint32_t constant) { return PackedOperand(Kind::Imm, constant); }
    static PackedOperand undef(LocalType ty) { return PackedOperand(Kind::Undef, ty.index); }

    Kind kind() const { return kind_; }
    // The register, or null for a constant or an undefined value.
    const Name* as_reg() const { return kind_ == Kind::Reg ? &value_ : nullptr; }
    Name* as_reg() { return kind_ == Kind::Reg ? &value_ : nullptr; }
    // Index of the constant in the body's constant pool (kind Imm).
    std::uint32_t constant() const { return value_.id; }
    // The undefined value's type (kind Undef).
    LocalType undef_type() const { return LocalType{value_.id}; }

    friend bool operator==(const PackedOperand&, const PackedOperand&) = default;

private:
    PackedOperand(Kind kind, std::uint32_t value) : kind_(kind), value_{value} {}
    Kind kind_ = Kind::Reg;
    Name value_;  // the register, or the pool index
};
static_assert(sizeof(PackedOperand) == 8);

inline const Name* as_reg(const PackedOperand& o) { return o.as_reg(); }
inline Name* as_reg(PackedOperand& o) { return o.as_reg(); }

// A list held in one of the body's pools: `count` elements from `first`.
template <class T>
struct PoolRange {
    std::uint32_t first = 0;
    std::uint32_t count = 0;
    friend bool operator==(const PoolRange&, const PoolRange&) = default;
};

// A rare, large value held in one of the body's pools.
template <class T>
struct PoolIndex {
    std::uint32_t index = 0;
    friend bool operator==(const PoolIndex&, const PoolIndex&) = default;
};

struct Expanded {
    using Type = Typeref;
    using Operand = nkinstr::Operand;
    template <class T>
    using List = std::vector<T>;
    template <class T>
    using Boxed = T;
};

struct Packed {
    using Type = LocalType;
    using Operand = PackedOperand;
    template <class T>
    using List = PoolRange<T>;
    template <class T>
    using Boxed = PoolIndex<T>;
};

template <class S>
using TypeOf = typename S::Type;
template <class S>
using OperandOf = typename S::Operand;
template <class S, class T>
using ListOf = typename S::template List<T>;
template <class S, class T>
using BoxOf = typename S::template Boxed<T>;

// The same record under another storage policy: IntArith<Tag, Expanded> ->
// IntArith<Tag, Packed>, ICmpOf<Expanded> -> ICmpOf<Packed>.
template <class R, class S>
struct WithStorageT;
template <template <class, class> class Shape, class Tag, class From, class S>
struct WithStorageT<Shape<Tag, From>, S> {
    using type = Shape<Tag, S>;
};
template <template <class> class Record, class From, class S>
struct WithStorageT<Record<From>, S> {
    using type = Record<S>;
};
template <class R, class S>
using WithStorage = typename WithStorageT<R, S>::type;

}  // namespace nkinstr
