#include "nkcore/container/container.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <new>
#include <optional>

// For ZSTD_c_srcSizeHint: a plain parameter value, no experimental symbol is linked.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include "nkinstr/encoding/encoding.hpp"
#include "nkinstr/encoding/read_ahead.hpp"
#include "nkinstr/support/parallel.hpp"
#include "nkinstr/support/phase_timer.hpp"
#include "nkinstr/support/tuning.hpp"

namespace nkcore {

namespace {

constexpr const char* kLogModule = "nkcore::compiler";
constexpr int kCompressionLevel = 3;
// The hash table size (log2 of its slots) that this level uses for payloads larger than 256 KiB.
constexpr int kLevelHashLog = 17;
// Frame, buffer and worker sizes: nkinstr/support/tuning.hpp.
using nkinstr::tuning::kCompressBufferBytes;
using nkinstr::tuning::kFrameStretchBytes;
using nkinstr::tuning::kPayloadBytesPerInstruction;
using nkinstr::tuning::kReadAheadFrameBytes;
using nkinstr::tuning::kSmallFrameBytes;
using nkinstr::tuning::kSmallFrameChunkBytes;
using nkinstr::tuning::kWholeFrameExpansion;
using nkinstr::tuning::kWorkerCompressInstructions;

struct FreeDCtx {
    void operator()(ZSTD_DCtx* d) const { ZSTD_freeDCtx(d); }
};
using DCtxPtr = std::unique_ptr<ZSTD_DCtx, FreeDCtx>;

// A compressor appending one zstd frame to a byte vector. Keeps the first
// zstd error; writes after a failure are dropped.
class ZstdSink final : public nkinstr::ByteSink {
public:
    // `on_worker`: compress on a worker thread while the encoder fills the
    // next stretch (same level, same frame format, about half the wall time
    // for a large module; for a small one, starting the worker costs more).
    ZstdSink(std::vector<std::uint8_t>& out, bool on_worker, std::size_t expected_bytes)
        : out_(out),
          cctx_(ZSTD_createCCtx()),
          stage_size_(ZSTD_CStreamOutSize()),
          stage_(std::make_unique_for_overwrite<std::uint8_t[]>(stage_size_)) {
        if (!cctx_) {
            error_ = "cannot create a zstd compression context";
            return;
        }
        check(ZSTD_CCtx_setParameter(cctx_.get(), ZSTD_c_compressionLevel, kCompressionLevel));
        // Without thread support in the library the call fails harmlessly
        // and compression stays on this thread.
        if (on_worker) (void)ZSTD_CCtx_setParameter(cctx_.get(), ZSTD_c_nbWorkers, 1);
        if (expected_bytes > 0) fit_to_payload(expected_bytes);
    }

    void write(const void* data, std::size_t size) override {
        ZSTD_inBuffer in{data, size, 0};
        while (ok() && in.pos < in.size) step(in, ZSTD_e_continue);
    }

    // Flushes what is buffered and writes the frame's end.
    void finish() {
        ZSTD_inBuffer in{nullptr, 0, 0};
        while (ok() && step(in, ZSTD_e_end) != 0) {}
    }

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }

private:
    // The size hint fits the window to the payload. The match tables are
    // sized too: this level's tables (768 KiB) would outweigh a small
    // payload, and clearing them is most of what compressing one costs. A
    // slot per 16 payload bytes keeps the frame within a few percent of the
    // level's own tables; from 1 MiB on, the level's tables stand.
    void fit_to_payload(std::size_t expected_bytes) {
        (void)ZSTD_CCtx_setParameter(cctx_.get(), ZSTD_c_srcSizeHint,
                                     static_cast<int>(std::min<std::size_t>(expected_bytes, INT32_MAX)));
        const int hash_log = static_cast<int>(std::bit_width(expected_bytes)) - 4;
        if (hash_log >= kLevelHashLog) return;
        (void)ZSTD_CCtx_setParameter(cctx_.get(), ZSTD_c_hashLog, std::max(hash_log, ZSTD_HASHLOG_MIN));
        (void)ZSTD_CCtx_setParameter(cctx_.get(), ZSTD_c_chainLog, std::max(hash_log - 1, ZSTD_CHAINLOG_MIN));
    }

