#pragma once
// The memory one load of a compiled module may take.
//
// A container of a few kilobytes can describe hundreds of megabytes of
// records (a struct of millions of fields, a text of a gigabyte), so neither
// its size nor the payload's bounds what loading it takes. Every stage of a
// load draws on one MemoryBudget instead: the decoder for each record and
// buffer it fills, the registry merge for its work lists and result map, the
// loader for the type remapping and the texts of its messages. Whatever a
// stage keeps beyond that (moved records, per-element work of the checks) is
// bounded by a small multiple of what was charged for it. A stage that
// would overdraw fails instead of allocating.

#include <cstdint>

namespace nkinstr {

// The budget of one load: about five million instructions' worth of records.
// A load's peak memory stays within it plus a fixed margin for the engine
// and one buffer of each kind.
inline constexpr std::uint64_t kLoadMemoryBudget = std::uint64_t(1) << 30;  // 1 GiB

class MemoryBudget {
public:
    explicit MemoryBudget(std::uint64_t limit = kLoadMemoryBudget) : left_(limit), limit_(limit) {}

    // Takes `bytes` from what is left; false (and nothing taken) when that
    // would overdraw.
    bool charge(std::uint64_t bytes) {
        if (bytes > left_) [[unlikely]]
            return false;
        left_ -= bytes;
        return true;
    }
    // Before appending one element to a vector of `size` elements and
    // `capacity`: charges the buffer the append allocates when the vector is
    // full (it doubles; the old buffer is still held while elements move).
    bool charge_append(std::uint64_t size, std::uint64_t capacity, std::uint64_t element_bytes) {
        return size < capacity || charge((capacity == 0 ? 1 : 2 * capacity) * element_bytes);
    }

    std::uint64_t limit() const { return limit_; }
    std::uint64_t left() const { return left_; }

private:
    std::uint64_t left_;
    std::uint64_t limit_;
};

}  // namespace nkinstr
