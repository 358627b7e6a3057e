#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include <fmt/format.h>

#include "nkcore/driver/function_checks.hpp"
#include "nkinstr/assembly/extend_module.hpp"
#include "nkinstr/check/module_verify.hpp"
#include "nkinstr/support/join.hpp"
#include "nkinstr/support/parallel.hpp"
#include "nkinstr/tests/growth.hpp"
#include "nkinstr/tests/ir_fixtures.hpp"
#include "test_support.hpp"

namespace nkcore {
namespace {

using testing::LogCapture;

constexpr const char* kAdd =
    "define i32 add(%a: i32, %b: i32) {\n"
    "entry:\n"
    "  %t: i32 = iadd.wrap %a, %b\n"
    "  ret %t\n"
    "}\n";
constexpr const char* kMain =
    "define void main() {\n"
    "entry:\n"
    "  ret void\n"
    "}\n";
constexpr const char* kIllTyped =
    "define i32 bad(%a: i64) {\n"
    "entry:\n"
    "  ret %a\n"
    "}\n";
constexpr const char* kSyntaxError = "define i32 broken(\n";

ModuleSourceInfo source(std::optional<std::string> filename, std::string data) {
    return ModuleSourceInfo{ModuleSourceType::Assembly, std::move(filename), std::move(data), {}};
}

// `functions` functions of `lines` instructions each: together large enough
// for the checks to run on the helper threads.
std::string large_source(int functions, int lines) {
    std::string src;
    for (int f = 0; f < functions; ++f) {
        src += fmt::format("define i64 f{}(%a: i64) {{\nentry:\n  %v0: i64 = iadd.wrap %a, i64 1\n", f);
        for (int i = 1; i < lines; ++i) src += fmt::format("  %v{}: i64 = imul.wrap %v{}, i64 3\n", i, i - 1);
        src += fmt::format("  ret %v{}\n}}\n", lines - 1);
    }
    return src;
}

class CompilerTest : public ::testing::Test {
protected:
    void SetUp() override {
        instance = testing::make_logged_instance(capture);
        ASSERT_TRUE(instance);
        capture.clear();
    }
    NkResult<std::vector<std::uint8_t>> compile(std::vector<ModuleSourceInfo> sources) {
        return compile_sources(*instance, ModuleCompileInfo{std::move(sources)});
    }
    // The driver's own records; the container writer logs under the same module path.
    std::vector<std::string> compiler_messages() const {
        std::vector<std::string> out;
        for (const LogMessageEXT& r : capture.records()) {
            EXPECT_EQ(r.module, "nkcore::compiler");
            if (r.file && !r.file->ends_with("nkcore/container/container.cpp")) out.push_back(r.message);
        }
        return out;
    }

