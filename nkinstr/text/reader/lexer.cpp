#include "nkinstr/text/reader/lexer.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstring>
#include <limits>
#include <optional>
#include <type_traits>

#include <fmt/format.h>

#include "nkinstr/support/utf8.hpp"
#include "nkinstr/text/reader/char_classes.hpp"
#include "nkinstr/text/reader/keywords.hpp"
#include "nkinstr/text/reader/syntax_error.hpp"

namespace nkinstr::parser {

namespace {

constexpr auto kPunctKind = [] {
    std::array<TokenKind, 256> t{};
    t['('] = TokenKind::LParen;
    t[')'] = TokenKind::RParen;
    t['{'] = TokenKind::LBrace;
    t['}'] = TokenKind::RBrace;
    t['['] = TokenKind::LBracket;
    t[']'] = TokenKind::RBracket;
    t['<'] = TokenKind::LAngle;
    t['>'] = TokenKind::RAngle;
    t[','] = TokenKind::Comma;
    t[':'] = TokenKind::Colon;
    t['='] = TokenKind::Equals;
    return t;
}();

// Digit values up to base 16; 99 for any other byte.
constexpr auto kDigitValue = [] {
    std::array<std::uint8_t, 256> t{};
    t.fill(99);
    for (int c = '0'; c <= '9'; ++c) t[c] = static_cast<std::uint8_t>(c - '0');
    for (int c = 'a'; c <= 'f'; ++c) t[c] = static_cast<std::uint8_t>(c - 'a' + 10);
    for (int c = 'A'; c <= 'F'; ++c) t[c] = static_cast<std::uint8_t>(c - 'A' + 10);
    return t;
}();
int digit_value(char c) { return kDigitValue[static_cast<unsigned char>(c)]; }

// How many digits of `base` always fit in 63 bits.
constexpr std::size_t safe_digits(unsigned base) {
    switch (base) {
        case 2: return 63;
        case 8: return 21;
        case 16: return 15;
        default: return 18;
    }
}

// The expected items of a position where no token starts, in the order the
// lexer tries them.
const std::vector<Expected>& token_start_items() {
    static const std::vector<Expected> items = {
        Expected::label("whitespace or comment"),
        Expected::label("numeral"),
        Expected::label("string literal"),
        Expected::token("("),
        Expected::token(")"),
        Expected::token("{"),
        Expected::token("}"),
        Expected::token("["),
        Expected::token("]"),
        Expected::token("<"),
        Expected::token(">"),
        Expected::token(","),
        Expected::token(":"),
        Expected::token("="),
        Expected::token("\\n"),
        Expected::label("register"),
        Expected::label("identifier or keyword or itype"),
        Expected::label(kEndOfInput),
    };
    return items;
}

// Writes a whole token (with in_side_table false). A token is written for
// every few bytes of source, and the compiler stores the members before
// `text` one by one (six stores in all): packed into one word, they take
// one store, so the token takes four.
void put_token(Token& t, TokenKind kind, std::uint8_t code, std::uint32_t aux, std::string_view text,
               std::int64_t value) {
    static_assert(offsetof(Token, kind) == 0 && offsetof(Token, code) == 1 && offsetof(Token, in_side_table) == 2 &&
                  offsetof(Token, aux) == 4 && offsetof(Token, text) == 8 && sizeof(TokenKind) == 1);
    static_assert(std::endian::native == std::endian::little && std::is_trivially_copyable_v<Token>);
    const std::uint64_t head =
        static_cast<std::uint64_t>(kind) | std::uint64_t{code} << 8 | std::uint64_t{aux} << 32;  // in_side_table: false
    std::memcpy(static_cast<void*>(&t), &head, sizeof head);
    t.text = text;
    t.value = value;
}

// Where a batch of tokens goes: slots that already exist, so that the token
// loop writes through pointers instead of asking the vectors for capacity
// per token (and reloading their members after every store that might
// alias them).
struct Batch {
    Token* tokens;
    std::size_t* starts;
    // Tokens wanted before a line end ends the run (see Lexer::run).
    std::size_t tokens_before_stop;
};

// Why lexing a batch stopped before its last byte.
enum class BatchEnd : std::uint8_t { Full, ChunkDone, Failed };

// Whether a byte ends every scan that the lexer runs without checks for the
// source's end: those pass over ASCII identifier characters, full stops,
// spaces and line feeds only.
bool stops_unchecked_scans(char c) { return !is_ascii_ident(c) && c != '.' && c != ' ' && c != '\n'; }

// The lexer works on pointers into the source; offsets are taken only for
// spans and errors.
//
// Why the fast path is shaped as it is: most tokens are punctuation,
// registers, short words (mostly keywords and integer types), line ends and
// small decimal numbers, each followed by nothing or one space, and lexing
// them is bound by the instructions they take more than by mispredicted
// branches. So:
// - one load from a 256-entry class table tells where spacing ends and what
//   token starts there;
// - up to the last byte of the source that stops every scan (fast_end_,
//   nearly the whole source), the scans over identifier characters, spaces
//   and line ends run without checks for the source's end, bound to stop at
//   that byte. Only the last bytes after it are lexed with the checks;
// - tokens are written whole, in four stores, into slots made a batch at a
//   time (and kept from one chunk to the next);
// - a word is looked up in the keyword table by its bytes before any name
//   hash is computed, and a keyword brings its hash along; names of up to
//   16 bytes are hashed from two 8-byte loads; a decimal number is
//   accumulated while its digits are scanned.
// Everything rarer — non-ASCII characters, segments on words that are no
// instruction, '!' words, malformed integer types, numbered calling
// conventions, prefixed, fractional and long numbers, strings, comments,
// errors — leaves the fast path at the first byte that shows it, for
// out-of-line code that reads the token (or spacing) again in full, the
// plain way, with every check.
class Lexer {
public:
    Lexer(std::string_view src, LexResult& out)
        : begin_(src.data()),
          end_(src.data() + src.size()),
          fast_end_(last_stopper(begin_, end_)),
          pos_(begin_),
          out_(&out),
          keywords_(keyword_table()) {}
    // Where the following tokens go.
    void set_output(LexResult& out) { out_ = &out; }

