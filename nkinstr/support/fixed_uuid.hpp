#pragma once
// UUIDs chosen by the caller rather than by the clock or the random source:
// what a reproducible build names things with.

#include <array>
#include <cstdint>

#include "nkinstr/support/uuid.hpp"

namespace nkinstr {

// The 100-nanosecond units since 1582-10-15 (the version-6 time) of
// `unix_seconds` seconds since 1970-01-01.
std::uint64_t gregorian_ticks(std::uint64_t unix_seconds);

// Version 6 at time `ticks` (60 bits kept) with the 14 low bits of
// `clock_sequence` and `node`.
Uuid uuid_v6_at(std::uint64_t ticks, std::uint16_t clock_sequence, const std::array<std::uint8_t, 6>& node);

// Version 4 made of 128 chosen bits (the version and variant bits replace six
// of them), for identifiers derived from content.
Uuid uuid_v4_from(std::uint64_t high, std::uint64_t low);

}  // namespace nkinstr
