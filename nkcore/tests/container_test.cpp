/*
 * Checks that a compiled module survives being written to a container and read back, and that
 * damaged or foreign bytes are refused with an exact error text. A container is the magic bytes, a
 * version requirement closed by a 00 byte, and a zstd frame holding the payload. Tests get their
 * input either from encode on a storage built in memory or by assembling these parts by hand, then
 * pass it to decode. They judge the result, the error message and the log records together. The
 * helper-thread switch is shared state outside the tests, so the test that turns it off must turn
 * it on again.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <zstd.h>
#include <zstd_errors.h>

#include "nkcore/container/container.hpp"
#include "nkinstr/support/memory_budget.hpp"
#include "nkinstr/support/parallel.hpp"
#include "nkinstr/support/tuning.hpp"
#include "nkinstr/tests/growth.hpp"
#include "nkinstr/tests/ir_fixtures.hpp"

using namespace nkcore;
using nkinstr::BasicBlock;
using nkinstr::Label;
using nkinstr::testing::put_block;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Keeps the records in the order they arrive, so a test can check their count, level, module and
// text. Tests that count records use a fresh one per call, because nothing here clears the list.
class RecordingLog final : public LogTarget {
public:
    void emit(LogMessageEXT record) const override { records.push_back(std::move(record)); }
    // Mutable because emit is const in the LogTarget interface yet has to append.
    mutable std::vector<LogMessageEXT> records;
};

// Dereferences the parse result at once, so the text must be a valid version; it is meant for
// literals known to parse.
semver::Version version(std::string_view text) { return *semver::Version::parse(text); }

// One function `main` that takes %0, computes %1 = %0 + 7 as i32 and returns %1. Other tests rely
// on it being the only function: the trace text says 1, and storage_with_large_frame copies it.
CompiledModuleStorage sample_storage() {
    CompiledModuleStorage s;
    s.source_names = {"main.nk", "lib/util.nk"};
    const nkinstr::Typeref i32 = s.type_registry.intern(nkinstr::IType{32});
    // No instruction uses this array type. It is there so that a round trip has to carry the
    // registry itself and not just the types the function mentions.
    s.type_registry.search_or_insert(nkinstr::ArrayType{i32, 4});

    auto f = std::make_shared<nkinstr::Function>();
    f->uuid.bytes[15] = 1;
    f->name = "main";
    f->return_type = i32;
    put_block(*f,
              BasicBlock{Label{0},
                         {nkinstr::IAdd{{1},
                                        i32,
                                        nkinstr::Operand{nkinstr::Name{0}},
                                        nkinstr::Operand{nkinstr::AnyConst{nkinstr::IConst{nkinstr::IType{32}, 7}}}}},
                         nkinstr::Ret{nkinstr::Operand{nkinstr::Name{1}}}});
    f->params = {{nkinstr::Name{0}, i32}};
    // The map key repeats the UUID held in the function; code that adds functions has to keep the
    // two equal.
    s.module.functions[f->uuid] = f;
    return s;
}

Bytes encode_ok(const CompiledModuleStorage& s, std::string_view engine = "0.1.2") {
    RecordingLog log;
    // A failed encode marks the test as failed but does not stop it: the caller goes on with an
    // empty vector.
    auto bytes = encode(s, version(engine), log);
    EXPECT_TRUE(bytes.ok());
    return bytes.ok() ? *bytes : Bytes{};
}

// A container with the given requirement text in front of an arbitrary frame.
Bytes container(std::string_view requirement, const Bytes& frame) {
    Bytes b(std::begin(kContainerMagic), std::end(kContainerMagic));
    for (char c : requirement) b.push_back(static_cast<std::uint8_t>(c));
    // The 00 byte ends the requirement text. It is added here, so callers pass the text without
    // it, and an empty requirement still gives a well-formed header.
    b.push_back(0);
    b.insert(b.end(), frame.begin(), frame.end());
    return b;
}

Bytes compress(const Bytes& payload) {
    Bytes frame(ZSTD_compressBound(payload.size()));
    // The buffer starts at the largest size zstd may need for this payload, then shrinks to the
    // size really written, so no padding follows the frame.
    frame.resize(ZSTD_compress(frame.data(), frame.size(), payload.data(), payload.size(), 3));
    return frame;
}

// The payload of an empty storage: no source names, empty module, empty registry.
Bytes empty_payload() { return Bytes(4 + 8 + 8, 0); }

// The sample with 8,000 more functions: their random UUIDs keep its frame
// from compressing below the size that is read ahead.
CompiledModuleStorage storage_with_large_frame() {
    CompiledModuleStorage s = sample_storage();
    for (int k = 0; k < 8000; ++k) {
        // Copies the Function and not just the pointer, so each entry can have its own UUID and
        // name. Which function begin() yields may change as the map grows, but they all share the
        // same body, so it makes no difference.
        auto f = std::make_shared<nkinstr::Function>(*s.module.functions.begin()->second);
        f->uuid = nkinstr::Uuid::new_v4();
        // The name is set from the new UUID, so it varies from function to function too and adds
        // more bytes that compress poorly.
        f->name = f->uuid.to_string();
        s.module.functions[f->uuid] = f;
    }
    return s;
}

// A refused container's error text: the whole line the reader logs.
std::string read_failure(std::string_view reason) {
    return "Failed to read compiled module storage header: " + std::string(reason);
}

}  // namespace

// The engine version carries build metadata when writing and none when reading: the header drops
// it, so both sides still match.
TEST(Container, RoundTripWithHeaderLayoutAndTrace) {
    const CompiledModuleStorage s = sample_storage();
    RecordingLog log;
    auto bytes = encode(s, version("0.1.2+build.7"), log);
    ASSERT_TRUE(bytes.ok());
    ASSERT_EQ(log.records.size(), 1u);
    EXPECT_EQ(log.records[0].level, LogLevelEXT::Trace);
    EXPECT_EQ(log.records[0].module, "nkcore::compiler");
    EXPECT_EQ(log.records[0].message, "Serializing compiled module storage (module has 1 functions)");

    // Magic, "=0.1.2" (no build metadata), 00, then a zstd frame at offset 15.
    const Bytes& b = *bytes;
    // Guards the two range reads below, which reach up to byte 19: 8 magic bytes, 6 of
    // requirement, the 00 and the 4 bytes that start every zstd frame.
    ASSERT_GT(b.size(), 19u);
    EXPECT_EQ(Bytes(b.begin(), b.begin() + 15),
              (Bytes{0x7F, 'N', 'K', 'M', 'O', 'D', 'I', 'R', '=', '0', '.', '1', '.', '2', 0x00}));
    EXPECT_EQ(Bytes(b.begin() + 15, b.begin() + 19), (Bytes{0x28, 0xB5, 0x2F, 0xFD}));

    // A second log, so the single record expected from decode is not mixed with the one encode
    // wrote.
    RecordingLog read_log;
    auto back = decode(b, version("0.1.2"), read_log);
    ASSERT_TRUE(back.ok()) << back.error().message();
    EXPECT_EQ(back->source_names, s.source_names);
    EXPECT_TRUE(back->module == s.module);
    EXPECT_TRUE(back->type_registry.same_types(s.type_registry));
    ASSERT_EQ(read_log.records.size(), 1u);
    EXPECT_EQ(read_log.records[0].message, fmt::format("Deserializing compiled module storage ({} bytes)", b.size()));
}

TEST(Container, EmptyStorageRoundTrips) {
    const Bytes b = encode_ok(CompiledModuleStorage{});
    RecordingLog log;
    auto back = decode(b, version("0.1.2"), log);
    ASSERT_TRUE(back.ok()) << back.error().message();
    EXPECT_TRUE(back->source_names.empty());
    EXPECT_TRUE(back->module.functions.empty() && back->module.external_functions.empty());
    EXPECT_EQ(back->type_registry.len(), 0u);
}

TEST(Container, PreReleaseEnginesWriteAndReadTheirOwnVersion) {
    const Bytes b = encode_ok(CompiledModuleStorage{}, "1.0.0-alpha.2+x");
    // The magic takes bytes 0 to 7, and the requirement is 14 characters plus its 00, which gives
    // bytes 8 to 22. The explicit length 15 keeps the 00 in the expected string; without it the
    // literal would end before that byte.
    EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 23), std::string("=1.0.0-alpha.2\0", 15));  // with its 00
    RecordingLog log;
    EXPECT_TRUE(decode(b, version("1.0.0-alpha.2"), log).ok());
    // An exact requirement on a pre-release is not met by the release of the same number.
    EXPECT_FALSE(decode(b, version("1.0.0"), log).ok());
}

TEST(Container, WildcardRequirementLoadsIntoReleasedEngines) {
    const Bytes b = container("*", compress(empty_payload()));
    RecordingLog log;
    EXPECT_TRUE(decode(b, version("0.1.2"), log).ok());
    EXPECT_TRUE(decode(b, version("7.3.0+meta"), log).ok());
    // A bare `*` accepts any release, with or without build metadata, but not a pre-release, as is
    // usual in semver matching.
    EXPECT_FALSE(decode(b, version("7.3.0-rc.1"), log).ok());
}

TEST(Container, RefusalsCarryTheirMessages) {
    // Written for 1.2.3, so its header is 15 bytes long: a cut at 7 falls inside the magic, one at
    // 8 just after it, and one at 14 just before the 00.
    const Bytes good = encode_ok(sample_storage(), "1.2.3");
    Bytes bad_magic = good;
    bad_magic[0] = 0x00;
    Bytes reserved_bit = {0x28, 0xB5, 0x2F, 0xFD, 0x08};  // frame header with its reserved bit set
    // The zero padding lets the decoder parse a whole frame header. The refusal then comes from
    // the reserved bit and not from input that ends too early.
    reserved_bit.resize(32, 0);
    Bytes corrupt_frame = container("=1.2.4", reserved_bit);
    Bytes not_zstd = container("=1.2.4", Bytes{1, 2, 3, 4, 5, 6, 7, 8});
    // Twelve zero bytes cover the source name count and the empty module but leave out the 8 bytes
    // of the registry. The frame itself is valid; the decoder runs out of payload.
    Bytes short_payload = container("=1.2.4", compress(Bytes(4 + 8, 0)));

    struct Case {
        const char* what;
        Bytes input;
        std::string engine;
        std::string message;
    };
    // The rows follow the order in which decode looks at the input: magic, requirement text,
    // version match, frame, payload. Rows that test a late step must pass the earlier ones, so the
    // frame rows use an engine that meets their requirement. Rows with a bad requirement carry no
    // frame at all, which shows that the requirement is judged first. UTF-8 indices count from the
    // start of the requirement: in `=1.` followed by FF the bad byte is at index 3.
    const std::vector<Case> cases = {
        {"empty", {}, "1.2.4", "failed to fill whole buffer"},
        {"short magic", Bytes(good.begin(), good.begin() + 7), "1.2.4", "failed to fill whole buffer"},
        {"magic only", Bytes(good.begin(), good.begin() + 8), "1.2.4", "failed to fill whole buffer"},
        {"no terminator", Bytes(good.begin(), good.begin() + 14), "1.2.4", "failed to fill whole buffer"},
        {"bad magic", bad_magic, "1.2.3", "Invalid magic bytes in compiled module storage"},
        {"requirement not utf-8", container("=1.\xFF", {}), "1.2.3",
         "Invalid UTF-8 in version requirement: invalid utf-8 sequence of 1 bytes from index 3"},
        {"requirement cut utf-8", container("=1.2.3\xE2\x82", {}), "1.2.3",
         "Invalid UTF-8 in version requirement: incomplete utf-8 byte sequence from index 6"},
        {"requirement unparsable", container("=1.2.3 junk", {}), "1.2.3",
         "Invalid version requirement format: unexpected character ' ' after version"},
        {"empty requirement", container("", {}), "1.2.3",
         "Invalid version requirement format: empty string, expected a version requirement"},
        {"newer engine", good, "1.2.4", "Incompatible compiled module storage version: required =1.2.3, found 1.2.4"},
        {"found with pre-release and build", good, "1.2.3-rc.1+b.2",
         "Incompatible compiled module storage version: required =1.2.3, found 1.2.3-rc.1+b.2"},
        {"bare requirement printed as caret", container("2.0", {}), "1.2.3",
         "Incompatible compiled module storage version: required ^2.0, found 1.2.3"},
        {"corrupt frame", corrupt_frame, "1.2.4", ZSTD_getErrorString(ZSTD_error_frameParameter_unsupported)},
        {"not zstd", not_zstd, "1.2.4", ZSTD_getErrorString(ZSTD_error_prefix_unknown)},
        {"no frame", container("=1.2.4", {}), "1.2.4", "Unexpected length of input"},
        {"payload too short", short_payload, "1.2.4", "Unexpected length of input"},
    };
    for (const auto& c : cases) {
        RecordingLog log;
        auto result = decode(c.input, version(c.engine), log);
        ASSERT_FALSE(result.ok()) << c.what;
        ASSERT_NE(result.error().get_if<nkerrors::Unknown>(), nullptr) << c.what;
        // The error object holds the reader's line alone, while message() puts a general prefix in
        // front of it. The log gets the line without that prefix.
        EXPECT_EQ(result.error().get_if<nkerrors::Unknown>()->message, read_failure(c.message)) << c.what;
        EXPECT_EQ(result.error().message(), "An unknown error occurred: " + read_failure(c.message)) << c.what;
        // The first record is the one decode writes on starting, so even empty input logs it
        // before the error.
        ASSERT_EQ(log.records.size(), 2u) << c.what;
        EXPECT_EQ(log.records[1].level, LogLevelEXT::Error) << c.what;
        EXPECT_EQ(log.records[1].module, "nkcore::compiler") << c.what;
        EXPECT_EQ(log.records[1].message, read_failure(c.message)) << c.what;
    }
}

TEST(Container, MalformedPayloadStopsAtTheDecodersMessage) {
    Bytes payload = empty_payload();
    // Byte 4 is the low byte of the function count, which follows the 4-byte source name count.
    payload[4] = 1;  // one function announced: key, UUID, then a name flag of 2
    // Grows the payload from 20 to 40 zero bytes: two 4-byte counts, the map key and the
    // function's own UUID. The byte pushed next lands at offset 40, where the decoder expects the
    // flag that tells whether a name follows.
    payload.resize(4 + 4 + 16 + 16);
    payload.push_back(2);
    RecordingLog log;
    auto result = decode(container("=0.1.2", compress(payload)), version("0.1.2"), log);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message(),
              "An unknown error occurred: Failed to read compiled module storage header: "
              "Invalid Option representation: 2. The first byte must be 0 or 1");
}

TEST(Container, EveryTruncationFailsCleanly) {
    const Bytes good = encode_ok(sample_storage());
    for (std::size_t n = 0; n < good.size(); ++n) {
        RecordingLog log;
        auto result = decode(std::span(good.data(), n), version("0.1.2"), log);
        ASSERT_FALSE(result.ok()) << n;
        const auto& message = result.error().get_if<nkerrors::Unknown>()->message;
        // The header is 15 bytes, so shorter input fails while the header is read. At n = 15 the
        // header is complete but the frame is empty, and from there on the message is that of a
        // frame that ends too early.
        if (n < 15) EXPECT_EQ(message, read_failure("failed to fill whole buffer")) << n;
        else EXPECT_EQ(message, read_failure("Unexpected length of input")) << n;
    }
}

// Frames from 128 KiB on are decompressed on a second thread while the
// payload is decoded; results and failures must be those of the inline reader.
TEST(Container, LargeFramesReadAheadWithTheSameResults) {
    CompiledModuleStorage s = storage_with_large_frame();
    const Bytes good = encode_ok(s);
    // Makes sure the sample is big enough to take the read-ahead path; a smaller one would pass
    // without testing it.
    ASSERT_GE(good.size(), nkinstr::tuning::kReadAheadFrameBytes);

    RecordingLog log;
    auto result = decode(good, version("0.1.2"), log);
    ASSERT_TRUE(result.ok()) << result.error().message();
    EXPECT_TRUE(result.value().module == s.module);
    EXPECT_TRUE(result.value().type_registry.same_types(s.type_registry));
    // Cuts once in the middle and once just before the end, so a frame that lacks only its final
    // byte must be refused as well.
    for (std::size_t cut : {good.size() / 2, good.size() - 1}) {
        auto truncated = decode(std::span(good.data(), cut), version("0.1.2"), log);
        ASSERT_FALSE(truncated.ok());
        EXPECT_EQ(truncated.error().get_if<nkerrors::Unknown>()->message, read_failure("Unexpected length of input"))
            << cut;
    }
}

// With helpers, a large frame is decompressed into one buffer ahead of the
// decoder; anything unusual about the frame sends it through the chunked
// reader again. Whatever the frame, the outcome, the message, the records
// and the budget left must be those of one thread reading it chunk by chunk.
TEST(Container, LargeFramesReadTheSameWithAndWithoutHelpers) {
    CompiledModuleStorage s = storage_with_large_frame();
    const Bytes good = encode_ok(s);
    // The limit concerns the frame, while good.size() also counts the 15 header bytes; the extra
    // 64 cover them.
    ASSERT_GE(good.size(), nkinstr::tuning::kReadAheadFrameBytes + 64);
    // Added after `good` was encoded, so only `expands` holds this name. Sixteen MiB of one letter
    // add almost nothing to the frame but a great deal to the payload.
    s.source_names.push_back(std::string(std::size_t{16} << 20, 'a'));
    const Bytes expands = encode_ok(s);  // a payload more than 16 times its frame

    const auto flipped = [&](std::size_t at) {
        Bytes b = good;
        // XOR with a nonzero value is sure to change the byte. The offsets used in the table all
        // lie past the 15-byte header, so the damage is in the frame and not in the magic or
        // requirement.
        b[at] ^= 0x5A;
        return b;
    };
    const auto appended = [&](const Bytes& tail) {
        Bytes b = good;
        b.insert(b.end(), tail.begin(), tail.end());
        return b;
    };
    const Bytes header_and_frame_start(good.begin(), good.begin() + 64);
    struct Case {
        const char* what;
        Bytes input;
        // Rows that leave this out get the normal load budget; only the last row sets a smaller
        // one, 256 KiB, to make a sound container run out.
        std::uint64_t budget = nkinstr::kLoadMemoryBudget;
    };
    const std::vector<Case> cases = {
        {"whole", good},
        {"expands far", expands},
        {"cut in half", Bytes(good.begin(), good.begin() + good.size() / 2)},
        {"last byte cut", Bytes(good.begin(), good.end() - 1)},
        {"flipped early", flipped(100)},
        {"flipped in the middle", flipped(good.size() / 2)},
        {"flipped near the end", flipped(good.size() - 8)},
        {"garbage after the frame", appended({1, 2, 3, 4, 5, 6, 7, 8})},
        {"a second frame", appended(compress(empty_payload()))},
        {"over budget", good, 256 << 10},
    };
    struct Outcome {
        bool ok;
        std::string message;
        std::vector<std::string> records;
        std::uint64_t budget_left;
        std::size_t functions;
    };
    // Reads one case with the helpers on or off and gathers everything a caller could observe.
    // Each call has its own log and budget, so the two runs of a case start from the same state.
    const auto read = [](const Case& c, bool helpers) {
        nkinstr::set_helpers_enabled(helpers);
        RecordingLog log;
        nkinstr::MemoryBudget budget(c.budget);
        auto result = decode(c.input, version("0.1.2"), log, kMaxPayloadBytes, &budget);
        // Restored right after decode, before the result is examined, so the setting does not leak
        // into later reads or tests.
        nkinstr::set_helpers_enabled(true);
        // The budget is read after decode has finished and while the result is still alive. The
        // function count stays 0 when decode fails.
        Outcome o{result.ok(), result.ok() ? "" : result.error().message(), {}, budget.left(), 0};
        for (const auto& r : log.records) o.records.push_back(r.message);
        if (result.ok()) o.functions = result->module.functions.size();
        return o;
    };
    // Compares the two runs with each other and not with fixed texts, so the table need not say
    // what a flipped byte leads to.
    for (const Case& c : cases) {
        const Outcome alone = read(c, false), helped = read(c, true);
        EXPECT_EQ(helped.ok, alone.ok) << c.what;
        EXPECT_EQ(helped.message, alone.message) << c.what;
        EXPECT_EQ(helped.records, alone.records) << c.what;
        EXPECT_EQ(helped.budget_left, alone.budget_left) << c.what;
        EXPECT_EQ(helped.functions, alone.functions) << c.what;
    }
    // Without these fixed outcomes the comparison would also pass if both readers refused every
    // case. The indices depend on the order of the table: whole, expands far, cut in half.
    EXPECT_TRUE(read(cases[0], true).ok);
    EXPECT_TRUE(read(cases[1], true).ok);
    EXPECT_FALSE(read(cases[2], true).ok);
}

// A small frame is decompressed in one call into a buffer of some multiple of
// its size; one that expands further is still read, chunk by chunk.
TEST(Container, SmallFrameThatExpandsFarStillReads) {
    CompiledModuleStorage s = sample_storage();
    s.source_names.push_back(std::string(std::size_t{1} << 20, 'a'));
    const Bytes bytes = encode_ok(s);
    // The name alone is 1 MiB, so a container below 16 KiB means that the payload is more than 64
    // times its size.
    ASSERT_LT(bytes.size(), 16u * 1024);  // so its payload is more than 16 times its size
    RecordingLog log;
    auto back = decode(bytes, version("0.1.2"), log);
    ASSERT_TRUE(back.ok()) << back.error().message();
    EXPECT_EQ(back->source_names, s.source_names);
    EXPECT_TRUE(back->module == s.module);
}

TEST(Container, DecompressionBombStopsAtTheCap) {
    // 0xFFFFFFFF empty source names, 4 bytes each: 64 MiB of zeros that
    // compress to a few kilobytes and would keep the decoder busy for 16 GiB.
    Bytes payload(std::size_t(64) << 20, 0);
    // The first 4 bytes are the source name count; the zeros after them read as name lengths of 0.
    std::memset(payload.data(), 0xFF, 4);
    const Bytes bomb = container("=0.1.2", compress(payload));
    // Confirms that the input is tiny beside its 64 MiB payload, so the size of the container
    // gives no hint of what it expands to.
    ASSERT_LT(bomb.size(), 64u * 1024);

    // 4 MiB, a sixteenth of the payload, so the cap is reached long before the frame ends. The
    // error text prints this number in bytes.
    constexpr std::uint64_t kCap = 4 << 20;
    RecordingLog log;
    auto result = decode(bomb, version("0.1.2"), log, kCap);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().get_if<nkerrors::Unknown>()->message,
              read_failure(fmt::format("Decompressed compiled module payload exceeds the limit of {} bytes", kCap)));
    // Pins the cap constant at 1 GiB, since the call above passes its own smaller one.
    EXPECT_EQ(kMaxPayloadBytes, std::uint64_t(1) << 30);
}

// A module of about `instructions` instructions, 64 blocks to a function: a
// mix of arithmetic with constants, memory, phis, selects and calls.
std::size_t fill_mixed_module(CompiledModuleStorage& s, int functions, std::size_t instructions) {
    using namespace nkinstr;
    const Typeref i64 = s.type_registry.intern(IType{64});
    const Typeref f64 = s.type_registry.intern(FType::Fp64);
    const Typeref ptr = s.type_registry.intern(PtrType{});
    constexpr std::uint32_t kBlocks = 64;
    // Rounds down, so the module may come out slightly smaller than asked: 400000 over 4 functions
    // gives 1562 per block and 399872 in all. Callers should use the returned count.
    const std::size_t per_block = instructions / (std::size_t(functions) * kBlocks);
    std::size_t count = 0;
    for (int fi = 0; fi < functions; ++fi) {
        auto f = std::make_shared<Function>();
        // Gives each function a fixed, distinct UUID, which holds for up to 256 functions; beyond
        // that the byte repeats and a later function would replace an earlier one in the map.
        f->uuid.bytes[0] = std::uint8_t(fi + 1);
        f->name = "f" + std::to_string(fi);
        f->params = {{Name{0}, i64}};
        f->return_type = i64;
        // Name 0 is the parameter, so results start at 1. The counter runs on across blocks, which
        // keeps names unique in the function and lets each instruction use the result just before
        // it.
        std::uint32_t next = 1;
        BlockMap blocks;
        for (std::uint32_t b = 0; b < kBlocks; ++b) {
            BasicBlock block{Label{b}, {}, Jump{Label{b + 1}}};
            // The last block has no successor to jump to, so it returns instead. `next` has not
            // yet moved through this block, so the value returned is the last one of the block
            // before.
            if (b + 1 == kBlocks) block.terminator = Ret{Operand{Name{next - 1}}};
            for (std::size_t k = 0; k < per_block; ++k, ++next) {
                const Operand prev = Name{next - 1};
                // Operands are chained without regard to type: the FAdd takes the i64 loaded just
                // before it. That is enough for encode and decode, but such a module is not meant
                // for type checking.
                switch (k % 6) {
                    case 0:
                        block.instructions.push_back(IAdd{{next}, i64, prev, AnyConst{IConst{IType{64}, 3}}});
                        break;
                    case 1:
                        block.instructions.push_back(
                            ICmp{{next}, i64, prev, AnyConst{IConst{IType{64}, 1000}}, ICmpVariant::Slt});
                        break;
                    case 2: block.instructions.push_back(MLoad{{next}, i64, prev, 8u, std::nullopt, false}); break;
                    case 3:
                        block.instructions.push_back(
                            FAdd{{next}, f64, prev, AnyConst{FConst{FType::Fp64, Decimal{BigInt(15), 1}}}});
                        break;
                    case 4: block.instructions.push_back(Select{{next}, prev, prev, Name{0}, i64}); break;
                    case 5:
                        // The callee is the function itself, so the reference points at a UUID
                        // that is in the module.
                        block.instructions.push_back(
                            Invoke{AnyConst{FunctionPointer{FunctionPointer::Kind::Internal, f->uuid}},
                                   {prev, Name{0}},
                                   Name{next},
                                   ptr,
                                   std::nullopt});
                        break;
                }
                ++count;
            }
            blocks.emplace(Label{b}, std::move(block));
        }
        f->body = Body(blocks);
        s.module.functions[f->uuid] = f;
    }
    return count;
}

// Large modules are compressed on a zstd worker in jobs (a payload of some
// ten megabytes here, more than one job): the frame must read back whole.
TEST(Container, LargeModuleRoundTripsThroughWorkerCompression) {
    CompiledModuleStorage s;
    s.source_names = {"big.nk"};
    // Both fills the storage and checks that it is large: 399872 instructions against a minimum of
    // 262144.
    ASSERT_GE(fill_mixed_module(s, 4, 400000), std::size_t{1} << 18);
    const Bytes bytes = encode_ok(s);
    RecordingLog log;
    auto back = decode(bytes, version("0.1.2"), log);
    ASSERT_TRUE(back.ok()) << back.error().message();
    EXPECT_EQ(back.value().source_names, s.source_names);
    EXPECT_TRUE(back.value().module == s.module);
    // The payload is larger than one 8 MiB job.
    EXPECT_FALSE(decode(bytes, version("0.1.2"), log, std::uint64_t{8} << 20).ok());
}

// Throughput of the container reader on a module of a million instructions.
// Run with --gtest_also_run_disabled_tests --gtest_filter='*MillionInstructions*'.
TEST(Container, DISABLED_DecodeMillionInstructions) {
    CompiledModuleStorage s;
    const std::size_t count = fill_mixed_module(s, 16, 1000000);
    RecordingLog log;
    const auto t0 = std::chrono::steady_clock::now();
    const Bytes bytes = encode_ok(s);
    const auto t1 = std::chrono::steady_clock::now();
    using nkinstr::growth::process_cpu_seconds;
    // Starts far above any real time, so the first run replaces it. The least of five runs is kept
    // because other load on the machine can only add time.
    double best = 1e9, best_cpu = 1e9;
    for (int rep = 0; rep < 5; ++rep) {
        const auto a = std::chrono::steady_clock::now();
        // Processor time is taken next to wall time because a large frame may be decompressed on a
        // second thread, whose work counts for the process but may not lengthen the wait.
        const double ca = process_cpu_seconds();
        auto back = decode(bytes, version("0.1.2"), log);
        const double cb = process_cpu_seconds();
        // Taken while `back` is still alive, so the cost of freeing the module is not part of
        // either figure.
        const auto b = std::chrono::steady_clock::now();
        ASSERT_TRUE(back.ok());
        best = std::min(best, std::chrono::duration<double>(b - a).count());
        best_cpu = std::min(best_cpu, cb - ca);
    }
    // The rate divides the count actually built by the best CPU time, not by wall time, so work
    // done on helper threads is charged in full. Encoding is timed once only, as a rough figure.
    std::printf(
        "%zu instructions, container %zu bytes; encode %.3f s; best decode %.3f s wall, %.3f s CPU "
        "(%.1f M instr/s of CPU)\n",
        count, bytes.size(), std::chrono::duration<double>(t1 - t0).count(), best, best_cpu,
        double(count) / best_cpu / 1e6);
}