    // Lexes tokens until a line end ends a run of at least `min_tokens`
    // tokens (with 0, to the end), in place of the output's tokens and
    // starts; its other members are left as they are. False at the end of
    // the source or at a syntax error, which is then recorded.
    //
    // The slots the output already has are written over, so a chunk reuses
    // those of the chunk before instead of having the vectors make (value-
    // initialize) them again.
    bool run(std::size_t min_tokens) {
        TokenList& list = out_->tokens;
        const std::size_t wanted = min_tokens ? min_tokens : std::numeric_limits<std::size_t>::max();
        std::size_t count = 0;
        // Only the first token of the source has spacing before it to skip:
        // every later token starts where the spacing after the one before
        // ends.
        const char* p = skip_spacing(pos_);
        BatchEnd why = BatchEnd::Full;
        while (p != end_ && why == BatchEnd::Full) {
            // Every token takes at least one byte, so the tokens that start
            // in the next `room` bytes fit in `room` slots.
            const std::size_t room = batch_room(list, count, readable(p));
            if (list.tokens.size() < count + room) {
                list.tokens.resize(count + room);
                list.starts.resize(count + room);
            }
            Batch batch{list.tokens.data() + count, list.starts.data() + count, wanted > count ? wanted - count : 0};
            why = lex_batch(p, p + room, batch);
            count = static_cast<std::size_t>(batch.tokens - list.tokens.data());
        }
        list.tokens.resize(count);
        list.starts.resize(count);
        if (count > 0) {
            // A token's span runs from the end of the one before to the end
            // of the spacing after it.
            list.starts[0] = offset(pos_);
            list.end = offset(p);
        }
        pos_ = p;
        return why == BatchEnd::ChunkDone;
    }

private:
    // More bytes per batch cost more slots made for nothing at the end of
    // the source (or of a chunk larger than any before it), fewer cost more
    // trips out of the token loop.
    static constexpr std::size_t kBatchBytes = 128;
    static constexpr std::size_t kMinBatchBytes = 32;

    // The bytes the next batch may start tokens in: a batch's worth, but
    // no more than the capacity a caller reserved (rather than having the
    // vectors reallocate to make slots that a chunk's end will not use).
    static std::size_t batch_room(const TokenList& list, std::size_t count, std::size_t bytes_left) {
        std::size_t room = std::min(bytes_left, kBatchBytes);
        const std::size_t spare = std::min(list.tokens.capacity(), list.starts.capacity()) - count;
        if (spare >= kMinBatchBytes) room = std::min(room, spare);
        return room;
    }

    // The last byte that stops every unchecked scan, or `begin` when there
    // is none (then the whole source is lexed with the checks).
    static const char* last_stopper(const char* begin, const char* end) {
        for (const char* p = end; p != begin; --p)
            if (stops_unchecked_scans(p[-1])) return p - 1;
        return begin;
    }

    // Lexes the tokens that start before `stop` into the batch, which has a
    // slot for each byte up to there. On return p is after the last token's
    // spacing (or at the token that is none) and batch.tokens past the last
    // token.
    BatchEnd lex_batch(const char*& p, const char* stop, Batch& batch) {
        Token* t = batch.tokens;
        std::size_t* s = batch.starts;
        BatchEnd why = lex_tokens<false>(p, std::min(stop, fast_end_), t, s, batch);
        if (why == BatchEnd::Full) why = lex_tokens<true>(p, stop, t, s, batch);
        batch.tokens = t;
        return why;
    }

