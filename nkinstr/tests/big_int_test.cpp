// Big integer constants: their conversions between text, bytes and values
// are exact at millions of digits, and stay sub-quadratic there. A constant
// of a megabyte is a few hundred bytes of compressed container, so quadratic
// conversions would let a tiny input buy minutes of work.

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "nkinstr/assembly/extend_module.hpp"
#include "nkinstr/encoding/encoding.hpp"
#include "nkinstr/tests/growth.hpp"
#include "nkinstr/text/reader/lexer.hpp"

using namespace nkinstr;

namespace {

using Bytes = std::vector<std::uint8_t>;

std::string random_digits(std::size_t n, unsigned base, unsigned seed) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::mt19937 gen(seed);
    std::string s(n, '0');
    for (auto& c : s) c = kDigits[gen() % base];
    s[0] = '1';  // no leading zero: the value has exactly n digits
    return s;
}

BigInt lexed_number(const std::string& text) {
    const parser::LexResult lexed = parser::lex(text);
    EXPECT_TRUE(lexed.errors.empty()) << text.substr(0, 40);
    EXPECT_EQ(lexed.tokens.size(), 1u);
    return lexed.tokens.size() == 1 ? lexed.tokens.number(lexed.tokens.tokens[0]) : BigInt();
}

Bytes encoded(const BigInt& v) {
    VectorSink sink;
    {
        ByteWriter w(sink);
        encode(w, v);
    }
    return sink.bytes;
}

BigInt decoded(const Bytes& bytes) {
    ByteReader r(bytes);
    auto v = decode_value<BigInt>(r);
    EXPECT_TRUE(v.ok());
    return v.ok() ? *v : BigInt();
}

// Little-endian magnitude bytes, written independently of the code under test.
Bytes bytes_of_hex(const std::string& hex) {
    Bytes out;
    for (std::size_t end = hex.size(); end > 0; end -= std::min<std::size_t>(end, 2)) {
        const std::size_t begin = end >= 2 ? end - 2 : 0;
        out.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(begin, end - begin), nullptr, 16)));
    }
    return out;
}

// The container form of a non-negative magnitude: count, bytes, a sign byte
// when the top bit is set.
Bytes container_form(Bytes magnitude) {
    if (magnitude.back() & 0x80) magnitude.push_back(0);
    Bytes out;
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(magnitude.size() >> (8 * i)));
    out.insert(out.end(), magnitude.begin(), magnitude.end());
    return out;
}

// Times `convert` on the input `make(n)` and on `make(8 n)`: eight times the
// size may cost at most thirty-two times the time, where quadratic work costs
// sixty-four times. GMP's conversions between text and values grow as about
// n^1.3 from a million digits on (x12 to x18 for x8, measured on a busy
// machine), a little faster below, so the text paths start at a million
// digits, and the bound keeps a margin of nearly two over them rather than
// sitting at their edge. Each size keeps its least CPU time of five runs.
template <class Make, class Convert>
void expect_subquadratic(const char* what, std::size_t n, Make make, Convert convert) {
    const auto times = growth::least_times_in_turns(make(n), make(8 * n), convert);
    const double small = times.small, large = times.large;
    std::printf("[ growth   ] %-34s %8zu: %8.2f ms, x8: %8.2f ms (x%.1f)\n", what, n, small * 1e3, large * 1e3,
                large / small);
    EXPECT_LE(large, 32 * small) << what << ": " << small << " s, then " << large << " s";
}

}  // namespace

TEST(BigInt, TextBytesAndValuesAgreeAtManyDigits) {
    for (const bool negative : {false, true}) {
        const std::string hex = random_digits(20001, 16, 7);
        const std::string prefix = negative ? "-0x" : "0x";
        const BigInt from_hex = lexed_number(prefix + hex);
        EXPECT_FALSE(from_hex.is_small());

        // Bytes: the hex digits are the bytes, so the encoding is known exactly.
        Bytes magnitude = bytes_of_hex(hex);
        if (!negative) {
            EXPECT_EQ(encoded(from_hex), container_form(magnitude));
            EXPECT_EQ(decoded(container_form(magnitude)), from_hex);
        }
        EXPECT_EQ(from_hex.magnitude_bytes(), magnitude);
        EXPECT_EQ(BigInt::from_magnitude_bytes(magnitude, negative), from_hex);
        EXPECT_EQ(decoded(encoded(from_hex)), from_hex);

        // Decimal text reads back as the same value, through the lexer too.
        const std::string decimal = from_hex.str();
        EXPECT_EQ(decimal[0] == '-', negative);
        EXPECT_EQ(lexed_number(decimal), from_hex);
        EXPECT_EQ(BigInt::from_digits(decimal.substr(negative ? 1 : 0), 10, negative), from_hex);
        const parser::LexResult fraction = parser::lex(decimal + ".25");
        ASSERT_EQ(fraction.tokens.size(), 1u);
        EXPECT_EQ(fraction.tokens.decimal(fraction.tokens.tokens[0]), (Decimal{BigInt((decimal + "25").c_str()), 2}));
    }
    // Small values stay inline whatever the path.
    EXPECT_TRUE(BigInt::from_digits("000000000000000000000000042", 10, true).is_small());
    EXPECT_EQ(BigInt::from_digits("000000000000000000000000042", 10, true), BigInt(-42));
    EXPECT_EQ(BigInt::from_magnitude_bytes(Bytes{7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false).magnitude_bytes(), Bytes{7});
    EXPECT_EQ(BigInt(0).magnitude_bytes(), Bytes{0});
}

TEST(BigInt, TextToValueIsSubquadratic) {
    expect_subquadratic(
        "integer literal -> value", 1000000, [](std::size_t n) { return random_digits(n, 10, 1); },
        [](const std::string& text) { (void)lexed_number(text); });
}

TEST(BigInt, SourceWithAHugeLiteralReadsInSubquadraticTime) {
    const auto source = [](std::size_t n) {
        return "define void f() {\nblock_0:\n  %x: i64 = iadd.wrap i64 " + random_digits(n, 10, 3) +
               ", i64 1\n  ret void\n}\n";
    };
    expect_subquadratic("source with one literal -> module", 1000000, source, [](const std::string& text) {
        Module m;
        TypeRegistry registry;
        EXPECT_TRUE(extend_module_from_string(m, registry, text).ok());
    });
}

TEST(BigInt, BytesToValueIsSubquadratic) {
    expect_subquadratic(
        "bytes -> value", 1000000,
        [](std::size_t n) { return container_form(bytes_of_hex(random_digits(2 * n, 16, 4))); },
        [](const Bytes& bytes) { (void)decoded(bytes); });
}

TEST(BigInt, ValueToTextIsSubquadratic) {
    expect_subquadratic(
        "value -> decimal text", 1000000,
        [](std::size_t n) {
            return IConst{IType{64}, lexed_number(random_digits(n, 10, 5))};
        },
        [](const IConst& c) {
            std::string out;
            append_text(out, c);
        });
}

TEST(BigInt, ValueToBytesIsSubquadratic) {
    expect_subquadratic(
        "value -> bytes", 1000000, [](std::size_t n) { return lexed_number("-0x" + random_digits(2 * n, 16, 6)); },
        [](const BigInt& v) { (void)encoded(v); });
}
