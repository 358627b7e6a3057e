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
#include <optional>
#include <string>
#include <vector>

#include "nkinstr/ir/function.hpp"
#include "nkinstr/ir/register_table.hpp"
#include "nkinstr/types/registry.hpp"
#include "nkinstr/types/staged_types.hpp"

namespace nkinstr::checker {

// A record of the table as the checker reads it: packed, as a body holds it.
template <class R>
using Rec = WithStorage<R, Packed>;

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

// A type the check deals with, by number: the function's own type table
// first (a packed record's LocalType is its id), then every other type the
// check meets (parameters', constants', an aggregate's components), each
// given the next id once. Shapes are kept by id, so a type's registry entry
// is looked up once a function.
using TypeId = std::uint32_t;
// The type of a register that nothing defines.
inline constexpr TypeId kUndefined = ~TypeId{0};

// The shapes of registered types, by reference. A registered entry never
// changes, so a shape found for one function holds for every function
// checked against the same registry: the functions of a module name mostly
// the same few types, and each would otherwise look them up again.
class KnownShapes {
public:
    const Shape* find(const Typeref& r) const;
    void insert(const Shape& shape);  // `shape.ref` must not be in the table yet

private:
    std::vector<Shape> shapes_;
    std::vector<std::uint32_t> slots_;  // indices + 1 into shapes_, at most half full
};

// The tables of a check, kept from one function to the next (CheckScratch).
struct Room {
    // Of the registry the room's checks run against (one per CheckScratch).
    KnownShapes known;
    RegisterTable<TypeId> env{0};
    // By id. A shape is kept once computed: registered entries never change.
    // Unknown references are looked up again (staging may have made them known).
    std::vector<Typeref> refs;
    std::vector<Shape> shapes;
    std::vector<std::uint8_t> shaped;  // bytes, not bits: tested for every operand
    // The ids past the table, by reference: searched in order while they are
    // few (most functions meet a handful), by hash beyond.
    std::vector<std::uint32_t> derived_slots;
    // Integer constant types by width, the last used first.
    std::vector<std::pair<std::uint32_t, TypeId>> int_types;
};

class Checker {
public:
    // Types the check needs that `types`' registry lacks are staged there;
    // the check's tables are `room`'s. `definitions`, when given, are the
    // function's own as its verification found them (CheckScratch): every
    // name defined once, each destination with its type's index; they become
    // the environment, which then needs only the parameters' types.
    Checker(const Function& function, StagedTypes& types, Room& room, RegisterTable<TypeId>* definitions = nullptr);

    Status run();

private:
    // ---- types ----
    TypeId id(LocalType t) const { return t.index; }
    // The id of `r`, given the next free one when the check meets it first.
    TypeId id_of(const Typeref& r);
    const Typeref& ref(TypeId t) const { return refs_[t]; }
    // The shape of type `t`, looked up in the registry the first time.
    const Shape& shape(TypeId t) {
        if (shaped_[t]) [[likely]]
            return shapes_[t];
        return first_shape(t);
    }
    const Shape& first_shape(TypeId t);
    Shape compute_shape(const Typeref& r) const;
    // The shape of the registered (or, when null, unknown) reference `r`.
    static Shape shape_of(const Typeref& r, const AnyType* type);
    bool same(TypeId a, TypeId b) const {
        return a == b || refs_[a] == refs_[b] || refs_[a].is_wildcard() || refs_[b].is_wildcard();
    }

    // ---- environment and operand types ----
    Status build_environment();
    // The type of `o`, or kUndefined for a register that nothing defines.
    TypeId operand_type(const PackedOperand& o) {
        if (const Name* n = o.as_reg()) [[likely]] {
            const TypeId* t = env_.find(*n);
            return t ? *t : kUndefined;
        }
        return value_type(o);
    }
    // The same for a constant or an undefined value.
    TypeId value_type(const PackedOperand& o);
    TypeId const_type(const AnyConst& c);
    TypeId intern(PrimaryType t) { return id_of(types_.intern(std::move(t))); }
    TypeId ptr();
    Error undefined(const PackedOperand& o) const { return errors::UndefinedName{*o.as_reg()}; }

    // ---- messages about the instruction or terminator being checked ----
    std::string subject_text() const;
    std::string text(TypeId t) const { return types_.type_text(ref(t)); }
    Error mismatch(std::string expected, std::string found) const;
    Error mismatch(std::string expected, TypeId found) const { return mismatch(std::move(expected), text(found)); }
    Error mismatch(TypeId expected, TypeId found) const { return mismatch(text(expected), text(found)); }
    Error mismatch(std::string expected, const Typeref& found) const {
        return mismatch(std::move(expected), types_.type_text(found));
    }
    Error out_of_bounds(std::uint64_t index, TypeId current, std::size_t max) const;
    // The type of `o` must be `expected` (same-type rule).
    Status expect_type(const PackedOperand& o, TypeId expected) {
        if (has_type(o, expected)) [[likely]]
            return {};
        return type_failure(o, expected);
    }
    bool has_type(const PackedOperand& o, TypeId expected) {
        const TypeId t = operand_type(o);
        return t != kUndefined && same(t, expected);
    }
    // What expect_type reports for an operand that fails it.
    Status type_failure(const PackedOperand& o, TypeId expected);
    // The type of `o` must be i1.
    Status expect_i1(const PackedOperand& o);
    // The type of `o` must be ptr.
    Status expect_ptr(const PackedOperand& o);

    // ---- rules, per family ----
    Status check_instruction(const PackedInstr& instr);
    Status check_terminator(const PackedTerminator& term);
    // Every operand of `instr` has the type `ty` (arithmetic).
    Status check_operands_have(const PackedInstr& instr, TypeId ty);
    Status check_int_arith(const PackedInstr& instr, TypeId ty);
    Status check_float_arith(const PackedInstr& instr, TypeId ty);
    Status check_compare(TypeId ty, const PackedOperand& lhs, const PackedOperand& rhs, Scalar kind);
    Status check_gep(const Rec<MGetElementPtr>& gep);
    Status check_invoke(const Rec<Invoke>& invoke);
    Status check_phi(const Rec<Phi>& phi);
    Status check_select(const Rec<Select>& select);
    Status check_cast(const Rec<Cast>& cast);
    Status check_cast_variant(CastVariant variant, const Shape& s, const Shape& d);
    // Walks plain indices through structs, arrays and fixed vectors.
    Result<TypeId, Error> walk_aggregate(TypeId start, std::span<const std::uint32_t> indices);
    // The element type of vector type `t`.
    TypeId element_of(const VectorType& v) { return intern(to_primary(v.element)); }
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
    const PackedInstr* current_instr_ = nullptr;
    const PackedTerminator* current_term_ = nullptr;

    // The room's tables (Room).
    RegisterTable<TypeId>& env_;
    std::vector<Typeref>& refs_;
    std::vector<Shape>& shapes_;
    std::vector<std::uint8_t>& shaped_;
    std::vector<std::uint32_t>& derived_slots_;
    std::vector<std::pair<std::uint32_t, TypeId>>& int_types_;
    KnownShapes& known_;

    // Constant types, interned once each per function.
    std::array<TypeId, kFTypeCount> float_types_;
    TypeId ptr_type_ = kUndefined;
    // env_ holds the definitions of the function's verification (constructor).
    bool verified_definitions_ = false;
};

}  // namespace nkinstr::checker
