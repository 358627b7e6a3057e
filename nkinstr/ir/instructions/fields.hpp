#pragma once
// The one field list of every instruction record: for_each_field(r, f) calls
// f(name, field) for each data member of r, in declaration order, under
// either storage policy. The byte
// encoding (positional, so the order is the format), the debug text (the
// names), and the operand and type visitors of NkInstr all walk records
// through this list, so a field added to a record is added here once and
// every one of them sees it.
//
// The names are literals: a consumer that does not print them ignores the
// argument and the call compiles to the field access alone.

#include <string_view>
#include <type_traits>

#include "nkinstr/ir/instructions/records.hpp"

namespace nkinstr {

namespace fields_detail {
// Records made from one template for several instructions (IAdd, ISub, ...),
// under either storage policy.
template <class R, template <class, class> class Shape>
inline constexpr bool is_shape = false;
template <class Tag, class S, template <class, class> class Shape>
inline constexpr bool is_shape<Shape<Tag, S>, Shape> = true;
template <class Tag, class S, template <class, class> class Shape>
inline constexpr bool is_shape<const Shape<Tag, S>, Shape> = true;

// The records of one instruction (ICmpOf<Expanded>, ICmpOf<Packed>).
template <class R, template <class> class Record>
inline constexpr bool is = false;
template <class S, template <class> class Record>
inline constexpr bool is<Record<S>, Record> = true;
template <class S, template <class> class Record>
inline constexpr bool is<const Record<S>, Record> = true;
}  // namespace fields_detail

// The same record under several storage policies, walked side by side:
// f(name, r.field, rs.field...) for each field (packing and unpacking).
template <class F, class R, class... Rs>
constexpr void for_each_field_of(F&& f, R& r, Rs&... rs) {
    using namespace fields_detail;
    using std::string_view;
    if constexpr (is_shape<R, IntArith> || is<R, ICmpOf> || is<R, IShtOf> || is<R, FCmpOf>) {
        f(string_view("dest"), r.dest, rs.dest...), f(string_view("ty"), r.ty, rs.ty...);
        f(string_view("lhs"), r.lhs, rs.lhs...), f(string_view("rhs"), r.rhs, rs.rhs...);
        f(string_view("variant"), r.variant, rs.variant...);
    } else if constexpr (is_shape<R, IntDivision>) {
        f(string_view("dest"), r.dest, rs.dest...), f(string_view("ty"), r.ty, rs.ty...);
        f(string_view("lhs"), r.lhs, rs.lhs...), f(string_view("rhs"), r.rhs, rs.rhs...);
        f(string_view("signedness"), r.signedness, rs.signedness...);
    } else if constexpr (is_shape<R, Binary>) {
        f(string_view("dest"), r.dest, rs.dest...), f(string_view("ty"), r.ty, rs.ty...);
        f(string_view("lhs"), r.lhs, rs.lhs...), f(string_view("rhs"), r.rhs, rs.rhs...);
    } else if constexpr (is_shape<R, Unary>) {
        f(string_view("dest"), r.dest, rs.dest...), f(string_view("ty"), r.ty, rs.ty...),
            f(string_view("value"), r.value, rs.value...);
    } else if constexpr (is<R, MLoadOf>) {
        f(string_view("dest"), r.dest, rs.dest...), f(string_view("ty"), r.ty, rs.ty...),
            f(string_view("addr"), r.addr, rs.addr...);
        f(string_view("alignement"), r.alignement, rs.alignement...),
            f(string_view("ordering"), r.ordering, rs.ordering...);
        f(string_view("volatile"), r.volatile_, rs.volatile_...);
    } else if constexpr (is<R, MStoreOf>) {
        f(string_view("addr"), r.addr, rs.addr...), f(string_view("value"), r.value, rs.value...);
        f(string_view("alignement"), r.alignement, rs.alignement...),
            f(string_view("ordering"), r.ordering, rs.ordering...);
        f(string_view("volatile"), r.volatile_, rs.volatile_...);
    } else if constexpr (is<R, MAllocaOf>) {
        f(string_view("dest"), r.dest, rs.dest...), f(string_view("ty"), r.ty, rs.ty...),
            f(string_view("count"), r.count, rs.count...);
        f(string_view("alignement"), r.alignement, rs.alignement...);
    } else if constexpr (is<R, MGetElementPtrOf>) {
        f(string_view("dest"), r.dest, rs.dest...), f(string_view("ty"), r.ty, rs.ty...),
            f(string_view("in_ty"), r.in_ty, rs.in_ty...);
        f(string_view("base"), r.base, rs.base...), f(string_view("indices"), r.indices, rs.indices...);
    } else if constexpr (is<R, InvokeOf>) {
        f(string_view("function"), r.function, rs.function...), f(string_view("args"), r.args, rs.args...);
        f(string_view("dest"), r.dest, rs.dest...), f(string_view("ty"), r.ty, rs.ty...),
            f(string_view("cconv"), r.cconv, rs.cconv...);
    } else if constexpr (is<R, PhiOf>) {
        f(string_view("dest"), r.dest, rs.dest...), f(string_view("ty"), r.ty, rs.ty...),
            f(string_view("values"), r.values, rs.values...);
    } else if constexpr (is<R, SelectOf>) {
        f(string_view("dest"), r.dest, rs.dest...), f(string_view("condition"), r.condition, rs.condition...);
        f(string_view("true_value"), r.true_value, rs.true_value...),
            f(string_view("false_value"), r.false_value, rs.false_value...);
        f(string_view("ty"), r.ty, rs.ty...);
    } else if constexpr (is<R, CastOf>) {
        f(string_view("dest"), r.dest, rs.dest...), f(string_view("ty"), r.ty, rs.ty...),
            f(string_view("value"), r.value, rs.value...);
        f(string_view("variant"), r.variant, rs.variant...);
    } else if constexpr (is<R, InsertValueOf>) {
        f(string_view("dest"), r.dest, rs.dest...), f(string_view("ty"), r.ty, rs.ty...);
        f(string_view("aggregate"), r.aggregate, rs.aggregate...), f(string_view("value"), r.value, rs.value...);
        f(string_view("indices"), r.indices, rs.indices...);
    } else if constexpr (is<R, ExtractValueOf>) {
        f(string_view("dest"), r.dest, rs.dest...), f(string_view("ty"), r.ty, rs.ty...);
        f(string_view("aggregate"), r.aggregate, rs.aggregate...), f(string_view("indices"), r.indices, rs.indices...);
    } else if constexpr (is_shape<R, MetaCondition>) {
        f(string_view("condition"), r.condition, rs.condition...);
    } else if constexpr (is<R, MetaIsDefOf> || is<R, MetaProbOf>) {
        f(string_view("dest"), r.dest, rs.dest...), f(string_view("ty"), r.ty, rs.ty...),
            f(string_view("operand"), r.operand, rs.operand...);
    } else if constexpr (is<R, MetaAnalysisStatOf>) {
        f(string_view("dest"), r.dest, rs.dest...), f(string_view("ty"), r.ty, rs.ty...),
            f(string_view("statistic"), r.statistic, rs.statistic...);
    } else if constexpr (is<R, MetaForallOf>) {
        f(string_view("dest"), r.dest, rs.dest...), f(string_view("ty"), r.ty, rs.ty...);
    } else {
        static_assert(!sizeof(R), "an instruction record without a field list");
    }
}

template <class R, class F>
constexpr void for_each_field(R& r, F&& f) {
    for_each_field_of(f, r);
}

}  // namespace nkinstr
