#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "nkinstr/text/reader/char_classes.hpp"
#include "nkinstr/text/reader/keywords.hpp"
#include "nkinstr/text/reader/lexer.hpp"
#include "nkinstr/text/reader/syntax_error.hpp"
#include "nkinstr/text/reader/unicode_tables.hpp"

using namespace nkinstr;
using namespace nkinstr::parser;

namespace {

// Tokens in debug notation, joined by spaces; then " | " and the error
// messages joined by " | " when there are any.
std::string lex_summary(std::string_view src) {
    LexResult r = lex(src);
    std::string out;
    for (std::size_t i = 0; i < r.tokens.size(); ++i) {
        if (i) out += ' ';
        out += token_debug(r.tokens.tokens[i], r.tokens);
    }
    for (const auto& e : r.errors) out += (out.empty() ? "" : " | ") + e.message;
    return out;
}

struct LexCase {
    std::string source;
    std::string expected;
};

class LexTable : public ::testing::TestWithParam<LexCase> {};

TEST_P(LexTable, Tokens) { EXPECT_EQ(lex_summary(GetParam().source), GetParam().expected) << GetParam().source; }

// A copy of a source at the very end of an allocation of its own size, so
// that the sanitizer builds catch a read past the source's end.
class ExactSource {
public:
    explicit ExactSource(std::string_view text) : bytes_(std::make_unique<char[]>(text.size())), size_(text.size()) {
        text.copy(bytes_.get(), size_);
    }
    std::string_view view() const { return std::string_view(bytes_.get(), size_); }

private:
    std::unique_ptr<char[]> bytes_;
    std::size_t size_;
};

// The lexer reads most of a source without checks for its end: up to the
// last byte that stops its scans over words, spaces and line ends. A line
// appended after a case, starting with such a byte, moves the whole case
// into that reading, which must give the same tokens, spans and errors as
// the checked reading of the case alone. (Not for cases that end inside a
// token: the appended line would be read as part of it.)
TEST_P(LexTable, ReadsTheSameBeforeAStopByte) {
    const std::string& src = GetParam().source;
    const ExactSource alone(src);
    const ExactSource followed(src + "\n)");
    const LexResult a = lex(alone.view());
    const LexResult b = lex(followed.view());
    for (const LexError& e : a.errors)
        if (e.message.find(kEndOfInput) != std::string::npos) return;
    ASSERT_LE(a.tokens.size(), b.tokens.size()) << src;
    for (std::size_t i = 0; i < a.tokens.size(); ++i) {
        EXPECT_EQ(token_debug(a.tokens.tokens[i], a.tokens), token_debug(b.tokens.tokens[i], b.tokens)) << src;
        EXPECT_EQ(a.tokens.tokens[i].value, b.tokens.tokens[i].value) << src << " token " << i;
        // The last token's span runs to the end, which the appended line moves.
        if (i + 1 < a.tokens.size()) {
            EXPECT_EQ(a.tokens.span(i), b.tokens.span(i)) << src << " token " << i;
        }
    }
    EXPECT_EQ(a.errors, b.errors) << src;
}

const std::string kNoToken =
    "expected whitespace or comment, numeral, string literal, '(', ')', '{', '}', '[', ']', '<', '>', ',', ':', '=', "
    "'\\n', register, identifier or keyword or itype, or end of input";

INSTANTIATE_TEST_SUITE_P(
    Words, LexTable,
    ::testing::Values(
        LexCase{"icmp.eq", "InstrOp(ICmp, [\"eq\"])"}, LexCase{"icmp .eq", "InstrOp(ICmp, []) | found '.' " + kNoToken},
        LexCase{"!analysis.term.reach", "InstrOp(MetaAnalysisStat, [\"term\", \"reach\"])"},
        LexCase{"i32 i8388607 i007 i1", "IType(i32) IType(i8388607) IType(i7) IType(i1)"},
        LexCase{"i0", "Identifier(\"i0\", []) | cannot create IType with width 0 (must be between 1 and 8388607)"},
        LexCase{
            "i8388608",
            "Identifier(\"i8388608\", []) | cannot create IType with width 8388608 (must be between 1 and 8388607)"},
        LexCase{"i", "Identifier(\"i\", []) | invalid integer type width '': cannot parse integer from empty string"},
        LexCase{"i99999999999",
                "Identifier(\"i99999999999\", []) | invalid integer type width '99999999999': number "
                "too large to fit in target type"},
        LexCase{"i32x i3a i32.x", "Identifier(\"i32x\", []) Identifier(\"i3a\", []) Identifier(\"i32\", [\"x\"])"},
        LexCase{"ret.x",
                "TerminatorOp(Ret) | terminator operation 'ret' does not take any variants, but variants "
                "were provided"},
        LexCase{"hidden.x",
                "Visibility(Hidden) | visibility 'hidden' does not take any variants, but variants were "
                "provided"},
        LexCase{"fastcc.x",
                "CallingConvention(FastC) | calling convention 'fastcc' does not take any variants, but "
                "variants were provided"},
        LexCase{"void.x import.x void import",
                "Identifier(\"void\", [\"x\"]) Identifier(\"import\", [\"x\"]) Void Import"},
        LexCase{"cc cc10 cc+ cc4294967296 cfguard_checkcc",
                "CallingConvention(C) CallingConvention(Numbered(10)) CallingConvention(C) | found '+' " + kNoToken},
        LexCase{"cc4294967296 cca", "Identifier(\"cc4294967296\", []) Identifier(\"cca\", [])"},
        LexCase{"default protected seq_cst acq_rel fp16 x86_fp80 ppc_fp128",
                "Visibility(Default) Visibility(Protected) Ordering(SeqCst) Ordering(AcqRel) FType(fp16) "
                "FType(x86_fp80) FType(ppc_fp128)"},
        LexCase{"foo. !foo.bar !assert !x",
                "Identifier(\"foo\", [\"\"]) MetaIdentifier(\"foo\", [\"bar\"]) "
                "InstrOp(MetaAssert, []) MetaIdentifier(\"x\", [])"},
        LexCase{"ICMP Iadd", "Identifier(\"ICMP\", []) Identifier(\"Iadd\", [])"},
        LexCase{"% %a.b %x_1", "Register(\"\") Register(\"a.b\") Register(\"x_1\")"},
        LexCase{"héllo 名前 %λ", "Identifier(\"héllo\", []) Identifier(\"名前\", []) Register(\"λ\")"},
        LexCase{"! x", "found '!' " + kNoToken}, LexCase{"a @", "Identifier(\"a\", []) | found '@' " + kNoToken},
        LexCase{"a → b", "Identifier(\"a\", []) | found '→' " + kNoToken}));

// Words are runs of Unicode's identifier-continue characters (XID_Continue):
// connector punctuation and marks join a word; symbols, emoji and format
// characters end it and start no token.
INSTANTIATE_TEST_SUITE_P(
    UnicodeWords, LexTable,
    ::testing::Values(LexCase{"a\u203Fb %x\u2040y _\u203F",
                              "Identifier(\"a\u203Fb\", []) Register(\"x\u2040y\") Identifier(\"_\u203F\", [])"},
                      LexCase{"a\u00B7b \u0663x \uFF41\uFF3F\uFF42 e\u0301.\u0301",
                              "Identifier(\"a\u00B7b\", []) Identifier(\"\u0663x\", []) "
                              "Identifier(\"\uFF41\uFF3F\uFF42\", []) Identifier(\"e\u0301\", [\"\u0301\"])"},
                      LexCase{"price\u20AC", "Identifier(\"price\", []) | found '\u20AC' " + kNoToken},
                      LexCase{"x\U0001F600", "Identifier(\"x\", []) | found '\U0001F600' " + kNoToken},
                      LexCase{"x\u200By", "Identifier(\"x\", []) | found '\u200B' " + kNoToken},
                      LexCase{"%r\u2122", "Register(\"r\") | found '\u2122' " + kNoToken},
                      // A modifier letter that Unicode keeps out of identifiers (Pattern_Syntax).
                      LexCase{"a\u2E2F", "Identifier(\"a\", []) | found '\u2E2F' " + kNoToken}));

INSTANTIATE_TEST_SUITE_P(
    Numerals, LexTable,
    ::testing::Values(
        LexCase{"-5 +0x1F -0b101 0o17 0X1f", "Number(-5) Number(31) Number(-5) Number(15) Number(31)"},
        LexCase{"1.5e3 2E-2 -0.5 1.50", "Decimal(1500) Decimal(0.02) Decimal(-0.5) Decimal(1.50)"},
        LexCase{"1. ", "Number(1) | found '.' " + kNoToken}, LexCase{"0x", "Number(0) Identifier(\"x\", [])"},
        LexCase{"2x 1e", "Number(2) Identifier(\"x\", []) Number(1) Identifier(\"e\", [])"},
        LexCase{"- 5", "found '-' " + kNoToken}, LexCase{"1e100 1e20", "Decimal(1e100) Decimal(100000000000000000000)"},
        LexCase{"18446744073709551616 -9223372036854775808 0xFFFFFFFFFFFFFFFFFF",
                "Number(18446744073709551616) Number(-9223372036854775808) Number(4722366482869645213695)"},
        LexCase{"123456789012345678901234567890.5", "Decimal(123456789012345678901234567890.5)"},
        // Either side of the longest digit runs read without overflow checks.
        LexCase{"999999999999999999 9223372036854775807 0x7FFFFFFFFFFFFFF 0xFFFFFFFFFFFFFFFF",
                "Number(999999999999999999) Number(9223372036854775807) Number(576460752303423487) "
                "Number(18446744073709551615)"},
        LexCase{"0.999999999999999999 9.223372036854775808 -9.223372036854775808",
                "Decimal(0.999999999999999999) Decimal(9.223372036854775808) Decimal(-9.223372036854775808)"},
        LexCase{"1e9223372036854775809",
                "Decimal(0) | invalid decimal literal '1e9223372036854775809': Exponent "
                "overflow when parsing '1e9223372036854775809'"},
        LexCase{"1e-9223372036854775807", "Decimal(1e-9223372036854775807)"},
        // The exponent at the 128-bit minimum: the scale computed from it would overflow.
        LexCase{"1e-170141183460469231731687303715884105728",
                "Decimal(0) | invalid decimal literal '1e-170141183460469231731687303715884105728': Exponent overflow "
                "when parsing '1e-170141183460469231731687303715884105728'"},
        LexCase{"1e999999999999999999999999999999999999999999",
                "Decimal(0) | invalid decimal literal '1e999999999999999999999999999999999999999999': number too large "
                "to fit in target type"},
        LexCase{"1e-999999999999999999999999999999999999999999",
                "Decimal(0) | invalid decimal literal '1e-999999999999999999999999999999999999999999': number too "
                "small to fit in target type"}));

INSTANTIATE_TEST_SUITE_P(
    StringsAndLayout, LexTable,
    ::testing::Values(LexCase{R"("a\tb\"c\\d\ne\q")", R"(StringLiteral("a\tb\"c\\d\neq"))"},
                      LexCase{"\"plain\"", "StringLiteral(\"plain\")"},
                      LexCase{"\"abc", "found end of input expected '\\\\', or '\"'"},
                      LexCase{"a\n\n; comment\n   \nb", "Identifier(\"a\", []) Newline Identifier(\"b\", [])"},
                      LexCase{"a ; x\nb", "Identifier(\"a\", []) Newline Identifier(\"b\", [])"},
                      LexCase{"a\r\nb", "Identifier(\"a\", []) Newline Identifier(\"b\", [])"}, LexCase{"", ""},
                      LexCase{"   ; only a comment", ""}, LexCase{"\n\n\n", "Newline"},
                      LexCase{"a\u00a0\u3000b", "Identifier(\"a\", []) Identifier(\"b\", [])"},
                      LexCase{"(){}[]<>,:=",
                              "LParen RParen LBrace RBrace LBracket RBracket LAngle RAngle Comma Colon Equals"}));

// Where the lexer's fast path for common tokens hands over to the full
// reading: keywords as prefixes of longer words and with segments, words
// that might be integer types or numbered calling conventions, numbers at
// the edges of the inline digit counts, sign and base prefixes, line ends
// other than line feed, NUL bytes and malformed UTF-8 right after a token.
INSTANTIATE_TEST_SUITE_P(
    FastPathEdges, LexTable,
    ::testing::Values(
        LexCase{"iaddx iadd_ iad iadd.wrap.x ptrs pt ptr.x ptr",
                "Identifier(\"iaddx\", []) Identifier(\"iadd_\", []) Identifier(\"iad\", []) InstrOp(IAdd, [\"wrap\", "
                "\"x\"]) Identifier(\"ptrs\", []) Identifier(\"pt\", []) Identifier(\"ptr\", [\"x\"]) "
                "Identifier(\"ptr\", [])"},
        LexCase{"retx ret_ void2 importx fp64x fp64.x seq_cstx seq_cst.x hiddenx",
                "Identifier(\"retx\", []) Identifier(\"ret_\", []) Identifier(\"void2\", []) Identifier(\"importx\", "
                "[]) Identifier(\"fp64x\", []) Identifier(\"fp64\", [\"x\"]) Identifier(\"seq_cstx\", []) "
                "Identifier(\"seq_cst\", [\"x\"]) Identifier(\"hiddenx\", [])"},
        LexCase{"!assertx !assert.y !iadd",
                "MetaIdentifier(\"assertx\", []) InstrOp(MetaAssert, [\"y\"]) "
                "MetaIdentifier(\"iadd\", [])"},
        LexCase{"cc0 cc00 cc.x cc10.x ccc fastccx",
                "CallingConvention(Numbered(0)) CallingConvention(Numbered(0)) CallingConvention(C) "
                "CallingConvention(Numbered(10)) Identifier(\"ccc\", []) Identifier(\"fastccx\", []) | calling "
                "convention 'cc' does not take any variants, but variants were provided | calling convention 'cc10' "
                "does not take any variants, but variants were provided"},
        LexCase{"i64x i64.x i64_ i1024 i01 i8388607x",
                "Identifier(\"i64x\", []) Identifier(\"i64\", [\"x\"]) Identifier(\"i64_\", []) IType(i1024) IType(i1) "
                "Identifier(\"i8388607x\", [])"},
        LexCase{"abcdefghijklmnopq getelementptrx getelementptr.inbounds",
                "Identifier(\"abcdefghijklmnopq\", []) Identifier(\"getelementptrx\", []) InstrOp(MGetElementPtr, "
                "[\"inbounds\"])"},
        LexCase{"9223372036854775807 9223372036854775808 -9223372036854775808 -9223372036854775809",
                "Number(9223372036854775807) Number(9223372036854775808) Number(-9223372036854775808) "
                "Number(-9223372036854775809)"},
        LexCase{"999999999999999999 1000000000000000000 -999999999999999999 +5 +0 -0 007",
                "Number(999999999999999999) Number(1000000000000000000) Number(-999999999999999999) Number(5) "
                "Number(0) Number(0) Number(7)"},
        LexCase{"0x 0xg 0b2 0o8 0b 0X7fffffffffffffff 0x8000000000000000 -0x8000000000000000 -0x8000000000000001",
                "Number(0) Identifier(\"x\", []) Number(0) Identifier(\"xg\", []) Number(0) Identifier(\"b2\", []) "
                "Number(0) Identifier(\"o8\", []) Number(0) Identifier(\"b\", []) Number(9223372036854775807) "
                "Number(9223372036854775808) Number(-9223372036854775808) Number(-9223372036854775809)"},
        LexCase{"1e+5x 0.0 -0.0e-0 12abc 0x1fz 1.5.5",
                "Decimal(100000) Identifier(\"x\", []) Decimal(0.0) Decimal(0.0) Number(12) Identifier(\"abc\", []) "
                "Number(31) Identifier(\"z\", []) Decimal(1.5) | found '.' " +
                    kNoToken},
        LexCase{"1e+ 2", "Number(1) Identifier(\"e\", []) | found '+' " + kNoToken},
        LexCase{"a\r\nb\rc\r", "Identifier(\"a\", []) Newline Identifier(\"b\", []) Identifier(\"c\", [])"},
        LexCase{"a;c\r\nb ;\n ; x \n\n c ;",
                "Identifier(\"a\", []) Newline Identifier(\"b\", []) Newline Identifier(\"c\", [])"},
        LexCase{std::string("a\0b", 3), "Identifier(\"a\", []) | found '\\u{0}' " + kNoToken},
        LexCase{std::string("%a\0", 3), "Register(\"a\") | found '\\u{0}' " + kNoToken},
        LexCase{"a\xc3(", "Identifier(\"a\", []) | found '\\xc3' " + kNoToken},
        LexCase{"x\xe2\x80", "Identifier(\"x\", []) | found '\\xe2' " + kNoToken},
        LexCase{"%\xff", "Register(\"\") | found '\\xff' " + kNoToken},
        LexCase{"\xc0\x80", "found '\\xc0' " + kNoToken}, LexCase{"\xed\xa0\x80", "found '\\xed' " + kNoToken},
        LexCase{"a\u2028b\u0085c", "Identifier(\"a\", []) Identifier(\"b\", []) Identifier(\"c\", [])"},
        LexCase{"\u00e9t\u00e9 %\u03bb.\u03bc !\u00e9",
                "Identifier(\"\u00e9t\u00e9\", []) Register(\"\u03bb.\u03bc\") MetaIdentifier(\"\u00e9\", [])"},
        LexCase{"%a.b.c. %.x %a..b", "Register(\"a.b.c.\") Register(\".x\") Register(\"a..b\")"},
        LexCase{R"("a\"b" "\\")", R"(StringLiteral("a\"b") StringLiteral("\\"))"},
        LexCase{R"("x\)", "found end of input expected any"},
        LexCase{R"("unterminated\n)", "found end of input expected '\\\\', or '\"'"}));

// Identifiers carry the hash of their dotted text and keywords of the
// grammar's words their Word code, however the word was read; registers
// carry the hash of their name.
TEST(Lexer, WordsAndRegistersCarryTheirCodeAndHash) {
    const LexResult r = lex("ptr ptr.x foo foo.bar.baz i64.x abcdefghijklmnopqrstuvwxyz %v1 %a.b \u00e9t\u00e9");
    ASSERT_TRUE(r.errors.empty());
    ASSERT_EQ(r.tokens.size(), 9u);
    for (const Token& t : r.tokens.tokens) {
        if (t.kind == TokenKind::Register) EXPECT_EQ(t.hash(), name_hash(t.text)) << t.text;
        else if (t.kind == TokenKind::Identifier) EXPECT_EQ(t.hash(), name_hash(t.dotted())) << t.dotted();
        else ADD_FAILURE() << token_debug(t, r.tokens);
    }
    EXPECT_TRUE(r.tokens.tokens[0].is_word(Word::Ptr));
    EXPECT_EQ(r.tokens.tokens[1].code, 0) << "a grammar word with segments is a plain identifier";
    EXPECT_EQ(r.tokens.tokens[2].code, 0);
}

// A keyword is found by its bytes whatever follows it in the source and
// however close to the end of the source it sits; a keyword's prefixes and
// extensions are other words.
TEST(Lexer, KeywordsAreFoundByTheirBytesAlone) {
    const KeywordTable& table = keyword_table();
    const std::vector<std::string_view> words = keyword_words();
    ASSERT_GT(words.size(), 50u);
    for (std::string_view word : words) {
        const Keyword* k = find_keyword(word);
        ASSERT_NE(k, nullptr) << word;
        EXPECT_EQ(k->size, word.size());
        EXPECT_EQ(k->hash, name_hash(word)) << word;
        for (const char* after : {"", " ", "x", ".y", "_abcdefghijklmnopqrstuvwxyz"}) {
            const std::string text = std::string(word) + after;
            // At the very end of its own allocation, and with plenty to read after it.
            auto exact = std::make_unique<char[]>(text.size());
            text.copy(exact.get(), text.size());
            EXPECT_EQ(table.find(exact.get(), word.size(), text.size()), k) << text;
            const std::string padded = text + std::string(32, 'z');
            EXPECT_EQ(table.find(padded.data(), word.size(), padded.size()), k) << text;
        }
        const std::string longer = std::string(word) + "x";
        if (!std::binary_search(words.begin(), words.end(), longer)) {
            EXPECT_EQ(find_keyword(longer), nullptr) << longer;
        }
        const std::string_view shorter = word.substr(0, word.size() - 1);
        if (!std::binary_search(words.begin(), words.end(), shorter)) {
            EXPECT_EQ(find_keyword(shorter), nullptr) << shorter;
        }
    }
    EXPECT_EQ(find_keyword(""), nullptr);
    EXPECT_EQ(find_keyword(std::string("ptr\0", 4)), nullptr) << "the length is part of the key";
}

// Chunks end wherever a line ends, so every token shape sits at a chunk's
// end or start in some cut: at every chunk size, the chunks hold the whole
// lex's tokens, spans and payloads.
TEST(Lexer, ChunksReadAsTheWholeSourceAtEveryCut) {
    const std::string src =
        "  define i64 f(%a: i64) {\n"
        "entry: ; comment\r\n"
        "  %b: i128 = iadd.wrap %a, i128 170141183460469231731687303715884105727\n"
        "\n"
        "  %c: fp64 = fadd fp64 1.5e300, fp64 -0.25\n"
        "  %d: ptr = call \"a\\\"b\" @\n";
    const LexResult whole = lex(src);
    ASSERT_EQ(whole.errors.size(), 1u) << "the stray '@' ends the source";
    for (std::size_t min_tokens = 1; min_tokens <= whole.tokens.size() + 1; ++min_tokens) {
        SCOPED_TRACE(min_tokens);
        ChunkLexer chunks(src);
        LexResult chunk;
        std::vector<std::string> shown;
        std::vector<Span> spans;
        std::vector<LexError> errors;
        for (bool more = true; more;) {
            more = chunks.next(chunk, min_tokens);
            for (std::size_t i = 0; i < chunk.tokens.size(); ++i) {
                shown.push_back(token_debug(chunk.tokens.tokens[i], chunk.tokens));
                spans.push_back(chunk.tokens.span(i));
            }
            errors.insert(errors.end(), chunk.errors.begin(), chunk.errors.end());
        }
        ASSERT_EQ(shown.size(), whole.tokens.size());
        for (std::size_t i = 0; i < shown.size(); ++i) {
            EXPECT_EQ(shown[i], token_debug(whole.tokens.tokens[i], whole.tokens)) << i;
            EXPECT_EQ(spans[i], whole.tokens.span(i)) << i;
        }
        EXPECT_EQ(errors, whole.errors);
    }
}

// The hash reads whole words at a time but never past the name: each name
// sits at the very end of its own allocation (the sanitizer builds catch a
// read beyond it), and its hash does not depend on what follows it.
TEST(Lexer, NameHashReadsOnlyTheName) {
    const std::string text = "abcdefghijklmnopqrstuvwxyz0123456789_ABCDEFGHIJ";
    std::vector<std::size_t> hashes;
    for (std::size_t n = 0; n <= text.size(); ++n) {
        auto exact = std::make_unique<char[]>(n + 1);
        text.copy(exact.get() + 1, n);
        const std::size_t h = name_hash(std::string_view(exact.get() + 1, n));
        EXPECT_EQ(h, name_hash(std::string_view(text).substr(0, n))) << n;
        hashes.push_back(h);
    }
    std::sort(hashes.begin(), hashes.end());
    EXPECT_EQ(std::adjacent_find(hashes.begin(), hashes.end()), hashes.end()) << "prefixes hash apart";
}

// The hash of names of up to 16 bytes, computed from a 16-byte window, is
// name_hash's for every length and for any bytes, and reads nothing past
// the window.
TEST(Lexer, ShortNameHashIsNameHash) {
    const std::string windows[] = {"abcdefghijklmnop", "t17,%acc i64 = q",
                                   std::string("\xff\x80\0\x01zzzzzzzzzzzz", 16), "iiiiiiiiiiiiiiii"};
    for (const std::string& window : windows) {
        ASSERT_EQ(window.size(), 16u);
        const ExactSource exact(window);
        for (std::size_t n = 0; n <= 16; ++n) {
            const std::string_view name = exact.view().substr(0, n);
            EXPECT_EQ(name_hash_short(name.data(), n), name_hash(name)) << n;
        }
    }
}

TEST(Lexer, EscapedStringDecodes) {
    LexResult r = lex(R"("a\tb\"c\\d\ne\q")");
    ASSERT_TRUE(r.errors.empty());
    ASSERT_EQ(r.tokens.size(), 1u);
    EXPECT_EQ(r.tokens.string(r.tokens.tokens[0]), "a\tb\"c\\d\neq");
}

TEST(Lexer, SpansIncludeSurroundingSpacing) {
    LexResult r = lex("  a  b\n c");
    ASSERT_EQ(r.tokens.size(), 4u);
    EXPECT_EQ(r.tokens.span(0), (Span{0, 5}));  // "  a  "
    EXPECT_EQ(r.tokens.span(1), (Span{5, 6}));  // "b"
    EXPECT_EQ(r.tokens.span(2), (Span{6, 8}));  // "\n "
    EXPECT_EQ(r.tokens.span(3), (Span{8, 9}));  // "c"
}

TEST(Lexer, ErrorSpansAndRecordedErrorsDoNotStopLexing) {
    LexResult r = lex("i0 ret.x  foo @");
    ASSERT_EQ(r.errors.size(), 3u);
    EXPECT_EQ(r.errors[0].span, (Span{0, 2}));
    EXPECT_EQ(r.errors[1].span, (Span{3, 8}));
    EXPECT_EQ(r.errors[2].span, (Span{14, 15}));
    EXPECT_EQ(r.tokens.size(), 3u);
}

TEST(Lexer, InvalidUtf8IsNotAToken) {
    LexResult r = lex("a \xff");
    ASSERT_EQ(r.errors.size(), 1u);
    EXPECT_EQ(r.errors[0].message, "found '\\xff' " + kNoToken);
    EXPECT_EQ(r.errors[0].span, (Span{2, 3}));
    // A truncated multi-byte sequence at the end neither crashes nor reads past the end.
    EXPECT_EQ(lex("\xe5\x90").errors.size(), 1u);
}

TEST(Lexer, DisplayOfTokens) {
    LexResult r = lex("icmp.eq icmp %a foo.bar !m i8 \"q\\\"\" 1.5 -3 \n hidden cc10 acquire , trap");
    ASSERT_TRUE(r.errors.empty());
    std::vector<std::string> shown;
    for (const auto& t : r.tokens.tokens) shown.push_back(token_display(t, r.tokens));
    EXPECT_EQ(shown, (std::vector<std::string>{"ICmp<[\"eq\"]>", "ICmp", "%a", "foo.bar", "!m", "i8", "\"q\\\"\"",
                                               "1.5", "-3", "\\n", "Hidden", "Numbered(10)", "Acq", ",", "Trap"}));
}

TEST(Lexer, CharacterClasses) {
    EXPECT_TRUE(is_spacing_char(U'\u2003'));
    EXPECT_FALSE(is_spacing_char(U'\n'));
    for (char32_t c : {U'0', U'9', U'A', U'z', U'_', U'é', U'\u0301', U'\u203F', U'\u2040', U'\uFF3F', U'\U00030000',
                       U'\U000E0100', U'\U000E01EF'})
        EXPECT_TRUE(is_ident_continue(c)) << std::hex << std::uint32_t(c);
    for (char32_t c : {U'\0', U'/', U':', U'-', U'\u00d7', U'\u2014', U'\u20AC', U'\u200B', U'\U0001F600',
                       U'\U000E01F0', U'\U0010FFFF', char32_t{0x110000}, char32_t{0xFFFFFFFF}})
        EXPECT_FALSE(is_ident_continue(c)) << std::hex << std::uint32_t(c);
}

// Lookups binary-search the generated table: its ranges must be sorted and
// apart, each within the code space.
TEST(Lexer, IdentifierTableIsSortedAndDisjoint) {
    char32_t next_free = 0;
    for (const CodePointRange& r : kXidContinueRanges) {
        EXPECT_LE(next_free, r.first) << std::hex << std::uint32_t(r.first);
        EXPECT_LE(r.first, r.last) << std::hex << std::uint32_t(r.first);
        next_free = r.last + 2;  // adjacent ranges would have been merged
    }
    EXPECT_LE(next_free, char32_t{0x110001});
}

}  // namespace