    // One compression call; returns what zstd still has to flush.
    std::size_t step(ZSTD_inBuffer& in, ZSTD_EndDirective mode) {
        nkinstr::TimedPhase phase("compress");
        ZSTD_outBuffer stage{stage_.get(), stage_size_, 0};
        const std::size_t rest = ZSTD_compressStream2(cctx_.get(), &stage, &in, mode);
        if (!check(rest)) return 0;
        out_.insert(out_.end(), stage_.get(), stage_.get() + stage.pos);
        return rest;
    }
    bool check(std::size_t code) {
        if (!ZSTD_isError(code)) return true;
        if (ok()) error_ = ZSTD_getErrorName(code);
        return false;
    }

    struct FreeCCtx {
        void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
    };
    std::vector<std::uint8_t>& out_;
    std::unique_ptr<ZSTD_CCtx, FreeCCtx> cctx_;
    // Compressed bytes pass through here on their way to `out_`; only the
    // part zstd writes is ever touched.
    std::size_t stage_size_;
    std::unique_ptr<std::uint8_t[]> stage_;
    std::string error_;
};

// Decompresses the frame chunk by chunk as the decoder asks for data, so a
// malformed payload stops decompression early and memory stays bounded by
// one output chunk plus what the decoder keeps.
class ZstdSource final : public nkinstr::ByteSource {
public:
    ZstdSource(std::span<const std::uint8_t> frame, std::uint64_t max_bytes)
        : dctx_(ZSTD_createDCtx()),
          in_{frame.data(), frame.size(), 0},
          chunk_bytes_(frame.size() < kSmallFrameBytes ? kSmallFrameChunkBytes : ZSTD_DStreamOutSize()),
          max_bytes_(max_bytes) {}

    nkinstr::Result<std::span<const std::uint8_t>, std::string> next_chunk() override {
        if (!out_) out_ = std::make_unique_for_overwrite<std::uint8_t[]>(chunk_bytes_);
        auto size = next_chunk_into(std::span(out_.get(), chunk_bytes_));
        if (!size.ok()) return nkinstr::fail(std::move(size).error());
        return std::span<const std::uint8_t>(out_.get(), *size);
    }

    std::size_t chunk_capacity() const override { return chunk_bytes_; }