    // The token loop, for the tokens that start before `stop`.
    //
    // Unchecked (kChecked false), `stop` is at fast_end_ or before: a token
    // that starts there ends at fast_end_ at the latest unless out-of-line
    // code read it (which checks for the source's end itself). A token that
    // ends before `stop` is followed by bytes that may be read up to the
    // first that is no space; after any other, the loop ends and the spacing
    // is skipped the checked way.
    template <bool kChecked>
    BatchEnd lex_tokens(const char*& p_ref, const char* stop, Token*& t_ref, std::size_t*& s_ref, const Batch& batch) {
        const char* p = p_ref;
        if (p >= stop) return BatchEnd::Full;
        Token* t = t_ref;
        std::size_t* s = s_ref;
        const char* const begin = begin_;  // a local, which the stores through t cannot change
        BatchEnd why = BatchEnd::Full;
        // The class of the byte at p: loaded to see where the spacing before
        // ends, it also tells what token starts there.
        std::uint8_t c = byte_class_of(*p);
        do {
            *s++ = static_cast<std::size_t>(p - begin);
            const char* end;
            // Tested in the order of how often they start a token: branches
            // on these predict better than an indirect jump does.
            const TokenStart start = token_start_of(c);
            if (start == TokenStart::Punct) {
                put_token(*t, kPunctKind[static_cast<unsigned char>(*p)], 0, 0, {}, 0);
                end = p + 1;
            } else if (start == TokenStart::Word) {
                end = read_word<kChecked>(p, *t);
            } else if (start == TokenStart::Register) {
                end = read_register<kChecked>(p, *t);
            } else if (start == TokenStart::Newline) {
                end = read_newlines<kChecked>(p, *t);
                if (static_cast<std::size_t>(t + 1 - batch.tokens) >= batch.tokens_before_stop) {
                    ++t;
                    p = skip_spacing(end);
                    why = BatchEnd::ChunkDone;
                    break;
                }
            } else if (start == TokenStart::Numeral) {
                end = read_numeral<kChecked>(p, *t);
            } else {
                end = read_rare_token(p, *t);
                if (!end) {
                    why = BatchEnd::Failed;  // p stays at the token that is none
                    break;
                }
            }
            ++t;
            // The spacing after the token: mostly none or one space, told
            // without entering the loop of skip_spacing.
            if (!kChecked && end >= stop) {
                p = skip_spacing(end);
                break;
            }
            p = end;
            if (at_end<kChecked>(p)) break;
            if (*p == ' ') {
                ++p;
                if (at_end<kChecked>(p)) break;
            }
            c = byte_class_of(*p);
            if (c & byte_class::kSpacing) {
                p = skip_spacing(p);
                if (p == end_) break;
                c = byte_class_of(*p);
            }
        } while (p < stop);
        p_ref = p;
        t_ref = t;
        s_ref = s;
        return why;
    }

    // Whether p is at the source's end; never so unchecked.
    template <bool kChecked>
    bool at_end(const char* p) const {
        return kChecked && p == end_;
    }

    // ---- spacing ----

    // Any spacing at p: spaces, comments, non-ASCII space characters.
    const char* skip_spacing(const char* p) const {
        while (p != end_) {
            const std::uint8_t c = byte_class_of(*p);
            if (c & byte_class::kSpace) {
                ++p;
            } else if (!(c & (byte_class::kComment | byte_class::kWide))) {
                return p;
            } else if (c & byte_class::kComment) {
                p = skip_comment(p);
            } else {
                const char* q = skip_wide_spacing(p);
                if (q == p) return p;
                p = q;
            }
        }
        return p;
    }

    // A comment at p: its end, the line feed or the source end.
    const char* skip_comment(const char* p) const {
        const void* nl = std::memchr(p, '\n', static_cast<std::size_t>(end_ - p));
        return nl ? static_cast<const char*>(nl) : end_;
    }

    // After a non-ASCII space character at p, or p when there is none.
    [[gnu::noinline]] const char* skip_wide_spacing(const char* p) const {
        char32_t cp;
        const std::size_t len = decode_utf8(source(), offset(p), cp);
        return len && is_spacing_char(cp) ? p + len : p;
    }

    // Line ends: mostly one line feed and the next line's indentation.
    template <bool kChecked>
    const char* read_newlines(const char* p, Token& t) const {
        put_token(t, TokenKind::Newline, 0, 0, {}, 0);
        do {
            ++p;
            while (!at_end<kChecked>(p) && *p == ' ') ++p;
            if (at_end<kChecked>(p)) return p;
            if (byte_class_of(*p) & byte_class::kSpacing) return skip_blank_lines(p);
        } while (*p == '\n');
        return p;
    }

    // Spacing at p after a line feed, and any more line ends after it.
    [[gnu::noinline]] const char* skip_blank_lines(const char* p) const {
        p = skip_spacing(p);
        while (p != end_ && *p == '\n') p = skip_spacing(p + 1);
        return p;
    }

    // ---- tokens ----

