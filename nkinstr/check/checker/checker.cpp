// The type checker's driver: the register environment, operand types, type
// shapes, messages, instruction dispatch and the terminator rules.

#include "nkinstr/check/checker/checker.hpp"
#include "nkinstr/check/type_check.hpp"

#include <cstring>

#include "nkinstr/support/overloaded.hpp"
#include "nkinstr/text/printer/printer.hpp"

namespace nkinstr {

namespace checker {

const VectorType* Shape::as_vector() const {
    if (!type) return nullptr;
    const auto* p = std::get_if<PrimaryType>(type);
    return p ? std::get_if<VectorType>(p) : nullptr;
}

namespace {

// Slot of a reference in the shape cache. References issued one after another
// differ only in a few middle bytes, so every byte is folded in and the top
// bits of a multiplicative hash are used.
std::size_t shape_slot(Typeref r) {
    std::uint64_t a, b;
    std::memcpy(&a, r.uuid.bytes.data(), 8);
    std::memcpy(&b, r.uuid.bytes.data() + 8, 8);
    return std::size_t(((a ^ b) * 0x9E3779B97F4A7C15ull) >> 58);  // 64 slots
}

template <class T>
void classify_scalar(Shape& s, const T& t) {
    if (auto* i = std::get_if<IType>(&t)) {
        s.scalar = Scalar::Int;
        s.bits = i->num_bits;
    } else if (auto* f = std::get_if<FType>(&t)) {
        s.scalar = Scalar::Float;
        s.ftype = *f;
    } else if (std::holds_alternative<PtrType>(t)) {
        s.scalar = Scalar::Ptr;
    } else if (std::holds_alternative<WildcardType>(t)) {
        s.scalar = Scalar::Any;
    } else {
        s.scalar = Scalar::Other;
    }
}

}  // namespace

Checker::Checker(const Function& function, StagedTypes& types)
    : function_(function),
      body_(function.body),
      types_(types),
      registry_(types.registry()),
      env_(make_register_table<Typeref>(function)) {}

Shape Checker::shape(Typeref r) const {
    if (r.is_wildcard()) return compute_shape(r);
    const std::size_t slot = shape_slot(r);
    if (const Shape* cached = shapes_.find(slot, r)) return *cached;
    Shape s = compute_shape(r);
    if (!s.unknown) shapes_.put(slot, s);
    return s;
}

Shape Checker::compute_shape(Typeref r) const {
    Shape s;
    s.ref = r;
    if (r.is_wildcard()) {
        s.wildcard = true;
        s.scalar = Scalar::Any;
        return s;
    }
    s.type = types_.find(r);
    if (!s.type) {
        s.unknown = true;
        return s;
    }
    if (const auto* p = std::get_if<PrimaryType>(s.type)) {
        if (const auto* v = std::get_if<VectorType>(p)) {
            s.vector = true;
            s.size = v->size;
            classify_scalar(s, v->element);
        } else {
            classify_scalar(s, *p);
        }
    }
    return s;
}

Typeref Checker::intern_element(const VectorType& v) { return types_.intern(to_primary(v.element)); }

Typeref Checker::ptr() {
    if (!ptr_type_) ptr_type_ = types_.intern(PrimaryType{PtrType{}});
    return *ptr_type_;
}

Typeref Checker::const_type(const AnyConst& c) {
    return std::visit(Overloaded{
                          [&](const IConst& v) {
                              const std::uint32_t bits = v.ty.num_bits;
                              if (last_int_type_ && last_int_type_->first == bits) return last_int_type_->second;
                              auto it = int_types_.find(bits);
                              if (it == int_types_.end())
                                  it = int_types_.emplace(bits, types_.intern(PrimaryType{v.ty})).first;
                              last_int_type_.emplace(bits, it->second);
                              return it->second;
                          },
                          [&](const FConst& v) {
                              auto& slot = float_types_[static_cast<int>(v.ty)];
                              if (!slot) slot = types_.intern(PrimaryType{v.ty});
                              return *slot;
                          },
                          [&](const FunctionPointer&) { return ptr(); },
                      },
                      c);
}

Result<Typeref, Error> Checker::operand_type(const PackedOperand& o) {
    switch (o.kind()) {
        case PackedOperand::Kind::Reg:
            if (const Typeref* t = env_.find(*o.as_reg())) return *t;
            return fail(errors::UndefinedName{*o.as_reg()});
        case PackedOperand::Kind::Imm: return const_type(body_.constant(o));
        case PackedOperand::Kind::Undef: break;
    }
    return type(o.undef_type());
}

Status Checker::build_environment() {
    // A repeated parameter name keeps its last type.
    for (const auto& [name, ty] : function_.params) env_.insert_or_assign(name, ty);
    for (const PackedBlock& block : body_.blocks()) {
        const auto instructions = body_.instructions(block);
        for (std::size_t i = 0; i < instructions.size(); ++i) {
            const PackedInstr& instr = instructions[i];
            const Name* dest = instr.destination_ptr();
            if (!dest) continue;
            // A destination without a type (an invoke missing its ty) is a
            // malformed record; an all-zero reference makes every use of it a
            // reported mismatch rather than a crash.
            const LocalType* ty = instr.destination_type_ptr();
            if (!env_.insert_or_assign(*dest, ty ? type(*ty) : Typeref{}))
                return fail(Error(errors::DuplicateDefinition{*dest})
                                .at(ErrorSite::of_instruction(function_.uuid, block.label, i)));
        }
    }
    return {};
}

std::string Checker::subject_text() const {
    const PrintContext ctx{&registry_, nullptr};
    if (current_instr_) return instruction_text(body_.unpack(*current_instr_), ctx);
    if (current_term_) return terminator_text(body_.unpack(*current_term_), ctx);
    return {};
}

Error Checker::mismatch(std::string expected, std::string found) const {
    return errors::TypeMismatch{subject_text(), std::move(expected), std::move(found)};
}

Error Checker::out_of_bounds(std::uint64_t index, Typeref current, std::size_t max) const {
    return errors::IndexOutOfBounds{static_cast<std::size_t>(index), text(current), max, subject_text()};
}

Status Checker::expect_type(const PackedOperand& o, Typeref expected) {
    auto t = operand_type(o);
    if (!t) return fail(std::move(t).error());
    if (!same(*t, expected)) return fail(mismatch(expected, *t));
    return {};
}

Status Checker::expect_i1(const PackedOperand& o) {
    auto t = operand_type(o);
    if (!t) return fail(std::move(t).error());
    if (!shape(*t).is_i1()) return fail(mismatch("i1", *t));
    return {};
}

Status Checker::expect_ptr(const PackedOperand& o) {
    auto t = operand_type(o);
    if (!t) return fail(std::move(t).error());
    if (!shape(*t).is_ptr()) return fail(mismatch("ptr", *t));
    return {};
}

namespace {
// The result type and the two operands of a comparison record.
struct Comparison {
    const LocalType* ty = nullptr;
    const PackedOperand* lhs = nullptr;
    const PackedOperand* rhs = nullptr;
};

Comparison comparison(const PackedInstr& instr) {
    Comparison c;
    visit_active(
        [&](const auto& r) {
            if constexpr (requires {
                              r.ty;
                              r.lhs;
                              r.rhs;
                          })
                c = {&r.ty, &r.lhs, &r.rhs};
        },
        instr.v);
    return c;
}

// Records that arithmetic rules can check (the destination type and every
// operand) and that comparisons can (`ty`, `lhs`, `rhs`).
template <class R>
concept TypedResult = requires(const R& r) {
    r.ty;
};
template <class R>
concept Comparing = TypedResult<R> && requires(const R& r) {
    r.lhs;
    r.rhs;
};

// Whether the rule of `family` can check a record R as check_instruction hands
// it over: arithmetic and comparisons as above, the other families one record
// each (the meta-instructions are dispatched by record in check_meta, which
// requires a check_meta_record overload for each).
template <class R>
constexpr bool rule_fits(InstrFamily family) {
    using Family = InstrFamily;
    switch (family) {
        case Family::IntArith:
        case Family::FloatArith: return TypedResult<R>;
        case Family::IntCompare:
        case Family::FloatCompare: return Comparing<R>;
        case Family::Load: return std::is_same_v<R, Rec<MLoad>>;
        case Family::Store: return std::is_same_v<R, Rec<MStore>>;
        case Family::Alloca: return std::is_same_v<R, Rec<MAlloca>>;
        case Family::GetElementPtr: return std::is_same_v<R, Rec<MGetElementPtr>>;
        case Family::Invoke: return std::is_same_v<R, Rec<Invoke>>;
        case Family::Phi: return std::is_same_v<R, Rec<Phi>>;
        case Family::Select: return std::is_same_v<R, Rec<Select>>;
        case Family::Cast: return std::is_same_v<R, Rec<Cast>>;
        case Family::InsertValue: return std::is_same_v<R, Rec<InsertValue>>;
        case Family::ExtractValue: return std::is_same_v<R, Rec<ExtractValue>>;
        case Family::Meta: return true;
    }
    return false;
}

template <std::size_t... Rows>
constexpr bool every_row_has_a_rule(std::index_sequence<Rows...>) {
    return (rule_fits<std::variant_alternative_t<Rows, PackedInstr::Variant>>(kInstrInfo[Rows].family) && ...);
}

// A new row whose family's rule cannot check its record does not compile.
static_assert(every_row_has_a_rule(std::make_index_sequence<kInstrOpCount>{}),
              "a row of the instruction table has a family whose rule cannot check its record");
}  // namespace

// Dispatch by the family of the instruction table: a new instruction of an
// existing family needs no rule of its own.
Status Checker::check_instruction(const PackedInstr& instr) {
    using Family = InstrFamily;
    switch (instr_info(instr.op()).family) {
        case Family::IntArith: return check_int_arith(instr, type(*instr.destination_type_ptr()));
        case Family::FloatArith: return check_float_arith(instr, type(*instr.destination_type_ptr()));
        case Family::IntCompare: {
            const Comparison c = comparison(instr);
            return check_compare(type(*c.ty), *c.lhs, *c.rhs, Scalar::Int);
        }
        case Family::FloatCompare: {
            const Comparison c = comparison(instr);
            return check_compare(type(*c.ty), *c.lhs, *c.rhs, Scalar::Float);
        }
        case Family::Load: return expect_ptr(instr.get_if<MLoad>()->addr);
        case Family::Store: return expect_ptr(instr.get_if<MStore>()->addr);
        case Family::Alloca: {
            auto t = operand_type(instr.get_if<MAlloca>()->count);
            if (!t) return fail(std::move(t).error());
            if (!shape(*t).scalar_int()) return fail(mismatch("iN", *t));
            return {};
        }
        case Family::GetElementPtr: return check_gep(*instr.get_if<MGetElementPtr>());
        case Family::Invoke: return check_invoke(*instr.get_if<Invoke>());
        case Family::Phi: return check_phi(*instr.get_if<Phi>());
        case Family::Select: return check_select(*instr.get_if<Select>());
        case Family::Cast: return check_cast(*instr.get_if<Cast>());
        case Family::InsertValue: return check_insert_value(*instr.get_if<InsertValue>());
        case Family::ExtractValue: return check_extract_value(*instr.get_if<ExtractValue>());
        case Family::Meta: return check_meta(instr);
    }
    return {};
}

Status Checker::check_terminator(const PackedTerminator& term) {
    if (const auto* branch = std::get_if<BranchOf<Packed>>(&term.v)) return expect_i1(branch->cond);
    const auto* ret = std::get_if<RetOf<Packed>>(&term.v);
    if (!ret) return {};  // jump, trap
    if (function_.return_type) {
        // No value at all is a mismatch even against a wildcard return type.
        if (!ret->value) return fail(mismatch(text(*function_.return_type), "void"));
        return expect_type(*ret->value, *function_.return_type);
    }
    if (ret->value) {
        auto t = operand_type(*ret->value);
        if (!t) return fail(std::move(t).error());
        return fail(mismatch("void", *t));
    }
    return {};
}

Status Checker::run() {
    NK_TRY(build_environment());
    const Uuid& uuid = function_.uuid;
    for (const PackedBlock& block : body_.blocks()) {
        const auto instructions = body_.instructions(block);
        for (std::size_t i = 0; i < instructions.size(); ++i) {
            current_instr_ = &instructions[i];
            if (Status s = check_instruction(*current_instr_); !s.ok())
                return fail(std::move(s).error().at(ErrorSite::of_instruction(uuid, block.label, i)));
        }
    }
    current_instr_ = nullptr;
    for (const PackedBlock& block : body_.blocks()) {
        current_term_ = &block.terminator;
        if (Status s = check_terminator(block.terminator); !s.ok())
            return fail(std::move(s).error().at(ErrorSite::of_terminator(uuid, block.label)));
    }
    current_term_ = nullptr;
    return {};
}

}  // namespace checker

Status type_check(const Function& function, StagedTypes& types) { return checker::Checker(function, types).run(); }

Status type_check(const Function& function, TypeRegistry& registry) {
    StagedTypes types(registry);
    Status checked = type_check(function, types);
    types.commit(registry);
    return checked;
}

}  // namespace nkinstr
