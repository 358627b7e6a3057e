#pragma once
// The character classes of the assembly lexer.

#include <array>
#include <cstdint>

namespace nkinstr::parser {

// White space other than line feed (the Unicode White_Space property).
bool is_spacing_char(char32_t c);
// Identifier-continue characters: Unicode's XID_Continue (letters, digits,
// '_', combining marks, connector punctuation such as U+203F), from the table
// generated out of the Unicode Character Database.
bool is_ident_continue(char32_t c);

// What the lexer's inner loops ask of a byte, as bits of one table entry, so
// that each question is a load and a test rather than a chain of comparisons.
namespace byte_class {
inline constexpr std::uint8_t kIdent = 1;    // ASCII identifier character: letter, digit, '_'
inline constexpr std::uint8_t kDigit = 2;    // '0' to '9'
inline constexpr std::uint8_t kSpace = 4;    // ASCII spacing other than line feed
inline constexpr std::uint8_t kComment = 8;  // ';', which starts a comment
inline constexpr std::uint8_t kWide = 16;    // a byte of a multi-byte UTF-8 sequence (or no character)

inline constexpr std::array<std::uint8_t, 256> kTable = [] {
    std::array<std::uint8_t, 256> t{};
    for (int c = 'a'; c <= 'z'; ++c) t[c] = kIdent;
    for (int c = 'A'; c <= 'Z'; ++c) t[c] = kIdent;
    for (int c = '0'; c <= '9'; ++c) t[c] = kIdent | kDigit;
    t['_'] = kIdent;
    for (const char c : {' ', '\t', '\r', '\v', '\f'}) t[static_cast<unsigned char>(c)] = kSpace;
    t[';'] = kComment;
    for (int c = 0x80; c < 0x100; ++c) t[c] = kWide;
    return t;
}();
}  // namespace byte_class

inline std::uint8_t byte_class_of(char c) { return byte_class::kTable[static_cast<unsigned char>(c)]; }
inline bool is_ascii_ident(char c) { return byte_class_of(c) & byte_class::kIdent; }
inline bool is_digit(char c) { return byte_class_of(c) & byte_class::kDigit; }

}  // namespace nkinstr::parser
