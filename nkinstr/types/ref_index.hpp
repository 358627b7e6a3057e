#pragma once
// Where each registered type is stored, by reference: a flat open-addressing
// table, so a lookup reads one slot (the reference and the pointer side by
// side) rather than a bucket, a node and then the type.

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "nkinstr/types/aggregate.hpp"

namespace nkinstr {

class RefIndex {
public:
    RefIndex() = default;
    RefIndex(RefIndex&& other) noexcept : slots_(std::move(other.slots_)), size_(std::exchange(other.size_, 0)) {}
    RefIndex& operator=(RefIndex&&) = delete;
    RefIndex(const RefIndex&) = delete;

    // The most the index holds per entry, while it grows: at most half full,
    // and the old slots are held while the new ones fill.
    static constexpr std::uint64_t most_bytes_per_entry() { return 6 * sizeof(Slot); }

    // The stored type of `r`, or null.
    const AnyType* find(const Typeref& r) const {
        if (slots_.empty()) return nullptr;
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t s = slot_of(r) & mask; slots_[s].type; s = (s + 1) & mask)
            if (slots_[s].ref == r) return slots_[s].type;
        return nullptr;
    }
    // `r` must not be in the index yet; `type` must stay where it is.
    void insert(const Typeref& r, const AnyType* type) {
        if ((size_ + 1) * 2 > slots_.size()) grow();
        place(Slot{r, type});
        ++size_;
    }
    // Room for `more` insertions without growing on the way.
    void reserve_more(std::size_t more) {
        while ((size_ + more) * 2 > slots_.size()) grow();
    }
    void clear() {
        slots_.clear();
        size_ = 0;
    }

private:
    struct Slot {
        Typeref ref;
        const AnyType* type = nullptr;  // null: empty
    };
    // Keyed: a decoded registry's references are untrusted.
    static std::size_t slot_of(const Typeref& r) { return KeyedUuidHash{}(r.uuid); }
    void place(const Slot& slot) {
        const std::size_t mask = slots_.size() - 1;
        std::size_t s = slot_of(slot.ref) & mask;
        while (slots_[s].type) s = (s + 1) & mask;
        slots_[s] = slot;
    }
    void grow() {
        std::vector<Slot> old(slots_.empty() ? 64 : slots_.size() * 2);
        old.swap(slots_);
        for (const Slot& slot : old)
            if (slot.type) place(slot);
    }

    std::vector<Slot> slots_;
    std::size_t size_ = 0;
};

}  // namespace nkinstr
