// The type checker's driver: the register environment, operand types, type
// shapes, messages, instruction dispatch and the terminator rules.

#include "nkinstr/check/checker/checker.hpp"
#include "nkinstr/check/type_check.hpp"

#include <cstring>

#include <boost/container/small_vector.hpp>

#include "nkinstr/support/overloaded.hpp"
#include "nkinstr/text/printer/printer.hpp"

namespace nkinstr {

namespace checker {

// Types one function in three passes: it records the type of each parameter and instruction
// destination, then checks the instructions, then the terminators, and stops at the first error.
// Rules ask for an operand's type, which comes from the register environment, from an interned
// constant type or from the undef itself, and then compare it by reference or by its cached shape.
// The instruction or terminator in hand is kept in a member so that a failing rule can quote it,
// and the passes attach the site to the error. Types interned on the way are staged, and the
// registry overload commits them afterwards.
const VectorType* Shape::as_vector() const {
    if (!type) return nullptr;
    const auto* p = std::get_if<PrimaryType>(type);
    return p ? std::get_if<VectorType>(p) : nullptr;
}

namespace {

// Up to this many derived ids are searched in order; beyond, by hash.
constexpr std::size_t kScannedDerived = 16;

std::size_t ref_hash(const Typeref& r) { return KeyedUuidHash{}(r.uuid); }

// Takes either a whole primary type or a vector's element, which is why it is a template. It sets
// bits only for integers and ftype only for floats; for other kinds they keep their defaults, so
// test scalar before reading them.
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

Checker::Checker(const Function& function, StagedTypes& types, Room& room, RegisterTable<TypeId>* definitions)
    : function_(function),
      body_(function.body),
      types_(types),
      registry_(types.registry()),
      env_(definitions ? *definitions : room.env),
      refs_(room.refs),
      shapes_(room.shapes),
      shaped_(room.shaped),
      derived_slots_(room.derived_slots),
      int_types_(room.int_types),
      known_(room.known),
      verified_definitions_(definitions != nullptr) {
    if (!verified_definitions_) env_.reset(register_bound(function));
    refs_.assign(function.body.types().begin(), function.body.types().end());
    shapes_.assign(refs_.size(), Shape{});
    shaped_.assign(refs_.size(), false);
    derived_slots_.clear();
    int_types_.clear();
    float_types_.fill(kUndefined);
    // Every type of the table is named by some instruction: what the room
    // knows already is taken from there, the rest is looked up in the
    // registry together, under one lock.
    boost::container::small_vector<std::uint32_t, 16> missing;
    for (std::size_t t = 0; t < refs_.size(); ++t) {
        const Typeref& r = refs_[t];
        if (r.is_wildcard()) {
            shapes_[t] = compute_shape(r);
            shaped_[t] = true;
        } else if (const Shape* known = known_.find(r)) {
            shapes_[t] = *known;
            shaped_[t] = true;
        } else {
            missing.push_back(static_cast<std::uint32_t>(t));
        }
    }
    if (missing.empty()) return;
    boost::container::small_vector<Typeref, 16> wanted;
    for (const std::uint32_t t : missing) wanted.push_back(refs_[t]);
    boost::container::small_vector<const AnyType*, 16> found(wanted.size());
    registry_.find_each({wanted.data(), wanted.size()}, {found.data(), found.size()});
    for (std::size_t k = 0; k < missing.size(); ++k) {
        const std::uint32_t t = missing[k];
        shapes_[t] = shape_of(refs_[t], found[k]);
        shaped_[t] = !shapes_[t].unknown;
        if (shaped_[t] && !known_.find(refs_[t])) known_.insert(shapes_[t]);
    }
}

const Shape* KnownShapes::find(const Typeref& r) const {
    if (slots_.empty()) return nullptr;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t s = ref_hash(r) & mask; slots_[s] != 0; s = (s + 1) & mask)
        if (shapes_[slots_[s] - 1].ref == r) return &shapes_[slots_[s] - 1];
    return nullptr;
}

void KnownShapes::insert(const Shape& shape) {
    shapes_.push_back(shape);
    if (shapes_.size() * 2 > slots_.size()) {
        slots_.assign(std::max<std::size_t>(64, slots_.size() * 2), 0);
        for (std::size_t i = 0; i < shapes_.size(); ++i) {
            const std::size_t mask = slots_.size() - 1;
            std::size_t s = ref_hash(shapes_[i].ref) & mask;
            while (slots_[s] != 0) s = (s + 1) & mask;
            slots_[s] = static_cast<std::uint32_t>(i + 1);
        }
        return;
    }
    const std::size_t mask = slots_.size() - 1;
    std::size_t s = ref_hash(shape.ref) & mask;
    while (slots_[s] != 0) s = (s + 1) & mask;
    slots_[s] = static_cast<std::uint32_t>(shapes_.size());
}

TypeId Checker::id_of(const Typeref& r) {
    const std::size_t table = body_.types().size();
    if (derived_slots_.empty()) {
        for (std::size_t i = table; i < refs_.size(); ++i)
            if (refs_[i] == r) return static_cast<TypeId>(i);
    } else {
        const std::size_t mask = derived_slots_.size() - 1;
        for (std::size_t s = ref_hash(r) & mask; derived_slots_[s] != 0; s = (s + 1) & mask)
            if (refs_[derived_slots_[s] - 1] == r) return derived_slots_[s] - 1;
    }
    const auto t = static_cast<TypeId>(refs_.size());
    refs_.push_back(r);
    shapes_.emplace_back();
    shaped_.push_back(false);
    const std::size_t derived = refs_.size() - table;
    if (derived_slots_.empty() && derived <= kScannedDerived) return t;
    // Index every derived id, the table at most half full.
    if (derived * 2 > derived_slots_.size()) {
        std::size_t slots = 64;
        while (slots < 4 * derived) slots *= 2;
        derived_slots_.assign(slots, 0);
        for (std::size_t i = table; i < refs_.size(); ++i) {
            const std::size_t mask = derived_slots_.size() - 1;
            std::size_t s = ref_hash(refs_[i]) & mask;
            while (derived_slots_[s] != 0) s = (s + 1) & mask;
            derived_slots_[s] = static_cast<std::uint32_t>(i + 1);
        }
    } else {
        const std::size_t mask = derived_slots_.size() - 1;
        std::size_t s = ref_hash(r) & mask;
        while (derived_slots_[s] != 0) s = (s + 1) & mask;
        derived_slots_[s] = t + 1;
    }
    return t;
}

const Shape& Checker::first_shape(TypeId t) {
    const Typeref& r = refs_[t];
    if (const Shape* known = known_.find(r)) {
        shapes_[t] = *known;
    } else {
        shapes_[t] = compute_shape(r);
        // A staged type's provisional reference names it in this function only.
        if (!shapes_[t].unknown && !r.is_wildcard() && !StagedTypes::provisional(r)) known_.insert(shapes_[t]);
    }
    shaped_[t] = !shapes_[t].unknown;
    return shapes_[t];
}

Shape Checker::compute_shape(const Typeref& r) const {
    if (r.is_wildcard()) {
        Shape s;
        s.ref = r;
        s.wildcard = true;
        s.scalar = Scalar::Any;
        return s;
    }
    return shape_of(r, types_.find(r));
}

Shape Checker::shape_of(const Typeref& r, const AnyType* type) {
    Shape s;
    s.ref = r;
    s.type = type;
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

TypeId Checker::ptr() {
    if (ptr_type_ == kUndefined) ptr_type_ = intern(PrimaryType{PtrType{}});
    return ptr_type_;
}

TypeId Checker::const_type(const AnyConst& c) {
    if (const auto* i = std::get_if<IConst>(&c)) {
        const std::uint32_t bits = i->ty.num_bits;
        for (std::size_t k = 0; k < int_types_.size(); ++k) {
            if (int_types_[k].first != bits) continue;
            std::swap(int_types_[k], int_types_[0]);  // the width used last is met first next time
            return int_types_[0].second;
        }
        const TypeId t = intern(PrimaryType{i->ty});
        int_types_.emplace_back(bits, t);
        std::swap(int_types_.back(), int_types_[0]);
        return t;
    }
    if (const auto* f = std::get_if<FConst>(&c)) {
        TypeId& slot = float_types_[static_cast<int>(f->ty)];
        if (slot == kUndefined) slot = intern(PrimaryType{f->ty});
        return slot;
    }
    return ptr();
}

TypeId Checker::value_type(const PackedOperand& o) {
    switch (o.kind()) {
        case PackedOperand::Kind::Reg: return operand_type(o);
        case PackedOperand::Kind::Imm: return const_type(body_.constant(o));
        case PackedOperand::Kind::Undef: break;
    }
    return id(o.undef_type());
}

Status Checker::build_environment() {
    // A repeated parameter name keeps its last type.
    for (const auto& [name, ty] : function_.params) env_.insert_or_assign(name, id_of(ty));
    // Verified definitions hold every destination already, with the type
    // this walk would give it; their names are the parameters' too, each once.
    if (verified_definitions_) return {};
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
            if (!env_.insert_or_assign(*dest, ty ? id(*ty) : id_of(Typeref{})))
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

Error Checker::out_of_bounds(std::uint64_t index, TypeId current, std::size_t max) const {
    return errors::IndexOutOfBounds{static_cast<std::size_t>(index), text(current), max, subject_text()};
}

Status Checker::type_failure(const PackedOperand& o, TypeId expected) {
    const TypeId t = operand_type(o);
    if (t == kUndefined) return fail(undefined(o));
    if (!same(t, expected)) return fail(mismatch(expected, t));
    return {};
}

Status Checker::expect_i1(const PackedOperand& o) {
    const TypeId t = operand_type(o);
    if (t == kUndefined) return fail(undefined(o));
    if (!shape(t).is_i1()) return fail(mismatch("i1", t));
    return {};
}

Status Checker::expect_ptr(const PackedOperand& o) {
    const TypeId t = operand_type(o);
    if (t == kUndefined) return fail(undefined(o));
    if (!shape(t).is_ptr()) return fail(mismatch("ptr", t));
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
        case Family::IntArith: return check_int_arith(instr, id(*instr.destination_type_ptr()));
        case Family::FloatArith: return check_float_arith(instr, id(*instr.destination_type_ptr()));
        case Family::IntCompare: {
            const Comparison c = comparison(instr);
            return check_compare(id(*c.ty), *c.lhs, *c.rhs, Scalar::Int);
        }
        case Family::FloatCompare: {
            const Comparison c = comparison(instr);
            return check_compare(id(*c.ty), *c.lhs, *c.rhs, Scalar::Float);
        }
        case Family::Load: return expect_ptr(instr.get_if<MLoad>()->addr);
        case Family::Store: return expect_ptr(instr.get_if<MStore>()->addr);
        case Family::Alloca: {
            const PackedOperand& count = instr.get_if<MAlloca>()->count;
            const TypeId t = operand_type(count);
            if (t == kUndefined) return fail(undefined(count));
            if (!shape(t).scalar_int()) return fail(mismatch("iN", t));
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
        const TypeId returned = id_of(*function_.return_type);
        // No value at all is a mismatch even against a wildcard return type.
        if (!ret->value) return fail(mismatch(text(returned), "void"));
        return expect_type(*ret->value, returned);
    }
    if (ret->value) {
        const TypeId t = operand_type(*ret->value);
        if (t == kUndefined) return fail(undefined(*ret->value));
        return fail(mismatch("void", t));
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

CheckScratch::CheckScratch() = default;

checker::Room& CheckScratch::checker_room() {
    if (!room_) room_ = std::make_unique<checker::Room>();
    return *room_;
}
CheckScratch::~CheckScratch() = default;
CheckScratch::CheckScratch(CheckScratch&&) noexcept = default;
CheckScratch& CheckScratch::operator=(CheckScratch&&) noexcept = default;

Status type_check(const Function& function, StagedTypes& types, CheckScratch& scratch) {
    RegisterTable<checker::TypeId>* definitions = scratch.take_definitions_of(function);
    return checker::Checker(function, types, scratch.checker_room(), definitions).run();
}

Status type_check(const Function& function, StagedTypes& types) {
    CheckScratch scratch;
    return type_check(function, types, scratch);
}

Status type_check(const Function& function, TypeRegistry& registry) {
    StagedTypes types(registry);
    Status checked = type_check(function, types);
    // Runs whatever the outcome, so types interned before a failure reach the registry as well.
    // The checker is already gone by then, and its cached type pointers with it.
    types.commit(registry);
    return checked;
}

}  // namespace nkinstr
