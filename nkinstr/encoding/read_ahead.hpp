#pragma once
// A byte source read ahead on a helper thread: while the decoder works
// through one chunk, the following ones are already being produced (for the
// container, decompressed). Chunks and the failure, if any, arrive in the
// order and with the content the wrapped source gives; memory stays bounded
// by a few chunks.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "nkinstr/encoding/encoding.hpp"
#include "nkinstr/support/parallel.hpp"

namespace nkinstr {

class ReadAheadSource final : public ByteSource {
public:
    // Reads `inner` (which must outlive this) into up to `slots` chunk
    // buffers ahead of the consumer: the first chunk at once, the others on
    // a helper thread. When no helper is free, the consumer's own calls read
    // `inner` as they come.
    explicit ReadAheadSource(ByteSource& inner, std::size_t slots = tuning::kReadAheadSlots);
    ~ReadAheadSource() override;
    ReadAheadSource(const ReadAheadSource&) = delete;
    ReadAheadSource& operator=(const ReadAheadSource&) = delete;

    // The chunk stays valid until the next call.
    Result<std::span<const std::uint8_t>, std::string> next_chunk() override;

private:
    // A chunk buffer, allocated for the largest chunk it held so far; or,
    // for a source whose chunks stay valid, just that source's chunk.
    struct Slot {
        std::unique_ptr<std::uint8_t[]> bytes;
        std::size_t capacity = 0;
        std::span<const std::uint8_t> chunk;  // what the slot holds now
        void make_room(std::size_t bytes_needed);
    };
    // Reads the next chunk of `inner` into a free slot (waiting for one);
    // false at the end, on a failure (both recorded) or when stopped.
    bool read_one(std::unique_lock<std::mutex>& lock);
    // The next chunk of `inner` in `slot`: its size, 0 at the end.
    Result<std::size_t, std::string> fill(Slot& slot);
    void produce();
    // Chunks held by the buffers: the one handed out last and those not handed out yet.
    std::size_t held() const { return produced_ - (handed_out_ ? handed_out_ - 1 : 0); }

    ByteSource& inner_;
    std::vector<Slot> slots_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t produced_ = 0;    // chunks written to slots (chunk k lives in slot k % size)
    std::size_t handed_out_ = 0;  // chunks returned by next_chunk
    bool ended_ = false;          // the inner source ended or failed after the produced chunks
    std::optional<std::string> error_;
    bool stop_ = false;
    bool reading_inline_ = false;  // the consumer reads `inner` itself
    // Last, so that it is gone (its task finished) before the state above.
    std::optional<BackgroundTask> producer_;
};

}  // namespace nkinstr
