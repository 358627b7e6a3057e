#pragma once
// The one field list of every instruction record: for_each_field(r, f) calls
// f(name, field) for each data member of r, in declaration order. The byte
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
template <class R, class T>
inline constexpr bool is = std::is_same_v<std::remove_const_t<R>, T>;

// Records made from one template for several instructions (IAdd, ISub, ...).
template <class R, template <class> class Shape>
inline constexpr bool is_shape = false;
template <class Tag, template <class> class Shape>
inline constexpr bool is_shape<Shape<Tag>, Shape> = true;
template <class Tag, template <class> class Shape>
inline constexpr bool is_shape<const Shape<Tag>, Shape> = true;
}  // namespace fields_detail

template <class R, class F>
constexpr void for_each_field(R& r, F&& f) {
    using namespace fields_detail;
    using std::string_view;
    if constexpr (is_shape<R, IntArith> || is<R, ICmp> || is<R, ISht> || is<R, FCmp>) {
        f(string_view("dest"), r.dest), f(string_view("ty"), r.ty);
        f(string_view("lhs"), r.lhs), f(string_view("rhs"), r.rhs);
        f(string_view("variant"), r.variant);
    } else if constexpr (is_shape<R, IntDivision>) {
        f(string_view("dest"), r.dest), f(string_view("ty"), r.ty);
        f(string_view("lhs"), r.lhs), f(string_view("rhs"), r.rhs);
        f(string_view("signedness"), r.signedness);
    } else if constexpr (is_shape<R, Binary>) {
        f(string_view("dest"), r.dest), f(string_view("ty"), r.ty);
        f(string_view("lhs"), r.lhs), f(string_view("rhs"), r.rhs);
    } else if constexpr (is_shape<R, Unary>) {
        f(string_view("dest"), r.dest), f(string_view("ty"), r.ty), f(string_view("value"), r.value);
    } else if constexpr (is<R, MLoad>) {
        f(string_view("dest"), r.dest), f(string_view("ty"), r.ty), f(string_view("addr"), r.addr);
        f(string_view("alignement"), r.alignement), f(string_view("ordering"), r.ordering);
        f(string_view("volatile"), r.volatile_);
    } else if constexpr (is<R, MStore>) {
        f(string_view("addr"), r.addr), f(string_view("value"), r.value);
        f(string_view("alignement"), r.alignement), f(string_view("ordering"), r.ordering);
        f(string_view("volatile"), r.volatile_);
    } else if constexpr (is<R, MAlloca>) {
        f(string_view("dest"), r.dest), f(string_view("ty"), r.ty), f(string_view("count"), r.count);
        f(string_view("alignement"), r.alignement);
    } else if constexpr (is<R, MGetElementPtr>) {
        f(string_view("dest"), r.dest), f(string_view("ty"), r.ty), f(string_view("in_ty"), r.in_ty);
        f(string_view("base"), r.base), f(string_view("indices"), r.indices);
    } else if constexpr (is<R, Invoke>) {
        f(string_view("function"), r.function), f(string_view("args"), r.args);
        f(string_view("dest"), r.dest), f(string_view("ty"), r.ty), f(string_view("cconv"), r.cconv);
    } else if constexpr (is<R, Phi>) {
        f(string_view("dest"), r.dest), f(string_view("ty"), r.ty), f(string_view("values"), r.values);
    } else if constexpr (is<R, Select>) {
        f(string_view("dest"), r.dest), f(string_view("condition"), r.condition);
        f(string_view("true_value"), r.true_value), f(string_view("false_value"), r.false_value);
        f(string_view("ty"), r.ty);
    } else if constexpr (is<R, Cast>) {
        f(string_view("dest"), r.dest), f(string_view("ty"), r.ty), f(string_view("value"), r.value);
        f(string_view("variant"), r.variant);
    } else if constexpr (is<R, InsertValue>) {
        f(string_view("dest"), r.dest), f(string_view("ty"), r.ty);
        f(string_view("aggregate"), r.aggregate), f(string_view("value"), r.value);
        f(string_view("indices"), r.indices);
    } else if constexpr (is<R, ExtractValue>) {
        f(string_view("dest"), r.dest), f(string_view("ty"), r.ty);
        f(string_view("aggregate"), r.aggregate), f(string_view("indices"), r.indices);
    } else if constexpr (is_shape<R, MetaCondition>) {
        f(string_view("condition"), r.condition);
    } else if constexpr (is<R, MetaIsDef> || is<R, MetaProb>) {
        f(string_view("dest"), r.dest), f(string_view("ty"), r.ty), f(string_view("operand"), r.operand);
    } else if constexpr (is<R, MetaAnalysisStat>) {
        f(string_view("dest"), r.dest), f(string_view("ty"), r.ty), f(string_view("statistic"), r.statistic);
    } else if constexpr (is<R, MetaForall>) {
        f(string_view("dest"), r.dest), f(string_view("ty"), r.ty);
    } else {
        static_assert(!sizeof(R), "an instruction record without a field list");
    }
}

}  // namespace nkinstr
