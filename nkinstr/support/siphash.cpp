/*
 * Hashes bytes to 64 bits under a two-word key, at once through siphash13() or in pieces through
 * SipHasher13. write() feeds full 8-byte words to absorb() and leaves a remainder in tail_, which
 * finish() mixes in with the length. How the input is split over write() calls does not change the
 * result.
 */
#include "nkinstr/support/siphash.hpp"

#include <cstring>

namespace nkinstr {

namespace {
// b must stay within 1 to 63, since a shift by 64 is undefined.
inline std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

inline void sip_round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
}
}  // namespace

SipHasher13::SipHasher13(std::uint64_t k0, std::uint64_t k1)
    : v0_(k0 ^ 0x736f6d6570736575ull),
      v1_(k1 ^ 0x646f72616e646f6dull),
      v2_(k0 ^ 0x6c7967656e657261ull),
      v3_(k1 ^ 0x7465646279746573ull) {}

void SipHasher13::push_byte(std::uint8_t b) {
    const std::size_t slot = length_++ & 7;
    tail_ |= std::uint64_t(b) << (8 * slot);
    if (slot == 7) {
        absorb(tail_);
        tail_ = 0;
    }
}

void SipHasher13::absorb(std::uint64_t m) {
    v3_ ^= m;
    sip_round(v0_, v1_, v2_, v3_);
    v0_ ^= m;
}

void SipHasher13::write(const void* data, std::size_t size) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    const auto* end = p + size;
    // Complete a pending word byte by byte, then take whole words.
    while (p != end && (length_ & 7) != 0) push_byte(*p++);
    for (; end - p >= 8; p += 8) {
        std::uint64_t m;
        std::memcpy(&m, p, 8);  // little-endian hosts only
        absorb(m);
        // Adding 8 keeps length_ & 7 at zero, so tail_ stays empty here. With 3 bytes pending, a
        // write of 18 completes that word with 5, takes one whole word and leaves 5 in tail_.
        length_ += 8;
    }
    while (p != end) push_byte(*p++);
}

std::uint64_t SipHasher13::finish() const {
    // Works on a copy, so writing can go on afterwards. At most 7 bytes are pending, which leaves
    // the top byte free for the length modulo 256.
    SipHasher13 s = *this;
    s.absorb(s.tail_ | (std::uint64_t(length_ & 0xFF) << 56));
    s.v2_ ^= 0xFF;
    for (int i = 0; i < 3; ++i) sip_round(s.v0_, s.v1_, s.v2_, s.v3_);
    return s.v0_ ^ s.v1_ ^ s.v2_ ^ s.v3_;
}

std::uint64_t siphash13(const void* data, std::size_t size, std::uint64_t k0, std::uint64_t k1) {
    SipHasher13 h(k0, k1);
    h.write(data, size);
    return h.finish();
}

}  // namespace nkinstr
