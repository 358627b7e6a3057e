/*
 * Builds version 6 and version 4 UUIDs purely from the caller's arguments, so equal inputs give
 * equal identifiers; both builders write big-endian fields and fix the version and variant bits.
 */
#include "nkinstr/support/fixed_uuid.hpp"

namespace nkinstr {

namespace {

// 100-nanosecond units from 1582-10-15 to 1970-01-01.
constexpr std::uint64_t kGregorianOffset = 0x01B21DD213814000ull;

// Most significant byte first: value 0x1234 with 2 bytes stores 0x12, then 0x34. Higher bits are
// dropped.
void put_big_endian(Uuid& u, int at, std::uint64_t value, int bytes) {
    for (int k = 0; k < bytes; ++k) u.bytes[at + k] = std::uint8_t(value >> (8 * (bytes - 1 - k)));
}

}  // namespace

std::uint64_t gregorian_ticks(std::uint64_t unix_seconds) { return unix_seconds * 10'000'000 + kGregorianOffset; }

Uuid uuid_v6_at(std::uint64_t ticks, std::uint16_t clock_sequence, const std::array<std::uint8_t, 6>& node) {
    const std::uint64_t ts = ticks & 0x0FFFFFFFFFFFFFFFull;
    Uuid u;
    // Of the 60 bits kept, the upper 48 go here and the lower 12 follow the version digit.
    put_big_endian(u, 0, ts >> 12, 6);                            // time high and mid: 48 bits
    put_big_endian(u, 6, 0x6000 | (ts & 0x0FFF), 2);              // version 6, time low
    put_big_endian(u, 8, 0x8000 | (clock_sequence & 0x3FFF), 2);  // variant, clock sequence
    for (int k = 0; k < 6; ++k) u.bytes[10 + k] = node[k];
    return u;
}

Uuid uuid_v4_from(std::uint64_t high, std::uint64_t low) {
    Uuid u;
    put_big_endian(u, 0, high, 8);
    put_big_endian(u, 8, low, 8);
    // Only the top bits change: 0xFF becomes 0x4F here and 0xBF in byte 8.
    u.bytes[6] = std::uint8_t((u.bytes[6] & 0x0F) | 0x40);
    u.bytes[8] = std::uint8_t((u.bytes[8] & 0x3F) | 0x80);
    return u;
}

}  // namespace nkinstr
