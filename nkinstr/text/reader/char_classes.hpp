#pragma once
// The character classes of the assembly lexer.

namespace nkinstr::parser {

// White space other than line feed (the Unicode White_Space property).
bool is_spacing_char(char32_t c);
// Identifier-continue characters: Unicode's XID_Continue (letters, digits,
// '_', combining marks, connector punctuation such as U+203F), from the table
// generated out of the Unicode Character Database.
bool is_ident_continue(char32_t c);

}  // namespace nkinstr::parser
