#pragma once
// The grammar over a token list: module items, functions, blocks,
// instructions, types and constants.

#include <cstddef>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "nkinstr/ir/function.hpp"
#include "nkinstr/support/log.hpp"
#include "nkinstr/text/reader/state.hpp"
#include "nkinstr/text/reader/token.hpp"

namespace nkinstr::parser {

struct ImportItem {
    std::string path;
};
// One top-level production, in source order.
using Item = std::variant<ImportItem, Function>;

// An error of the grammar: the tokens [first, last) it concerns and its text.
// A syntax error at the end of the token list has first == the token count.
struct GrammarError {
    std::size_t first = 0;
    std::size_t last = 0;
    std::string message;
};

// A log record the parse produced, delivered once per source.
struct Advice {
    log::Level level;
    std::string message;
};

// Delivers advice records to the IR library's log (target "nkinstr::modules::parser").
void deliver(const std::vector<Advice>& advice);

struct ParseOutcome {
    std::vector<Item> items;
    std::vector<Advice> advice;  // already delivered by parse_tokens
    // Errors recorded by validating actions, in the order they were recorded,
    // then the syntax error that stopped the parse, if any.
    std::vector<GrammarError> errors;
    // The parse stopped at a syntax error (the last of `errors`).
    bool syntax_failure = false;
};

// Parses a whole token list as a module (every token must be consumed).
ParseOutcome parse_tokens(const TokenList& tokens, State& state);

// The fast path for sources expected to be valid: lexes and parses `source`
// a chunk at a time. Returns the items of a source that lexes and parses
// without any error; for any other source returns nothing (with the state's
// numbering cleared), and the caller lexes and parses it whole to describe
// its errors. Interning and resolving are idempotent, so the repeat is
// harmless.
std::optional<std::vector<Item>> parse_stream(std::string_view source, State& state);

}  // namespace nkinstr::parser