    nkinstr::Result<std::size_t, std::string> next_chunk_into(std::span<std::uint8_t> room) override {
        if (!dctx_) return nkinstr::fail(std::string("cannot create a zstd decompression context"));
        nkinstr::TimedPhase phase("decompress");
        for (;;) {
            ZSTD_outBuffer out{room.data(), room.size(), 0};
            const std::size_t code = ZSTD_decompressStream(dctx_.get(), &out, &in_);
            if (ZSTD_isError(code)) return nkinstr::fail(std::string(ZSTD_getErrorName(code)));
            if (out.pos > 0) {
                produced_ += out.pos;
                if (produced_ > max_bytes_)
                    return nkinstr::fail(
                        fmt::format("Decompressed compiled module payload exceeds the limit of {} bytes", max_bytes_));
                return out.pos;
            }
            // Nothing came out and nothing is left to feed: the data ends
            // here (a cut frame reads as a truncated payload).
            if (in_.pos == in_.size) return std::size_t{0};
        }
    }

private:
    DCtxPtr dctx_;
    ZSTD_inBuffer in_;
    std::size_t chunk_bytes_;
    std::unique_ptr<std::uint8_t[]> out_;  // for chunks handed out from here
    std::uint64_t max_bytes_;
    std::uint64_t produced_ = 0;
};

// A small frame's payload in one call, written straight into one buffer: zstd
// then keeps no window buffer of its own and nothing is copied out of one.
// The buffer has room for payloads up to kWholeFrameExpansion times the
// frame's size and is only touched as far as the payload reaches. Nothing
// when the frame does not decompress whole within that room: the chunked
// reader then reads it, and reports whatever is wrong where the decoder
// meets it, as for any other frame.

// The buffer a frame's whole payload is decompressed into: room for
// kWholeFrameExpansion times the frame (and a block), within the payload cap.
std::size_t whole_payload_room(std::span<const std::uint8_t> frame, std::uint64_t max_bytes) {
    return static_cast<std::size_t>(
        std::min<std::uint64_t>(max_bytes, kWholeFrameExpansion * frame.size() + ZSTD_BLOCKSIZE_MAX));
}

struct WholePayload {
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t size = 0;
};

std::optional<WholePayload> decompress_whole(std::span<const std::uint8_t> frame, std::uint64_t max_bytes) {
    nkinstr::TimedPhase phase("decompress");
    const std::size_t room = whole_payload_room(frame, max_bytes);
    DCtxPtr dctx(ZSTD_createDCtx());
    if (!dctx) return std::nullopt;
    WholePayload payload{std::make_unique_for_overwrite<std::uint8_t[]>(room)};
    payload.size = ZSTD_decompressDCtx(dctx.get(), payload.bytes.get(), room, frame.data(), frame.size());
    if (ZSTD_isError(payload.size)) return std::nullopt;
    return payload;
}

// A large frame's payload written into one buffer as the decoder asks for it,
// a stretch of the frame at a time: zstd then keeps no window of its own and
// copies nothing out of one, and the stretches handed out stay where they are
// (a reader ahead passes them on without copying). The buffer has the room
// decompress_whole gives and is touched only as far as the payload reaches.
// Anything unusual (a zstd failure, a payload larger than the room, data
// after the frame, a frame cut short) is only noted: the caller then reads
// the frame again with the chunked reader, which reports it as for any frame.
class FrameBufferSource final : public nkinstr::ByteSource {
public:
    explicit FrameBufferSource(std::span<const std::uint8_t> frame, std::uint64_t max_bytes)
        : dctx_(ZSTD_createDCtx()),
          frame_(frame),
          room_(whole_payload_room(frame, max_bytes)),
          // Not touched until written; refused room (a tight address-space
          // limit, say) leaves the frame to the chunked reader.
          bytes_(new (std::nothrow) std::uint8_t[room_]) {
        if (!bytes_ || !dctx_ || ZSTD_isError(ZSTD_DCtx_setParameter(dctx_.get(), ZSTD_d_stableOutBuffer, 1)))
            unusual_ = true;
    }

    nkinstr::Result<std::span<const std::uint8_t>, std::string> next_chunk() override {
        nkinstr::TimedPhase phase("decompress");
        while (!unusual_ && !ended_) {
            const std::size_t fed = std::exchange(in_.size, std::min(frame_.size(), in_.size + kFrameStretchBytes));
            const std::size_t consumed = in_.pos;
            ZSTD_outBuffer out{bytes_.get(), room_, produced_};
            const std::size_t code = ZSTD_decompressStream(dctx_.get(), &out, &in_);
            if (ZSTD_isError(code)) {
                unusual_ = true;
                break;
            }
            const std::size_t start = std::exchange(produced_, out.pos);
            if (code == 0) {
                ended_ = true;
                unusual_ = in_.pos != frame_.size();  // more data after the frame
            } else if (produced_ == start && in_.pos == consumed && in_.size == fed) {
                unusual_ = true;  // stuck: no room left, or the frame was cut short
            }
            if (produced_ > start) return std::span<const std::uint8_t>(bytes_.get() + start, produced_ - start);
        }
        return std::span<const std::uint8_t>{};
    }
    bool chunks_stay_valid() const override { return true; }

