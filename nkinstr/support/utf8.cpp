#include "nkinstr/support/utf8.hpp"

#include <cstdint>

namespace nkinstr {

namespace {

bool is_continuation(std::uint8_t b) { return (b & 0xC0) == 0x80; }

// Width of a sequence from its first byte; 0 for bytes that cannot start one
// (continuations, the overlong leads C0 and C1, and leads beyond U+10FFFF).
std::size_t sequence_width(std::uint8_t b) {
    if (b < 0x80) return 1;
    if (b < 0xC2) return 0;
    if (b < 0xE0) return 2;
    if (b < 0xF0) return 3;
    if (b < 0xF5) return 4;
    return 0;
}

// Whether the second byte is allowed after `first`: the narrower ranges
// after E0, ED, F0 and F4 exclude overlong forms, surrogates and code points
// beyond U+10FFFF.
bool valid_second(std::uint8_t first, std::uint8_t second) {
    switch (first) {
        case 0xE0: return second >= 0xA0 && second <= 0xBF;
        case 0xED: return second >= 0x80 && second <= 0x9F;
        case 0xF0: return second >= 0x90 && second <= 0xBF;
        case 0xF4: return second >= 0x80 && second <= 0x8F;
        default: return is_continuation(second);
    }
}

Utf8Char invalid(std::size_t prefix, bool truncated) { return {0, prefix, false, truncated}; }

}  // namespace

Utf8Char read_utf8(std::string_view s, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[i + k]); };
    const std::uint8_t first = byte(0);
    const std::size_t width = sequence_width(first);
    if (width == 1) return {first, 1, true, false};
    if (width == 0) return invalid(1, false);
    const std::size_t available = s.size() - i;
    if (available < 2) return invalid(1, true);
    if (!valid_second(first, byte(1))) return invalid(1, false);
    // Only the lead byte's payload bits: 5, 4 or 3 of them for widths 2, 3, 4.
    char32_t cp = first & (0x7F >> width);
    cp = (cp << 6) | (byte(1) & 0x3F);
    for (std::size_t k = 2; k < width; ++k) {
        if (k >= available) return invalid(k, true);
        if (!is_continuation(byte(k))) return invalid(k, false);
        cp = (cp << 6) | (byte(k) & 0x3F);
    }
    return {cp, width, true, false};
}

}  // namespace nkinstr
