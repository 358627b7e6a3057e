#include "nkinstr/encoding/read_ahead.hpp"

#include <algorithm>
#include <system_error>

namespace nkinstr {

ReadAheadSource::ReadAheadSource(ByteSource& inner, std::size_t slots)
    : inner_(inner), slots_(std::max<std::size_t>(slots, 2)) {
    try {
        producer_ = std::thread([this] { produce(); });
    } catch (const std::system_error&) {
        // next_chunk reads the inner source itself.
    }
}

ReadAheadSource::~ReadAheadSource() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    if (producer_.joinable()) producer_.join();
}

void ReadAheadSource::produce() {
    for (;;) {
        auto chunk = inner_.next_chunk();
        std::unique_lock lock(mutex_);
        if (!chunk.ok() || chunk->empty()) {
            if (!chunk.ok()) error_ = std::move(chunk).error();
            ended_ = true;
            changed_.notify_all();
            return;
        }
        changed_.wait(lock, [&] { return stop_ || held() < slots_.size(); });
        if (stop_) return;
        std::vector<std::uint8_t>& slot = slots_[produced_ % slots_.size()];
        lock.unlock();  // the slot is ours until it is published
        slot.assign(chunk->begin(), chunk->end());
        lock.lock();
        ++produced_;
        changed_.notify_all();
    }
}

Result<std::span<const std::uint8_t>, std::string> ReadAheadSource::next_chunk() {
    if (!producer_.joinable()) return inner_.next_chunk();
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return produced_ > handed_out_ || ended_; });
    if (produced_ > handed_out_) {
        const std::vector<std::uint8_t>& slot = slots_[handed_out_ % slots_.size()];
        ++handed_out_;  // releases the chunk handed out before
        changed_.notify_all();
        return std::span<const std::uint8_t>(slot);
    }
    if (error_) return fail(*error_);
    return std::span<const std::uint8_t>{};
}

}  // namespace nkinstr