    // Whether the chunks handed out are not the whole story of the frame.
    bool unusual() const { return unusual_; }

private:
    DCtxPtr dctx_;
    std::span<const std::uint8_t> frame_;
    ZSTD_inBuffer in_{frame_.data(), 0, 0};
    std::size_t room_;
    std::unique_ptr<std::uint8_t[]> bytes_;
    std::size_t produced_ = 0;
    bool ended_ = false;
    bool unusual_ = false;
};

// The error carries the whole logged line, so a caller who sees only the
// error still learns which side of the container failed.
NkError failure(const LogTarget& log, std::string_view context, std::string_view reason) {
    std::string message = fmt::format("{}: {}", context, reason);
    NK_LOG(log, Error, kLogModule, "{}", message);
    return NkError(nkerrors::Unknown{std::move(message)});
}

constexpr std::string_view kReadFailure = "Failed to read compiled module storage header";
constexpr std::string_view kWriteFailure = "Failed to serialize compiled module storage header";

}  // namespace

struct ContainerWriter::State {
    State(const semver::Version& engine_version, std::size_t instructions)
        : out(start(engine_version)),
          sink(out, instructions >= kWorkerCompressInstructions, instructions * kPayloadBytesPerInstruction),
          writer(sink, kCompressBufferBytes) {}

    // The magic and the version requirement, ahead of the frame.
    static std::vector<std::uint8_t> start(const semver::Version& engine_version) {
        std::vector<std::uint8_t> bytes(std::begin(kContainerMagic), std::end(kContainerMagic));
        const std::string requirement = semver::VersionReq::exact_text(engine_version);
        bytes.insert(bytes.end(), requirement.begin(), requirement.end());
        bytes.push_back(0);
        return bytes;
    }

    std::vector<std::uint8_t> out;
    ZstdSink sink;
    nkinstr::ByteWriter writer;
};

ContainerWriter::ContainerWriter(const semver::Version& engine_version, std::size_t instructions)
    : state_(std::make_unique<State>(engine_version, instructions)) {}
ContainerWriter::~ContainerWriter() = default;

void ContainerWriter::write_module(const std::vector<std::string>& source_names, const nkinstr::Module& module) {
    if (!state_->sink.ok()) return;
    nkinstr::encode(state_->writer, source_names);
    nkinstr::encode(state_->writer, module);
}

NkResult<std::vector<std::uint8_t>> ContainerWriter::finish(const nkinstr::TypeRegistry& registry,
                                                            std::size_t functions, const LogTarget& log) {
    NK_LOG(log, Trace, kLogModule, "Serializing compiled module storage (module has {} functions)", functions);
    State& s = *state_;
    if (s.sink.ok()) {
        nkinstr::TimedPhase phase("encode");
        nkinstr::encode(s.writer, registry);
        s.writer.flush();
        s.sink.finish();
    }
    if (!s.sink.ok()) return nkinstr::fail(failure(log, kWriteFailure, s.sink.error()));
    return std::move(s.out);
}

NkResult<std::vector<std::uint8_t>> encode(const CompiledModuleStorage& storage, const semver::Version& engine_version,
                                           const LogTarget& log) {
    ContainerWriter writer(engine_version, storage.module.instruction_count());
    writer.write_module(storage.source_names, storage.module);
    return writer.finish(storage.type_registry, storage.module.functions.size(), log);
}

namespace {

// A large frame read through a FrameBufferSource, decompressed ahead on a
// helper thread while this one decodes. (Alone, one thread reads a frame
// faster through zstd's window: the whole payload touches more fresh memory
// than the window does, which costs more than the copies out of the window.)
// Nothing when the reading failed in any way (the budget then as it was
// before): the chunked reader reads the frame again and reports the failure
// where the decoder meets it, so a failure reads the same whichever reader
// met it first.
template <class ReadStorage>
std::optional<CompiledModuleStorage> read_frame_buffer(std::span<const std::uint8_t> frame, std::uint64_t max_bytes,
                                                       nkinstr::MemoryBudget* budget, const ReadStorage& read_storage) {
    const std::optional<nkinstr::MemoryBudget> budget_before =
        budget ? std::optional<nkinstr::MemoryBudget>(*budget) : std::nullopt;
    FrameBufferSource source(frame, max_bytes);
    auto storage = [&] {
        nkinstr::ReadAheadSource ahead(source);  // gone, its helper done, before `source` is asked
        nkinstr::ByteReader reader(ahead);
        return read_storage(reader);
    }();
    if (storage && !source.unusual()) return storage;
    if (budget) *budget = *budget_before;
    return std::nullopt;
}

}  // namespace

