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

#ifndef NK_SMALL_TOKEN_CHUNKS
    // Tokens per chunk: about 256 KiB of tokens, so a chunk stays in cache
    // between being lexed and being read, and the three buffers in flight
    // cost a small source little fresh memory, while a large source still
    // changes hands only every few thousand instructions.
    static constexpr std::size_t kChunkTokens = 8192;
    // Lexed on the reader's thread, a chunk is read right after it is
    // written: small enough to stay in the core's own cache.
    static constexpr std::size_t kInlineChunkTokens = 1024;
    // Sources from this size on are lexed on a second thread.
    static constexpr std::size_t kThreadedBytes = std::size_t(256) << 10;
#else
    // Fuzzing builds: short inputs cross chunk boundaries and use the thread.
    static constexpr std::size_t kChunkTokens = 8;
    static constexpr std::size_t kInlineChunkTokens = 8;
    static constexpr std::size_t kThreadedBytes = 256;
#endif

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace nkinstr::parser