    LogCapture capture;
    InstanceRef instance;
};

TEST_F(CompilerTest, TwoSourcesBecomeOneContainer) {
    auto bytes = compile({source("add.nk", kAdd), source(std::nullopt, kMain)});
    ASSERT_TRUE(bytes.ok()) << bytes.error().message();

    DiscardingLogTarget discard;
    auto stored = decode(bytes.value(), instance->engine_version(), discard);
    ASSERT_TRUE(stored.ok()) << stored.error().message();
    EXPECT_EQ(stored.value().source_names, std::vector<std::string>{"add.nk"});
    std::vector<std::string> names;  // in function (UUID) order, not source order
    for (const auto& [uuid, function] : stored.value().module.functions) names.push_back(*function->name);
    ASSERT_EQ(names.size(), 2u);

    const std::vector<std::string> expected = {
        "Compiling source \"add.nk\"",
        "Compiling source \"<unnamed>\"",
        "Verifying compiled module",
        "Type checking compiled module",
        "Type checking function '" + names[0] + "'",
        "Type checking function '" + names[1] + "'",
        "Compiled successful, module has 2 functions: " + nkinstr::quoted_list(names),
        fmt::format("Produced {} bytes of compiled module storage", bytes.value().size()),
    };
    EXPECT_EQ(compiler_messages(), expected);
}

TEST_F(CompilerTest, EmptySourceListCompilesToAnEmptyModule) {
    auto bytes = compile({});
    ASSERT_TRUE(bytes.ok()) << bytes.error().message();
    std::vector<std::string> messages = compiler_messages();
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(messages[messages.size() - 2], "Compiled successful, module has 0 functions: []");
}

// Lent text (as the binding passes a Python string) wins over `data`.
TEST_F(CompilerTest, BorrowedTextIsReadInsteadOfData) {
    const std::string lent = kAdd;
    ModuleSourceInfo borrowed = source("add.nk", kMain);
    borrowed.borrowed_data = std::string_view(lent);
    auto bytes = compile({std::move(borrowed)});
    ASSERT_TRUE(bytes.ok()) << bytes.error().message();
    auto text = disassemble_module(bytes.value());
    ASSERT_TRUE(text.ok()) << text.error().message();
    EXPECT_NE(text.value().find(" add("), std::string::npos) << text.value();
    EXPECT_EQ(text.value().find(" main("), std::string::npos) << text.value();
}

TEST_F(CompilerTest, ParseErrorStopsAtTheFailingSource) {
    auto bytes = compile({source("one.nk", kMain), source("two.nk", kSyntaxError), source("three.nk", kAdd)});
    ASSERT_FALSE(bytes.ok());
    ASSERT_NE(bytes.error().get_if<nkerrors::Ir>(), nullptr);
    const std::vector<std::string> expected = {
        "Compiling source \"one.nk\"",
        "Compiling source \"two.nk\"",
        "Failed to compile assembly source \"two.nk\": " + bytes.error().message(),
    };
    EXPECT_EQ(compiler_messages(), expected);
    EXPECT_EQ(capture.records().back().level, LogLevelEXT::Error);
}

TEST_F(CompilerTest, TypeCheckFailureNamesTheFunction) {
    auto bytes = compile({source("bad.nk", kIllTyped)});
    ASSERT_FALSE(bytes.ok());
    const std::string text = bytes.error().message();
    EXPECT_EQ(text.rfind("Type mismatch in instruction", 0), 0u) << text;
    std::vector<std::string> messages = compiler_messages();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), "Type check failed for function 'bad': " + text);
    EXPECT_EQ(capture.records().back().level, LogLevelEXT::Error);
}

// A type written in the source is never too long to show: a struct of a
// thousand fields appears whole, twice, in the message.
TEST_F(CompilerTest, TypeMismatchShowsWrittenTypesWhole) {
    std::string wide = "{i32";
    for (int k = 1; k < 1000; ++k) wide += ", i32";
    wide += "}";
    auto bytes = compile({source("wide.nk", "define i32 wide(%a: " + wide + ") {\nentry:\n  ret %a\n}\n")});
    ASSERT_FALSE(bytes.ok());
    const std::string text = bytes.error().message();
    EXPECT_TRUE(text == "Type mismatch in instruction `ret %0`: expected type `i32`, but found type `" + wide + "`.")
        << text.size() << " characters, ending " << text.substr(text.size() - std::min<std::size_t>(text.size(), 40));
}

TEST_F(CompilerTest, CompiledModuleLoadsAndDisassembles) {
    auto bytes = compile({source("add.nk", kAdd)});
    ASSERT_TRUE(bytes.ok()) << bytes.error().message();
    auto key = load_module(instance, bytes.value());
    ASSERT_TRUE(key.ok()) << key.error().message();
    EXPECT_EQ(key.value().debug_string(), "ModuleKey(1v1)");

    auto text = disassemble_module(bytes.value());
    ASSERT_TRUE(text.ok()) << text.error().message();
    EXPECT_NE(text.value().find("add"), std::string::npos) << text.value();

    // What the disassembler prints reads back and compiles again.
    auto again = compile({source("again.nk", text.value())});
    EXPECT_TRUE(again.ok()) << again.error().message();
}