NkResult<CompiledModuleStorage> decode(std::span<const std::uint8_t> bytes, const semver::Version& engine_version,
                                       const LogTarget& log, std::uint64_t max_payload_bytes,
                                       nkinstr::MemoryBudget* budget) {
    NK_LOG(log, Trace, kLogModule, "Deserializing compiled module storage ({} bytes)", bytes.size());
    auto refuse = [&](std::string_view message) { return nkinstr::fail(failure(log, kReadFailure, message)); };

    constexpr std::size_t kMagicSize = sizeof kContainerMagic;
    if (bytes.size() < kMagicSize) return refuse("failed to fill whole buffer");
    if (std::memcmp(bytes.data(), kContainerMagic, kMagicSize) != 0)
        return refuse("Invalid magic bytes in compiled module storage");

    const auto after_magic = bytes.subspan(kMagicSize);
    const auto terminator = std::find(after_magic.begin(), after_magic.end(), std::uint8_t(0));
    if (terminator == after_magic.end()) return refuse("failed to fill whole buffer");
    const std::size_t requirement_size = std::size_t(terminator - after_magic.begin());
    const std::string_view requirement_bytes(reinterpret_cast<const char*>(after_magic.data()), requirement_size);

    if (auto error = nkinstr::utf8_error(requirement_bytes))
        return refuse(fmt::format("Invalid UTF-8 in version requirement: {}", *error));
    auto requirement = semver::VersionReq::parse(requirement_bytes);
    if (!requirement) return refuse(fmt::format("Invalid version requirement format: {}", requirement.error()));
    if (!requirement->matches(engine_version))
        return refuse(fmt::format("Incompatible compiled module storage version: required {}, found {}",
                                  requirement->to_string(), engine_version.to_string()));

    // Nothing is logged here: a first reading that fails is read again.
    auto read_storage = [&](nkinstr::ByteReader& reader) -> std::optional<CompiledModuleStorage> {
        nkinstr::TimedPhase phase("decode");
        if (budget) reader.use_budget(*budget);
        CompiledModuleStorage storage;
        nkinstr::decode(reader, storage.source_names);
        nkinstr::decode(reader, storage.module, storage.function_entries);
        nkinstr::decode(reader, storage.type_registry);
        if (!reader.ok()) return std::nullopt;
        return storage;
    };
    auto read_whole = [&](nkinstr::ByteReader& reader) -> NkResult<CompiledModuleStorage> {
        if (auto storage = read_storage(reader)) return std::move(*storage);
        return refuse(reader.error().message());
    };

    const auto frame = after_magic.subspan(requirement_size + 1);
    if (frame.size() < kReadAheadFrameBytes) {
        if (auto payload = decompress_whole(frame, max_payload_bytes)) {
            nkinstr::ByteReader reader(std::span<const std::uint8_t>(payload->bytes.get(), payload->size));
            return read_whole(reader);
        }
    } else if (nkinstr::parallel_threads() > 1) {
        if (auto storage = read_frame_buffer(frame, max_payload_bytes, budget, read_storage))
            return std::move(*storage);
    }
    ZstdSource source(frame, max_payload_bytes);
    // A larger frame is decompressed on a helper thread while this one decodes.
    std::optional<nkinstr::ReadAheadSource> ahead;
    if (frame.size() >= kReadAheadFrameBytes) ahead.emplace(source);
    nkinstr::ByteReader reader(ahead ? static_cast<nkinstr::ByteSource&>(*ahead) : source);
    return read_whole(reader);
}

}  // namespace nkcore
