#pragma once
// Internals of the type checker, shared by its per-family rule files.
//
// Wildcard references (type variables of meta-functions) have no shape of
// their own. The checker accepts them wherever a concrete type could stand: a
// wildcard satisfies every shape requirement, equals every type in a "same
// type" comparison, and ends an aggregate walk (whatever lies below it is
// unknown until the wildcard is instantiated). A vector whose element is a
// wildcard is a vector of any element kind. Wildcard references are never
// looked up in the registry.
//
// A reference that is neither a wildcard nor registered is an internal fault
// (every reference of a function comes from the registry it is checked
// against). It is reported as a TypeMismatch whose found text is the
// registry's "<unknown type ...>" text, never as a crash.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>

#include "nkinstr/ir/function.hpp"
#include "nkinstr/ir/register_table.hpp"
#include "nkinstr/types/registry.hpp"
#include "nkinstr/types/staged_types.hpp"

namespace nkinstr::checker {

// The kind of a scalar type, or of a vector's element.
enum class Scalar : std::uint8_t { Int, Float, Ptr, Any, Other };

// What the checker knows about one type reference.
struct Shape {
    Typeref ref;
    const AnyType* type = nullptr;  // the registry entry; null for wildcards and unknowns
    bool wildcard = false;          // a wildcard reference: matches every requirement
    bool unknown = false;           // neither wildcard nor registered
    bool vector = false;
    VcSize size{};
    Scalar scalar = Scalar::Other;  // the scalar itself, or the vector element
    std::uint32_t bits = 0;         // integer width (scalar == Int)
    FType ftype = FType::Fp16;      // floating format (scalar == Float)

    const StructType* as_struct() const { return type ? std::get_if<StructType>(type) : nullptr; }
    const ArrayType* as_array() const { return type ? std::get_if<ArrayType>(type) : nullptr; }
    const VectorType* as_vector() const;

    // Element kind test that lets a wildcard element pass.
    bool element_is(Scalar k) const { return scalar == k || scalar == Scalar::Any; }
    bool scalar_int() const { return wildcard || (!vector && element_is(Scalar::Int)); }
    bool scalar_float() const { return wildcard || (!vector && element_is(Scalar::Float)); }
    bool is_ptr() const { return wildcard || (!vector && element_is(Scalar::Ptr)); }
    bool is_i1() const {
        return wildcard || (!vector && (scalar == Scalar::Any || (scalar == Scalar::Int && bits == 1)));
    }
    bool int_or_int_vector() const { return wildcard || element_is(Scalar::Int); }
    bool float_or_float_vector() const { return wildcard || element_is(Scalar::Float); }
};

// The checker's direct-mapped cache of shapes, 64 slots (shape_slot() yields
// 6 bits). A checker is made for every function, and most functions fill a
// handful of slots, so the slots stay raw memory until filled and one word
// tells which hold a shape.
class ShapeCache {
public:
    ShapeCache() {}  // NOLINT(modernize-use-equals-default): = default would initialise every slot
    static constexpr std::size_t kSlots = 64;

    const Shape* find(std::size_t slot, Typeref r) const {
        return (filled_ >> slot & 1u) && slots_[slot].ref == r ? &slots_[slot] : nullptr;
    }
    void put(std::size_t slot, const Shape& shape) {
        std::construct_at(&slots_[slot], shape);
        filled_ |= std::uint64_t{1} << slot;
    }

private:
    std::uint64_t filled_ = 0;
    union {
        std::array<Shape, kSlots> slots_;  // slot i holds a shape only when bit i of filled_ is set
    };
};
static_assert(std::is_trivially_destructible_v<Shape>, "ShapeCache never destroys its slots");

// A record of the table as the checker reads it: packed, as a body holds it.
template <class R>
using Rec = WithStorage<R, Packed>;

class Checker {
public:
    // Types the check needs that `types`' registry lacks are staged there.
    Checker(const Function& function, StagedTypes& types);

