#pragma once
// Reading UTF-8 one character at a time.

#include <cstddef>
#include <string_view>

namespace nkinstr {

// Length of the well-formed UTF-8 sequence at s[i] and its code point, or 0
// for a byte that starts no valid sequence (stray continuation, overlong
// form, surrogate, beyond U+10FFFF, truncated).
std::size_t decode_utf8(std::string_view s, std::size_t i, char32_t& cp);

}  // namespace nkinstr
