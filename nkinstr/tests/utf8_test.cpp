/*
 * Checks read_utf8 from both sides: scalar values must read back from their encoding, and byte
 * sequences it accepts must be what the local encode produces for the character read. A table then
 * fixes how many bytes invalid text reports and when it counts as cut off.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "nkinstr/support/utf8.hpp"

using namespace nkinstr;

namespace {

// Picks the form by range, so the result is the shortest one: U+20AC gives E2 82 AC. Surrogates
// and values above 0x10FFFF are not rejected, which leaves that check to the callers.
std::string encode(char32_t cp) {
    std::string out;
    const auto put = [&](unsigned v) { out.push_back(static_cast<char>(v)); };
    if (cp < 0x80) {
        put(cp);
    } else if (cp < 0x800) {
        put(0xC0 | (cp >> 6)), put(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        put(0xE0 | (cp >> 12)), put(0x80 | ((cp >> 6) & 0x3F)), put(0x80 | (cp & 0x3F));
    } else {
        put(0xF0 | (cp >> 18)), put(0x80 | ((cp >> 12) & 0x3F)), put(0x80 | ((cp >> 6) & 0x3F)),
            put(0x80 | (cp & 0x3F));
    }
    return out;
}

TEST(Utf8, EveryScalarValueReadsBack) {
    for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        // The extra x shows that reading stops at the end of the character, hence the expected
        // length of bytes.size() - 1.
        const std::string bytes = encode(cp) + "x";
        const Utf8Char c = read_utf8(bytes, 0);
        ASSERT_TRUE(c.valid) << unsigned(cp);
        ASSERT_EQ(c.cp, cp);
        ASSERT_EQ(c.length, bytes.size() - 1);
    }
}

// Whatever two- or three-byte text is accepted is the one encoding of its
// character: no overlong form, surrogate or value out of range gets through.
TEST(Utf8, OnlyShortestFormsOfScalarValuesAreAccepted) {
    std::string bytes(3, '\0');
    for (unsigned b0 = 0x80; b0 < 0x100; ++b0)
        for (unsigned b1 = 0; b1 < 0x100; ++b1)
            for (unsigned b2 = 0; b2 < 0x100; ++b2) {
                bytes[0] = char(b0), bytes[1] = char(b1), bytes[2] = char(b2);
                const Utf8Char c = read_utf8(bytes, 0);
                if (!c.valid) continue;
                // Needs its own check: encode would turn a surrogate back into the same three
                // bytes, and the comparison below would pass.
                ASSERT_FALSE(c.cp >= 0xD800 && c.cp <= 0xDFFF) << b0 << ' ' << b1 << ' ' << b2;
                ASSERT_EQ(encode(c.cp), bytes.substr(0, c.length)) << b0 << ' ' << b1 << ' ' << b2;
            }
}

TEST(Utf8, InvalidTextReportsItsValidPrefixAndWhetherItWasCut) {
    struct Case {
        std::string_view text;
        std::size_t at;
        std::size_t length;
        bool truncated;
    };
    // The length covers the bytes that could still begin a character, and at least 1. E2 82 before
    // an A gives 2 and is not truncated; E2 82 at the end of the text gives 2 and is. The A stands
    // in a separate literal because a hex escape would take it as another digit.
    const Case cases[] = {
        {"\x80", 0, 1, false},              // stray continuation
        {"\xC0\x80", 0, 1, false},          // overlong lead
        {"\xE0\x80\x80", 0, 1, false},      // overlong second byte
        {"\xED\xA0\x80", 0, 1, false},      // surrogate
        {"\xF4\x90\x80\x80", 0, 1, false},  // beyond U+10FFFF
        {"\xF5\x80\x80\x80", 0, 1, false},
        {"\xE2\x82"
         "A",
         0, 2, false},
        {"\xF0\x9F\x98"
         "A",
         0, 3, false},
        {"\xC3", 0, 1, true},
        {"a\xE2\x82", 1, 2, true},
        {"\xF0\x9F\x98", 0, 3, true},
        {"\xE0", 0, 1, true},
        {"\xE0\x80", 0, 1, false},  // a wrong second byte outranks the cut
    };
    for (const auto& c : cases) {
        const Utf8Char r = read_utf8(c.text, c.at);
        EXPECT_FALSE(r.valid) << c.text;
        EXPECT_EQ(r.length, c.length) << c.text;
        EXPECT_EQ(r.truncated, c.truncated) << c.text;
        char32_t cp = 0;
        EXPECT_EQ(decode_utf8(c.text, c.at, cp), 0u) << c.text;
    }
}

}  // namespace
