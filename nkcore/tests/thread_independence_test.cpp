// What the engine leaves behind must not depend on its helper threads: the
// same source compiled with and without them gives the same registry (types
// in the same order, with the same clock sequences) and the same records;
// a module refused at load adds to the instance only what its merge added.

#include <algorithm>
#include <utility>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "nkinstr/support/parallel.hpp"
#include "nkinstr/support/tuning.hpp"
#include "test_support.hpp"

namespace nkcore {
namespace {

// Switches the helpers off for a scope.
class WithoutHelpers {
public:
    WithoutHelpers() { nkinstr::set_helpers_enabled(false); }
    ~WithoutHelpers() { nkinstr::set_helpers_enabled(true); }
};

// A source well past the size that is read in pieces, whose functions meet
// many distinct types in an order that differs from piece to piece: struct
// parameters of varying widths, and vectors whose elements only the type
// checker asks for (through extractvalue).
std::string many_typed_functions(int functions) {
    std::string text;
    for (int k = 0; k < functions; ++k) {
        const int a = 1 + (k * 7) % 61, b = 2 + (k * 11) % 53, c = 3 + (k * 13) % 47;
        text += fmt::format("define i64 f{}(%x: i64, %s: {{i{}, [3 x i{}], <4 x i{}>}}) {{\nentry:\n", k, a, b, c);
        text += fmt::format("  %e: i{} = extractvalue %s, i32 2, i32 1\n", c);
        for (int i = 0; i < 12; ++i)
            text +=
                fmt::format("  %v{}: i64 = iadd.wrap {}, i64 {}\n", i, i ? fmt::format("%v{}", i - 1) : "%x", k + i);
        text += "  ret %v11\n}\n\n";
    }
    return text;
}

struct Compiled {
    std::vector<std::uint8_t> bytes;
    std::vector<std::string> messages;
};

Compiled compile_once(const std::string& text) {
    testing::LogCapture capture;
    InstanceRef instance = testing::make_logged_instance(capture);
    auto bytes = compile_sources(
        *instance, ModuleCompileInfo{{ModuleSourceInfo{ModuleSourceType::Assembly, "many.nk", text, {}}}});
    EXPECT_TRUE(bytes.ok()) << bytes.error().message();
    return {bytes.ok() ? bytes.value() : std::vector<std::uint8_t>{}, capture.messages()};
}

// (clock sequence, type text) of every entry, in clock order: what a stored
// registry says about the order its types were interned in.
std::vector<std::pair<int, std::string>> interning_order(const std::vector<std::uint8_t>& bytes) {
    DiscardingLogTarget discard;
    auto storage = decode(bytes, build_info().value()->package.version, discard);
    EXPECT_TRUE(storage.ok());
    std::vector<std::pair<int, std::string>> order;
    if (!storage.ok()) return order;
    const nkinstr::TypeRegistry& registry = storage.value().type_registry;
    registry.for_each_entry([&](const nkinstr::Typeref& r, const nkinstr::AnyType&) {
        const int clock = ((r.uuid.bytes[8] & 0x3F) << 8) | r.uuid.bytes[9];
        order.emplace_back(clock, registry.type_text(r));
    });
    std::sort(order.begin(), order.end());
    return order;
}

TEST(ThreadIndependence, ALargeSourceInternsItsTypesAsOnePassWould) {
    const std::string text = many_typed_functions(3500);
    ASSERT_GT(text.size(), 2 * nkinstr::tuning::kPieceBytes);

    const Compiled with_helpers = compile_once(text);
    Compiled alone;
    {
        WithoutHelpers off;
        alone = compile_once(text);
    }
    const auto expected = interning_order(alone.bytes);
    ASSERT_GT(expected.size(), 100u);
    for (std::size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(expected[i].first, int(i)) << "clock sequences 0..n-1";
    EXPECT_EQ(interning_order(with_helpers.bytes), expected);

    // Functions are checked (and so logged) in the order of their random
    // identifiers, which differs between the two compiles: compare the records
    // as a collection, leaving out those that name identifiers, addresses or
    // the compressed size.
    auto sorted = [](std::vector<std::string> v) {
        std::erase_if(v, [](const std::string& m) {
            return m.starts_with("Instance created") || m.starts_with("Compiled successful") ||
                   m.starts_with("Produced");
        });
        std::sort(v.begin(), v.end());
        return v;
    };
    EXPECT_EQ(sorted(with_helpers.messages), sorted(alone.messages));
}

// The last line of a "Merging type registry" record: the instance registry's size before the merge.
std::size_t registry_size_before_next_merge(const InstanceRef& instance, testing::LogCapture& capture) {
    capture.clear();
    testing::ContainerBuilder probe;
    probe.identity_function("probe", 32, 32);
    EXPECT_TRUE(load_module(instance, probe.bytes()).ok());
    for (const std::string& m : capture.messages()) {
        const std::string prefix = "Merging type registry (";
        if (m.rfind(prefix, 0) != 0) continue;
        const auto at = m.find("into instance's registry (");
        return std::stoul(m.substr(at + std::string_view("into instance's registry (").size()));
    }
    ADD_FAILURE() << "no merge record";
    return 0;
}

// After one refused load, how many types the instance holds (as the next
// load's merge record tells).
std::size_t types_after_refused_load(const testing::ContainerBuilder& refused) {
    testing::LogCapture capture;
    InstanceRef instance = testing::make_logged_instance(capture);
    EXPECT_FALSE(load_module(instance, refused.bytes()).ok());
    return registry_size_before_next_merge(instance, capture);
}

// Functions are checked in ascending UUID order and the first failure ends
// the load: a function after it must not intern the types its check needs
// (here a constant width nothing else names), however many threads checked
// it meanwhile.
TEST(ThreadIndependence, ARefusedModuleAddsOnlyWhatItsMergeAdded) {
    for (bool large : {false, true}) {
        SCOPED_TRACE(large ? "checked in parallel" : "checked on one thread");
        auto build = [&](bool with_late_function, bool first_fails_verification) {
            testing::ContainerBuilder b;
            b.types().intern(nkinstr::IType{1});  // the late function's own types are in the container either way
            const auto first = nkinstr::Uuid::parse("00000000-0000-4000-8000-000000000001").value();
            if (first_fails_verification) b.unverifiable_function("first", first);
            else b.identity_function("first", 32, 64, first);  // fails its type check
            if (large) b.padding_functions(5000);              // past the size checked in parallel, after the first
            if (with_late_function)
                b.comparing_constants("late", 77, nkinstr::Uuid::parse("ffffffff-0000-4000-8000-000000000002").value());
            return b;
        };
        for (bool verification : {false, true}) {
            SCOPED_TRACE(verification ? "refused by verification" : "refused by its type check");
            EXPECT_EQ(types_after_refused_load(build(true, verification)),
                      types_after_refused_load(build(false, verification)));
        }
    }
}

}  // namespace
}  // namespace nkcore
