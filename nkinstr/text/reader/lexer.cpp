#include "nkinstr/text/reader/lexer.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "nkinstr/support/utf8.hpp"
#include "nkinstr/text/reader/char_classes.hpp"
#include "nkinstr/text/reader/keywords.hpp"
#include "nkinstr/text/reader/syntax_error.hpp"

namespace nkinstr::parser {

namespace {

// What a token's first byte says it is: ASCII letters and '_' start words,
// digits numerals. '!' (a meta word) and non-ASCII bytes (a word in another
// script, or no token) are looked at more closely.
enum class First : std::uint8_t { Other, Letter, Punct, Percent, Digit, Newline, Sign, Quote };

constexpr auto kFirstClass = [] {
    std::array<First, 256> t{};
    for (int c = 'a'; c <= 'z'; ++c) t[c] = First::Letter;
    for (int c = 'A'; c <= 'Z'; ++c) t[c] = First::Letter;
    t['_'] = First::Letter;
    for (int c = '0'; c <= '9'; ++c) t[c] = First::Digit;
    for (char c : std::string_view("(){}[]<>,:=")) t[static_cast<unsigned char>(c)] = First::Punct;
    t['%'] = First::Percent;
    t['\n'] = First::Newline;
    t['+'] = t['-'] = First::Sign;
    t['"'] = First::Quote;
    return t;
}();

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

// The lexer works on pointers into the source; offsets are taken only for
// spans and errors.
//
// Why the fast path is shaped as it is: most tokens are registers, short
// words (mostly keywords and integer types), small decimal numbers,
// punctuation and line ends, each followed by a space or two. So every byte
// question is one load from a 256-entry class table; a word is looked up in
// the keyword table by its bytes (two masked loads and a multiplication)
// before any name hash is computed, and a keyword brings its hash along; a
// decimal number is accumulated while its digits are scanned. Everything
// rarer — segments on words that are no instruction, '!' and non-ASCII
// words, malformed integer types, numbered calling conventions, prefixed,
// fractional and long numbers, strings, errors — leaves the fast path at
// the first byte that shows it, for out-of-line code that redoes the work
// in full and the plain way.
class Lexer {
public:
    Lexer(std::string_view src, LexResult& out)
        : begin_(src.data()), end_(src.data() + src.size()), pos_(begin_), out_(&out), keywords_(keyword_table()) {}
    // Where the following tokens go.
    void set_output(LexResult& out) { out_ = &out; }

    // Lexes tokens until a line end ends a run of at least `min_tokens`
    // tokens (with 0, to the end). False at the end of the source or at a
    // syntax error, which is then recorded. One call lexes many tokens, so
    // the loop keeps the cursor in a register.
    bool run(std::size_t min_tokens) {
        TokenList& list = out_->tokens;
        // A token's span runs from the end of the one before to the end of
        // the spacing after it; only the first token of the source has
        // spacing before it to skip.
        const char* start = pos_;
        const char* p = skip_spacing(start);
        bool more = false;
        while (p != end_) {
            // Built in place: a token assembled on the stack and copied in
            // costs a store-forwarding stall per token.
            Token& t = list.tokens.emplace_back();
            const char* after = read_token(p, t);
            if (!after) {
                list.tokens.pop_back();
                break;
            }
            list.starts.push_back(offset(start));
            start = p = skip_spacing(after);
            list.end = offset(p);
            if (min_tokens && t.kind == TokenKind::Newline && list.size() >= min_tokens) {
                more = true;
                break;
            }
        }
        pos_ = p;
        return more;
    }

private:
    // ---- spacing ----

