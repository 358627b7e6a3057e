/*
 * Builds containers in memory, loads them into an instance whose log is captured, and judges the
 * loader by the returned key or error, the state of the instance, and the log records. The fixture
 * makes a fresh instance for each test, but loads within one test share it, so module keys,
 * registered types and records accumulate from one load to the next. Tests that count records or
 * types therefore take a baseline or clear the capture first. Some tests also pass the same bytes
 * through the disassembler and compile the text again, to compare what the byte format and the
 * text format can express.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>

#include <gtest/gtest.h>

#include "nkinstr/check/type_check.hpp"
#include "nkinstr/check/verify.hpp"
#include "nkinstr/support/parallel.hpp"
#include "nkinstr/tests/growth.hpp"
#include "test_support.hpp"

namespace nkcore {
namespace {

using testing::ContainerBuilder;
using testing::LogCapture;

// Records of the loading steps only (creation records cleared first).
class LoaderTest : public ::testing::Test {
protected:
    // A failed assertion here keeps the test body from running, so tests may use `instance`
    // without checking it again.
    void SetUp() override {
        instance = testing::make_logged_instance(capture);
        ASSERT_TRUE(instance);
        capture.clear();
    }
    NkResult<ModuleKey> load(const std::vector<std::uint8_t>& bytes) { return load_module(instance, bytes); }

    // Declared before `instance` and so destroyed after it: an instance still logs a record while
    // it is torn down, and the capture has to be alive to take it.
    LogCapture capture;
    InstanceRef instance;
};

TEST_F(LoaderTest, LoadsUnderIncreasingKeysWithRecordsInOrder) {
    ContainerBuilder builder;
    builder.identity_function("main", 32, 32).source("a.nk").source("b.nk");
    const std::vector<std::uint8_t> bytes = builder.bytes();
    // Read before the first load, because the merge record states the registry's size as it was
    // before the module's types went in.
    const std::size_t instance_types = instance->type_registry().len();

    auto first = load(bytes);
    ASSERT_TRUE(first.ok()) << first.error().message();
    EXPECT_EQ(first.value().debug_string(), "ModuleKey(1v1)");

    auto module = instance->module(first.value());
    ASSERT_TRUE(module);
    // The order is part of what is tested: types are merged before verification, verification
    // comes before type checking, and the key is reported last. The merge counts 1 type because
    // the parameter and the result are the same i32.
    const std::vector<std::pair<LogLevelEXT, std::string>> expected = {
        {LogLevelEXT::Trace, fmt::format("Loaded compiled module with 1 functions from {} bytes", bytes.size())},
        {LogLevelEXT::Trace, "Module originally compiled from: a.nk, b.nk"},
        {LogLevelEXT::Trace,
         fmt::format("Merging type registry (1 types) into instance's registry ({} types)", instance_types)},
        {LogLevelEXT::Trace, "Verifying module before adding to instance"},
        {LogLevelEXT::Trace, "Type checking function 'main'"},
        {LogLevelEXT::Info, fmt::format("Module with UUID {} added to instance. Contains functions: [\"main\"]",
                                        module->uuid().to_string())},
        {LogLevelEXT::Trace, "ModuleContext inserted into InstanceContext with key ModuleKey(1v1)"},
    };
    std::vector<LogMessageEXT> records = capture.records();
    // The container reader may add records of its own before ours.
    ASSERT_GE(records.size(), expected.size());
    // Keeps only the newest records, as many as are expected: with 9 captured and 7 expected, the
    // first 2 go. The size assertion above must come first, or the end of the erased range would
    // lie before the beginning of the vector.
    records.erase(records.begin(), records.end() - expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(records[i].level, expected[i].first) << i;
        EXPECT_EQ(records[i].message, expected[i].second) << i;
        EXPECT_EQ(records[i].module, i < 3 ? "nkcore::compiler" : "nkcore::base") << i;
    }

    // Loading identical bytes again is not treated as a duplicate: the second module gets its own
    // key and its own UUID, and both stay in the instance.
    auto second = load(bytes);
    ASSERT_TRUE(second.ok()) << second.error().message();
    EXPECT_EQ(second.value().debug_string(), "ModuleKey(2v1)");
    EXPECT_EQ(instance->module_count(), 2u);
    EXPECT_NE(instance->module(second.value())->uuid(), module->uuid());
}

TEST_F(LoaderTest, ModuleContextHoldsFunctionsAnalysesAndAnEmptyTheoremLibrary) {
    ContainerBuilder builder;
    // One named, one unnamed and one external function. The external one has no function context,
    // which is why two contexts are expected below and not three.
    builder.identity_function("f", 16, 16).identity_function(std::nullopt, 8, 8).external_function("g", 64);
    auto key = load(builder.bytes());
    ASSERT_TRUE(key.ok()) << key.error().message();
    auto module = instance->module(key.value());
    ASSERT_TRUE(module);
    EXPECT_EQ(module->key(), key.value());
    EXPECT_EQ(module->instance().lock(), instance);
    EXPECT_EQ(module->uuid().bytes[6] >> 4, 6);  // version 6
    EXPECT_TRUE(module->theorems().empty());
    ASSERT_EQ(module->functions().size(), 2u);
    for (const auto& [uuid, function] : module->module().functions) {
        auto context = module->functions().find(uuid);
        ASSERT_TRUE(context.has_value());
        // One shared function, held by the module and by its context.
        EXPECT_EQ((*context)->function(), function);
        EXPECT_EQ((*context)->analysis().function.get(), function.get());
        EXPECT_EQ((*context)->attached_count(), 0u);
        // Every type reference now names an instance type.
        EXPECT_NE(instance->type_registry().find(function->params[0].second), nullptr);
    }
    for (const auto& [uuid, external] : module->module().external_functions)
        EXPECT_NE(instance->type_registry().find(external.param_types[0]), nullptr);
    // The unnamed function is shown by its UUID after "@".
    std::string unnamed;
    // Exactly one of the two functions lacks a name, so the result does not depend on the order in
    // which the map is walked.
    for (const auto& [uuid, function] : module->module().functions)
        if (!function->name) unnamed = "@" + uuid.to_string();
    const std::vector<std::string> messages = capture.messages();
    EXPECT_NE(std::find(messages.begin(), messages.end(), "Type checking function '" + unnamed + "'"), messages.end());
}

TEST_F(LoaderTest, IllTypedModuleFailsAndConsumesNoKey) {
    ContainerBuilder bad;
    // The function returns its parameter unchanged, so a 64-bit parameter with a 32-bit result
    // cannot pass the type check.
    bad.identity_function("bad", 64, 32);
    auto failed = load(bad.bytes());
    ASSERT_FALSE(failed.ok());
    ASSERT_NE(failed.error().get_if<nkerrors::Ir>(), nullptr);
    const std::string text = failed.error().message();
    // Searching backwards from position 0 can match only at the very start, so this tests for a
    // prefix.
    EXPECT_EQ(text.rfind("Type mismatch in instruction", 0), 0u) << text;
    std::vector<LogMessageEXT> records = capture.records();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back().level, LogLevelEXT::Error);
    EXPECT_EQ(records.back().message, "Type check failed for function 'bad': " + text);
    EXPECT_EQ(instance->module_count(), 0u);

    ContainerBuilder good;
    good.identity_function("good", 32, 32);
    auto key = load(good.bytes());
    ASSERT_TRUE(key.ok()) << key.error().message();
    // This is the key that the first load into a fresh instance receives, which shows that the
    // failed load did not use up a number.
    EXPECT_EQ(key.value(), (ModuleKey{1, 1}));
}

// Function UUIDs come from the container: chosen so that they all fall in
// one slot of an unkeyed hash, they must not make the load quadratic.
// Eight times the functions cost about eight times the time, not sixty-four.
TEST_F(LoaderTest, CraftedFunctionUuidsKeepTheLoadLinear) {
    // `k` sits in the low bits of `b`, so the UUIDs stay distinct. `a` is then solved for: a ^ (b
    // * K) = 0x1234 ^ (b * K) ^ (b * K) = 0x1234, whatever `k` is.
    const auto colliding = [](std::size_t count) {
        ContainerBuilder module;
        for (std::uint64_t k = 0; k < count; ++k) {
            // The two halves of each UUID chosen so that a ^ (b * K) is one value for all.
            const std::uint64_t b = 0x4000'0000'0000'0000ull | k, a = 0x1234 ^ (b * 0x9E3779B97F4A7C15ull);
            nkinstr::Uuid uuid;
            std::memcpy(uuid.bytes.data(), &a, 8);
            std::memcpy(uuid.bytes.data() + 8, &b, 8);
            module.identity_function(fmt::format("f{}", k), 32, 32, uuid);
        }
        return module.bytes();
    };
    // Helper threads are off during the timing, so that the ratio compares the work done and not
    // how well each size spreads over the cores.
    nkinstr::set_helpers_enabled(false);
    const auto times = nkinstr::growth::least_times_in_turns(
        colliding(2000), colliding(16000),
        [&](const std::vector<std::uint8_t>& bytes) { ASSERT_TRUE(load(bytes).ok()); });
    // A failed assertion inside the timed lambda returns from that lambda only, so the helpers are
    // switched on again for later tests even then.
    nkinstr::set_helpers_enabled(true);
    std::printf("[ growth   ] load of colliding function UUIDs: %.2f ms, x8: %.2f ms (x%.1f)\n", times.small * 1e3,
                times.large * 1e3, times.ratio());
    // Linear cost gives a ratio near 8 and quadratic cost one near 64. A limit of 24 allows three
    // times the linear ratio for timing noise and still catches quadratic growth.
    EXPECT_LE(times.ratio(), 24.0);
}

// Large modules are checked on several threads; the outcome must still be that
// of checking the functions in module order: every verification before any
// type check, and the first failure of each in UUID order.
TEST_F(LoaderTest, LargeModuleReportsItsFirstFailureInModuleOrder) {
    ContainerBuilder module;
    // Four functions are ill-typed, k = 4999, 9999, 14999 and 19999, so threads working on
    // different stretches can each meet a failure and the loader has to choose the right one to
    // report.
    for (int k = 0; k < 20000; ++k) module.identity_function(fmt::format("f{}", k), 32, k % 5000 == 4999 ? 64 : 32);
    std::size_t first_bad = 0;
    std::string first_bad_name;
    // Works out the expected answer one function at a time, in the order of the module's map.
    // Afterwards `first_bad` is the number of functions that pass before the first failure.
    for (const auto& [uuid, function] : module.module().functions) {
        if (type_check(*function, module.types()).ok()) {
            ++first_bad;
            continue;
        }
        first_bad_name = *function->name;
        break;
    }
    ASSERT_FALSE(first_bad_name.empty());

    auto failed = load(module.bytes());
    ASSERT_FALSE(failed.ok());
    std::vector<std::string> messages = capture.messages();
    const auto checking = std::count_if(messages.begin(), messages.end(),
                                        [](const std::string& m) { return m.starts_with("Type checking function"); });
    // The failing function has its own "Type checking" record, hence the extra one: a first
    // failure at index 3 means 4 records. Functions after it must leave none, even if another
    // thread has already checked them.
    EXPECT_EQ(checking, std::ptrdiff_t(first_bad + 1));
    EXPECT_EQ(messages.back(), "Type check failed for function '" + first_bad_name + "': " + failed.error().message());

    // The four ill-typed functions are still in the module, so this load has both kinds of failure
    // and must report the verification error, wherever "broken" falls in UUID order.
    module.unverifiable_function("broken");
    // Without this, the type check records of the previous load would be counted in the check for
    // zero below.
    capture.clear();
    failed = load(module.bytes());
    ASSERT_FALSE(failed.ok());
    ASSERT_NE(failed.error().get_if<nkerrors::Ir>(), nullptr);
    for (const auto& [uuid, function] : module.module().functions) {
        if (function->name == "broken") {
            EXPECT_EQ(failed.error().message(), verify(*function).error().message());
        }
    }
    messages = capture.messages();
    EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                            [](const std::string& m) { return m.starts_with("Type checking"); }),
              0);
    EXPECT_EQ(instance->module_count(), 0u);
}

TEST_F(LoaderTest, CraftedSharedTypeCannotBlowUpMessagesOrDisassembly) {
    // {T, T} sixty levels deep: sixty registry entries whose text is 2^60 leaves long.
    ContainerBuilder crafted;
    nkinstr::Typeref huge = crafted.types().intern(nkinstr::IType{8});
    // Both fields refer to the same entry, so each level adds one entry but doubles the text: 3
    // levels give 8 leaves, 60 levels give 2^60.
    for (int k = 0; k < 60; ++k) huge = crafted.types().search_or_insert(nkinstr::StructType{{huge, huge}, false});
    // The i8 result disagrees with the huge parameter, which forces the type into an error
    // message.
    crafted.identity_function("f", huge, crafted.types().intern(nkinstr::IType{8}));
    const std::vector<std::uint8_t> bytes = crafted.bytes();

    auto failed = load(bytes);
    ASSERT_FALSE(failed.ok());
    const std::string text = failed.error().message();
    // The failure output is cut to 200 characters, since the text may be very long in just the
    // case where this test fails.
    EXPECT_EQ(text.rfind("Type mismatch in instruction", 0), 0u) << text.substr(0, 200);
    // Three texts of the type (instruction, expected, found), each cut short.
    EXPECT_LT(text.size(), 4 * nkinstr::TypeRegistry::kCutTypeTextShown);

    // The disassembler works from the bytes alone, so the failed load above does not matter. Its
    // limit grows with the container: 1,000 bytes allow 16,777,216 + 256,000 = 17,033,216 bytes of
    // text.
    auto printed = disassemble_module(bytes);
    ASSERT_FALSE(printed.ok());
    EXPECT_EQ(printed.error().message(),
              fmt::format("An unknown error occurred: the module's text would be longer than {} bytes",
                          (16u << 20) + 256 * bytes.size()));
}

TEST_F(LoaderTest, FunctionNamesAreBoundLikeTheDisassembly) {
    // Long repeated names compress to almost nothing: 30 MB of names from a
    // container of a few kilobytes.
    ContainerBuilder crafted;
    for (int k = 0; k < 300; ++k) crafted.identity_function(std::string(100000, 'a' + k % 26), 8, 8);
    const std::vector<std::uint8_t> bytes = crafted.bytes();
    ASSERT_LT(bytes.size(), 100000u);

    // A container of 5,000 bytes would allow 16,777,216 + 1,280,000 = 18,057,216 bytes of names,
    // well short of the 30,000,000 stored here. The better the names compress, the lower the
    // limit.
    auto names = module_function_names(bytes);
    ASSERT_FALSE(names.ok());
    EXPECT_EQ(names.error().message(),
              fmt::format("An unknown error occurred: the module's function names would be longer than {} bytes",
                          (16u << 20) + 256 * bytes.size()));

    ContainerBuilder fitting;
    fitting.identity_function(std::string(100000, 'a'), 8, 8).identity_function(std::nullopt, 8, 8);
    auto listed = module_function_names(fitting.bytes());
    ASSERT_TRUE(listed.ok()) << listed.error().message();
    std::vector<std::optional<std::string>> sorted = listed.value();
    // Sorting makes the comparison independent of the order in which functions are listed. An
    // empty optional sorts before any string, so the unnamed function, which is listed and not
    // dropped, comes first.
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<std::optional<std::string>>{std::nullopt, std::string(100000, 'a')}));
}

TEST_F(LoaderTest, ModuleWithoutFunctionsOrSourceNames) {
    auto bytes = ContainerBuilder().bytes();
    auto key = load(bytes);
    ASSERT_TRUE(key.ok()) << key.error().message();
    std::vector<std::string> messages = capture.messages();
    // Compares whole messages, not parts of them, so the source record must end right after the
    // colon and its space when there are no source names.
    auto has = [&](const std::string& text) {
        return std::find(messages.begin(), messages.end(), text) != messages.end();
    };
    EXPECT_TRUE(has(fmt::format("Loaded compiled module with 0 functions from {} bytes", bytes.size())));
    EXPECT_TRUE(has("Module originally compiled from: "));
    const std::string uuid = instance->module(key.value())->uuid().to_string();
    EXPECT_TRUE(has("Module with UUID " + uuid + " added to instance. Contains functions: []"));
}

TEST_F(LoaderTest, BytesThatAreNotAContainerLeaveTheInstanceUnchanged) {
    // Compared again after all three inputs, to show that a container that cannot be read adds no
    // types to the registry that modules share.
    const std::size_t types = instance->type_registry().len();
    for (const std::vector<std::uint8_t>& bytes :
         {std::vector<std::uint8_t>{}, std::vector<std::uint8_t>{'n', 'o', 'p', 'e'},
          std::vector<std::uint8_t>(64, 0xFF)}) {
        auto key = load(bytes);
        ASSERT_FALSE(key.ok());
        EXPECT_FALSE(key.error().message().empty());
    }
    EXPECT_EQ(instance->module_count(), 0u);
    EXPECT_EQ(instance->type_registry().len(), types);
    for (const std::string& m : capture.messages()) EXPECT_EQ(m.find("ModuleContext inserted"), std::string::npos);
}

TEST_F(LoaderTest, AModuleDoesNotKeepItsInstanceAlive) {
    ContainerBuilder builder;
    builder.identity_function("main", 32, 32);
    auto key = load(builder.bytes());
    ASSERT_TRUE(key.ok());
    std::shared_ptr<const ModuleContext> module = instance->module(key.value());
    // Taken before the reset, since it is the only way left to see whether the instance was
    // destroyed.
    InstanceWeak weak = instance;
    // Drops the fixture's reference while `module` is still held. The module refers to its
    // instance only weakly, so the instance goes at once, and whoever keeps a module must expect
    // `instance()` to have expired.
    instance.reset();
    EXPECT_TRUE(weak.expired());
    EXPECT_TRUE(module->instance().expired());
    EXPECT_EQ(capture.messages().back().rfind("Tearing down InstanceContext at 0x", 0), 0u);
}

// A stored name that reads as code (here: the rest of a function and the
// header of another) cannot make one function disassemble as two: the text
// names the function by a generated identifier and keeps the real name in a
// comment, and it compiles back to one function.
TEST_F(LoaderTest, ANameCannotPassForMoreFunctionsInTheDisassembly) {
    // The name ends just where a parameter list would follow. Written out as it stands, it would
    // close the first function and turn the rest of the real header into the header of `also_ok`.
    const std::string spoof = "ok() {\nentry:\n  ret void\n}\n\ndefine void also_ok";
    ContainerBuilder builder;
    builder.identity_function(spoof, 32, 32);
    const std::vector<std::uint8_t> bytes = builder.bytes();
    ASSERT_TRUE(load(bytes).ok());

    auto text = disassemble_module(bytes);
    ASSERT_TRUE(text.ok()) << text.error().message();
    // The parenthesis matters: the name is still present in the comment, but only a function
    // header or a call would put a parenthesis right after it.
    EXPECT_EQ(text.value().find("also_ok("), std::string::npos) << text.value();
    // The quoted name has to end on the comment's own line, because anything after a line break
    // would be read as code again.
    EXPECT_NE(text.value().find("; name " + nkinstr::debug_string(spoof) + "\n"), std::string::npos) << text.value();

    auto again = compile_sources(
        *instance, ModuleCompileInfo{{ModuleSourceInfo{ModuleSourceType::Assembly, "again.nk", text.value(), {}}}});
    ASSERT_TRUE(again.ok()) << again.error().message();
    DiscardingLogTarget discard;
    // Decoding gives the number of functions directly, without adding another module to the
    // instance.
    auto reread = decode(again.value(), instance->engine_version(), discard);
    ASSERT_TRUE(reread.ok());
    EXPECT_EQ(reread.value().module.functions.size(), 1u);
}

// The byte format allows an alignment of 0, which the text refuses: such a
// module loads, its disassembly writes the instruction as stored and says
// there that the text cannot state it, and the text is refused with the
// reader's own message. Alignment 1 disassembles without a comment and
// compiles back.
TEST_F(LoaderTest, TheDisassemblySaysWhereTheTextCannotStateAnAlignment) {
    const auto compile_text = [&](const std::string& text) {
        return compile_sources(*instance,
                               ModuleCompileInfo{{ModuleSourceInfo{ModuleSourceType::Assembly, "again.nk", text, {}}}});
    };
    // The two values lie on either side of the smallest alignment the text accepts, while the
    // loader takes both.
    for (const std::uint32_t align : {0u, 1u}) {
        ContainerBuilder builder;
        builder.allocating_function("f", align);
        const std::vector<std::uint8_t> bytes = builder.bytes();
        ASSERT_TRUE(load(bytes).ok());
        auto text = disassemble_module(bytes);
        ASSERT_TRUE(text.ok()) << text.error().message();
        auto again = compile_text(text.value());
        if (align == 0) {
            EXPECT_NE(text.value().find("\n  %1: ptr = alloca i32 1, align 0 ; the text cannot state alignment 0\n"),
                      std::string::npos)
                << text.value();
            ASSERT_FALSE(again.ok());
            EXPECT_NE(again.error().message().find("invalid alignment value: must be between 1 and 4294967295, got 0"),
                      std::string::npos)
                << again.error().message();
        } else {
            // The line break right after the alignment is part of the searched text, so a comment
            // on this line would make the check fail.
            EXPECT_NE(text.value().find("\n  %1: ptr = alloca i32 1, align 1\n"), std::string::npos) << text.value();
            EXPECT_TRUE(again.ok()) << again.error().message();
        }
    }
}

}  // namespace
}  // namespace nkcore