    // The tokens that start with neither a letter nor a digit, nor are
    // punctuation, registers or line ends: signed numerals, strings, '!'
    // and non-ASCII words. Null after recording a syntax error.
    [[gnu::noinline]] const char* read_rare_token(const char* p, Token& t) {
        switch (token_start_of(byte_class_of(*p))) {
            case TokenStart::Sign:
                if (p + 1 != end_ && is_digit(p[1])) return read_numeral<true>(p, t);
                break;
            case TokenStart::Quote: return read_string(p, t);
            case TokenStart::Other:
                if (*p == '!' ? ident_char_len(p + 1) > 0 : ident_char_len(p) > 0) return read_any_word(p, t);
                break;
            default: break;
        }
        no_token_here(p);
        return nullptr;
    }

    // The end of the ASCII identifier characters from p.
    template <bool kChecked>
    const char* skip_ascii_ident(const char* p) const {
        while (!at_end<kChecked>(p) && is_ascii_ident(*p)) ++p;
        return p;
    }

    // Whether the byte at p is part of a multi-byte character (the name or
    // word before it is then read again the plain way).
    template <bool kChecked>
    bool at_wide(const char* p) const {
        return !at_end<kChecked>(p) && (byte_class_of(*p) & byte_class::kWide);
    }

    // Length of the identifier-continue character at p, or 0.
    std::size_t ident_char_len(const char* p) const {
        if (p == end_) return 0;
        const std::uint8_t c = byte_class_of(*p);
        if (!(c & byte_class::kWide)) return c & byte_class::kIdent ? 1 : 0;
        char32_t cp;
        const std::size_t len = decode_utf8(source(), offset(p), cp);
        return len && is_ident_continue(cp) ? len : 0;
    }

    // The end of the identifier characters (of any script) from p.
    const char* skip_ident_chars(const char* p) const {
        while (true) {
            p = skip_ascii_ident<true>(p);
            if (p == end_ || !(byte_class_of(*p) & byte_class::kWide)) return p;
            const std::size_t len = ident_char_len(p);
            if (len == 0) return p;
            p += len;
        }
    }

    // The end of the dot-separated segments that follow a word's head at p.
    const char* skip_segments(const char* p) const {
        while (p != end_ && *p == '.') p = skip_ident_chars(p + 1);
        return p;
    }

    // A register with an ASCII name (and segments), the common case.
    template <bool kChecked>
    const char* read_register(const char* p, Token& t) {
        const char* name = p + 1;
        const char* end = skip_ascii_ident<kChecked>(name);
        while (!at_end<kChecked>(end) && *end == '.') end = skip_ascii_ident<kChecked>(end + 1);
        if (at_wide<kChecked>(end)) return read_any_register(p, t);
        set_register(t, text(name, end));
        return end;
    }

    // Any register, read the plain way.
    [[gnu::noinline]] const char* read_any_register(const char* p, Token& t) {
        const char* name = p + 1;
        const char* end = skip_segments(skip_ident_chars(name));
        set_register(t, text(name, end));
        return end;
    }

    void set_register(Token& t, std::string_view name) const {
        put_token(t, TokenKind::Register, 0, 0, name, static_cast<std::int64_t>(hash_of(name)));
    }

    // ---- words ----

    // A word that starts with an ASCII letter or '_': a keyword, an integer
    // type or an identifier.
    template <bool kChecked>
    const char* read_word(const char* p, Token& t) {
        const char* head_end = skip_ascii_ident<kChecked>(p);
        if (!at_end<kChecked>(head_end)) {
            if (*head_end == '.') return read_segmented_word<kChecked>(p, head_end, t);
            if (byte_class_of(*head_end) & byte_class::kWide) return read_any_word(p, t);
        }
        const std::string_view head = text(p, head_end);
        if (head[0] == 'i' && read_plain_itype(t, head)) return head_end;
        const Keyword* k = keywords_.find(p, head.size(), readable(p));
        if (k) {
            // Identifier keywords (the grammar's words) carry their hash.
            const bool word = k->kind == TokenKind::Identifier;
            put_token(t, k->kind, k->code, 0, head, word ? static_cast<std::int64_t>(k->hash) : 0);
            return head_end;
        }
        const bool maybe_numbered_cc = head.size() > 2 && head[0] == 'c' && head[1] == 'c';
        const bool maybe_itype = head[0] == 'i' && (head.size() == 1 || is_digit(head[1]));
        if (maybe_numbered_cc || maybe_itype) {
            classify_word(t, nullptr, head, text(head_end, head_end));  // no segments; the span ends at head_end
        } else {
            put_token(t, TokenKind::Identifier, 0, 0, head, static_cast<std::int64_t>(hash_of(head)));
        }
        return head_end;
    }

