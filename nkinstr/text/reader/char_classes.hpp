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

// What a token's first byte says it is: ASCII letters and '_' start words,
// digits numerals, a sign a numeral when a digit follows. '!' (a meta word)
// and non-ASCII bytes (a word in another script, or no token) are Other and
// looked at more closely.
enum class TokenStart : std::uint8_t { Other, Word, Punct, Register, Numeral, Newline, Sign, Quote };

// What the lexer's inner loops ask of a byte, as bits of one table entry, so
// that each question is a load and a test rather than a chain of comparisons,
// and the byte that starts a token is classified by the same load that told
// the spacing before it ended.
namespace byte_class {
inline constexpr std::uint8_t kIdent = 1;    // ASCII identifier character: letter, digit, '_'
inline constexpr std::uint8_t kDigit = 2;    // '0' to '9'
inline constexpr std::uint8_t kSpace = 4;    // ASCII spacing other than line feed
inline constexpr std::uint8_t kComment = 8;  // ';', which starts a comment
inline constexpr std::uint8_t kWide = 16;    // a byte of a multi-byte UTF-8 sequence (or no character)
// Bytes that may continue the spacing between tokens.
inline constexpr std::uint8_t kSpacing = kSpace | kComment | kWide;
// The top three bits: the TokenStart of a token beginning with the byte.
inline constexpr unsigned kStartShift = 5;
static_assert(static_cast<unsigned>(TokenStart::Quote) < 1u << (8 - kStartShift));

inline constexpr std::array<std::uint8_t, 256> kTable = [] {
    std::array<std::uint8_t, 256> t{};
    auto start = [&](int c, TokenStart s) {
        t[c] |= static_cast<std::uint8_t>(static_cast<unsigned>(s) << kStartShift);
    };
    for (int c = 'a'; c <= 'z'; ++c) t[c] = kIdent;
    for (int c = 'A'; c <= 'Z'; ++c) t[c] = kIdent;
    for (int c = '0'; c <= '9'; ++c) t[c] = kIdent | kDigit;
    t['_'] = kIdent;
    for (const char c : {' ', '\t', '\r', '\v', '\f'}) t[static_cast<unsigned char>(c)] = kSpace;
    t[';'] = kComment;
    for (int c = 0x80; c < 0x100; ++c) t[c] = kWide;
    for (int c = 'a'; c <= 'z'; ++c) start(c, TokenStart::Word);
    for (int c = 'A'; c <= 'Z'; ++c) start(c, TokenStart::Word);
    start('_', TokenStart::Word);
    for (int c = '0'; c <= '9'; ++c) start(c, TokenStart::Numeral);
    for (const char c : {'(', ')', '{', '}', '[', ']', '<', '>', ',', ':', '='})
        start(static_cast<unsigned char>(c), TokenStart::Punct);
    start('%', TokenStart::Register);
    start('\n', TokenStart::Newline);
    start('+', TokenStart::Sign);
    start('-', TokenStart::Sign);
    start('"', TokenStart::Quote);
    return t;
}();
}  // namespace byte_class

inline std::uint8_t byte_class_of(char c) { return byte_class::kTable[static_cast<unsigned char>(c)]; }
inline bool is_ascii_ident(char c) { return byte_class_of(c) & byte_class::kIdent; }
inline bool is_digit(char c) { return byte_class_of(c) & byte_class::kDigit; }
inline TokenStart token_start_of(std::uint8_t byte_class) {
    return static_cast<TokenStart>(byte_class >> byte_class::kStartShift);
}

}  // namespace nkinstr::parser
