#pragma once
// Type references that depend on the types alone: the same set of types gets
// the same references whatever order (and time, and thread) registered them.
// What a reproducible build stores its registry under.

#include <cstdint>

#include "nkinstr/types/registry.hpp"

namespace nkinstr {

struct CanonicalTypes {
    TypeRegistry registry;  // the same types under their canonical references
    TypeMap mapping;        // old reference -> canonical reference
};

// Orders the types of `registry` by nesting depth, then by their byte
// encoding with each component written as its own place in that order; the
// n-th type gets the version-6 UUID of time `ticks` + n / 16384 with clock
// sequence n % 16384 and a zero node, so no two collide. Time and memory
// linear in the registry (and n log n to sort); any nesting depth.
CanonicalTypes canonical_types(const TypeRegistry& registry, std::uint64_t ticks);

}  // namespace nkinstr