    Status run();

private:
    // ---- environment and operand types ----
    Status build_environment();
    Result<Typeref, Error> operand_type(const PackedOperand& o);
    const Typeref& type(LocalType t) const { return body_.type(t); }
    Typeref const_type(const AnyConst& c);
    // The shape of `r`, from a small cache: a function names few distinct
    // types, and each registry lookup takes the registry's lock.
    Shape shape(Typeref r) const;
    Shape compute_shape(Typeref r) const;
    Typeref intern_element(const VectorType& v);

    // ---- messages about the instruction or terminator being checked ----
    std::string subject_text() const;
    std::string text(Typeref r) const { return types_.type_text(r); }
    Error mismatch(std::string expected, std::string found) const;
    Error mismatch(std::string expected, Typeref found) const { return mismatch(std::move(expected), text(found)); }
    Error mismatch(Typeref expected, Typeref found) const { return mismatch(text(expected), text(found)); }
    Error out_of_bounds(std::uint64_t index, Typeref current, std::size_t max) const;
    static bool same(Typeref a, Typeref b) { return a == b || a.is_wildcard() || b.is_wildcard(); }
    // The type of `o` must be `expected` (same-type rule).
    Status expect_type(const PackedOperand& o, Typeref expected);
    // The type of `o` must be i1.
    Status expect_i1(const PackedOperand& o);
    // The type of `o` must be ptr.
    Status expect_ptr(const PackedOperand& o);

    // ---- rules, per family ----
    Status check_instruction(const PackedInstr& instr);
    Status check_terminator(const PackedTerminator& term);
    // Every operand of `instr` has the type `ty` (arithmetic).
    Status check_operands_have(const PackedInstr& instr, Typeref ty);
    Status check_int_arith(const PackedInstr& instr, Typeref ty);
    Status check_float_arith(const PackedInstr& instr, Typeref ty);
    Status check_compare(Typeref ty, const PackedOperand& lhs, const PackedOperand& rhs, Scalar kind);
    Status check_gep(const Rec<MGetElementPtr>& gep);
    Status check_invoke(const Rec<Invoke>& invoke);
    Status check_phi(const Rec<Phi>& phi);
    Status check_select(const Rec<Select>& select);
    Status check_cast(const Rec<Cast>& cast);
    Status check_cast_variant(CastVariant variant, const Shape& s, const Shape& d);
    // Walks plain indices through structs, arrays and fixed vectors.
    Result<Typeref, Error> walk_aggregate(Typeref start, std::span<const std::uint32_t> indices);
    Status check_insert_value(const Rec<InsertValue>& iv);
    Status check_extract_value(const Rec<ExtractValue>& ev);
    Status check_meta(const PackedInstr& instr);
    template <class Tag>
    Status check_meta_record(const MetaCondition<Tag, Packed>& condition);
    Status check_meta_record(const Rec<MetaIsDef>& is_def);
    Status check_meta_record(const Rec<MetaProb>& prob);
    Status check_meta_record(const Rec<MetaAnalysisStat>& stat);
    Status check_meta_record(const Rec<MetaForall>& forall);

    const Function& function_;
    const Body& body_;
    StagedTypes& types_;
    const TypeRegistry& registry_;
    RegisterTable<Typeref> env_;
    const PackedInstr* current_instr_ = nullptr;
    const PackedTerminator* current_term_ = nullptr;

    // Direct-mapped by reference hash. Registered entries never change, so a
    // cached shape stays true; unknown references are not cached.
    mutable ShapeCache shapes_;

    // Interned constant types, so that each distinct one costs one registry call.
    std::unordered_map<std::uint32_t, Typeref> int_types_;
    std::optional<std::pair<std::uint32_t, Typeref>> last_int_type_;
    std::optional<Typeref> float_types_[kFTypeCount];
    std::optional<Typeref> ptr_type_;
    Typeref ptr();
};

}  // namespace nkinstr::checker
