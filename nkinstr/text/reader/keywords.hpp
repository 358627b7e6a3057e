#pragma once
// The fixed keywords of the assembly language and their token members.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "nkinstr/text/reader/token.hpp"

namespace nkinstr::parser {

struct Keyword {
    TokenKind kind;
    std::uint8_t code;  // the enumeration value of the member's payload
};

// The keyword spelled exactly `word` (import, void, visibilities, the fixed
// calling conventions, instruction names including the meta ones with their
// '!', terminators, floating-point types, memory orderings, and the plain
// words of the grammar as Identifier with their Word code), or null. The
// word sets are disjoint, so one lookup serves every classification order.
// `hash` is name_hash(word), which the lexer has at hand.
const Keyword* find_keyword(std::string_view word, std::size_t hash);

// Every keyword's spelling, sorted.
std::vector<std::string_view> keyword_words();

}  // namespace nkinstr::parser
