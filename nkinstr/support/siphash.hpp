#pragma once
// SipHash-1-3 (one compression round, three finalisation rounds).

#include <cstddef>
#include <cstdint>

namespace nkinstr {

std::uint64_t siphash13(const void* data, std::size_t size, std::uint64_t k0 = 0, std::uint64_t k1 = 0);

// The same hash over bytes that arrive in pieces: hashing a large value field
// by field needs no buffer of its whole byte form.
class SipHasher13 {
public:
    explicit SipHasher13(std::uint64_t k0 = 0, std::uint64_t k1 = 0);
    void write(const void* data, std::size_t size);
    std::uint64_t finish() const;

private:
    void absorb(std::uint64_t m);
    void push_byte(std::uint8_t b);
    std::uint64_t v0_, v1_, v2_, v3_;
    std::uint64_t tail_ = 0;  // the bytes of an incomplete word, least significant first
    std::size_t length_ = 0;  // bytes written so far
};

}  // namespace nkinstr
