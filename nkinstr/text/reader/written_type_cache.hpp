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
#include <cstring>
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
    };
    static TokenKey key_of(const Token& t) {
        return {static_cast<std::uint64_t>(t.kind) | std::uint64_t{t.code} << 8 | std::uint64_t{t.in_side_table} << 16 |
                    std::uint64_t{t.aux} << 32,
                static_cast<std::uint64_t>(t.value)};
    }
    // Each aggregate is stored as a header and then its token keys, one
    // after the other in store_, so a hit reads one place.
    struct Header {
        std::uint64_t hash;
        std::uint64_t count;  // tokens
        Typeref type;
    };
    static constexpr std::size_t kHeaderWords = 4;
    static_assert(sizeof(Header) == kHeaderWords * sizeof(std::uint64_t));
    Header header(std::uint32_t at) const {
        Header h{store_[at], store_[at + 1], {}};
        std::memcpy(h.type.uuid.bytes.data(), &store_[at + 2], sizeof h.type.uuid.bytes);
        return h;
    }
    // Open addressing over store_: `at` is where an aggregate starts, plus 1
    // (0: empty); `tag` is the high half of its hash, so most other
    // aggregates in the probe are passed over without reading store_.
    struct Slot {
        std::uint32_t tag = 0;
        std::uint32_t at = 0;
    };
    bool matches(std::uint32_t at, const Token* tokens, const Extent& extent) const;
    void place(Slot slot, std::uint64_t hash);
    void grow();

    std::vector<std::uint64_t> store_;
    std::vector<Slot> slots_;
    std::size_t entries_ = 0;
};

}  // namespace nkinstr::parser
