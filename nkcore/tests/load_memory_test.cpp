// Peak memory of loading hostile containers: a few kilobytes that stand for
// a struct type of millions of elements or a source name of a gigabyte. Each
// load runs in a forked child, whose peak resident size the kernel reports.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zstd.h>

#include "nkcore/container/container.hpp"
#include "nkcore/driver/compiler.hpp"
#include "nkinstr/encoding/encoding.hpp"
#include "test_support.hpp"

namespace nkcore {
namespace {

using testing::ContainerBuilder;

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

// Compresses what it is given into one zstd frame appended to `out`.
class CompressingSink final : public nkinstr::ByteSink {
public:
    explicit CompressingSink(std::vector<std::uint8_t>& out) : out_(out), cctx_(ZSTD_createCCtx()) {
        ZSTD_CCtx_setParameter(cctx_, ZSTD_c_compressionLevel, 1);  // the fastest: these payloads are huge
    }
    ~CompressingSink() override { ZSTD_freeCCtx(cctx_); }
    void write(const void* data, std::size_t size) override {
        ZSTD_inBuffer in{data, size, 0};
        while (in.pos < in.size) step(in, ZSTD_e_continue);
    }
    void finish() {
        ZSTD_inBuffer in{nullptr, 0, 0};
        while (step(in, ZSTD_e_end) != 0) {}
    }

private:
    std::size_t step(ZSTD_inBuffer& in, ZSTD_EndDirective mode) {
        std::uint8_t stage[1 << 16];
        ZSTD_outBuffer o{stage, sizeof stage, 0};
        const std::size_t rest = ZSTD_compressStream2(cctx_, &o, &in, mode);
        EXPECT_FALSE(ZSTD_isError(rest));
        out_.insert(out_.end(), stage, stage + o.pos);
        return ZSTD_isError(rest) ? 0 : rest;
    }
    std::vector<std::uint8_t>& out_;
    ZSTD_CCtx* cctx_;
};

// A container whose module has one function `f` taking a struct of
// `elements` i32 fields and returning %0 as `returned` (the struct itself, or
// i32 to fail the type check), compiled from one source named `source_name`.
// The struct is streamed into the frame and never held in memory.
struct HostileContainer {
    std::uint32_t elements = 1;
    bool well_typed = true;
    std::string source_name = "main.nkir";
    std::uint64_t source_name_bytes = 0;  // when set: a name of this many 'a'

    std::vector<std::uint8_t> bytes() const {
        ContainerBuilder builder;
        const nkinstr::Typeref i32 = builder.types().intern(nkinstr::IType{32});
        const nkinstr::Typeref big{nkinstr::Uuid::new_v4()};
        builder.identity_function("f", big, well_typed ? big : i32);

        std::vector<std::uint8_t> out(std::begin(kContainerMagic), std::end(kContainerMagic));
        const std::string requirement = "*";
        out.insert(out.end(), requirement.begin(), requirement.end());
        out.push_back(0);
        CompressingSink sink(out);
        {
            nkinstr::ByteWriter w(sink);
            write_source_names(w);
            nkinstr::encode(w, builder.module());
            w.u64(2);
            w.bytes(i32.uuid.bytes.data(), 16);
            nkinstr::encode(w, nkinstr::AnyType{nkinstr::PrimaryType{nkinstr::IType{32}}});
            w.bytes(big.uuid.bytes.data(), 16);
            w.u8(2);  // Struct
            w.u32(elements);
            for (std::uint32_t k = 0; k < elements; ++k) w.bytes(i32.uuid.bytes.data(), 16);
            w.u8(0);
        }
        sink.finish();
        return out;
    }

