#pragma once
// The fixed keywords of the assembly language and their token members.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "nkinstr/text/reader/token.hpp"

namespace nkinstr::parser {

struct Keyword {
    TokenKind kind;
    std::uint8_t code;  // the enumeration value of the member's payload
    std::uint8_t size;  // the spelling's length in bytes
    std::size_t hash;   // name_hash of the spelling, the value an Identifier token carries
};

// A word of up to 16 bytes as two little-endian integers, zero beyond the
// word: words hold no NUL byte, so the key tells words of up to 16 bytes
// apart and comparing two costs two integer comparisons.
struct WordKey {
    std::uint64_t lo = 0;
    std::uint64_t hi = 0;
};

// The key of the word of `size` bytes (1 to 16) at `p`, of which `readable`
// bytes (at least `size`) may be read. With 16 readable bytes, the common
// case inside a source, it is two loads and two masks.
inline WordKey word_key(const char* p, std::size_t size, std::size_t readable) {
    static constexpr auto kMasks = [] {
        std::array<std::array<std::uint64_t, 2>, 17> m{};
        for (std::size_t n = 0; n <= 16; ++n) {
            m[n][0] = n >= 8 ? ~0ull : (1ull << (8 * n)) - 1;
            m[n][1] = n <= 8 ? 0 : n == 16 ? ~0ull : (1ull << (8 * (n - 8))) - 1;
        }
        return m;
    }();
    WordKey k;
    if (readable >= 16) {
        std::memcpy(&k.lo, p, 8);
        std::memcpy(&k.hi, p + 8, 8);
        k.lo &= kMasks[size][0];
        k.hi &= kMasks[size][1];
    } else {
        char bytes[16] = {};
        std::memcpy(bytes, p, size);
        std::memcpy(&k.lo, bytes, 8);
        std::memcpy(&k.hi, bytes + 8, 8);
    }
    return k;
}

// Every keyword (import, void, visibilities, the fixed calling conventions,
// instruction names including the meta ones with their '!', terminators,
// floating-point types, memory orderings, and the plain words of the grammar
// as Identifier with their Word code) by its spelling. The word sets are
// disjoint, so one lookup serves every classification order.
//
// Words are looked up for nearly every word lexed, keywords or not, so the
// table is a perfect hash: a multiplier chosen when the table is built sends
// every keyword to a slot of its own, and a lookup is two multiplications
// (of the key's halves, side by side), two loads and one key comparison,
// with no probing and no branch on which candidate matched. The slots hold
// a byte (the keyword's place in a dense array), so the whole table takes a
// few kilobytes of cache.
class KeywordTable {
public:
    static constexpr std::size_t kLongest = 16;  // no keyword is longer

    KeywordTable();

    // The keyword spelled by the `size` bytes at `p`, or null; `readable` as for word_key.
    const Keyword* find(const char* p, std::size_t size, std::size_t readable) const {
        if (size == 0 || size > kLongest) return nullptr;
        return find(word_key(p, size, readable), size);
    }
    const Keyword* find(std::string_view word) const { return find(word.data(), word.size(), word.size()); }
    // The keyword of `size` bytes (1 to kLongest) whose key is `key`, or null.
    const Keyword* find(WordKey key, std::size_t size) const {
        const Entry& e = entries_[slots_[slot_of(key, multiplier_)]];
        // The size tells a word apart from the same word with NUL bytes appended.
        const bool match = e.key.lo == key.lo && e.key.hi == key.hi && e.keyword.size == size;
        return match ? &e.keyword : nullptr;
    }

private:
    static constexpr unsigned kSlotBits = 10;
    // Entry 0 stays empty (size 0, so it matches no word): empty slots point at it.
    static constexpr std::size_t kMaxKeywords = 255;
    // 32 bytes, so that an entry never straddles two cache lines.
    struct alignas(32) Entry {
        WordKey key;
        Keyword keyword{};
    };
    static_assert(sizeof(Entry) == 32);
    static std::size_t slot_of(WordKey k, std::uint64_t multiplier) {
        return static_cast<std::size_t>(((k.lo * multiplier) ^ (k.hi * 0x9e3779b97f4a7c15ull)) >> (64 - kSlotBits));
    }
    bool try_fill(std::uint64_t multiplier, const std::vector<std::pair<std::string_view, Keyword>>& all);

    std::uint64_t multiplier_ = 0;
    std::array<std::uint8_t, std::size_t{1} << kSlotBits> slots_{};
    std::array<Entry, kMaxKeywords + 1> entries_{};
};

const KeywordTable& keyword_table();

// The keyword spelled exactly `word`, or null.
inline const Keyword* find_keyword(std::string_view word) { return keyword_table().find(word); }

// Every keyword's spelling, sorted.
std::vector<std::string_view> keyword_words();

}  // namespace nkinstr::parser
