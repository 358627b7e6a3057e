#pragma once
// Rewriting type references through the mapping a registry merge returns
// (TypeRegistry::merge_with): after a merge, a module read with one registry
// names the types of another.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "nkinstr/ir/function.hpp"
#include "nkinstr/types/registry.hpp"

namespace nkinstr {

// A TypeMap as an open-addressing hash table for the per-reference lookups
// of a remap (a few nanoseconds each, where walking a tree or bisecting
// compares 16-byte keys again and again). At most half full.
class TypeRemapping {
public:
    explicit TypeRemapping(const TypeMap& map);
    // At most what the table for a map of `entries` takes (fewer than four slots each).
    static std::uint64_t memory_for(std::size_t entries) { return 4 * std::uint64_t(entries + 1) * sizeof(Slot); }

    // Rewrites `r` when the map has it; any other reference stays.
    void apply(Typeref& r) const {
        for (std::size_t i = slot_of(r);; i = next(i)) {
            const Slot& s = slots_[i];
            if (!s.used) return;
            if (s.from == r) {
                r = s.to;
                return;
            }
        }
    }
    // Every reference of a function: parameters, return type and its body's
    // type table (the types its instructions name and those of undefined
    // operands).
    void apply(Function& f) const;
    void apply(ExternalFunction& f) const;

private:
    struct Slot {
        Typeref from, to;
        bool used = false;
    };
    // The top bits of a keyed hash: the map's keys come from a container's
    // registry, untrusted, and time-ordered references differ in a few bits
    // only, which the hash spreads over the whole index.
    std::size_t slot_of(const Typeref& r) const {
        return static_cast<std::size_t>((static_cast<std::uint64_t>(KeyedUuidHash{}(r.uuid)) * 0x9E3779B97F4A7C15ull) >>
                                        (64 - bits_));
    }
    std::size_t next(std::size_t i) const { return (i + 1) & (slots_.size() - 1); }

    unsigned bits_ = 3;
    std::vector<Slot> slots_;
};

}  // namespace nkinstr
