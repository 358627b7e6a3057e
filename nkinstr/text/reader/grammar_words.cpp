/*
 * Builds both lists by asking the lexer's keyword and token-kind functions on each call, so no
 * second copy of the words is kept here.
 */
#include "nkinstr/text/reader/grammar_words.hpp"

#include "nkinstr/text/reader/keywords.hpp"
#include "nkinstr/text/reader/lexer.hpp"

namespace nkinstr::parser {

std::vector<KeywordText> keyword_texts() {
    std::vector<KeywordText> out;
    for (std::string_view word : keyword_words()) {
        // Lexed as a source would be, so the texts are the ones messages show.
        const LexResult lexed = lex(word);
        // front() on an empty list is undefined, so a word that yields no token is skipped.
        if (lexed.tokens.tokens.empty()) continue;
        const Token& token = lexed.tokens.tokens.front();
        out.push_back(
            {std::string(word), std::string(token_kind_name(token.kind)), token_display(token, lexed.tokens)});
    }
    return out;
}

std::vector<std::string_view> token_kind_names() {
    std::vector<std::string_view> out;
    out.reserve(kTokenKindCount);
    // Index k holds the name of kind k, which relies on the enumerators running from 0 without
    // gaps.
    for (int k = 0; k < kTokenKindCount; ++k) out.push_back(token_kind_name(static_cast<TokenKind>(k)));
    return out;
}

}  // namespace nkinstr::parser