// The module is written into the container while its functions are checked
// on the helper threads; the records still come in the one-thread order and
// the container holds every function.
TEST_F(CompilerTest, LargeModuleIsWrittenWhileItIsChecked) {
    constexpr int kFunctions = 8;
    const std::string src = large_source(kFunctions, 700);
    auto bytes = compile({source("large.nk", src)});
    ASSERT_TRUE(bytes.ok()) << bytes.error().message();

    // Functions come in module order (by identifier): take it from the records.
    const std::vector<std::string> messages = capture.messages();
    ASSERT_EQ(messages.size(), 3u + kFunctions + 3u);
    std::vector<std::string> expected = {"Compiling source \"large.nk\"", "Verifying compiled module",
                                         "Type checking compiled module"};
    std::vector<std::string> checked;
    std::string names;
    for (int f = 0; f < kFunctions; ++f) {
        const std::string& record = messages[3 + f];
        const std::string name = record.substr(record.find('\'') + 1, 2);
        checked.push_back(name);
        expected.push_back("Type checking function '" + name + "'");
        names += (f ? ", \"" : "\"") + name + "\"";
    }
    std::sort(checked.begin(), checked.end());
    for (int f = 0; f < kFunctions; ++f) EXPECT_EQ(checked[f], fmt::format("f{}", f));
    expected.push_back(fmt::format("Serializing compiled module storage (module has {} functions)", kFunctions));
    expected.push_back(fmt::format("Compiled successful, module has {} functions: [{}]", kFunctions, names));
    expected.push_back(fmt::format("Produced {} bytes of compiled module storage", bytes.value().size()));
    EXPECT_EQ(messages, expected);

    auto text = disassemble_module(bytes.value());
    ASSERT_TRUE(text.ok()) << text.error().message();
    for (int f = 0; f < kFunctions; ++f)
        EXPECT_NE(text.value().find(fmt::format("define i64 f{}(", f)), std::string::npos) << f;
}

// One source per function, each calling the function of the source before it.
std::vector<ModuleSourceInfo> chained_sources(int count) {
    std::vector<ModuleSourceInfo> sources;
    sources.reserve(count);
    for (int k = 0; k < count; ++k) {
        std::string call =
            k ? fmt::format("  %r: i64 = invoke ptr f{}, %a\n", k - 1) : "  %r: i64 = iadd.wrap %a, %a\n";
        sources.push_back(source(fmt::format("s{}.nk", k),
                                 fmt::format("define i64 f{}(%a: i64) {{\nentry:\n{}  ret %r\n}}\n", k, call)));
    }
    return sources;
}

// Each source verifies what it adds, not the whole module again: eight times
// the sources cost about eight times the time, not sixty-four. Measured on one
// thread: the helpers shorten a small compile more than a large one, which
// says nothing about the work done. CPU time, least of five runs in turns.
TEST_F(CompilerTest, ManySourcesCompileInLinearTime) {
    nkinstr::set_helpers_enabled(false);
    auto compile_all = [&](const std::vector<ModuleSourceInfo>& sources) {
        auto bytes = compile(sources);
        EXPECT_TRUE(bytes.ok()) << bytes.error().message();
    };
    compile_all(chained_sources(2000));  // warm up
    const auto times =
        nkinstr::growth::least_times_in_turns(chained_sources(4000), chained_sources(32000), compile_all);
    const double small = times.small, large = times.large;
    nkinstr::set_helpers_enabled(true);
    std::printf("[ timing   ] 4000 sources %.3f s, 32000 sources %.3f s (x%.1f)\n", small, large, large / small);
    EXPECT_LT(large / small, 24.0);  // linear with cache effects: about 10-15; quadratic: 64
}

