#pragma once
// Tokens of the IR assembly language.
//
// A token is a small trivially-copyable record: words and names are views
// into the source text (which outlives the token list), numbers up to 64 bits
// are held inline, and only the rare payloads that need owned storage (big
// integers, big decimals, strings with escapes) live in side tables of the
// TokenList.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "nkinstr/ir/constants.hpp"
#include "nkinstr/ir/instruction.hpp"
#include "nkinstr/ir/symbols.hpp"
#include "nkinstr/ir/terminator.hpp"
#include "nkinstr/types/primary.hpp"

namespace nkinstr::parser {

namespace detail {
inline std::uint64_t load_u64(const char* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline std::uint64_t load_u32(const char* p) {
    std::uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
// One round of a multiply-fold mix: the full 128-bit product folded to 64 bits.
inline std::uint64_t fold_mix(std::uint64_t a, std::uint64_t b) {
    const unsigned __int128 r = static_cast<unsigned __int128>(a ^ 0xa0761d6478bd642full) * (b ^ 0xe7037ed1a0b428dbull);
    return static_cast<std::uint64_t>(r) ^ static_cast<std::uint64_t>(r >> 64);
}
}  // namespace detail

// The hash the parser's name tables and the keyword table use, computed by
// the lexer for words and register names (on the lexing thread, when there
// is one). Names are short: up to 16 bytes are read as two overlapping words
// that stay inside the text, so a name costs a multiplication or two rather
// than one per byte.
inline std::size_t name_hash(std::string_view s) {
    using detail::fold_mix;
    using detail::load_u32;
    using detail::load_u64;
    const char* p = s.data();
    const std::size_t n = s.size();
    std::uint64_t a = 0, b = 0, seed = n;
    if (n > 16) {
        for (std::size_t i = 0; n - i > 16; i += 16) seed = fold_mix(load_u64(p + i) ^ seed, load_u64(p + i + 8));
        a = load_u64(p + n - 16);
        b = load_u64(p + n - 8);
    } else if (n >= 8) {
        a = load_u64(p);
        b = load_u64(p + n - 8);
    } else if (n >= 4) {
        a = load_u32(p);
        b = load_u32(p + n - 4);
    } else if (n > 0) {
        a = static_cast<std::uint64_t>(static_cast<unsigned char>(p[0])) << 16 |
            static_cast<std::uint64_t>(static_cast<unsigned char>(p[n >> 1])) << 8 |
            static_cast<unsigned char>(p[n - 1]);
    }
    // The length goes in spread over the word, so that names differing only
    // in their length and last byte stay apart.
    return static_cast<std::size_t>(fold_mix(a, b ^ (seed * 0x9e3779b97f4a7c15ull)));
}

// name_hash of the `n` bytes at p (n at most 16) when 16 bytes from p may be
// read: the same value, with the bytes of every length taken from two 8-byte
// loads (name_hash reads a name under eight bytes in 4-byte halves or byte
// by byte, so as not to read past it). Branch-free selects instead of the
// length tests measured slower.
inline std::size_t name_hash_short(const char* p, std::size_t n) {
    using detail::fold_mix;
    using detail::load_u64;
    const std::uint64_t head = load_u64(p);
    // 8 to 16 bytes: the first and the last eight.
    const std::uint64_t tail8 = load_u64(p + (n > 8 ? n : 8) - 8);
    // 4 to 7 bytes: the first and the last four, both within the first eight.
    const std::size_t n4 = n < 4 ? 4 : n > 8 ? 8 : n;
    const std::uint64_t tail4 = (head >> (8 * (n4 - 4))) & 0xffffffffu;
    // 1 to 3 bytes: the first, middle and last byte.
    const std::size_t n1 = n < 1 ? 1 : n > 3 ? 3 : n;
    const std::uint64_t bytes =
        (head & 0xff) << 16 | ((head >> (8 * (n1 >> 1))) & 0xff) << 8 | ((head >> (8 * (n1 - 1))) & 0xff);
    const std::uint64_t a = n >= 8 ? head : n >= 4 ? head & 0xffffffffu : n > 0 ? bytes : 0;
    const std::uint64_t b = n >= 8 ? tail8 : n >= 4 ? tail4 : 0;
    return static_cast<std::size_t>(fold_mix(a, b ^ (n * 0x9e3779b97f4a7c15ull)));
}

// The token members without their data, in member order.
enum class TokenKind : std::uint8_t {
    IType,
    FType,
    Ordering,
    Visibility,
    CallingConvention,
    TerminatorOp,
    InstrOp,
    Void,
    Import,
    Identifier,
    MetaIdentifier,
    Register,
    Number,
    Decimal,
    StringLiteral,
    LParen,
    RParen,
    LBrace,
    RBrace,
    LBracket,
    RBracket,
    LAngle,
    RAngle,
    Comma,
    Colon,
    Equals,
    Newline
};
inline constexpr int kTokenKindCount = 27;

std::string_view token_kind_name(TokenKind k);  // "Identifier", ...

// The plain words the grammar gives a meaning to. The lexer tags an
// Identifier spelled like one (without segments) with its code, so the parser
// compares a byte instead of text.
enum class Word : std::uint8_t { None, Define, Ptr, X, Undef, Align, Volatile, Packed, External, Vscale };
inline constexpr int kWordCount = 10;
std::string_view word_text(Word w);  // "define", "ptr", ...

// Byte offsets into the source: start inclusive, end exclusive.
struct Span {
    std::size_t start = 0;
    std::size_t end = 0;
    friend bool operator==(const Span&, const Span&) = default;
};

// 32 bytes: a million-instruction source has some ten million tokens.
struct Token {
    TokenKind kind = TokenKind::Newline;
    // FType, Ordering, Visibility, TerminatorOp, InstrOp: the enumeration value;
    // CallingConvention: its Kind; Identifier: its Word.
    std::uint8_t code = 0;
    // Number / Decimal / StringLiteral: the payload lives in the TokenList's
    // side table at index `value`.
    bool in_side_table = false;
    // IType: the width. CallingConvention: the number of a numbered
    // convention. Identifier / MetaIdentifier / InstrOp: the byte length of
    // the segment text that follows `text` in the source. Inline Decimal: the
    // scale (as int32).
    std::uint32_t aux = 0;
    // Identifier / MetaIdentifier: the head word (MetaIdentifier without the
    // mark); InstrOp: the mnemonic; Register: the name; StringLiteral: the raw
    // text between the quotes (the decoded text when it holds no escape).
    std::string_view text;
    // Number: the value when inline. Decimal: the unscaled value when inline.
    // Side-table payloads: the index. Register: name_hash(text); Identifier:
    // name_hash(dotted()).
    std::int64_t value = 0;

    // Same member and same data (side-table payloads compare by slot, so
    // compare tokens of one list).
    friend bool operator==(const Token&, const Token&) = default;

    bool is(TokenKind k) const { return kind == k; }
    std::uint32_t width() const { return aux; }
    // Identifier / MetaIdentifier / InstrOp: the segment words as written,
    // each with its leading full stop (".term.reach"); empty when there are
    // none. A lone "." is one empty segment.
    std::string_view segments() const { return std::string_view(text.data() + text.size(), aux); }
    bool has_segments() const { return aux != 0; }
    // The head and its segments: "a.b.c" (contiguous in the source).
    std::string_view dotted() const { return std::string_view(text.data(), text.size() + aux); }
    // The word `w` as a plain Identifier (no segments).
    bool is_word(Word w) const {
        return kind == TokenKind::Identifier && code == static_cast<std::uint8_t>(w) && aux == 0;
    }
    std::size_t hash() const { return static_cast<std::size_t>(value); }
    FType ftype() const { return static_cast<FType>(code); }
    MemoryOrdering ordering() const { return static_cast<MemoryOrdering>(code); }
    nkinstr::Visibility visibility() const { return static_cast<nkinstr::Visibility>(code); }
    NkTerminatorOp terminator_op() const { return static_cast<NkTerminatorOp>(code); }
    NkInstrOp instr_op() const { return static_cast<NkInstrOp>(code); }
    nkinstr::CallingConvention calling_convention() const {
        return {static_cast<nkinstr::CallingConvention::Kind>(code), aux};
    }
};
static_assert(sizeof(Token) == 32);

// Calls f(word) for each segment word of a dotted token, in order.
template <class F>
void for_each_segment(std::string_view segments, F&& f) {
    while (!segments.empty()) {
        segments.remove_prefix(1);  // the full stop
        const std::size_t dot = segments.find('.');
        f(segments.substr(0, dot));
        if (dot == std::string_view::npos) break;
        segments.remove_prefix(dot);
    }
}
std::size_t segment_count(std::string_view segments);

// The n-th segment word (from 0), or empty when there are fewer.
inline std::string_view nth_word(std::string_view segments, std::size_t n) {
    std::string_view out;
    std::size_t i = 0;
    for_each_segment(segments, [&](std::string_view w) {
        if (i++ == n) out = w;
    });
    return out;
}
std::vector<std::string_view> split_segments(std::string_view segments);

// The lexer's output: tokens, where each starts, and the owned payloads.
// Spans are contiguous (each includes the spacing around its token), so one
// start offset per token is enough.
struct TokenList {
    std::vector<Token> tokens;
    std::vector<std::size_t> starts;
    std::size_t end = 0;  // end of the last token's span
    std::vector<BigInt> big_numbers;
    std::vector<nkinstr::Decimal> big_decimals;
    std::vector<std::string> strings;

    std::size_t size() const { return tokens.size(); }
    bool empty() const { return tokens.empty(); }
    Span span(std::size_t i) const { return Span{starts[i], i + 1 < starts.size() ? starts[i + 1] : end}; }

    // Number tokens: the value, exact.
    BigInt number(const Token& t) const;
    // Number tokens: the value when it fits in int64.
    bool small_number(const Token& t, std::int64_t& out) const {
        if (t.in_side_table) return false;
        out = t.value;
        return true;
    }
    nkinstr::Decimal decimal(const Token& t) const;
    std::string_view string(const Token& t) const {
        return t.in_side_table ? std::string_view(strings[static_cast<std::size_t>(t.value)]) : t.text;
    }
};

// The display of a token as error messages quote it: i32, ICmp<["eq"]>, %a, \n, ...
void append_display(std::string& out, const Token& t, const TokenList& list);
std::string token_display(const Token& t, const TokenList& list);
// The debug text carried by parser errors: Kind or Kind(payload).
std::string token_debug(const Token& t, const TokenList& list);

}  // namespace nkinstr::parser