    // A word whose ASCII head is followed by segments: an instruction with
    // variants, the common case, or an identifier.
    template <bool kChecked>
    const char* read_segmented_word(const char* p, const char* head_end, Token& t) {
        const char* end = head_end;
        do end = skip_ascii_ident<kChecked>(end + 1);
        while (!at_end<kChecked>(end) && *end == '.');
        if (at_wide<kChecked>(end)) return read_any_word(p, t);
        const std::string_view head = text(p, head_end);
        const std::string_view segments = text(head_end, end);
        const Keyword* k = keywords_.find(p, head.size(), readable(p));
        if (k && k->kind == TokenKind::InstrOp) {
            set_keyword(t, *k, head, segments);
        } else if (!k && !(head.size() > 2 && head[0] == 'c' && head[1] == 'c')) {
            put_token(t, TokenKind::Identifier, 0, static_cast<std::uint32_t>(segments.size()), head,
                      static_cast<std::int64_t>(hash_of(text(p, end))));
        } else {
            classify_word(t, k, head, segments);
        }
        return end;
    }

    // Any word, read the plain way: one that starts with '!' or a non-ASCII
    // character, or has one further on.
    [[gnu::noinline]] const char* read_any_word(const char* p, Token& t) {
        const char* head_end = skip_ident_chars(*p == '!' ? p + 1 : p);
        const std::string_view head = text(p, head_end);
        const char* end = skip_segments(head_end);
        const Keyword* k = keywords_.find(p, head.size(), readable(p));
        classify_word(t, k, head, text(head_end, end));
        return end;
    }

    // The common integer types (i1 to i8388607 written plainly, the most
    // frequent words of all), read without a table lookup. False for any
    // other word, including the malformed widths classify_itype reports.
    bool read_plain_itype(Token& t, std::string_view head) const {
        if (head.size() < 2 || head.size() > 8 || head[0] != 'i' || head[1] == '0') return false;
        std::uint32_t width = 0;
        for (std::size_t i = 1; i < head.size(); ++i) {
            if (!is_digit(head[i])) return false;
            width = width * 10 + static_cast<std::uint32_t>(head[i] - '0');
        }
        if (width < IType::kMinBits || width > IType::kMaxBits) return false;
        put_token(t, TokenKind::IType, 0, width, head, 0);
        return true;
    }

    static void make_identifier(Token& t, std::string_view head, std::string_view segments) {
        put_token(t, TokenKind::Identifier, 0, static_cast<std::uint32_t>(segments.size()), head, 0);
    }

    // Any word; `k` is its head's keyword. Identifiers get their hash.
    [[gnu::noinline]] void classify_word(Token& t, const Keyword* k, std::string_view head, std::string_view segments) {
        classify_any_word(t, k, head, segments);
        if (t.kind == TokenKind::Identifier) t.value = static_cast<std::int64_t>(name_hash(t.dotted()));
    }

    void classify_any_word(Token& t, const Keyword* k, std::string_view head, std::string_view segments) {
        const Span span{offset(head.data()), offset(segments.data() + segments.size())};
        if (head[0] == '!') {
            if (k && k->kind == TokenKind::InstrOp) {
                set_keyword(t, *k, head, segments);
            } else {
                make_identifier(t, head.substr(1), segments);
                t.kind = TokenKind::MetaIdentifier;
            }
            return;
        }
        // Instructions with variants (icmp.slt) are the common words with segments.
        if (k && k->kind == TokenKind::InstrOp) return set_keyword(t, *k, head, segments);
        std::optional<CallingConvention> numbered;
        if (!k && head.size() > 2 && head[0] == 'c' && head[1] == 'c') numbered = CallingConvention::parse(head);
        if (!segments.empty()) return classify_other_segmented_word(t, k, numbered, head, segments, span);
        if (k) {
            set_keyword(t, *k, head, {});
        } else if (numbered) {
            set_numbered_cc(t, *numbered);
        } else if (head[0] == 'i' && head.find_first_not_of("0123456789", 1) == std::string_view::npos) {
            classify_itype(t, head, span);
        } else {
            make_identifier(t, head, {});
        }
    }

    // A word with segments that is not an instruction: an identifier, or a
    // keyword that takes no variants (reported, then read without them).
    void classify_other_segmented_word(Token& t, const Keyword* k, const std::optional<CallingConvention>& numbered,
                                       std::string_view head, std::string_view segments, Span span) {
        if (k && k->kind == TokenKind::Visibility) {
            record(span, fmt::format("visibility '{}' does not take any variants, but variants were provided", head));
            set_keyword(t, *k, head, {});
        } else if ((k && k->kind == TokenKind::CallingConvention) || numbered) {
            record(span,
                   fmt::format("calling convention '{}' does not take any variants, but variants were provided", head));
            if (k) set_keyword(t, *k, head, {});
            else set_numbered_cc(t, *numbered);
        } else if (k && k->kind == TokenKind::TerminatorOp) {
            record(span, fmt::format("terminator operation '{}' does not take any variants, but variants were provided",
                                     head));
            set_keyword(t, *k, head, {});
        } else {
            make_identifier(t, head, segments);
        }
    }