    void write_source_names(nkinstr::ByteWriter& w) const {
        w.u32(1);
        if (source_name_bytes == 0) {
            nkinstr::encode(w, source_name);
            return;
        }
        w.u32(static_cast<std::uint32_t>(source_name_bytes));
        const std::string block(kMiB, 'a');
        for (std::uint64_t left = source_name_bytes; left > 0;) {
            const std::size_t n = std::min<std::uint64_t>(left, block.size());
            w.bytes(block.data(), n);
            left -= n;
        }
    }
};

struct ChildResult {
    int exit_code = -1;
    std::uint64_t peak_bytes = 0;
};

// Runs `body` in a forked child and reports its exit code (0 when `body`
// returned true) and its peak resident size.
ChildResult run_in_child(const std::function<bool()>& body) {
    const pid_t pid = fork();
    if (pid == 0) _exit(body() ? 0 : 1);
    int status = 0;
    rusage usage{};
    EXPECT_EQ(wait4(pid, &status, 0, &usage), pid);
    ChildResult result;
    if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    result.peak_bytes = std::uint64_t(usage.ru_maxrss) * 1024;
    return result;
}

// Loads `bytes` into a fresh instance in a child; true when the load's
// outcome (success, or an error starting with `error_prefix`) matches.
ChildResult load_in_child(const std::vector<std::uint8_t>& bytes, bool expect_success,
                          const std::string& error_prefix = "") {
    return run_in_child([&] {
        auto instance = create_instance(InstanceCreateInfo{});
        if (!instance.ok()) return false;
        auto key = load_module(instance.value(), bytes);
        if (key.ok()) return expect_success;
        const std::string message = key.error().message();
        if (expect_success || message.rfind(error_prefix, 0) != 0) {
            fprintf(stderr, "unexpected load error: %.300s\n", message.c_str());
            return false;
        }
        return true;
    });
}

constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

// ThreadSanitizer maps several bytes of shadow for every byte the program
// touches, so peak sizes under it say nothing about the program's own.
#if defined(__SANITIZE_THREAD__)
constexpr bool kPeaksAreMeaningful = false;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kPeaksAreMeaningful = false;
#else
constexpr bool kPeaksAreMeaningful = true;
#endif
#else
constexpr bool kPeaksAreMeaningful = true;
#endif

TEST(LoadMemory, TenMillionElementStructStaysUnderOneGiB) {
    if (!kPeaksAreMeaningful) GTEST_SKIP() << "peak sizes under ThreadSanitizer include its shadow memory";
    struct Case {
        bool well_typed;
        const char* error_prefix;
    };
    for (const Case& c : {Case{true, ""}, Case{false, ""}}) {
        SCOPED_TRACE(c.well_typed ? "loads" : "fails its type check");
        const auto bytes = HostileContainer{.elements = 10'000'000, .well_typed = c.well_typed}.bytes();
        EXPECT_LT(bytes.size(), 64 * 1024u);
        const ChildResult r = load_in_child(bytes, c.well_typed, c.error_prefix);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_LT(r.peak_bytes, kGiB) << r.peak_bytes / kMiB << " MiB";
    }
}

// Past the budget, a load is refused before it allocates what the container
// describes, whichever stage would overdraw.
TEST(LoadMemory, LoadsPastTheBudgetAreRefusedWithinIt) {
    if (!kPeaksAreMeaningful) GTEST_SKIP() << "peak sizes under ThreadSanitizer include its shadow memory";
    struct Case {
        const char* what;
        HostileContainer container;
    };
    const std::string refused =
        "An unknown error occurred: Failed to read compiled module storage header: Decoded data exceeds the memory "
        "limit";
    const Case cases[] = {
        {"60,000,000-element struct", HostileContainer{.elements = 60'000'000}},
        {"1,000,000,000-byte source name", HostileContainer{.source_name_bytes = 1'000'000'000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto bytes = c.container.bytes();
        EXPECT_LT(bytes.size(), 128 * 1024u);
        const ChildResult r = load_in_child(bytes, false, refused);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_LT(r.peak_bytes, nkinstr::kLoadMemoryBudget + 256 * kMiB) << r.peak_bytes / kMiB << " MiB";
    }
}

}  // namespace
}  // namespace nkcore
