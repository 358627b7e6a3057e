#pragma once
// The hand-written lexer of the IR assembly language.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "nkinstr/text/reader/token.hpp"

namespace nkinstr::parser {

// An error found while lexing: a found/expected syntax error (which ends the
// token list) or a recorded error of word classification or literal reading
// (which does not). The span is the offending text's byte range.
struct LexError {
    Span span;
    std::string message;
    friend bool operator==(const LexError&, const LexError&) = default;
};

struct LexResult {
    TokenList tokens;
    std::vector<LexError> errors;  // recorded errors in source order, then the syntax error if any
};

// Lexes the whole of `source`. The tokens' text views point into `source`.
LexResult lex(std::string_view source);

// Lexes a source a chunk of whole lines at a time (see TokenStream).
class ChunkLexer {
public:
    explicit ChunkLexer(std::string_view source);
    ~ChunkLexer();
    ChunkLexer(const ChunkLexer&) = delete;
    ChunkLexer& operator=(const ChunkLexer&) = delete;

    // Replaces `out` by the next chunk: at least `min_tokens` tokens unless
    // the source ends first, ending with a line end. Lexing errors end the
    // chunk and the source. Returns whether more chunks follow.
    bool next(LexResult& out, std::size_t min_tokens);

private:
    static void clear_side_tables_and_errors(LexResult& out);
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace nkinstr::parser
