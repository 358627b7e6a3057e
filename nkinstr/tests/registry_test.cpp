/*
 * Tests the type registry, which stores each interned type once and gives it a UUID reference.
 * Lookups go both ways, from reference to type and from content to reference, and the tests follow
 * entries through interning, decoding, replacement, moving and merging. Types refer to their
 * components by reference, so a small registry can describe an enormous or even endless text;
 * several tests therefore check the limits on printing and measuring. The rest fixes the bit
 * layout of references, the byte layout behind the content hash, agreement between threads, the
 * log lines, and how lookup time grows.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "nkinstr/ir/type_remapping.hpp"
#include "nkinstr/support/log.hpp"
#include "nkinstr/support/siphash.hpp"
#include "nkinstr/tests/growth.hpp"
#include "nkinstr/types/registry.hpp"

using namespace nkinstr;

TEST(Registry, InternsEqualTypesOnce) {
    // The count of two is the i32 and one struct. Packed is part of a type's identity, so the same
    // fields with the flag set get another reference.
    TypeRegistry reg;
    Typeref i32 = reg.intern(IType{32});
    AnyType s = StructType{{i32, i32}, false};
    Typeref a = reg.search_or_insert(s);
    Typeref b = reg.search_or_insert(s);
    EXPECT_EQ(a, b);
    EXPECT_EQ(reg.len(), 2u);
    EXPECT_NE(reg.search_or_insert(StructType{{i32, i32}, true}), a);
    EXPECT_EQ(reg.type_text(a), "{i32, i32}");
}

namespace {

// Makes a reference by hand for entries that are decoded, not interned. Most tests set the first
// byte, which then decides the stored order: ref_of(0x01) sorts before ref_of(0x02).
Typeref ref_of(std::uint8_t first, std::uint8_t last = 0) {
    Typeref r;
    r.uuid.bytes[0] = first;
    r.uuid.bytes[15] = last;
    return r;
}

// The index by reference and the index by content follow every way an entry
// gets in: interning (past several growths), decoding, replacing a decoded
// entry, and moving the registry.
TEST(Registry, LooksUpEveryEntryByReferenceAndByContent) {
    TypeRegistry reg;
    const Typeref i8 = reg.intern(IType{8});
    std::vector<std::pair<Typeref, AnyType>> interned;
    // Keeps the reference beside the type for the later checks. The move is only a cast until
    // emplace_back builds the pair, after search_or_insert has returned, so the type is still
    // intact when it is interned.
    const auto intern = [&](AnyType t) { interned.emplace_back(reg.search_or_insert(t), std::move(t)); };
    for (std::uint16_t n = 1; n <= 3000; ++n) {
        // Odd numbers give 1500 different arrays. Even numbers give structs with 0 to 6 fields,
        // packed or not, which makes 14 different ones, so most of those calls must find an entry
        // that exists.
        if (n % 2) intern(ArrayType{i8, n});
        else intern(StructType{std::vector<Typeref>(n % 7, i8), n % 4 == 0});
    }
    // Same content as the array interned for n = 9, under a second reference. The loop below still
    // expects the content search to answer with the interned one.
    reg.insert_decoded(ref_of(0x01), ArrayType{i8, 9});
    // 60000 and 60001 lie above the largest interned length, so only these decoded entries can
    // answer for them.
    reg.insert_decoded(ref_of(0x02), ArrayType{i8, 60000});
    reg.insert_decoded(ref_of(0x02), ArrayType{i8, 60001});  // replaces the entry before
    // From here on only the moved registry is asked, so both indexes must have come along with the
    // entries.
    TypeRegistry moved(std::move(reg));
    for (const auto& [r, t] : interned) {
        ASSERT_NE(moved.find(r), nullptr);
        EXPECT_EQ(*moved.find(r), t);
        EXPECT_EQ(moved.search(t, content_hash(t)), r);
    }
    EXPECT_EQ(*moved.find(ref_of(0x02)), (AnyType{ArrayType{i8, 60001}}));
    const AnyType replaced = ArrayType{i8, 60000}, replacing = ArrayType{i8, 60001};
    // Replacing an entry must also take its old content out of the index, or a search for length
    // 60000 would return a reference that now means 60001.
    EXPECT_EQ(moved.search(replaced, content_hash(replaced)), std::nullopt);
    EXPECT_EQ(moved.search(replacing, content_hash(replacing)), ref_of(0x02));
    EXPECT_EQ(moved.find(ref_of(0x03)), nullptr);
    // That is 1500 + 1 + 14 + 2 = 1517 entries. The decoded array of length 9 counts although its
    // content is there already, because decoding stores by reference and does not merge equal
    // types.
    EXPECT_EQ(moved.len(), interned.size() / 2 + 1 + 14 + 2);  // arrays, i8, distinct structs, decoded
}

// A decoded entry is indexed by content only when something first searches
// the registry; interning then finds it rather than registering it again.
TEST(Registry, DecodedEntriesAreFoundByContentOnceSearched) {
    TypeRegistry reg;
    reg.insert_decoded(ref_of(0x01), PrimaryType{IType{8}});
    reg.insert_decoded(ref_of(0x02), ArrayType{ref_of(0x01), 4});
    // The first search. It must see both entries decoded before it and return the stored
    // reference, not a new one.
    EXPECT_EQ(reg.search_or_insert(ArrayType{ref_of(0x01), 4}), ref_of(0x02));
    // Decoded after the index by content came into use, so the entry has to reach that index as
    // well.
    reg.insert_decoded(ref_of(0x03), ArrayType{ref_of(0x01), 5});
    EXPECT_EQ(reg.intern(IType{8}), ref_of(0x01));
    const AnyType five = ArrayType{ref_of(0x01), 5};
    EXPECT_EQ(reg.search(five, content_hash(five)), ref_of(0x03));
    // Three entries, the decoded ones: neither search_or_insert nor intern registered anything.
    EXPECT_EQ(reg.len(), 3u);
}

TEST(Registry, WildcardsHaveFixedReferencesAndAreNotStored) {
    TypeRegistry reg;
    EXPECT_EQ(reg.intern(WildcardType{0}).uuid.to_string(), "ffffffff-ffff-8fff-bfff-ffffffff0000");
    EXPECT_EQ(reg.intern(WildcardType{1}).uuid.to_string(), "ffffffff-ffff-8fff-bfff-ffffffff0100");
    // The index fills the last two bytes with the low byte first: 258 is 0x0102 and ends in 0201.
    EXPECT_EQ(reg.intern(WildcardType{258}).uuid.to_string(), "ffffffff-ffff-8fff-bfff-ffffffff0201");
    EXPECT_EQ(reg.len(), 0u);
    TypeRegistry other;
    // Another registry gives the same reference without having seen the type, which is why
    // wildcards need no entry and no mapping between registries.
    EXPECT_EQ(other.intern(WildcardType{258}), Typeref::wildcard(258));
    EXPECT_EQ(Typeref::wildcard(258).wildcard_index(), 258);
}

TEST(Registry, WildcardTestLooksOnlyAtTheFixedBytes) {
    Typeref w = Typeref::wildcard(7);
    EXPECT_TRUE(w.is_wildcard());
    // Bytes 14 and 15 hold the index, and bytes 8 and 13 are not looked at. Flipping bits with
    // 0x5A changes the byte whatever it held.
    for (int free_byte : {8, 13, 14, 15}) {
        Typeref r = w;
        r.uuid.bytes[free_byte] ^= 0x5A;
        EXPECT_TRUE(r.is_wildcard()) << free_byte;
    }
    Typeref low_nibble = w;
    // Only the high half of byte 6 counts. It stays 8 here while the low half changes from F to 0.
    low_nibble.uuid.bytes[6] = 0x80;
    EXPECT_TRUE(low_nibble.is_wildcard());
    for (int fixed_byte : {0, 1, 2, 3, 4, 5, 7, 9, 10, 11, 12}) {
        Typeref r = w;
        // 0xFE differs from the expected 0xFF in one bit, so the test must compare the whole byte.
        r.uuid.bytes[fixed_byte] = 0xFE;
        EXPECT_FALSE(r.is_wildcard()) << fixed_byte;
    }
    Typeref version_nibble = w;
    // Version 6 is what generated references carry, so this check keeps them from being taken for
    // wildcards.
    version_nibble.uuid.bytes[6] = 0x6F;
    EXPECT_FALSE(version_nibble.is_wildcard());
}

TEST(Registry, UnknownReferencesAreEmptyAndPrintAsUnknown) {
    TypeRegistry reg;
    // A reference without an entry is an ordinary result: get returns an empty view, find a null
    // pointer, and the text names the UUID so that a message stays useful.
    const Typeref missing = ref_of(0x12, 0x34);
    EXPECT_FALSE(reg.get(missing));
    EXPECT_EQ(reg.find(missing), nullptr);
    EXPECT_EQ(reg.type_text(missing), "<unknown type 12000000-0000-0000-0000-000000000034>");

    const Typeref i8 = reg.intern(IType{8});
    auto view = reg.get(i8);
    ASSERT_TRUE(view);
    EXPECT_EQ(*view, AnyType{PrimaryType{IType{8}}});
}

TEST(Registry, TypeTexts) {
    TypeRegistry reg;
    const Typeref i8 = reg.intern(IType{8});
    const Typeref i32 = reg.intern(IType{32});
    const Typeref f64 = reg.intern(FType::Fp64);
    struct Case {
        AnyType type;
        std::string text;
    };
    // Nested components are interned while the table is built, so they exist before the first text
    // is made.
    const Case cases[] = {
        {ArrayType{i8, 4}, "[ 4 x i8 ]"},
        {ArrayType{reg.search_or_insert(ArrayType{f64, 3}), 2}, "[ 2 x [ 3 x fp64 ] ]"},
        {StructType{{}, false}, "{}"},
        {StructType{{}, true}, "packed {}"},
        {StructType{{i32, f64}, false}, "{i32, fp64}"},
        {StructType{{i8, i8}, true}, "packed {i8, i8}"},
        {StructType{{i8, reg.search_or_insert(StructType{{i32}, false})}, false}, "{i8, {i32}}"},
        // Components that name no entry: wildcards print their name, the rest as unknown.
        {ArrayType{Typeref::wildcard(0), 2}, "[ 2 x A ]"},
        {StructType{{Typeref::wildcard(30), ref_of(1)}, false},
         "{_30, <unknown type 01000000-0000-0000-0000-000000000000>}"},
        {ArrayType{reg.intern(VectorType{FType::Fp16, VcSize{VcSize::Kind::Scalable, 8}}), 65535},
         "[ 65535 x <vscale 8 x fp16> ]"},
        {StructType{{reg.intern(ExtType{ref_of(2).uuid, {1, 22}}), reg.intern(PtrType{})}, true},
         "packed {" + reg.type_text(reg.intern(ExtType{ref_of(2).uuid, {1, 22}})) + ", ptr}"},
    };
    for (const auto& c : cases) {
        // Printed first as a value that may not be registered yet, then through its reference.
        // Both ways must give the same text.
        EXPECT_EQ(reg.any_type_text(c.type), c.text);
        const Typeref r = reg.search_or_insert(c.type);
        EXPECT_EQ(reg.type_text(r), c.text);
        // Messages measure a text before printing it: the two must agree.
        EXPECT_EQ(reg.type_text_length(r, TypeRegistry::kUnlimited), c.text.size()) << c.text;
        // With a limit one below the true length the measurement gives limit + 1, here the length
        // itself. A caller learns that the text is too long without having all of it measured.
        EXPECT_EQ(reg.type_text_length(r, c.text.size() - 1), c.text.size()) << c.text;
    }
}

// A struct of `fields` i8 fields prints as 4 * fields characters ("{i8, i8}"),
// or one more with an i16 last.
Typeref struct_of_i8(TypeRegistry& reg, std::size_t fields, bool last_wider) {
    // Each field costs 2 characters and each separator 2; the braces make up for the missing last
    // separator, so 2 fields give 8. With last_wider there must be at least one field, since
    // back() on an empty vector is undefined.
    std::vector<Typeref> elements(fields, reg.intern(IType{8}));
    if (last_wider) elements.back() = reg.intern(IType{16});
    return reg.search_or_insert(StructType{std::move(elements), false});
}

TEST(Registry, MessageTextsAreWholeUpToTheLimit) {
    TypeRegistry reg;
    constexpr std::size_t kLimit = TypeRegistry::kMessageTypeTextLimit;
    // The limit has to be a multiple of 4 for this struct to hit it exactly, which the size check
    // below confirms.
    const Typeref at_limit = struct_of_i8(reg, kLimit / 4, false);
    const std::string whole = reg.type_text(at_limit);
    EXPECT_EQ(whole.size(), kLimit);
    EXPECT_TRUE(whole.ends_with("i8, i8}"));
    EXPECT_EQ(reg.type_text_length(at_limit, kLimit), kLimit);

    // One character more: only the beginning is shown.
    const Typeref past_limit = struct_of_i8(reg, kLimit / 4, true);
    // The i16 adds one character, which makes this the shortest text that must be cut.
    EXPECT_EQ(reg.type_text_length(past_limit, kLimit), kLimit + 1);
    const std::string cut = reg.type_text(past_limit);
    // The mark takes 3 characters. The upper bound lets the cut fall up to 13 characters past
    // kCutTypeTextShown.
    EXPECT_GE(cut.size(), TypeRegistry::kCutTypeTextShown + 3);
    EXPECT_LE(cut.size(), TypeRegistry::kCutTypeTextShown + 16);
    EXPECT_TRUE(cut.starts_with("{i8, i8, "));
    EXPECT_TRUE(cut.ends_with(TypeRegistry::kTypeTextCut));

    // The same rule for a type value and its components.
    EXPECT_EQ(reg.any_type_text(StructType{{at_limit}, false}).size(), TypeRegistry::kCutTypeTextShown + 3);
    EXPECT_EQ(reg.any_type_text(ArrayType{reg.intern(IType{8}), 3}), "[ 3 x i8 ]");
}

TEST(Registry, TextOfSharedAndCyclicTypesStopsAtTheLimit) {
    TypeRegistry reg;
    Typeref t = reg.intern(IType{8});
    Typeref depth40;
    // Each step adds one entry with two equal fields. Depth 40 is kept because its length still
    // fits in 64 bits; at depth 64 the exact length no longer does.
    for (int k = 1; k <= 64; ++k) {
        t = reg.search_or_insert(StructType{{t, t}, false});
        if (k == 40) depth40 = t;
    }
    // {T, T} forty deep is 6 * 2^40 - 4 characters long, measured by one
    // visit to each of its 41 entries; a message shows its beginning.
    EXPECT_EQ(reg.type_text_length(depth40, TypeRegistry::kUnlimited), 6 * (std::size_t{1} << 40) - 4);
    EXPECT_EQ(reg.type_text(depth40).substr(0, 44), std::string(40, '{') + "i8, ");
    EXPECT_TRUE(reg.type_text(depth40).ends_with(TypeRegistry::kTypeTextCut));
    std::string text;
    // append_type returns false when it had to cut. The text may run slightly past the limit
    // before the mark, hence the range and not an exact size.
    EXPECT_FALSE(reg.append_type(text, t, 1000));
    EXPECT_GE(text.size(), 1000u);
    EXPECT_LT(text.size(), 1100u);
    EXPECT_EQ(text.substr(text.size() - 3), TypeRegistry::kTypeTextCut);
    // In a message: measured over the 64 shared entries (not its 2^64 leaves), then cut short.
    const std::string message_text = reg.type_text(t);
    EXPECT_GE(message_text.size(), TypeRegistry::kCutTypeTextShown + 3);
    EXPECT_LE(message_text.size(), TypeRegistry::kCutTypeTextShown + 16);
    EXPECT_TRUE(message_text.ends_with(TypeRegistry::kTypeTextCut));

    // A stored registry can even describe a type that contains itself.
    TypeRegistry stored;
    // The struct's only field is the struct itself. Interning cannot make this, as a reference
    // exists only after its components, but insert_decoded stores what it is given.
    const Typeref self = ref_of(7);
    stored.insert_decoded(self, StructType{{self}, false});
    // The limit counts the text before the mark: six braces, then the three dots.
    EXPECT_EQ(stored.type_text(self, 6), "{{{{{{...");
    // There is no finite length to return, so the measurement must stop and give limit + 1, which
    // here equals kUnlimited.
    EXPECT_EQ(stored.type_text_length(self, TypeRegistry::kUnlimited - 1), TypeRegistry::kUnlimited);
    EXPECT_EQ(stored.type_text(self), std::string(TypeRegistry::kCutTypeTextShown, '{') + "...");

    // Within the limit the text is whole.
    TypeRegistry small;
    const Typeref i8 = small.intern(IType{8});
    const Typeref pair = small.search_or_insert(StructType{{i8, i8}, false});
    // append_type adds to the string, so the text left from the earlier check has to go first.
    text.clear();
    // The text has 16 characters and the limit is 22, so the result is true and there is no mark.
    EXPECT_TRUE(small.append_type(text, small.search_or_insert(ArrayType{pair, 2}), 22));
    EXPECT_EQ(text, "[ 2 x {i8, i8} ]");
}

TEST(Registry, GeneratedReferencesAreVersion6WithClockAndNode) {
    // Node and clock sequence are given so that the parts of a reference that do not depend on
    // time can be checked byte by byte.
    TypeRegistry reg(TypeRegistry::NodeId{1, 2, 3, 4, 5, 6}, 0x4001);
    const Uuid a = reg.intern(IType{1}).uuid;
    const Uuid b = reg.intern(IType{2}).uuid;
    EXPECT_EQ(a.bytes[6] >> 4, 6);       // version
    EXPECT_EQ(a.bytes[8] & 0xC0, 0x80);  // variant
    // 0x4001 has bit 14 set. Only 14 bits fit beside the variant, 6 here and 8 in the next byte,
    // so that bit is dropped and 1 remains.
    EXPECT_EQ(a.bytes[8] & 0x3F, 0);     // clock sequence 0x4001 masked to 14 bits ...
    EXPECT_EQ(a.bytes[9], 1);            // ... is 1
    EXPECT_EQ(b.bytes[9], 2);            // the next registration takes the next value
    const std::array<std::uint8_t, 6> node{1, 2, 3, 4, 5, 6};
    EXPECT_TRUE(std::equal(node.begin(), node.end(), a.bytes.begin() + 10));
    // The number fills the node from its low byte: 0x04030201 gives 01 02 03 04, and the last two
    // bytes stay zero. Position 24 is where the last group of the UUID text begins.
    EXPECT_EQ(TypeRegistry::for_node(0x04030201).intern(IType{1}).uuid.to_string().substr(24), "010203040000");
}

TEST(Registry, ReferencesSortInGenerationOrderAcrossTicks) {
    TypeRegistry reg;
    std::vector<Typeref> refs;
    for (std::uint32_t bits = 1; bits <= 20; ++bits) {
        refs.push_back(reg.intern(IType{bits}));
        // Without the pause two references could share a timestamp, and the strict comparison at
        // the end would fail.
        std::this_thread::sleep_for(std::chrono::microseconds(2));  // > one 100 ns tick
    }
    EXPECT_TRUE(std::is_sorted(refs.begin(), refs.end()));
    // is_sorted accepts equal neighbours, so this separate check rules out duplicates.
    EXPECT_EQ(std::adjacent_find(refs.begin(), refs.end()), refs.end());
    // The timestamp fields alone order them: clear the clock sequence and node.
    auto timestamp_of = [](const Typeref& r) {
        std::uint64_t ts = 0;
        for (int i = 0; i < 8; ++i) ts = ts << 8 | r.uuid.bytes[i];
        return ts;
    };
    for (std::size_t i = 1; i < refs.size(); ++i) EXPECT_LT(timestamp_of(refs[i - 1]), timestamp_of(refs[i]));
}

TEST(Registry, SipHash13MatchesReferenceVectors) {
    // Zero keys; reference values from an independent SipHash-1-3 implementation.
    struct Case {
        std::string_view input;
        std::uint64_t hash;
    };
    // The lengths are 1, 8 and 17 bytes: less than one 8-byte word, exactly one, and two words
    // with a byte left over.
    const Case cases[] = {
        {"a", 0x407448d2b89b1813ull},
        {"abcdefgh", 0x3f7b849c0b8e35eaull},
        {"abcdefghijklmnopq", 0x61c47e6da27eacccull},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(siphash13(c.input.data(), c.input.size()), c.hash) << c.input;
        // Fed in pieces of every split (word boundaries crossed or not), the same hash.
        for (std::size_t cut = 0; cut <= c.input.size(); ++cut) {
            // Three writes: the bytes before the cut, the single byte at it, and the rest. For 17
            // bytes cut at 8 the sizes are 8, 1 and 8. When the cut is at the end, the second and
            // third writes are empty and must leave the hash unchanged.
            SipHasher13 h;
            h.write(c.input.data(), cut);
            h.write(c.input.data() + cut, 1 > c.input.size() - cut ? 0 : 1);
            h.write(c.input.data() + cut + (cut < c.input.size() ? 1 : 0),
                    c.input.size() - cut - (cut < c.input.size() ? 1 : 0));
            EXPECT_EQ(h.finish(), c.hash) << c.input << " cut at " << cut;
        }
    }
}

// The content hash is SipHash-1-3 over a fixed little-endian byte layout.
class ContentHashLayout : public ::testing::Test {
protected:
    // Tests append the expected layout here and hash it with siphash13 for comparison. The bytes
    // pile up, so a test that checks several types clears them in between.
    std::vector<std::uint8_t> bytes;
    void u8(std::uint8_t v) { bytes.push_back(v); }
    // Low byte first, so 513 becomes 01 02. The comma operator runs its left side first, which
    // guarantees the order of the two calls; function arguments would not.
    void u16(std::uint16_t v) { u8(v & 0xFF), u8(v >> 8); }
    void u32(std::uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); }
    // The 16 bytes go in as stored, with no length before them.
    void uuid(const Uuid& u) { bytes.insert(bytes.end(), u.bytes.begin(), u.bytes.end()); }
    std::uint64_t expected() const { return siphash13(bytes.data(), bytes.size()); }
};

TEST_F(ContentHashLayout, Integer) {
    // The first number tells primary types (0) from arrays (1) and structs (2). The second picks
    // the primary type, 0 for an integer, and the width follows.
    u32(0), u32(0), u32(32);
    EXPECT_EQ(content_hash(PrimaryType{IType{32}}), expected());
}

TEST_F(ContentHashLayout, FloatAndPointerAndLabel) {
    u32(0), u32(1), u32(5);
    EXPECT_EQ(content_hash(PrimaryType{FType::X86Fp80}), expected());
    bytes.clear();
    // A pointer has nothing beyond its two numbers, and neither has the label type below.
    u32(0), u32(3);
    EXPECT_EQ(content_hash(PrimaryType{PtrType{}}), expected());
    bytes.clear();
    u32(0), u32(6);
    EXPECT_EQ(content_hash(PrimaryType{LabelType{}}), expected());
}

TEST_F(ContentHashLayout, ExtensionType) {
    const Uuid id = *Uuid::parse("00112233-4455-6677-8899-aabbccddeeff");
    // The parameters are preceded by their count, 2, so lists of different length cannot run
    // together with what follows.
    u32(0), u32(2), uuid(id), u32(2), u32(3), u32(7);
    EXPECT_EQ(content_hash(PrimaryType{ExtType{id, {3, 7}}}), expected());
}

TEST_F(ContentHashLayout, VectorOfWildcards) {
    // The element is written inside the vector with its own number, 4 for a wildcard, and its
    // 16-bit index, without another leading 0. Then come 1 for scalable and the size.
    u32(0), u32(5), u32(4), u16(300), u32(1), u16(4);
    EXPECT_EQ(content_hash(PrimaryType{VectorType{WildcardType{300}, VcSize{VcSize::Kind::Scalable, 4}}}), expected());
}

TEST_F(ContentHashLayout, ArrayAndStruct) {
    const Typeref a = ref_of(0xAA, 1), b = ref_of(0xBB, 2);
    // An array hashes the reference of its element, not the element's content, and its length
    // takes 16 bits.
    u32(1), uuid(a.uuid), u16(513);
    EXPECT_EQ(content_hash(ArrayType{a, 513}), expected());
    bytes.clear();
    // A struct writes its number, the field count, the references in order and one byte for
    // packed. Swapped fields therefore give other bytes.
    u32(2), u32(2), uuid(a.uuid), uuid(b.uuid), u8(1);
    EXPECT_EQ(content_hash(StructType{{a, b}, true}), expected());
    // Longer than the bytes the hash gathers before it hands them on.
    for (std::size_t n : {3, 4, 7, 40}) {
        bytes.clear();
        std::vector<Typeref> fields;
        // These structs take 9 + 16n bytes, from 57 for 3 fields to 649 for 40.
        u32(2), u32(static_cast<std::uint32_t>(n));
        for (std::size_t k = 0; k < n; ++k) {
            fields.push_back(ref_of(static_cast<std::uint8_t>(k), static_cast<std::uint8_t>(n)));
            uuid(fields.back().uuid);
        }
        u8(0);
        EXPECT_EQ(content_hash(StructType{fields, false}), expected()) << n;
    }
}

// ---- merging ----

TEST(RegistryMerge, MapsEveryReferenceOntoAnEqualType) {
    // Built from the inside out, so each entry's components are registered before it and a single
    // pass can resolve them.
    TypeRegistry source;
    const Typeref s_i8 = source.intern(IType{8});
    const Typeref s_arr = source.search_or_insert(ArrayType{s_i8, 4});
    const Typeref s_struct = source.search_or_insert(StructType{{s_arr, s_i8}, true});

    TypeRegistry target;
    const Typeref t_i8 = target.intern(IType{8});  // already present: must be reused
    target.intern(FType::Fp32);
    auto merged = target.merge_with(source);
    ASSERT_TRUE(merged.ok()) << merged.error().message();
    const TypeMap& map = *merged;
    ASSERT_EQ(map.size(), 3u);
    // The map leads from references in the source to references in the target. The i8 exists on
    // both sides under different references, and the target's own one must win.
    EXPECT_EQ(map.at(s_i8), t_i8);
    EXPECT_EQ(target.type_text(map.at(s_arr)), "[ 4 x i8 ]");
    EXPECT_EQ(target.type_text(map.at(s_struct)), "packed {[ 4 x i8 ], i8}");
    // The i8, the fp32, and the array and struct that came with the merge.
    EXPECT_EQ(target.len(), 4u);
    EXPECT_EQ(source.len(), 3u);  // never changed

    auto again = target.merge_with(source);  // idempotent
    ASSERT_TRUE(again.ok());
    // The second merge finds everything in place, so the map is equal down to the references and
    // the target does not grow.
    EXPECT_EQ(*again, map);
    EXPECT_EQ(target.len(), 4u);
}

TEST(RegistryMerge, WildcardComponentsStayAndAreNotMapped) {
    TypeRegistry source;
    const Typeref s_arr = source.search_or_insert(ArrayType{Typeref::wildcard(0), 2});
    TypeRegistry target;
    auto merged = target.merge_with(source);
    ASSERT_TRUE(merged.ok());
    // One mapping, for the array. The wildcard reference already means the same in both registries
    // and is carried over as it is, as the last check confirms.
    ASSERT_EQ(merged->size(), 1u);
    EXPECT_FALSE(merged->count(Typeref::wildcard(0)));
    auto view = target.get(merged->at(s_arr));
    ASSERT_TRUE(view);
    EXPECT_EQ(std::get<ArrayType>(*view).element_type, Typeref::wildcard(0));
}

TEST(RegistryMerge, EntriesBeforeTheirComponentsNeedSeveralPasses) {
    // Stored order is by reference bytes, so a struct whose reference sorts
    // first refers to an array sorting second, which refers to i8 sorting last.
    TypeRegistry source;
    const Typeref s_struct = ref_of(0x01), s_arr = ref_of(0x02), s_i8 = ref_of(0x03);
    source.insert_decoded(s_struct, StructType{{s_arr, s_i8}, false});
    source.insert_decoded(s_arr, ArrayType{s_i8, 3});
    source.insert_decoded(s_i8, PrimaryType{IType{8}});

    TypeRegistry target;
    auto merged = target.merge_with(source);
    ASSERT_TRUE(merged.ok()) << merged.error().message();
    ASSERT_EQ(merged->size(), 3u);
    // The nested text shows that the components were rewritten to target references. Source
    // references left inside would print as unknown types.
    EXPECT_EQ(target.type_text(merged->at(s_struct)), "{[ 3 x i8 ], i8}");
    EXPECT_EQ(target.len(), 3u);
}

TEST(RegistryMerge, InternsInPassOrder) {
    // Pass 1 takes 0x02, 0x03 (its component 0x02 came earlier in the same
    // pass) and 0x04; 0x01 waits for pass 2. New references are generated in
    // that order, so they sort in it.
    TypeRegistry source;
    source.insert_decoded(ref_of(0x01), StructType{{ref_of(0x03)}, false});
    source.insert_decoded(ref_of(0x02), PrimaryType{IType{8}});
    source.insert_decoded(ref_of(0x03), ArrayType{ref_of(0x02), 2});
    source.insert_decoded(ref_of(0x04), PrimaryType{IType{16}});
    TypeRegistry target;
    auto merged = target.merge_with(source);
    ASSERT_TRUE(merged.ok()) << merged.error().message();
    const TypeMap& m = *merged;
    // The comparisons follow the pass order 0x02, 0x03, 0x04, 0x01, which differs from the order
    // of the source references only in the place of 0x01.
    EXPECT_LT(m.at(ref_of(0x02)), m.at(ref_of(0x03)));
    EXPECT_LT(m.at(ref_of(0x03)), m.at(ref_of(0x04)));
    EXPECT_LT(m.at(ref_of(0x04)), m.at(ref_of(0x01)));
}

TEST(RegistryMerge, LongBackwardChainMergesWithoutOnePassPerLink) {
    // Entry k is an array of entry k+1; only the last is a scalar. Resolving
    // it pass by pass would take as many passes as entries.
    constexpr std::uint32_t kLength = 50000;
    // The number goes into the last four bytes with the high byte first, so references sort like
    // their numbers; 258 ends in 00 00 01 02. That order is what puts each array before its
    // element.
    auto ref_at = [](std::uint32_t k) {
        Typeref r;
        for (int b = 0; b < 4; ++b) r.uuid.bytes[12 + b] = std::uint8_t(k >> (24 - 8 * b));
        return r;
    };
    TypeRegistry source;
    // Written as k + 1 < kLength to leave the last place for the scalar. Passes that each resolve
    // one link would look at entries over a billion times.
    for (std::uint32_t k = 0; k + 1 < kLength; ++k) source.insert_decoded(ref_at(k), ArrayType{ref_at(k + 1), 1});
    source.insert_decoded(ref_at(kLength - 1), PrimaryType{IType{8}});
    TypeRegistry target;
    auto merged = target.merge_with(source);
    ASSERT_TRUE(merged.ok()) << merged.error().message();
    EXPECT_EQ(merged->size(), kLength);
    EXPECT_EQ(target.len(), kLength);
    // Only the third entry from the end is printed, two arrays around the i8. That is enough to
    // show the links were followed in the right direction.
    const std::string text = target.type_text(merged->at(ref_at(kLength - 3)));
    EXPECT_EQ(text, "[ 1 x [ 1 x i8 ] ]");
}

TEST(RegistryMerge, WildcardKeyOfACorruptRegistryIsIgnored) {
    TypeRegistry source;
    // The wildcard's reference is given an entry of its own, as if it were an i32.
    source.insert_decoded(Typeref::wildcard(3), PrimaryType{IType{32}});
    source.insert_decoded(ref_of(0x01), ArrayType{Typeref::wildcard(3), 2});
    TypeRegistry target;
    auto merged = target.merge_with(source);
    ASSERT_TRUE(merged.ok()) << merged.error().message();
    EXPECT_EQ(merged->size(), 1u);
    // Index 3 prints as D. The array still holds the wildcard, so the stored i32 has not taken its
    // place.
    EXPECT_EQ(target.type_text(merged->at(ref_of(0x01))), "[ 2 x D ]");
}

TEST(RegistryMerge, EmptyRegistryMergesToNothing) {
    TypeRegistry source, target;
    target.intern(IType{1});
    auto merged = target.merge_with(source);
    ASSERT_TRUE(merged.ok());
    EXPECT_TRUE(merged->empty());
    EXPECT_EQ(target.len(), 1u);
}

TEST(RegistryMerge, OverdrawingTheBudgetMergesNothing) {
    TypeRegistry source;
    source.insert_decoded(ref_of(0x01), PrimaryType{IType{16}});
    TypeRegistry target;
    MemoryBudget budget(1);
    // merge_from takes the source by rvalue, so it may use up what it is given. The source is not
    // looked at again after this call.
    auto merged = target.merge_from(std::move(source), budget);
    ASSERT_FALSE(merged.ok());
    ASSERT_TRUE(std::holds_alternative<merge_errors::OverBudget>(merged.error().kind));
    EXPECT_EQ(merged.error().message(), "Merging the type registry exceeds the memory limit of 1 bytes");
    // Nothing was interned before the budget ran out. This differs from the dangling case below,
    // where types that were resolved stay.
    EXPECT_EQ(target.len(), 0u);
}

TEST(RegistryMerge, DanglingComponentIsReportedInsteadOfLooping) {
    TypeRegistry source;
    const Typeref good = ref_of(0x01), dangling = ref_of(0x02), missing = ref_of(0x7F);
    source.insert_decoded(good, PrimaryType{IType{16}});
    // The first component exists and the second does not, so the error has to name the second.
    source.insert_decoded(dangling, StructType{{good, missing}, false});
    // A cycle can never resolve either.
    source.insert_decoded(ref_of(0x03), ArrayType{ref_of(0x04), 1});
    source.insert_decoded(ref_of(0x04), ArrayType{ref_of(0x03), 1});

    TypeRegistry target;
    auto merged = target.merge_with(source);
    ASSERT_FALSE(merged.ok());
    // The count in the message is 3: the struct and both arrays of the cycle. The type it names is
    // the struct, with the reference that no entry has.
    const auto* dangling_types = std::get_if<merge_errors::DanglingTypes>(&merged.error().kind);
    ASSERT_NE(dangling_types, nullptr) << merged.error().message();
    EXPECT_EQ(dangling_types->missing, missing.uuid);
    EXPECT_EQ(merged.error().message(),
              fmt::format("cannot merge type registry: 3 types refer to types it does not hold (type {} refers to {})",
                          dangling.uuid.to_string(), missing.uuid.to_string()));
    EXPECT_EQ(target.len(), 1u);  // what resolved before the stop stays interned
}

TEST(RegistryMerge, MergingIntoItselfIsTheIdentity) {
    TypeRegistry reg;
    const Typeref a = reg.intern(IType{8});
    const Typeref b = reg.search_or_insert(ArrayType{a, 2});
    // Source and target are the same object here, so the merge must cope with reading and
    // interning in one registry. Each type finds itself, and the count stays at two.
    auto merged = reg.merge_with(reg);
    ASSERT_TRUE(merged.ok());
    EXPECT_EQ(*merged, (TypeMap{{a, a}, {b, b}}));
    EXPECT_EQ(reg.len(), 2u);
}

// ---- concurrency ----

TEST(RegistryThreads, ConcurrentInterningAgreesOnReferences) {
    TypeRegistry reg;
    constexpr int kThreads = 6;
    constexpr std::uint32_t kTypesPerThread = 300;
    // Thread t interns widths [t*100+1, t*100+300]: neighbours overlap by 200.
    std::vector<std::vector<std::pair<std::uint32_t, Typeref>>> seen(kThreads);
    // The outer vector has its full size before the first thread starts, and each thread appends
    // to its own list alone, so the results need no lock.
    std::vector<std::thread> threads;
    threads.reserve(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value because the loop variable moves on while the
        // thread runs.
        threads.emplace_back([&, t] {
            for (std::uint32_t k = 1; k <= kTypesPerThread; ++k) {
                const std::uint32_t bits = t * 100 + k;
                const Typeref i = reg.intern(IType{bits});
                const Typeref arr = reg.search_or_insert(ArrayType{i, 2});
                seen[t].emplace_back(bits, i);
                // Reads a type through two references while other threads insert, so lookups run
                // alongside changes to the registry.
                EXPECT_EQ(reg.type_text(arr), "[ 2 x i" + std::to_string(bits) + " ]");
            }
        });
    }
    // The lists may be read only after the joins, which make the writes of the threads visible
    // here.
    for (auto& th : threads) th.join();

    std::map<std::uint32_t, Typeref> canonical;
    for (const auto& list : seen)
        for (const auto& [bits, r] : list) {
            // emplace keeps the first reference seen for a width, and later threads must have got
            // the same one.
            auto [it, inserted] = canonical.emplace(bits, r);
            EXPECT_EQ(it->second, r) << "width " << bits;
        }
    // Five steps of 100 and the last 300 cover the widths 1 to 800, so the registry holds 1600
    // entries. More would mean that two threads registered one type twice.
    const std::size_t distinct = (kThreads - 1) * 100 + kTypesPerThread;
    EXPECT_EQ(canonical.size(), distinct);
    EXPECT_EQ(reg.len(), 2 * distinct);  // each integer and its array once
}

// ---- logging ----

std::mutex g_log_mutex;
// The sink is a plain function without state of its own, so the lines go into a global, with the
// mutex held while one is added.
std::vector<std::string> g_log_lines;
void capture(nkinstr::log::Level, std::string_view target, std::string_view message) {
    std::lock_guard g(g_log_mutex);
    g_log_lines.push_back(std::string(target) + "|" + std::string(message));
}

TEST(RegistryLog, NewTypesAreLoggedAtDebugLevel) {
    nkinstr::log::set_sink(&capture);
    nkinstr::log::set_max_level(nkinstr::log::Level::Debug);
    TypeRegistry reg;
    const Typeref i8 = reg.intern(IType{8});
    const Typeref arr = reg.search_or_insert(ArrayType{i8, 2});
    reg.intern(IType{8});  // found: nothing logged
    // Logging is switched off before the checks. A failing ASSERT leaves the test at once and
    // would otherwise leave the sink installed for the tests that follow.
    nkinstr::log::set_max_level(nkinstr::log::Level::Off);
    nkinstr::log::set_sink(nullptr);
    ASSERT_EQ(g_log_lines.size(), 2u);
    EXPECT_EQ(g_log_lines[0],
              "nkinstr::types|New type encountered i8. Registered with UUID " + i8.uuid.to_string() + ".");
    EXPECT_EQ(g_log_lines[1],
              "nkinstr::types|New type encountered [ 2 x i8 ]. Registered with UUID " + arr.uuid.to_string() + ".");
}

// References a container could carry, chosen so that an unkeyed
// multiply-and-fold hash of their two halves sends every one to one slot:
// the first half cancels the hash's constant, the product is zero.
std::vector<Typeref> colliding_references(std::size_t n) {
    std::vector<Typeref> refs(n);
    for (std::size_t i = 0; i < n; ++i) {
        // The first half is the same in each reference, and the second counts up from 1, so the
        // references are distinct and only the second half tells them apart.
        const std::uint64_t first = 0x9e3779b97f4a7c15ull, second = i + 1;
        std::memcpy(refs[i].uuid.bytes.data(), &first, 8);
        std::memcpy(refs[i].uuid.bytes.data() + 8, &second, 8);
    }
    return refs;
}

TEST(Registry, CraftedReferencesKeepLookupsLinear) {
    // Eight times as many references: linear work then takes about 8 times as long, quadratic work
    // 64 times.
    const auto small = colliding_references(1000), large = colliding_references(8000);
    // The lambda must return void, because ASSERT_NE leaves it with a bare return. The registry is
    // built anew on each run, so the timing includes filling it.
    const auto times = growth::least_times_in_turns(small, large, [](const std::vector<Typeref>& refs) {
        TypeRegistry registry;
        std::vector<std::pair<Typeref, Typeref>> pairs;
        for (std::size_t i = 0; i < refs.size(); ++i) {
            // Widths from 1 upwards keep the contents distinct, so nothing but the references can
            // collide.
            registry.insert_decoded(refs[i], PrimaryType{IType{std::uint32_t(i + 1)}});
            // Pairs each reference with its mirror image in the list, so the first must map to the
            // last. That gives the remapping a result to check as well as a time.
            pairs.emplace_back(refs[i], refs[refs.size() - 1 - i]);
        }
        for (const Typeref& r : refs) ASSERT_NE(registry.find(r), nullptr);
        const TypeRemapping remapping(TypeMap(pairs.begin(), pairs.end()));
        Typeref first = refs.front();
        remapping.apply(first);
        EXPECT_EQ(first, refs.back());
    });
    std::printf("[ growth   ] registry and remapping of crafted references: %.2f ms, x8: %.2f ms (x%.1f)\n",
                times.small * 1e3, times.large * 1e3, times.ratio());
    // Linear work costs about x8 (x10 sorting the map); one run of colliding slots, x64.
    EXPECT_LE(times.ratio(), 32.0) << times.small << " s, then " << times.large << " s";
}

}  // namespace
