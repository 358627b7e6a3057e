#pragma once
// Aggregate types already read, found again by their tokens.
//
// Type-heavy sources spell the same aggregates over and over, and reading
// one means interning each of its components. The written type grammar has
// no names, wildcards or extension types, so what an aggregate means depends
// on its tokens alone: a type spelled again token for token is the same
// type. One pass over the tokens finds where the aggregate ends and hashes
// it; a hit skips those tokens.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "nkinstr/text/reader/token.hpp"
#include "nkinstr/types/aggregate.hpp"

namespace nkinstr::parser {

class WrittenTypeCache {
public:
    // Longer aggregates are read without the cache: the pass that measures
    // one before it is read stays bounded, whatever follows in the input.
    static constexpr std::size_t kMaxTokens = 512;

    // The tokens [first, end) of an aggregate, and their hash.
    struct Extent {
        std::size_t first;
        std::size_t end;
        std::uint64_t hash;
    };
    // The extent of the aggregate that starts at tokens[first] (a '[', a
    // '{' or 'packed'): up to the bracket that closes its first one. None
    // when that bracket is not among the first kMaxTokens tokens before
    // `count`, or a token that cannot be part of a type comes first.
    static std::optional<Extent> measure(const Token* tokens, std::size_t first, std::size_t count);

    std::optional<Typeref> find(const Token* tokens, const Extent& extent) const;
    // Only for an aggregate read without error to exactly `extent`.
    void insert(const Token* tokens, const Extent& extent, Typeref type);

private:
    // What the type grammar reads of a token, as two words (the source text
    // of a word or a number is not read: its code and value say all).
    struct TokenKey {
        std::uint64_t head;
        std::uint64_t value;
        friend bool operator==(const TokenKey&, const TokenKey&) = default;
    };
    static TokenKey key_of(const Token& t) {
        return {static_cast<std::uint64_t>(t.kind) | std::uint64_t{t.code} << 8 | std::uint64_t{t.in_side_table} << 16 |
                    std::uint64_t{t.aux} << 32,
                static_cast<std::uint64_t>(t.value)};
    }
    struct Entry {
        std::uint64_t hash;
        std::uint32_t key_first;  // into keys_
        std::uint32_t key_count;
        Typeref type;
    };
    bool matches(const Entry& e, const Token* tokens, const Extent& extent) const;
    void grow();

    std::vector<TokenKey> keys_;
    std::vector<Entry> entries_;
    // Open addressing over entries_: 0 is empty, otherwise entry index + 1.
    std::vector<std::uint32_t> slots_;
};

}  // namespace nkinstr::parser
