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

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// ASCII identifier characters as a table: words are most of the bytes lexed.
constexpr auto kAsciiIdent = [] {
    std::array<bool, 256> t{};
    for (int c = 0; c < 128; ++c)
        t[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    return t;
}();
bool is_ascii_ident(char c) { return kAsciiIdent[static_cast<unsigned char>(c)]; }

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

int digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 99;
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

class Lexer {
public:
    Lexer(std::string_view src, LexResult& out) : src_(src), out_(&out) {}
    // Where the following tokens go.
    void set_output(LexResult& out) { out_ = &out; }

    // Lexes tokens until a line end ends a run of at least `min_tokens`
    // tokens (with 0, to the end). False at the end of the source or at a
    // syntax error, which is then recorded. One call lexes many tokens, so
    // the loop keeps its state in registers.
    bool run(std::size_t min_tokens) {
        while (step()) {
            const TokenList& list = out_->tokens;
            if (min_tokens && list.tokens.back().kind == TokenKind::Newline && list.size() >= min_tokens) return true;
        }
        return false;
    }

private:
    // Lexes one token with the spacing that follows it (and, for the first
    // token, the spacing before it). False at the end of the source or at a
    // syntax error, which is then recorded.
    [[gnu::always_inline]] bool step() {
        const std::size_t start = pos_;
        skip_spacing();
        if (pos_ == src_.size()) return false;
        // Built in place: a token assembled on the stack and copied in costs
        // a store-forwarding stall per token.
        Token& t = out_->tokens.tokens.emplace_back();
        if (!read_token(t)) {
            out_->tokens.tokens.pop_back();
            return false;
        }
        skip_spacing();
        out_->tokens.starts.push_back(start);
        out_->tokens.end = pos_;
        return true;
    }

    // ---- spacing ----

    void skip_spacing() {
        while (pos_ < src_.size()) {
            const char c = src_[pos_];
            if (c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f') {
                ++pos_;
            } else if (c == ';') {
                const void* nl = std::memchr(src_.data() + pos_, '\n', src_.size() - pos_);
                pos_ = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - src_.data()) : src_.size();
            } else if (static_cast<unsigned char>(c) < 0x80 || !skip_wide_spacing()) {
                return;
            }
        }
    }

    // A non-ASCII space character at pos_: skips it.
    [[gnu::noinline]] bool skip_wide_spacing() {
        char32_t cp;
        const std::size_t len = decode_utf8(src_, pos_, cp);
        if (len == 0 || !is_spacing_char(cp)) return false;
        pos_ += len;
        return true;
    }

    // ---- tokens ----

    bool read_token(Token& t) {
        const char c = src_[pos_];
        // The classes in the order of how often they start a token.
        switch (kFirstClass[static_cast<unsigned char>(c)]) {
            case First::Letter: return read_word(t);
            case First::Punct: return punct(t, kPunctKind[static_cast<unsigned char>(c)]);
            case First::Percent: return read_register(t);
            case First::Digit: return read_numeral(t);
            case First::Newline: return read_newlines(t);
            case First::Sign:
                if (pos_ + 1 < src_.size() && is_digit(src_[pos_ + 1])) return read_numeral(t);
                break;
            case First::Quote: return read_string(t);
            case First::Other: break;
        }
        // '!' starts a meta word; a non-ASCII letter starts a word.
        if (c == '!' ? ident_char_len(pos_ + 1) > 0 : ident_char_len(pos_) > 0) return read_word(t);
        no_token_here();
        return false;
    }

    bool punct(Token& t, TokenKind k) {
        t.kind = k;
        ++pos_;
        return true;
    }

    bool read_newlines(Token& t) {
        t.kind = TokenKind::Newline;
        while (pos_ < src_.size() && src_[pos_] == '\n') {
            ++pos_;
            skip_spacing();
        }
        return true;
    }

    // Length of the identifier-continue character at p, or 0.
    std::size_t ident_char_len(std::size_t p) const {
        if (p >= src_.size()) return 0;
        const char c = src_[p];
        if (static_cast<unsigned char>(c) < 0x80) return is_ascii_ident(c) ? 1 : 0;
        char32_t cp;
        const std::size_t len = decode_utf8(src_, p, cp);
        return len && is_ident_continue(cp) ? len : 0;
    }

    std::size_t skip_ident_chars(std::size_t p) const {
        while (p < src_.size() && is_ascii_ident(src_[p])) ++p;
        if (p < src_.size() && static_cast<unsigned char>(src_[p]) >= 0x80) return skip_wide_ident_chars(p);
        return p;
    }

    [[gnu::noinline]] std::size_t skip_wide_ident_chars(std::size_t p) const {
        while (true) {
            while (p < src_.size() && is_ascii_ident(src_[p])) ++p;
            if (p >= src_.size() || static_cast<unsigned char>(src_[p]) < 0x80) return p;
            const std::size_t len = ident_char_len(p);
            if (len == 0) return p;
            p += len;
        }
    }

    // The end of the dot-separated segments that follow a word's head at p.
    std::size_t skip_segments(std::size_t p) const {
        while (p < src_.size() && src_[p] == '.') p = skip_ident_chars(p + 1);
        return p;
    }

    bool read_register(Token& t) {
        const std::size_t p = skip_segments(skip_ident_chars(pos_ + 1));
        t.kind = TokenKind::Register;
        t.text = slice(pos_ + 1, p - pos_ - 1);
        t.value = static_cast<std::int64_t>(name_hash(t.text));
        pos_ = p;
        return true;
    }

    // ---- words ----

    bool read_word(Token& t) {
        const std::size_t start = pos_;
        const std::size_t head_end = skip_ident_chars(src_[pos_] == '!' ? pos_ + 1 : pos_);
        const std::size_t p = skip_segments(head_end);
        pos_ = p;
        const std::string_view head = slice(start, head_end - start);
        if (p == head_end && read_plain_itype(t, head)) return true;
        const std::size_t head_hash = name_hash(head);
        classify_word(t, head, slice(head_end, p - head_end), Span{start, p}, head_hash);
        if (t.kind == TokenKind::Identifier)
            t.value = static_cast<std::int64_t>(p == head_end ? head_hash : name_hash(t.dotted()));
        return true;
    }

    // The common integer types (i1 to i8388607 written plainly, the most
    // frequent words of all), read without a table lookup. False for any
    // other word, including the malformed widths classify_itype reports.
    bool read_plain_itype(Token& t, std::string_view head) {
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

    static void make_identifier(Token& t, std::string_view head, std::string_view segments) {
        t.kind = TokenKind::Identifier;
        t.text = head;
        t.aux = static_cast<std::uint32_t>(segments.size());
    }

    void classify_word(Token& t, std::string_view head, std::string_view segments, Span span, std::size_t hash) {
        const Keyword* k = find_keyword(head, hash);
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
    [[gnu::noinline]] void classify_other_segmented_word(Token& t, const Keyword* k,
                                                         const std::optional<CallingConvention>& numbered,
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

    [[gnu::noinline]] void classify_itype(Token& t, std::string_view head, Span span) {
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

    std::size_t skip_digits(std::size_t p) const {
        while (p < src_.size() && is_digit(src_[p])) ++p;
        return p;
    }

    // End of a complete exponent (e, optional sign, digits) at p, or p when there is none.
    std::size_t exponent_end(std::size_t p) const {
        if (p >= src_.size() || (src_[p] != 'e' && src_[p] != 'E')) return p;
        std::size_t q = p + 1;
        if (q < src_.size() && (src_[q] == '+' || src_[q] == '-')) ++q;
        const std::size_t end = skip_digits(q);
        return end > q ? end : p;
    }

    bool read_numeral(Token& t) {
        const std::size_t start = pos_;
        const bool negative = src_[pos_] == '-';
        const std::size_t digits_start = (src_[pos_] == '+' || src_[pos_] == '-') ? pos_ + 1 : pos_;
        const std::size_t int_end = skip_digits(digits_start);

        // Decimal with a fraction, then decimal with an exponent only.
        if (int_end + 1 < src_.size() && src_[int_end] == '.' && is_digit(src_[int_end + 1])) {
            const std::size_t frac_end = skip_digits(int_end + 1);
            const std::size_t end = exponent_end(frac_end);
            return finish_decimal(t, start, digits_start, int_end, int_end + 1, frac_end, end);
        }
        if (const std::size_t end = exponent_end(int_end); end != int_end)
            return finish_decimal(t, start, digits_start, int_end, int_end, int_end, end);

        // Prefixed integers.
        if (src_[digits_start] == '0' && digits_start + 1 < src_.size()) {
            const char prefix = src_[digits_start + 1];
            unsigned base = 0;
            if (prefix == 'x' || prefix == 'X') base = 16;
            else if (prefix == 'o' || prefix == 'O') base = 8;
            else if (prefix == 'b' || prefix == 'B') base = 2;
            if (base) {
                std::size_t p = digits_start + 2;
                while (p < src_.size() && digit_value(src_[p]) < static_cast<int>(base)) ++p;
                if (p > digits_start + 2) {
                    set_number(t, slice(digits_start + 2, p - digits_start - 2), base, negative);
                    pos_ = p;
                    return true;
                }
            }
        }
        set_number(t, slice(digits_start, int_end - digits_start), 10, negative);
        pos_ = int_end;
        return true;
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

    // How many digits of `base` always fit in 63 bits.
    static std::size_t safe_digits(unsigned base) {
        switch (base) {
            case 2: return 63;
            case 8: return 21;
            case 16: return 15;
            default: return 18;
        }
    }

    [[gnu::noinline]] void set_long_number(Token& t, std::string_view digits, unsigned base, bool negative) {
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
    [[gnu::noinline]] bool finish_decimal(Token& t, std::size_t start, std::size_t int_begin, std::size_t int_end,
                                          std::size_t frac_begin, std::size_t frac_end, std::size_t end) {
        pos_ = end;
        t.kind = TokenKind::Decimal;
        const std::string_view literal = slice(start, end - start);
        const bool negative = src_[start] == '-';

        // Exponent, read as a signed 128-bit number.
        __int128 exponent = 0;
        if (frac_end < end) {
            std::size_t p = frac_end + 1;
            const bool exp_negative = src_[p] == '-';
            if (src_[p] == '+' || src_[p] == '-') ++p;
            constexpr __int128 kMax = static_cast<__int128>(~static_cast<unsigned __int128>(0) >> 1);
            for (; p < end; ++p) {
                const int d = src_[p] - '0';
                // Accumulate negatively so that the 128-bit minimum is reachable.
                if (exponent < (-kMax - 1 + d) / 10) {
                    record(Span{start, end}, fmt::format("invalid decimal literal '{}': {}", literal,
                                                         exp_negative ? "number too small to fit in target type"
                                                                      : "number too large to fit in target type"));
                    return true;
                }
                exponent = exponent * 10 - d;
            }
            if (!exp_negative) {
                if (exponent == -kMax - 1) {
                    record(Span{start, end}, fmt::format("invalid decimal literal '{}': {}", literal,
                                                         "number too large to fit in target type"));
                    return true;
                }
                exponent = -exponent;
            }
        }
        const __int128 scale = static_cast<__int128>(frac_end - frac_begin) - exponent;
        if (scale > std::numeric_limits<std::int64_t>::max() || scale < std::numeric_limits<std::int64_t>::min()) {
            record(Span{start, end},
                   fmt::format("invalid decimal literal '{}': Exponent overflow when parsing '{}'", literal, literal));
            return true;
        }
        // Unscaled value: the integer digits followed by the fraction digits.
        std::uint64_t magnitude = 0;
        bool fits = true;
        const bool short_digits = (int_end - int_begin) + (frac_end - frac_begin) <= safe_digits(10);
        auto accumulate = [&](std::size_t b, std::size_t e) {
            for (std::size_t p = b; p < e && fits; ++p) {
                const auto d = static_cast<std::uint64_t>(src_[p] - '0');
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
            return true;
        }
        std::string digits(slice(int_begin, int_end - int_begin));
        digits += slice(frac_begin, frac_end - frac_begin);
        BigInt unscaled = BigInt::from_digits(digits, 10, negative);
        t.in_side_table = true;
        t.value = static_cast<std::int64_t>(out_->tokens.big_decimals.size());
        out_->tokens.big_decimals.push_back(nkinstr::Decimal{std::move(unscaled), static_cast<std::int64_t>(scale)});
        return true;
    }

    // ---- strings ----

    [[gnu::noinline]] bool read_string(Token& t) {
        const std::size_t content = pos_ + 1;
        std::size_t p = content;
        while (p < src_.size() && src_[p] != '"' && src_[p] != '\\') ++p;
        if (p < src_.size() && src_[p] == '"') {
            t.kind = TokenKind::StringLiteral;
            t.text = slice(content, p - content);
            pos_ = p + 1;
            return true;
        }
        // Escapes (or no closing quote): decode into owned storage.
        std::string decoded(slice(content, p - content));
        while (p < src_.size() && src_[p] != '"') {
            if (src_[p] == '\\') {
                if (p + 1 >= src_.size()) {
                    fail_at_end({Expected::label("any")});
                    return false;
                }
                const char e = src_[p + 1];
                decoded.push_back(e == 't' ? '\t' : e == 'r' ? '\r' : e == 'n' ? '\n' : e);
                p += 2;
            } else {
                decoded.push_back(src_[p++]);
            }
        }
        if (p >= src_.size()) {
            fail_at_end({Expected::token("\\\\"), Expected::token("\"")});
            return false;
        }
        t.kind = TokenKind::StringLiteral;
        t.text = slice(content, p - content);
        t.in_side_table = true;
        t.value = static_cast<std::int64_t>(out_->tokens.strings.size());
        out_->tokens.strings.push_back(std::move(decoded));
        pos_ = p + 1;
        return true;
    }

    // ---- errors ----

    [[gnu::noinline]] void record(Span span, std::string message) {
        out_->errors.push_back(LexError{span, std::move(message)});
    }

    void fail_at_end(const std::vector<Expected>& expected) {
        record(Span{src_.size(), src_.size()}, found_expected_message(std::nullopt, expected));
    }

    [[gnu::noinline]] void no_token_here() {
        char32_t cp;
        std::size_t len = decode_utf8(src_, pos_, cp);
        std::string found;
        if (len == 0) {
            len = 1;
            found = fmt::format("\\x{:02x}", static_cast<unsigned char>(src_[pos_]));
        } else if (cp < 0x20 || cp == 0x7F) {
            found = fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
        } else {
            found = std::string(slice(pos_, len));
        }
        record(Span{pos_, pos_ + len}, found_expected_message(found, token_start_items()));
    }

    // src_[from, from + length), within bounds by construction (substr's check
    // and its exception path cost more than the lexing around it).
    std::string_view slice(std::size_t from, std::size_t length) const {
        return std::string_view(src_.data() + from, length);
    }

    std::string_view src_;
    std::size_t pos_ = 0;
    LexResult* out_;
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