    const char* skip_spacing(const char* p) const {
        constexpr std::uint8_t kNotPlain = byte_class::kComment | byte_class::kWide;
        while (p != end_) {
            const std::uint8_t c = byte_class_of(*p);
            if (c & byte_class::kSpace) {
                ++p;
            } else if (!(c & kNotPlain)) {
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

    // ---- tokens ----

    // The token at p (no spacing there, p before the end) into t: where it
    // ends, or null after recording a syntax error.
    const char* read_token(const char* p, Token& t) {
        const char c = *p;
        // Tested in the order of how often they start a token: conditional
        // branches on these predict better than one indirect jump.
        const First first = kFirstClass[static_cast<unsigned char>(c)];
        if (first == First::Letter) return read_word(p, t);
        if (first == First::Punct) {
            t.kind = kPunctKind[static_cast<unsigned char>(c)];
            return p + 1;
        }
        if (first == First::Percent) return read_register(p, t);
        if (first == First::Newline) return read_newlines(p, t);
        if (first == First::Digit) return read_numeral(p, t);
        if (first == First::Sign && p + 1 != end_ && is_digit(p[1])) return read_numeral(p, t);
        if (first == First::Quote) return read_string(p, t);
        return read_other(p, t);
    }

    // '!' starts a meta word; a non-ASCII letter starts a word.
    [[gnu::noinline]] const char* read_other(const char* p, Token& t) {
        if (*p == '!' ? ident_char_len(p + 1) > 0 : ident_char_len(p) > 0) return read_word(p, t);
        no_token_here(p);
        return nullptr;
    }

    const char* read_newlines(const char* p, Token& t) {
        t.kind = TokenKind::Newline;
        while (p != end_ && *p == '\n') p = skip_spacing(p + 1);
        return p;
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

    const char* skip_ident_chars(const char* p) const {
        while (p != end_ && is_ascii_ident(*p)) ++p;
        if (p != end_ && (byte_class_of(*p) & byte_class::kWide)) return skip_wide_ident_chars(p);
        return p;
    }

    [[gnu::noinline]] const char* skip_wide_ident_chars(const char* p) const {
        while (true) {
            while (p != end_ && is_ascii_ident(*p)) ++p;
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

    const char* read_register(const char* p, Token& t) {
        const char* name = p + 1;
        const char* end = skip_segments(skip_ident_chars(name));
        t.kind = TokenKind::Register;
        t.text = text(name, end);
        t.value = static_cast<std::int64_t>(name_hash(t.text));
        return end;
    }

    // ---- words ----

    // A word at p: a keyword, an integer type or an identifier.
    const char* read_word(const char* p, Token& t) {
        const char* head_end = skip_ident_chars(*p == '!' ? p + 1 : p);
        const std::string_view head = text(p, head_end);
        const char* end = head_end;
        if (end != end_ && *end == '.') {
            end = skip_segments(end);
        } else if (read_plain_itype(t, head)) {
            return end;
        }
        const Keyword* k = keywords_.find(p, head.size(), static_cast<std::size_t>(end_ - p));
        if (!classify_common_word(t, k, head, text(head_end, end))) classify_word(t, k, head, text(head_end, end));
        return end;
    }

    // The common integer types (i1 to i8388607 written plainly, the most
    // frequent words of all), read without a table lookup. False for any
    // other word, including the malformed widths classify_itype reports.
    static bool read_plain_itype(Token& t, std::string_view head) {
        if (head.size() < 2 || head.size() > 8 || head[0] != 'i' || head[1] == '0') return false;
        std::uint32_t width = 0;
        for (std::size_t i = 1; i < head.size(); ++i) {
            if (!is_digit(head[i])) return false;
            width = width * 10 + static_cast<std::uint32_t>(head[i] - '0');
        }
        if (width < IType::kMinBits || width > IType::kMaxBits) return false;
        t.kind = TokenKind::IType;
        t.aux = width;
        t.text = head;
        return true;
    }

    // The words that need no second look: instructions (with or without
    // variants), other keywords without segments, and identifiers that
    // cannot be read as a calling convention or an integer type. False,
    // with t untouched, for the others, which classify_word reads.
    static bool classify_common_word(Token& t, const Keyword* k, std::string_view head, std::string_view segments) {
        if (head[0] == '!') return false;
        if (k) {
            if (k->kind != TokenKind::InstrOp && !segments.empty()) return false;
            set_keyword(t, *k, head, segments);
            if (k->kind == TokenKind::Identifier) t.value = static_cast<std::int64_t>(k->hash);
            return true;
        }
        const bool maybe_numbered_cc = head.size() > 2 && head[0] == 'c' && head[1] == 'c';
        const bool maybe_itype = head[0] == 'i' && (head.size() == 1 || is_digit(head[1]));
        if (maybe_numbered_cc || (segments.empty() && maybe_itype)) return false;
        make_identifier(t, head, segments);
        t.value = static_cast<std::int64_t>(name_hash(t.dotted()));
        return true;
    }

    static void make_identifier(Token& t, std::string_view head, std::string_view segments) {
        t.kind = TokenKind::Identifier;
        t.text = head;
        t.aux = static_cast<std::uint32_t>(segments.size());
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
        t.kind = k.kind;
        t.code = k.code;
        t.text = head;
        t.aux = static_cast<std::uint32_t>(segments.size());
    }

    static void set_numbered_cc(Token& t, CallingConvention cc) {
        t.kind = TokenKind::CallingConvention;
        t.code = static_cast<std::uint8_t>(cc.kind);
        t.aux = cc.number;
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
        t.kind = TokenKind::IType;
        t.aux = itype->num_bits;
        t.text = head;
    }

    // ---- numerals ----

    // A numeral at p (a digit, or a sign and a digit). Plain decimal integers
    // of up to 18 digits are read as they are scanned; a numeral that goes
    // on with a fraction, an exponent or a base prefix, or is longer, is
    // read again by read_any_numeral.
    const char* read_numeral(const char* p, Token& t) {
        const bool negative = *p == '-';
        const char* digits = (*p == '+' || *p == '-') ? p + 1 : p;
        const char* q = digits;
        std::uint64_t magnitude = 0;
        while (q != end_ && is_digit(*q)) magnitude = magnitude * 10 + static_cast<std::uint64_t>(*q++ - '0');
        if (q != end_ && continues_numeral(digits, q)) return read_any_numeral(p, t);
        if (static_cast<std::size_t>(q - digits) > safe_digits(10)) return read_any_numeral(p, t);
        t.kind = TokenKind::Number;
        t.value = negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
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
        t.kind = TokenKind::Number;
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
        t.kind = TokenKind::Decimal;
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
        const __int128 scale = static_cast<__int128>(frac_end - frac_begin) - exponent;
        if (scale > std::numeric_limits<std::int64_t>::max() || scale < std::numeric_limits<std::int64_t>::min()) {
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
            t.kind = TokenKind::StringLiteral;
            t.text = text(content, q);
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
        t.kind = TokenKind::StringLiteral;
        t.text = text(content, q);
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

    std::size_t offset(const char* p) const { return static_cast<std::size_t>(p - begin_); }
    std::string_view source() const { return std::string_view(begin_, offset(end_)); }
    static std::string_view text(const char* from, const char* to) {
        return std::string_view(from, static_cast<std::size_t>(to - from));
    }

    const char* begin_;
    const char* end_;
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
    clear(out);
    s.lexer.set_output(out);
    if (!s.done && !s.lexer.run(std::max<std::size_t>(min_tokens, 1))) s.done = true;
    if (!out.errors.empty()) s.done = true;
    return !s.done;
}

void ChunkLexer::clear(LexResult& out) {
    TokenList& list = out.tokens;
    list.tokens.clear();
    list.starts.clear();
    list.big_numbers.clear();
    list.big_decimals.clear();
    list.strings.clear();
    out.errors.clear();
}

}  // namespace nkinstr::parser
