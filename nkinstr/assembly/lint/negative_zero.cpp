/*
 * Finds negative zeros by lexing the text again and looking at neighbouring token pairs: a
 * floating type, then a decimal. The decimal's value tells that it is zero, and the source byte
 * where it begins tells that a minus was written.
 */
#include "nkinstr/assembly/lint/negative_zero.hpp"

#include "nkinstr/text/reader/lexer.hpp"

namespace nkinstr {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The token's first byte: a span includes the spacing around its token.
char first_byte(std::string_view source, parser::Span span) {
    std::size_t at = span.start;
    while (at < span.end && at < source.size() && is_space(source[at])) ++at;
    return at < span.end && at < source.size() ? source[at] : '\0';
}

}  // namespace

void lint_negative_zeros(std::string_view source, std::size_t source_index, LintWarnings& out) {
    const parser::TokenList tokens = parser::lex(source).tokens;
    // Starts at 1 because each step looks back at token i - 1.
    for (std::size_t i = 1; i < tokens.size(); ++i) {
        const parser::Token& value = tokens.tokens[i];
        // A floating constant is a floating type followed by a decimal.
        if (value.kind != parser::TokenKind::Decimal || tokens.tokens[i - 1].kind != parser::TokenKind::FType) continue;
        // The sign of a zero value is 0 with or without a minus, so `-0.0` and `0.0` differ only
        // in their first byte.
        if (tokens.decimal(value).unscaled.sign() != 0 || first_byte(source, tokens.span(i)) != '-') continue;
        // Covers the type as well as the number, so `fp64 -0.0` is marked whole.
        const SourceSpan span{tokens.span(i - 1).start, tokens.span(i).end};
        out.push_back(LintWarning{"negative-zero",
                                  source_index,
                                  span,
                                  "a negative zero is stored as +0.0: constants are exact decimals, which have no "
                                  "negative zero",
                                  {}});
    }
}

}  // namespace nkinstr
