#pragma once
// Tokens of a source delivered a chunk at a time, lexed ahead on a second
// thread for large sources.
//
// A reader of a valid source then needs memory for a few chunks of tokens
// instead of all of them, reads them while they are still in cache, and
// lexing overlaps parsing. Meant for sources expected to be valid: any
// lexing error ends the stream as failed (the whole-source lex describes
// errors).

#include <cstddef>
#include <memory>
#include <string_view>

#include "nkinstr/text/reader/token.hpp"

namespace nkinstr::parser {

class TokenStream {
public:
    // Whether a large source may be lexed on a second thread (a reader that
    // already runs beside others lexes on its own thread).
    enum class Lexing { AheadWhenLarge, Inline };

    explicit TokenStream(std::string_view source, Lexing lexing = Lexing::AheadWhenLarge);
    ~TokenStream();  // stops the lexing thread, if any
    TokenStream(const TokenStream&) = delete;
    TokenStream& operator=(const TokenStream&) = delete;

    // Moves on to the next chunk (see ChunkLexer::next); the previous window
    // is invalidated. False when no tokens remain.
    bool next_chunk();
    // The current chunk's tokens (empty before the first next_chunk).
    const TokenList& window() const;
    // No tokens will follow the window.
    bool exhausted() const;
    // Lexing failed; the window ends where it failed.
    bool failed() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace nkinstr::parser