    static void set_keyword(Token& t, const Keyword& k, std::string_view head, std::string_view segments) {
        put_token(t, k.kind, k.code, static_cast<std::uint32_t>(segments.size()), head, 0);
    }

    static void set_numbered_cc(Token& t, CallingConvention cc) {
        put_token(t, TokenKind::CallingConvention, static_cast<std::uint8_t>(cc.kind), cc.number, {}, 0);
    }

    void classify_itype(Token& t, std::string_view head, Span span) {
        const std::string_view digits = head.substr(1);
        std::uint64_t width = 0;
        const char* reason = nullptr;
        if (digits.empty()) {
            reason = "cannot parse integer from empty string";
        } else {
            for (char c : digits) {
                width = width * 10 + static_cast<std::uint64_t>(c - '0');
                if (width > std::numeric_limits<std::uint32_t>::max()) {
                    reason = "number too large to fit in target type";
                    break;
                }
            }
        }
        if (reason) {
            record(span, fmt::format("invalid integer type width '{}': {}", digits, reason));
            make_identifier(t, head, {});
            return;
        }
        auto itype = IType::create(static_cast<std::uint32_t>(width));
        if (!itype.ok()) {
            record(span, itype.error());
            make_identifier(t, head, {});
            return;
        }
        put_token(t, TokenKind::IType, 0, itype->num_bits, head, 0);
    }

    // ---- numerals ----

    // A numeral at p (a digit, or a sign and a digit). Plain decimal integers
    // of up to 18 digits are read as they are scanned; a numeral that goes
    // on with a fraction, an exponent or a base prefix, or is longer, is
    // read again by read_any_numeral.
    template <bool kChecked>
    const char* read_numeral(const char* p, Token& t) {
        const bool negative = *p == '-';
        const char* digits = (*p == '+' || *p == '-') ? p + 1 : p;
        const char* q = digits;
        std::uint64_t magnitude = 0;
        while (!at_end<kChecked>(q) && is_digit(*q))
            magnitude = magnitude * 10 + static_cast<std::uint64_t>(*q++ - '0');
        if (!at_end<kChecked>(q) && continues_numeral(digits, q)) return read_any_numeral(p, t);
        if (static_cast<std::size_t>(q - digits) > safe_digits(10)) return read_any_numeral(p, t);
        put_token(t, TokenKind::Number, 0, 0, {},
                  negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude));
        return q;
    }

    // Whether the byte at q, after the decimal digits [digits, q), may make
    // the numeral more than those digits: a full stop, an exponent mark, or
    // a base letter after a lone 0.
    static bool continues_numeral(const char* digits, const char* q) {
        const char c = *q;
        if (c == '.' || c == 'e' || c == 'E') return true;
        if (q != digits + 1 || *digits != '0') return false;
        const char lower = static_cast<char>(c | 0x20);
        return lower == 'x' || lower == 'o' || lower == 'b';
    }

    const char* skip_digits(const char* p) const {
        while (p != end_ && is_digit(*p)) ++p;
        return p;
    }

    // End of a complete exponent (e, optional sign, digits) at p, or p when there is none.
    const char* exponent_end(const char* p) const {
        if (p == end_ || (*p != 'e' && *p != 'E')) return p;
        const char* q = p + 1;
        if (q != end_ && (*q == '+' || *q == '-')) ++q;
        const char* end = skip_digits(q);
        return end > q ? end : p;
    }

    [[gnu::noinline]] const char* read_any_numeral(const char* p, Token& t) {
        const char* start = p;
        const bool negative = *p == '-';
        const char* digits = (*p == '+' || *p == '-') ? p + 1 : p;
        const char* int_end = skip_digits(digits);

        // Decimal with a fraction, then decimal with an exponent only.
        if (end_ - int_end > 1 && *int_end == '.' && is_digit(int_end[1])) {
            const char* frac_end = skip_digits(int_end + 1);
            return finish_decimal(t, start, digits, int_end, int_end + 1, frac_end, exponent_end(frac_end));
        }
        if (const char* end = exponent_end(int_end); end != int_end)
            return finish_decimal(t, start, digits, int_end, int_end, int_end, end);

        // Prefixed integers.
        if (*digits == '0' && end_ - digits > 1) {
            const char prefix = digits[1];
            unsigned base = 0;
            if (prefix == 'x' || prefix == 'X') base = 16;
            else if (prefix == 'o' || prefix == 'O') base = 8;
            else if (prefix == 'b' || prefix == 'B') base = 2;
            if (base) {
                const char* q = digits + 2;
                while (q != end_ && digit_value(*q) < static_cast<int>(base)) ++q;
                if (q > digits + 2) {
                    set_number(t, text(digits + 2, q), base, negative);
                    return q;
                }
            }
        }
        set_number(t, text(digits, int_end), 10, negative);
        return int_end;
    }

