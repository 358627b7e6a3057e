#include "nkinstr/encoding/read_ahead.hpp"

#include <algorithm>

namespace nkinstr {

ReadAheadSource::ReadAheadSource(ByteSource& inner, std::size_t slots)
    : inner_(inner), slots_(std::max<std::size_t>(slots, 2)) {
    // The first chunk is read here, so the consumer has it at once; a helper
    // reads the following ones while the consumer works through it.
    std::unique_lock lock(mutex_);
    if (!read_one(lock)) return;
    lock.unlock();
    producer_.emplace([](void* self) { static_cast<ReadAheadSource*>(self)->produce(); }, this);
}

ReadAheadSource::~ReadAheadSource() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    producer_.reset();  // waits for a producer that started
}

bool ReadAheadSource::read_one(std::unique_lock<std::mutex>& lock) {
    changed_.wait(lock, [&] { return stop_ || held() < slots_.size(); });
    if (stop_) return false;
    Slot& slot = slots_[produced_ % slots_.size()];
    lock.unlock();  // the slot is ours until it is published
    auto filled = fill(slot);
    lock.lock();
    if (!filled.ok() || *filled == 0) {
        if (!filled.ok()) error_ = std::move(filled).error();
        ended_ = true;
        changed_.notify_all();
        return false;
    }
    ++produced_;
    changed_.notify_all();
    return true;
}

Result<std::size_t, std::string> ReadAheadSource::fill(Slot& slot) {
    if (const std::size_t capacity = inner_.chunk_capacity()) {
        slot.make_room(capacity);
        auto size = inner_.next_chunk_into(std::span(slot.bytes.get(), capacity));
        slot.chunk = std::span<const std::uint8_t>(slot.bytes.get(), size.ok() ? *size : 0);
        return size;
    }
    auto chunk = inner_.next_chunk();
    if (!chunk.ok()) return fail(std::move(chunk).error());
    if (inner_.chunks_stay_valid()) {
        // Written once and never again: the consumer's core reads it from the
        // writer's, where a buffer used over and over would also have to be
        // taken back from the consumer's core for every rewrite.
        slot.chunk = *chunk;
    } else {
        slot.make_room(chunk->size());
        std::copy(chunk->begin(), chunk->end(), slot.bytes.get());
        slot.chunk = std::span<const std::uint8_t>(slot.bytes.get(), chunk->size());
    }
    return chunk->size();
}

void ReadAheadSource::Slot::make_room(std::size_t bytes_needed) {
    if (bytes_needed <= capacity) return;
    bytes = std::make_unique_for_overwrite<std::uint8_t[]>(bytes_needed);
    capacity = bytes_needed;
}

void ReadAheadSource::produce() {
    std::unique_lock lock(mutex_);
    while (read_one(lock)) {}
}

Result<std::span<const std::uint8_t>, std::string> ReadAheadSource::next_chunk() {
    if (reading_inline_) return inner_.next_chunk();
    std::unique_lock lock(mutex_);
    if (produced_ == handed_out_ && !ended_ && producer_ && producer_->claim()) {
        // No helper was free to start reading ahead, and none will: the rest
        // is read here, as it is asked for.
        reading_inline_ = true;
        lock.unlock();
        return inner_.next_chunk();
    }
    changed_.wait(lock, [&] { return produced_ > handed_out_ || ended_; });
    if (produced_ > handed_out_) {
        const Slot& slot = slots_[handed_out_ % slots_.size()];
        ++handed_out_;  // releases the chunk handed out before
        changed_.notify_all();
        return slot.chunk;
    }
    if (error_) return fail(*error_);
    return std::span<const std::uint8_t>{};
}

}  // namespace nkinstr
