// Placing a failed compile's error at the code it concerns: the sources are
// read again with spans recorded and the error is found at its instruction,
// terminator, block, function or function reference.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <vector>

#include "nkinstr/assembly/extend_module.hpp"
#include "nkinstr/assembly/place_failure.hpp"
#include "nkinstr/check/type_check.hpp"

using namespace nkinstr;

namespace {

// The error a compile of `sources` fails with: each source read in turn,
// then every function type-checked in module order.
std::string compile_failure(const std::vector<std::string_view>& sources) {
    Module module;
    TypeRegistry registry;
    ModuleReader reader(module, registry);
    for (std::string_view source : sources)
        if (Status read = reader.read(source); !read.ok()) return read.error().message();
    for (const auto& [uuid, function] : module.functions)
        if (Status checked = type_check(*function, registry); !checked.ok()) return checked.error().message();
    return {};
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return text;
}

// The text the failure of `sources` is placed at, and in which source.
struct Placed {
    std::size_t source = 0;
    std::string text;
};
std::optional<Placed> place(const std::vector<std::string_view>& sources) {
    const std::string message = compile_failure(sources);
    EXPECT_FALSE(message.empty()) << "the sources compile";
    const auto place = place_failure(sources, message);
    if (!place) return std::nullopt;
    const std::string_view source = sources[place->source];
    EXPECT_LE(place->span.start, place->span.end);
    EXPECT_LE(place->span.end, source.size());
    return Placed{place->source,
                  std::string(trimmed(source.substr(place->span.start, place->span.end - place->span.start)))};
}

std::string function_of(std::string_view body, std::string_view params = "%a: i64, %b: i32") {
    return fmt::format("define i64 f({}) {{\nentry:\n{}}}\n", params, body);
}

struct Case {
    const char* what;
    std::string source;
    const char* placed_at;
};

TEST(PlaceFailure, EachKindOfErrorIsPlacedAtItsCode) {
    std::string many_params;
    for (int i = 0; i <= 4096; ++i) many_params += fmt::format("{}%p{}: i64", i ? ", " : "", i);
    const std::vector<Case> cases = {
        {"type mismatch in an instruction", function_of("  %c: i64 = iadd.wrap %a, %b\n  ret %c\n"),
         "%c: i64 = iadd.wrap %a, %b"},
        {"type mismatch in a terminator", function_of("  ; the value is an i32\n  ret %b\n"), "ret %b"},
        {"index out of bounds",
         function_of("  %s: {i64, i64} = insertvalue {i64, i64} undef, %a, i32 0\n"
                     "  %x: i64 = extractvalue %s, i32 2\n  ret %x\n"),
         "%x: i64 = extractvalue %s, i32 2"},
        {"undefined register read", function_of("  %c: i64 = iadd.wrap %a, %zz\n  ret %c\n"),
         "%c: i64 = iadd.wrap %a, %zz"},
        {"undefined register returned", function_of("  ret %zz\n"), "ret %zz"},
        {"unresolved internal function",
         function_of("  %c: i64 = iadd.wrap %a, %a\n  %d: i64 = invoke ptr nothere, %c\n  %e: i64 = invoke ptr "
                     "nothere, %d\n  ret %e\n"),
         "ptr nothere"},
        {"unresolved external function", function_of("  %d: i64 = invoke ptr external missing, %a\n  ret %d\n"),
         "ptr external missing"},
        {"undefined label", function_of("  jump nowhere\n"), "jump nowhere"},
        {"phi after another instruction",
         "define i64 f(%a: i64) {\nentry:\n  jump next\nnext:\n  %x: i64 = iadd.wrap %a, %a\n"
         "  %y: i64 = phi [%a, entry]\n  ret %y\n}\n",
         "%y: i64 = phi [%a, entry]"},
        {"meta-instruction outside a meta-function", function_of("  %c: i1 = icmp.eq %a, %a\n  !assert %c\n  ret %a\n"),
         "!assert %c"},
        {"function name defined twice",
         "define i64 f(%a: i64) {\nentry:\n  ret %a\n}\ndefine i64 g(%a: i64) {\nentry:\n"
         "  %c: i64 = invoke ptr f, %a\n  ret %c\n}\ndefine i64 f(%b: i64) {\nentry:\n  ret %b\n}\n",
         "f"},
        {"too many parameters", "define i64 wide(" + many_params + ") {\nentry:\n  ret %p0\n}\n", "wide"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto placed = place({c.source});
        ASSERT_TRUE(placed.has_value());
        EXPECT_EQ(placed->source, 0u);
        EXPECT_EQ(placed->text, c.placed_at);
    }
}

TEST(PlaceFailure, FindsTheFailingSourceAmongSeveral) {
    const std::string good = "define i64 g(%x: i64) {\nentry:\n  ret %x\n}\n";
    const std::string calls_g = "define i64 h(%x: i64) {\nentry:\n  %y: i32 = invoke ptr g, %x\n  ret %y\n}\n";
    const auto placed = place({good, good, calls_g});
    ASSERT_TRUE(placed.has_value());
    EXPECT_EQ(placed->source, 2u);
    EXPECT_EQ(placed->text, "ret %y");
}

// Module order follows random identities, so of several functions failing
// with the same text the engine may report any: the first in the source is
// the one shown, whatever the order of this reading.
TEST(PlaceFailure, SameTextFromSeveralFunctionsIsPlacedAtTheFirst) {
    std::string source;
    for (int i = 0; i < 8; ++i)
        source +=
            fmt::format("define i64 f{}(%a: i64, %b: i32) {{\nentry:\n  %c: i64 = iadd.wrap %a, %b\n  ret %c\n}}\n", i);
    for (int round = 0; round < 5; ++round) {
        const auto place = place_failure({source}, compile_failure({source}));
        ASSERT_TRUE(place.has_value());
        EXPECT_EQ(place->span.start, source.find("%c: i64"));
    }
}

// Different verification errors in one source: whichever the engine met
// first, the placement is the code of that error.
TEST(PlaceFailure, PlacesWhicheverVerificationErrorWasReported) {
    const std::string source =
        "define i64 f(%a: i64) {\nentry:\n  jump nowhere\n}\n"
        "define i64 g(%a: i64) {\nentry:\n  ret %zz\n}\n";
    for (int round = 0; round < 10; ++round) {
        const std::string message = compile_failure({source});
        const auto place = place_failure({source}, message);
        ASSERT_TRUE(place.has_value());
        const std::string text(
            trimmed(std::string_view(source).substr(place->span.start, place->span.end - place->span.start)));
        EXPECT_EQ(text, message.find("block_") != std::string::npos ? "jump nowhere" : "ret %zz") << message;
    }
}

// The names each number stands for: "name@text at its first appearance".
std::vector<std::string> shown(const std::vector<NamedSpan>& names, std::string_view source) {
    std::vector<std::string> out;
    out.reserve(names.size());
    for (const NamedSpan& n : names)
        out.push_back(n.name + "@" + std::string(trimmed(source.substr(n.span.start, n.span.end - n.span.start))));
    return out;
}

// Messages give registers and labels by number; the placement tells the
// source's names for them, under both numberings: the reader numbers
// registers as it meets them (an operand before its line's destination),
// reading then renumbers them as parameters and destinations in block order.
TEST(PlaceFailure, KnowsTheSourceNamesOfNumberedRegistersAndLabels) {
    const std::string source =
        "define i64 f(%a: i64, %b: i32) {\nentry:\n  jump later\nlater:\n"
        "  %sum: i64 = iadd.wrap %a, %late\n  %late: i64 = iadd.wrap %a, %b\n  ret %sum\n}\n";
    const auto place = place_failure({source}, compile_failure({source}));
    ASSERT_TRUE(place.has_value());
    ASSERT_TRUE(place->function.has_value());
    const FunctionSpans& f = *place->function;
    EXPECT_EQ(shown(f.read_registers, source),
              (std::vector<std::string>{"%a@%a", "%b@%b", "%late@%late", "%sum@%sum"}));
    EXPECT_EQ(shown(f.registers, source), (std::vector<std::string>{"%a@%a", "%b@%b", "%sum@%sum", "%late@%late"}));
    EXPECT_EQ(shown(f.labels, source), (std::vector<std::string>{"entry@entry", "later@later"}));
}

TEST(PlaceFailure, NoFunctionForAFunctionReference) {
    const std::string source = function_of("  %d: i64 = invoke ptr nothere, %a\n  ret %d\n");
    const auto place = place_failure({source}, compile_failure({source}));
    ASSERT_TRUE(place.has_value());
    EXPECT_FALSE(place->function.has_value());
}

TEST(PlaceFailure, NothingForFailuresThatNameNoCode) {
    const std::string valid = "define i64 g(%x: i64) {\nentry:\n  ret %x\n}\n";
    const std::string syntax_error = "define i64 g(%x: i64) {\nentry:\n  ret\n}\n";
    EXPECT_FALSE(place_failure({valid}, "Type mismatch").has_value());
    EXPECT_FALSE(place_failure({syntax_error}, compile_failure({syntax_error})).has_value());
    // A text the sources do not fail with.
    const std::string typed = function_of("  %c: i64 = iadd.wrap %a, %b\n  ret %c\n");
    EXPECT_FALSE(place_failure({typed}, "some other failure").has_value());
}

}  // namespace