    void set_number(Token& t, std::string_view digits, unsigned base, bool negative) {
        put_token(t, TokenKind::Number, 0, 0, {}, 0);
        if (digits.size() <= safe_digits(base)) {
            std::uint64_t magnitude = 0;
            for (char c : digits) magnitude = magnitude * base + static_cast<std::uint64_t>(digit_value(c));
            t.value = negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
            return;
        }
        set_long_number(t, digits, base, negative);
    }

    void set_long_number(Token& t, std::string_view digits, unsigned base, bool negative) {
        std::uint64_t magnitude = 0;
        bool fits = true;
        for (char c : digits) {
            const auto d = static_cast<std::uint64_t>(digit_value(c));
            if (magnitude > (std::numeric_limits<std::uint64_t>::max() - d) / base) {
                fits = false;
                break;
            }
            magnitude = magnitude * base + d;
        }
        constexpr std::uint64_t kMaxPositive = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        if (fits && (magnitude <= kMaxPositive || (negative && magnitude == kMaxPositive + 1))) {
            t.value = negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
            return;
        }
        BigInt value = BigInt::from_digits(digits, base, negative);
        t.in_side_table = true;
        t.value = static_cast<std::int64_t>(out_->tokens.big_numbers.size());
        out_->tokens.big_numbers.push_back(std::move(value));
    }

    // [start, end) is the literal; the integer digits are [int_begin, int_end),
    // the fraction digits [frac_begin, frac_end), then an optional exponent.
    // Returns end.
    const char* finish_decimal(Token& t, const char* start, const char* int_begin, const char* int_end,
                               const char* frac_begin, const char* frac_end, const char* end) {
        put_token(t, TokenKind::Decimal, 0, 0, {}, 0);
        const std::string_view literal = text(start, end);
        const Span span{offset(start), offset(end)};
        const bool negative = *start == '-';

        // Exponent, read as a signed 128-bit number.
        __int128 exponent = 0;
        if (frac_end < end) {
            const char* p = frac_end + 1;
            const bool exp_negative = *p == '-';
            if (*p == '+' || *p == '-') ++p;
            constexpr __int128 kMax = static_cast<__int128>(~static_cast<unsigned __int128>(0) >> 1);
            for (; p < end; ++p) {
                const int d = *p - '0';
                // Accumulate negatively so that the 128-bit minimum is reachable.
                if (exponent < (-kMax - 1 + d) / 10) {
                    record(span, fmt::format("invalid decimal literal '{}': {}", literal,
                                             exp_negative ? "number too small to fit in target type"
                                                          : "number too large to fit in target type"));
                    return end;
                }
                exponent = exponent * 10 - d;
            }
            if (!exp_negative) {
                if (exponent == -kMax - 1) {
                    record(span, fmt::format("invalid decimal literal '{}': {}", literal,
                                             "number too large to fit in target type"));
                    return end;
                }
                exponent = -exponent;
            }
        }
        // The scale is the fraction's digit count less the exponent. An
        // exponent below the 64-bit range puts it above that range (and the
        // 128-bit difference would overflow at the 128-bit minimum).
        const bool exponent_in_range = exponent >= std::numeric_limits<std::int64_t>::min();
        const __int128 scale = exponent_in_range ? static_cast<__int128>(frac_end - frac_begin) - exponent : 0;
        if (!exponent_in_range || scale > std::numeric_limits<std::int64_t>::max() ||
            scale < std::numeric_limits<std::int64_t>::min()) {
            record(span,
                   fmt::format("invalid decimal literal '{}': Exponent overflow when parsing '{}'", literal, literal));
            return end;
        }
        // Unscaled value: the integer digits followed by the fraction digits.
        std::uint64_t magnitude = 0;
        bool fits = true;
        const bool short_digits =
            static_cast<std::size_t>((int_end - int_begin) + (frac_end - frac_begin)) <= safe_digits(10);
        auto accumulate = [&](const char* b, const char* e) {
            for (const char* p = b; p < e && fits; ++p) {
                const auto d = static_cast<std::uint64_t>(*p - '0');
                if (!short_digits &&
                    magnitude > (static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) - d) / 10)
                    fits = false;
                else magnitude = magnitude * 10 + d;
            }
        };
        accumulate(int_begin, int_end);
        accumulate(frac_begin, frac_end);
        if (fits && scale >= std::numeric_limits<std::int32_t>::min() &&
            scale <= std::numeric_limits<std::int32_t>::max()) {
            t.value = negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
            t.aux = static_cast<std::uint32_t>(static_cast<std::int32_t>(scale));
            return end;
        }
        std::string digits(text(int_begin, int_end));
        digits += text(frac_begin, frac_end);
        BigInt unscaled = BigInt::from_digits(digits, 10, negative);
        t.in_side_table = true;
        t.value = static_cast<std::int64_t>(out_->tokens.big_decimals.size());
        out_->tokens.big_decimals.push_back(nkinstr::Decimal{std::move(unscaled), static_cast<std::int64_t>(scale)});
        return end;
    }