// A reproducible compile gives the same bytes whether the sources are read in
// pieces and checked on helper threads or all on this one; one with random
// identifiers does not repeat itself. The large source is cut into pieces
// (read side by side, handing out function UUIDs in no fixed order) and
// registers types from several functions' checks.
TEST_F(CompilerTest, ReproducibleCompilesRepeatWithAndWithoutHelpers) {
    const std::string big = large_source(400, 40) +
                            "define {i64, [ 3 x i8 ]} agg(%x: i64) {\nentry:\n"
                            "  %a: {i64, [ 3 x i8 ]} = insertvalue {i64, [ 3 x i8 ]} undef, %x, i32 0\n"
                            "  %r: i64 = invoke ptr f0, %x\n  ret %a\n}\n";
    ASSERT_GT(big.size(), std::size_t(256) << 10);
    auto sources = [&] { return std::vector<ModuleSourceInfo>{source("big.nk", big), source(std::nullopt, kAdd)}; };
    auto reproducible = [&](std::uint64_t time) {
        auto bytes = compile_sources(*instance, ModuleCompileInfo{sources()}, CompileOptions{time});
        EXPECT_TRUE(bytes.ok()) << bytes.error().message();
        return bytes.ok() ? bytes.value() : std::vector<std::uint8_t>{};
    };
    const auto threaded = reproducible(0);
    nkinstr::set_helpers_enabled(false);
    const auto alone = reproducible(0);
    nkinstr::set_helpers_enabled(true);
    EXPECT_EQ(threaded, alone);
    EXPECT_EQ(reproducible(0), threaded);
    EXPECT_NE(reproducible(1700000000), threaded);

    auto first = compile(sources()), second = compile(sources());
    ASSERT_TRUE(first.ok() && second.ok());
    EXPECT_NE(first.value(), second.value());
    // The reproducible container is the same module: it prints as the random one does, up to function order.
    auto printed = [](const std::vector<std::uint8_t>& bytes) {
        auto text = disassemble_module(bytes);
        EXPECT_TRUE(text.ok());
        std::vector<std::string> functions;
        std::string_view rest = text.ok() ? std::string_view(text.value()) : std::string_view();
        if (rest.ends_with('\n')) rest.remove_suffix(1);  // the last function's line end
        for (std::size_t end; (end = rest.find("\n\n")) != std::string_view::npos; rest.remove_prefix(end + 2))
            functions.emplace_back(rest.substr(0, end));
        functions.emplace_back(rest);
        std::sort(functions.begin(), functions.end());
        return functions;
    };
    EXPECT_EQ(printed(threaded), printed(first.value()));
}

// Verifying only what a source adds reports what verifying the whole module
// reports: the first failing function of the module in UUID order, which is
// always one of the new ones (the earlier ones passed when they were read).
TEST(ModuleReader, ASecondSourceVerifiesAsTheWholeModuleWould) {
    // Meta-instructions in functions not declared as meta-functions: read
    // fine, refused by verification.
    const std::string bad_pair =
        "define void b1(%a: i1) {\nentry:\n  !assert %a\n  ret void\n}\n"
        "define void b2(%a: i1) {\nentry:\n  !assume %a\n  ret void\n}\n";
    for (int round = 0; round < 20; ++round) {  // the new functions' UUIDs are random
        nkinstr::Module module;
        nkinstr::TypeRegistry registry;
        nkinstr::ModuleReader reader(module, registry);
        ASSERT_TRUE(reader.read(kAdd).ok());
        nkinstr::Status incremental = reader.read(bad_pair);
        ASSERT_FALSE(incremental.ok());
        nkinstr::Status whole = verify(module);
        ASSERT_FALSE(whole.ok());
        EXPECT_EQ(incremental.error().message(), whole.error().message());
    }
    // A module that already holds an unverified function: the first read
    // verifies it too, as extend_module_from_string does.
    nkinstr::Module module;
    nkinstr::TypeRegistry registry;
    ASSERT_TRUE(nkinstr::extend_module_from_string(module, registry, kAdd).ok());
    nkinstr::testing::edit_blocks(*module.functions.begin()->second, [](nkinstr::BlockMap& blocks) {
        blocks.begin()->second.terminator = nkinstr::Ret{nkinstr::Operand{nkinstr::Name{99}}};
    });
    nkinstr::ModuleReader reader(module, registry);
    EXPECT_FALSE(reader.read(kMain).ok());
}

// What the task run beside the checks throws reaches the caller once the
// checks are done, whichever thread ran it.
TEST(FunctionChecks, ExceptionOfTheTaskAlongsideReachesTheCaller) {
    nkinstr::Module module;
    nkinstr::TypeRegistry registry;
    ASSERT_TRUE(nkinstr::extend_module_from_string(module, registry, large_source(48, 700)).ok());
    ASSERT_GE(module.instruction_count(), nkinstr::tuning::kParallelInstructions);
    for (int run = 0; run < 20; ++run) {
        EXPECT_THROW(FunctionChecks(module, registry, false, [] { throw std::runtime_error("out of room"); }),
                     std::runtime_error);
    }
    int runs = 0;
    FunctionChecks checks(module, registry, false, [&] { ++runs; });
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(checks.verified().ok());
}

}  // namespace
}  // namespace nkcore
