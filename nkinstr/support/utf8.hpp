#pragma once
// Reading UTF-8 one character at a time.

#include <cstddef>
#include <string_view>

namespace nkinstr {

// What reading one character found. A valid character fills `cp` and
// `length`. Otherwise `length` is how many bytes from the start form the
// longest prefix of a valid sequence, never less than 1 (a byte that starts
// none counts alone); `truncated` says the text ended inside that prefix
// rather than a wrong byte following it.
struct Utf8Char {
    char32_t cp = 0;
    std::size_t length = 0;
    bool valid = false;
    bool truncated = false;
};

// The character at s[i]; i < s.size(). Overlong forms, surrogates and code
// points beyond U+10FFFF are invalid.
Utf8Char read_utf8(std::string_view s, std::size_t i);

// Length of the well-formed UTF-8 sequence at s[i] and its code point, or 0
// for a byte that starts no valid sequence (stray continuation, overlong
// form, surrogate, beyond U+10FFFF, truncated).
inline std::size_t decode_utf8(std::string_view s, std::size_t i, char32_t& cp) {
    const Utf8Char c = read_utf8(s, i);
    if (!c.valid) return 0;
    cp = c.cp;
    return c.length;
}

}  // namespace nkinstr
