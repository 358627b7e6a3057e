// Type rules that walk into aggregate types: getelementptr, insertvalue and
// extractvalue. The walks are loops over the index lists, so any nesting
// depth of structs and arrays costs no stack.

#include "nkinstr/check/checker/checker.hpp"
#include "nkinstr/text/printer/printer.hpp"

namespace nkinstr::checker {

namespace {

// The value of a constant integer index that fits in 32 unsigned bits.
std::optional<std::uint32_t> constant_index(const Body& body, const PackedOperand& o) {
    const AnyConst* c = body.as_imm(o);
    const IConst* i = c ? std::get_if<IConst>(c) : nullptr;
    if (!i || i->value < 0 || i->value > BigInt(0xFFFFFFFFu)) return std::nullopt;
    return i->value.convert_to<std::uint32_t>();
}

}  // namespace

Status Checker::check_gep(const Rec<MGetElementPtr>& gep) {
    const PrintContext ctx{&registry_, nullptr};
    const TypeId p = ptr();
    if (!same(id(gep.ty), p)) return fail(mismatch(p, id(gep.ty)));
    const TypeId base = operand_type(gep.base);
    if (base == kUndefined) return fail(undefined(gep.base));
    if (!same(base, p)) return fail(mismatch(p, base));
    const auto indices = body_.list(gep.indices);
    for (const auto& index : indices) {
        const TypeId t = operand_type(index);
        if (t == kUndefined) return fail(undefined(index));
        if (!shape(t).scalar_int()) return fail(mismatch("iN", operand_text(body_.unpack(index), ctx)));
    }

    // The first index steps over the pointer and leaves the type unchanged.
    TypeId current = id(gep.in_ty);
    for (std::size_t k = 1; k < indices.size(); ++k) {
        const Shape& s = shape(current);
        if (s.wildcard) return {};  // nothing is known below a type variable
        if (const auto* st = s.as_struct()) {
            const auto value = constant_index(body_, indices[k]);
            if (!value) return fail(mismatch("constant integer", operand_text(body_.unpack(indices[k]), ctx)));
            if (*value >= st->element_types.size())
                return fail(out_of_bounds(*value, current, st->element_types.size()));
            current = id_of(st->element_types[*value]);
        } else if (const auto* arr = s.as_array()) {
            current = id_of(arr->element_type);  // array bounds are not checked through a pointer
        } else if (const auto* vec = s.as_vector()) {
            current = element_of(*vec);
        } else {
            return fail(mismatch("aggregate type", current));
        }
    }
    return {};
}

Result<TypeId, Error> Checker::walk_aggregate(TypeId start, std::span<const std::uint32_t> indices) {
    TypeId current = start;
    for (const std::uint32_t index : indices) {
        // Registry entries stay where they are; the shape itself may move once a new type is met.
        const Shape& s = shape(current);
        if (s.wildcard) return current;  // the rest of the path is unknown: a wildcard is reached
        if (const auto* st = s.as_struct()) {
            if (index >= st->element_types.size()) return fail(out_of_bounds(index, current, st->element_types.size()));
            current = id_of(st->element_types[index]);
        } else if (const auto* arr = s.as_array()) {
            if (index >= arr->num_elements) return fail(out_of_bounds(index, current, arr->num_elements));
            current = id_of(arr->element_type);
        } else if (const auto* vec = s.as_vector(); vec && vec->size.kind == VcSize::Kind::Fixed) {
            if (index >= vec->size.lanes) return fail(out_of_bounds(index, current, vec->size.lanes));
            current = element_of(*vec);
        } else {
            return fail(mismatch("aggregate type", current));
        }
    }
    return current;
}

Status Checker::check_insert_value(const Rec<InsertValue>& iv) {
    NK_TRY(expect_type(iv.aggregate, id(iv.ty)));
    auto reached = walk_aggregate(id(iv.ty), body_.list(iv.indices));
    if (!reached) return fail(std::move(reached).error());
    return expect_type(iv.value, *reached);
}

Status Checker::check_extract_value(const Rec<ExtractValue>& ev) {
    const TypeId agg = operand_type(ev.aggregate);
    if (agg == kUndefined) return fail(undefined(ev.aggregate));
    auto reached = walk_aggregate(agg, body_.list(ev.indices));
    if (!reached) return fail(std::move(reached).error());
    if (!same(id(ev.ty), *reached)) return fail(mismatch(*reached, id(ev.ty)));
    return {};
}

}  // namespace nkinstr::checker
