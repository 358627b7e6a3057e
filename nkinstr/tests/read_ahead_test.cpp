#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "nkinstr/encoding/read_ahead.hpp"

using namespace nkinstr;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Hands out `chunks` chunks of 1 to 300 bytes, then ends or fails; an
// `endless` source never ends. One that `writes_into` its reader's buffers
// offers to, as a decompressor does.
class PatternSource final : public ByteSource {
public:
    static constexpr std::size_t kLargestChunk = 300;

    PatternSource(std::size_t chunks, std::optional<std::string> failure = std::nullopt, bool endless = false,
                  bool writes_into = false)
        : chunks_(chunks), failure_(std::move(failure)), endless_(endless), writes_into_(writes_into) {}

    Result<std::span<const std::uint8_t>, std::string> next_chunk() override {
        if (given_ == chunks_ && !endless_) {
            if (failure_) return fail(*failure_);
            return std::span<const std::uint8_t>{};
        }
        chunk_.assign(1 + given_ * 37 % kLargestChunk, 0);
        for (std::size_t i = 0; i < chunk_.size(); ++i) chunk_[i] = static_cast<std::uint8_t>(given_ + i);
        all.insert(all.end(), chunk_.begin(), chunk_.end());
        ++given_;
        return std::span<const std::uint8_t>(chunk_);
    }

    std::size_t chunk_capacity() const override { return writes_into_ ? kLargestChunk : 0; }
    Result<std::size_t, std::string> next_chunk_into(std::span<std::uint8_t> room) override {
        EXPECT_EQ(room.size(), kLargestChunk);
        auto chunk = next_chunk();
        if (!chunk.ok()) return fail(std::move(chunk).error());
        std::copy(chunk->begin(), chunk->end(), room.begin());
        return chunk->size();
    }

    Bytes all;  // everything handed out so far

private:
    std::size_t chunks_, given_ = 0;
    std::optional<std::string> failure_;
    bool endless_, writes_into_;
    Bytes chunk_;  // reused: a chunk is only valid until the next call
};

// Reads until the end or a failure; returns the bytes and the failure text.
std::pair<Bytes, std::string> drain(ByteSource& source) {
    Bytes out;
    for (;;) {
        auto chunk = source.next_chunk();
        if (!chunk.ok()) return {out, chunk.error()};
        if (chunk->empty()) return {out, ""};
        out.insert(out.end(), chunk->begin(), chunk->end());
    }
}

TEST(ReadAhead, DeliversTheInnerChunksThenItsEndOrFailure) {
    for (bool writes_into : {false, true}) {
        SCOPED_TRACE(writes_into ? "written into the slots" : "copied into the slots");
        for (std::size_t slots : {2u, 4u}) {
            PatternSource inner(2000, std::nullopt, false, writes_into);
            ReadAheadSource ahead(inner, slots);
            auto [bytes, error] = drain(ahead);
            EXPECT_EQ(error, "");
            EXPECT_EQ(bytes, inner.all);
            EXPECT_TRUE(ahead.next_chunk()->empty()) << "the end stays the end";
        }
        PatternSource failing(5, "frame corrupted", false, writes_into);
        ReadAheadSource ahead(failing);
        auto [bytes, error] = drain(ahead);
        EXPECT_EQ(error, "frame corrupted");
        EXPECT_EQ(bytes, failing.all) << "every chunk before the failure arrives first";
    }
}

// Made while the helpers are busy (inside a pass), the source reads its
// inner source on the consumer's calls, with the same result.
TEST(ReadAhead, WithoutAFreeHelperTheConsumerReadsInline) {
    std::atomic<int> matches{0};
    for_each_index(2, true, [&](std::size_t) {
        PatternSource inner(500, "frame corrupted");
        ReadAheadSource ahead(inner);
        auto [bytes, error] = drain(ahead);
        if (error == "frame corrupted" && bytes == inner.all) matches.fetch_add(1);
    });
    EXPECT_EQ(matches.load(), 2);
}

TEST(ReadAhead, ConsumerMayStopEarly) {
    PatternSource endless(0, std::nullopt, /*endless=*/true);
    {
        ReadAheadSource ahead(endless);
        ASSERT_TRUE(ahead.next_chunk().ok());
    }  // must stop the producer, which is waiting for a free buffer
    SUCCEED();
}

}  // namespace