    // ---- strings ----

    [[gnu::noinline]] const char* read_string(const char* p, Token& t) {
        const char* content = p + 1;
        const char* q = content;
        while (q != end_ && *q != '"' && *q != '\\') ++q;
        if (q != end_ && *q == '"') {
            put_token(t, TokenKind::StringLiteral, 0, 0, text(content, q), 0);
            return q + 1;
        }
        // Escapes (or no closing quote): decode into owned storage.
        std::string decoded(text(content, q));
        while (q != end_ && *q != '"') {
            if (*q == '\\') {
                if (end_ - q < 2) {
                    fail_at_end({Expected::label("any")});
                    return nullptr;
                }
                const char e = q[1];
                decoded.push_back(e == 't' ? '\t' : e == 'r' ? '\r' : e == 'n' ? '\n' : e);
                q += 2;
            } else {
                decoded.push_back(*q++);
            }
        }
        if (q == end_) {
            fail_at_end({Expected::token("\\\\"), Expected::token("\"")});
            return nullptr;
        }
        put_token(t, TokenKind::StringLiteral, 0, 0, text(content, q), 0);
        t.in_side_table = true;
        t.value = static_cast<std::int64_t>(out_->tokens.strings.size());
        out_->tokens.strings.push_back(std::move(decoded));
        return q + 1;
    }

    // ---- errors ----

    [[gnu::noinline]] void record(Span span, std::string message) {
        out_->errors.push_back(LexError{span, std::move(message)});
    }

    void fail_at_end(const std::vector<Expected>& expected) {
        const std::size_t end = offset(end_);
        record(Span{end, end}, found_expected_message(std::nullopt, expected));
    }

    [[gnu::noinline]] void no_token_here(const char* p) {
        char32_t cp;
        std::size_t len = decode_utf8(source(), offset(p), cp);
        std::string found;
        if (len == 0) {
            len = 1;
            found = fmt::format("\\x{:02x}", static_cast<unsigned char>(*p));
        } else if (cp < 0x20 || cp == 0x7F) {
            found = fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
        } else {
            found = std::string(p, len);
        }
        record(Span{offset(p), offset(p) + len}, found_expected_message(found, token_start_items()));
    }

    // ---- positions ----

    // How many bytes from p on may be read.
    std::size_t readable(const char* p) const { return static_cast<std::size_t>(end_ - p); }

    // The name hash of a word or name: from two 8-byte loads when the 16
    // bytes from its start may be read (nearly always).
    std::size_t hash_of(std::string_view name) const {
        if (name.size() <= 16 && readable(name.data()) >= 16) return name_hash_short(name.data(), name.size());
        return name_hash(name);
    }

    std::size_t offset(const char* p) const { return static_cast<std::size_t>(p - begin_); }
    std::string_view source() const { return std::string_view(begin_, offset(end_)); }
    static std::string_view text(const char* from, const char* to) {
        return std::string_view(from, static_cast<std::size_t>(to - from));
    }

    const char* begin_;
    const char* end_;
    // The last byte that stops every unchecked scan (see lex_tokens).
    const char* fast_end_;
    const char* pos_;  // where the next run starts
    LexResult* out_;
    const KeywordTable& keywords_;
};

}  // namespace

LexResult lex(std::string_view source) {
    LexResult out;
    // Assembly has a token every three to five bytes; the reservation is
    // generous because only the pages actually written cost anything, while
    // growing a vector of millions of tokens copies them all.
    out.tokens.tokens.reserve(source.size() / 2 + 16);
    out.tokens.starts.reserve(source.size() / 2 + 16);
    Lexer lexer(source, out);
    lexer.run(0);
    return out;
}

struct ChunkLexer::State {
    explicit State(std::string_view source) : src(source) {}
    std::string_view src;
    LexResult scratch;  // the Lexer's output until the first chunk names one
    Lexer lexer{src, scratch};
    bool done = false;
};

ChunkLexer::ChunkLexer(std::string_view source) : state_(std::make_unique<State>(source)) {}
ChunkLexer::~ChunkLexer() = default;

bool ChunkLexer::next(LexResult& out, std::size_t min_tokens) {
    State& s = *state_;
    clear_side_tables_and_errors(out);
    s.lexer.set_output(out);
    // The lexer replaces the tokens and their starts (reusing their slots).
    if (s.done) {
        out.tokens.tokens.clear();
        out.tokens.starts.clear();
    } else if (!s.lexer.run(std::max<std::size_t>(min_tokens, 1))) {
        s.done = true;
    }
    if (!out.errors.empty()) s.done = true;
    return !s.done;
}

void ChunkLexer::clear_side_tables_and_errors(LexResult& out) {
    TokenList& list = out.tokens;
    list.big_numbers.clear();
    list.big_decimals.clear();
    list.strings.clear();
    out.errors.clear();
}

}  // namespace nkinstr::parser
