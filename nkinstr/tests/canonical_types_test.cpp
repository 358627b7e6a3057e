#include <gtest/gtest.h>

#include <vector>

#include "nkinstr/encoding/canonical_types.hpp"
#include "nkinstr/encoding/encoding.hpp"
#include "nkinstr/support/fixed_uuid.hpp"

using namespace nkinstr;

namespace {

// Interns i8, fp64, [4 x i8], {i8, fp64} and {[4 x i8], {i8, fp64}, i8}, in
// the given order of the first two kinds (the aggregates always after their
// components, as a registry requires).
TypeRegistry registry_in_order(bool floats_first) {
    TypeRegistry reg;
    Typeref i8, f64;
    if (floats_first) {
        f64 = reg.intern(FType::Fp64);
        i8 = reg.intern(IType{8});
    } else {
        i8 = reg.intern(IType{8});
        f64 = reg.intern(FType::Fp64);
    }
    const Typeref pair = reg.search_or_insert(StructType{{i8, f64}, false});
    const Typeref array = reg.search_or_insert(ArrayType{i8, 4});
    reg.search_or_insert(StructType{{array, pair, i8, Typeref::wildcard(3)}, false});
    return reg;
}

std::vector<std::uint8_t> encoded(const TypeRegistry& reg) {
    VectorSink sink;
    encode_registry(sink, reg);
    return sink.bytes;
}

}  // namespace

TEST(CanonicalTypes, DependOnTheTypesNotOnTheirRegistration) {
    const TypeRegistry a = registry_in_order(false), b = registry_in_order(true);
    ASSERT_NE(encoded(a), encoded(b));  // registered at other times and in another order
    const CanonicalTypes ca = canonical_types(a, 7), cb = canonical_types(b, 7);
    EXPECT_EQ(encoded(ca.registry), encoded(cb.registry));
    EXPECT_TRUE(ca.registry.same_types(cb.registry));
    EXPECT_NE(encoded(canonical_types(a, 8).registry), encoded(ca.registry));
}

TEST(CanonicalTypes, KeepEveryTypeAndNumberComponentsFirst) {
    const TypeRegistry reg = registry_in_order(false);
    const CanonicalTypes canonical = canonical_types(reg, 0);
    ASSERT_EQ(canonical.mapping.size(), reg.len());
    ASSERT_EQ(canonical.registry.len(), reg.len());
    std::size_t place = 0;
    canonical.registry.for_each_entry([&](Typeref r, const AnyType& t) {
        EXPECT_EQ(r.uuid, uuid_v6_at(0, static_cast<std::uint16_t>(place), {}));
        // Components sort before what is made of them, so a merge takes one pass.
        for_each_component(t, [&](Typeref c) { EXPECT_TRUE(c.is_wildcard() || c < r); });
        ++place;
    });
    // The same text under the new reference as under the old one.
    for (const auto& [old_ref, new_ref] : canonical.mapping)
        EXPECT_EQ(canonical.registry.type_text(new_ref), reg.type_text(old_ref));
}

TEST(CanonicalTypes, PlacesBeyondOneClockSequenceStayDistinct) {
    TypeRegistry reg;
    for (std::uint32_t bits = 1; bits <= 20000; ++bits) reg.intern(IType{bits});
    const CanonicalTypes canonical = canonical_types(reg, 0);
    EXPECT_EQ(canonical.registry.len(), 20000u);  // 16384 clock sequences, then the next tick
}
