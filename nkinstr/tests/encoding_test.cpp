#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "nkinstr/encoding/encoding.hpp"
#include "nkinstr/tests/instruction_samples.hpp"

using namespace nkinstr;

namespace {

using Bytes = std::vector<std::uint8_t>;

using nkinstr::testing::every_instruction;
using nkinstr::testing::ref_of;
using nkinstr::testing::uuid_of;

template <class T>
Bytes encoded(const T& value) {
    VectorSink sink;
    {
        // The inner scope ends the writer's life before sink.bytes is read, so the result cannot
        // lack bytes that a writer might hold back until it is destroyed.
        ByteWriter w(sink);
        encode(w, value);
    }
    return sink.bytes;
}

template <class T>
Result<T, std::string> decoded(const Bytes& bytes) {
    // The reader covers the whole vector, but nothing here checks that it was used up. A test that
    // cares about leftover bytes has to make its own reader and look at position().
    ByteReader r(bytes);
    return decode_value<T>(r);
}

void append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }
// Lowest byte first, independent of the host's byte order: 0x12345678 is appended as 78 56 34 12.
void append_u32(Bytes& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(std::uint8_t(v >> (8 * i)));
}
void append_uuid(Bytes& out, const Uuid& u) { out.insert(out.end(), u.bytes.begin(), u.bytes.end()); }

using nkinstr::testing::imm_int;
using nkinstr::testing::reg;

Module rich_module() {
    Module m;
    auto main_fn = std::make_shared<Function>();
    main_fn->uuid = uuid_of(0x30);
    main_fn->name = "main \xE2\x9C\x93";  // non-ASCII UTF-8
    main_fn->params = {{Name{0}, ref_of(0x10)}, {Name{1}, Typeref::wildcard(3)}};
    main_fn->return_type = ref_of(0x20);
    BlockMap blocks;
    blocks[Label{0}] = BasicBlock{Label{0}, every_instruction(), Branch{reg(1), Label{1}, Label{2}}};
    blocks[Label{1}] = BasicBlock{Label{1}, {}, Jump{Label{2}}};
    blocks[Label{2}] = BasicBlock{Label{2}, {}, Ret{imm_int(8, 255)}};
    blocks[Label{3}] = BasicBlock{Label{3}, {}, Ret{}};
    blocks[Label{4}] = BasicBlock{Label{4}, {}, Trap{}};
    main_fn->body = Body(blocks);
    main_fn->visibility = Visibility::Protected;
    main_fn->cconv = CallingConvention{CallingConvention::Kind::CfguardCheckC, 0};
    main_fn->wildcard_types = {0, 3, 65535};
    main_fn->meta_function = true;
    main_fn->link_uuid = uuid_of(0x50);
    m.functions[main_fn->uuid] = main_fn;

    auto bare = std::make_shared<Function>();
    bare->uuid = uuid_of(0x01);
    bare->body = Body::single_block(Trap{});
    m.functions[bare->uuid] = bare;

    m.external_functions[uuid_of(0x40)] =
        ExternalFunction{uuid_of(0x40), "puts", CallingConvention{}, {ref_of(0x10), ref_of(0x20)}, ref_of(0x10)};
    m.external_functions[uuid_of(0x60)] =
        ExternalFunction{uuid_of(0x60), "", CallingConvention::numbered(0xFFFFFFFF), {}, std::nullopt};
    return m;
}

// The 80-byte module of one empty function "main".
Bytes minimal_main_bytes(const Uuid& u) {
    Bytes b;
    // The number of functions, which is the first of the module's two map counts.
    append_u32(b, 1);
    // Written twice on purpose: first as the key of the function map, then as the function's own
    // uuid.
    append_uuid(b, u);
    append_uuid(b, u);
    // A flag byte of 1 says that a name is present, then come the 32-bit length 4 and the text, 9
    // bytes in all. The offsets in the malformed-input test depend on that 9.
    append(b, {0x01, 0x04, 0x00, 0x00, 0x00, 'm', 'a', 'i', 'n'});
    append_u32(b, 0);         // no parameters
    b.push_back(0);           // no return type
    append_u32(b, 1);         // one block
    append_u32(b, 0);         // key
    append_u32(b, 0);         // label
    append_u32(b, 0);         // no instructions
    append(b, {0x02, 0x00});  // ret void
    append(b, {0x00, 0x00});  // visibility, calling convention
    append_u32(b, 0);         // no wildcard types
    append(b, {0x00, 0x00});  // not meta, no link uuid
    append_u32(b, 0);         // no external functions
    return b;
}

// A source that hands out the data one byte at a time (every read crosses a chunk end).
class TrickleSource final : public ByteSource {
public:
    // Keeps a reference and copies nothing, so the byte vector must outlive the source and stay
    // unchanged while it is being read.
    explicit TrickleSource(const Bytes& data) : data_(data) {}
    Result<std::span<const std::uint8_t>, std::string> next_chunk() override {
        // An empty span marks the end of the data.
        if (pos_ == data_.size()) return std::span<const std::uint8_t>{};
        return std::span<const std::uint8_t>(data_.data() + pos_++, 1);
    }

private:
    const Bytes& data_;
    std::size_t pos_ = 0;
};

}  // namespace

// ---- exact bytes ----

TEST(Encoding, ByteExamples) {
    // An empty module is nothing but two 32-bit zero counts, one for functions and one for
    // external functions.
    EXPECT_EQ(encoded(Module{}), Bytes(8, 0));
    EXPECT_EQ(encoded(TypeRegistry{}), Bytes(8, 0));  // the registry count is 64-bit
    // Tag 1 for a constant, tag 0 for an integer, the width 32 in four bytes, then the value -1 as
    // a byte count of 1 and the byte FF.
    EXPECT_EQ(encoded(imm_int(32, -1)), (Bytes{0x01, 0x00, 0x20, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0xFF}));
    EXPECT_EQ(encoded(reg(5)), (Bytes{0x00, 0x05, 0x00, 0x00, 0x00}));
    Bytes undef{0x02};
    append_uuid(undef, uuid_of(9));
    EXPECT_EQ(encoded(Operand{Undef{ref_of(9)}}), undef);
    EXPECT_EQ(encoded(NkTerminator{Ret{}}), (Bytes{0x02, 0x00}));
    EXPECT_EQ(encoded(NkTerminator{Trap{}}), (Bytes{0x03}));
    // Tag 14 is followed by the 32-bit convention number.
    EXPECT_EQ(encoded(CallingConvention::numbered(2)), (Bytes{14, 2, 0, 0, 0}));

    Bytes gep{24, 7, 0, 0, 0};  // MGetElementPtr: tag 24, dest, ty, in_ty, base, indices
    append_uuid(gep, uuid_of(1));
    append_uuid(gep, uuid_of(2));
    // The base is operand tag 0 with id 9. Then a 32-bit count of 1 precedes the single index,
    // operand tag 0 with id 3.
    append(gep, {0, 9, 0, 0, 0, 1, 0, 0, 0, 0, 3, 0, 0, 0});
    EXPECT_EQ(encoded(NkInstr{MGetElementPtr{{7}, ref_of(1), ref_of(2), reg(9), {reg(3)}}}), gep);
    // A store has no destination, so the two operands directly follow tag 22. After them come flag
    // 1 with the alignment 4, flag 0 for the unset ordering, and 1 for volatile.
    EXPECT_EQ(encoded(NkInstr{MStore{reg(1), reg(2), 4u, std::nullopt, true}}),
              (Bytes{22, 0, 1, 0, 0, 0, 0, 2, 0, 0, 0, 1, 4, 0, 0, 0, 0, 1}));
}

TEST(Encoding, MinimalFunctionModuleIs80Bytes) {
    const Uuid u = uuid_of(0xA0);
    Module m;
    auto f = std::make_shared<Function>();
    f->uuid = u;
    f->name = "main";
    f->body = Body::single_block(Ret{});
    m.functions[u] = f;

    const Bytes expected = minimal_main_bytes(u);
    ASSERT_EQ(expected.size(), 80u);
    EXPECT_EQ(encoded(m), expected);
    auto back = decoded<Module>(expected);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_TRUE(*back == m);
}

TEST(Encoding, ArbitraryPrecisionIntegers) {
    struct Case {
        const char* value;
        Bytes bytes;  // after the u32 count
    };
    // The bytes are the shortest little-endian two's complement form, where the top bit of the
    // last byte is the sign. 127 fits in 7F, but 128 needs 80 00, because 80 alone means -128.
    // Likewise -129 is FF7F in 16 bits and is stored as 7F FF.
    const std::vector<Case> cases = {
        {"0", {0x00}},
        {"1", {0x01}},
        {"-1", {0xFF}},
        {"127", {0x7F}},
        {"128", {0x80, 0x00}},
        {"-128", {0x80}},
        {"255", {0xFF, 0x00}},
        {"-129", {0x7F, 0xFF}},
        {"-32768", {0x00, 0x80}},
        // Either side of the values held inline (63 bits).
        {"4611686018427387903", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x3F}},
        {"4611686018427387904", {0, 0, 0, 0, 0, 0, 0, 0x40}},
        {"-4611686018427387904", {0, 0, 0, 0, 0, 0, 0, 0xC0}},
        {"-4611686018427387905", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xBF}},
        {"9223372036854775807", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}},
        {"-9223372036854775808", {0, 0, 0, 0, 0, 0, 0, 0x80}},
        {"9223372036854775808", {0, 0, 0, 0, 0, 0, 0, 0x80, 0x00}},
        {"-9223372036854775809", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF}},
        {"18446744073709551615", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}},
        {"-18446744073709551616", {0, 0, 0, 0, 0, 0, 0, 0, 0xFF}},
        {"-170141183460469231731687303715884105728", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80}},
        {"170141183460469231731687303715884105728", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x00}},
    };
    // Each case is checked both ways against the same bytes: the value must encode to them and
    // they must decode to the value.
    for (const auto& c : cases) {
        const BigInt v(c.value);
        Bytes expected;
        append_u32(expected, std::uint32_t(c.bytes.size()));
        append(expected, c.bytes);
        EXPECT_EQ(encoded(v), expected) << c.value;
        auto back = decoded<BigInt>(expected);
        ASSERT_TRUE(back.ok()) << c.value;
        EXPECT_EQ(*back, v) << c.value;
    }
    // Non-minimal and empty encodings are accepted.
    EXPECT_EQ(*decoded<BigInt>({3, 0, 0, 0, 0xFF, 0xFF, 0xFF}), BigInt(-1));
    // Twelve bytes are more than a 64-bit integer holds, yet the padded number must equal a BigInt
    // made directly from 5.
    EXPECT_EQ(*decoded<BigInt>({12, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), BigInt(5));
    // A count of zero with no bytes after it reads as 0, although the encoder writes 0 as one
    // byte.
    EXPECT_EQ(*decoded<BigInt>({0, 0, 0, 0}), BigInt(0));
    // Decimals: the integer, then the signed 64-bit scale.
    EXPECT_EQ(encoded(Decimal{BigInt(15), -2}),
              (Bytes{1, 0, 0, 0, 15, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
}

// ---- round trips ----

TEST(Encoding, EveryInstructionCarriesItsTagAndRoundTrips) {
    for (const NkInstr& i : every_instruction()) {
        const Bytes bytes = encoded(i);
        // The tag in the stream is the numeric value of the instruction's op. Reordering those
        // values would therefore change the format, and already written data would be read as
        // other instructions.
        EXPECT_EQ(bytes.front(), static_cast<std::uint8_t>(i.op()));
        auto back = decoded<NkInstr>(bytes);
        ASSERT_TRUE(back.ok()) << op_debug_name(i.op()) << ": " << back.error();
        EXPECT_TRUE(*back == i) << op_debug_name(i.op());
    }
}

// The tests built on every_instruction() (tags, byte and module round trips)
// cover a new row only once it is there.
TEST(Encoding, EveryInstructionHoldsEachRowOfTheTable) {
    // One counter per op value. An op that no sample uses stays at 0 and is reported by name
    // below.
    std::vector<int> seen(kInstrOpCount);
    for (const NkInstr& i : every_instruction()) ++seen[static_cast<std::size_t>(i.op())];
    for (int op = 0; op < kInstrOpCount; ++op)
        EXPECT_GT(seen[std::size_t(op)], 0) << op_debug_name(static_cast<NkInstrOp>(op)) << " is missing";
}

TEST(Encoding, ModuleRoundTripsThroughWholeAndTrickledInput) {
    const Module m = rich_module();
    const Bytes bytes = encoded(m);

    auto whole = decoded<Module>(bytes);
    ASSERT_TRUE(whole.ok()) << whole.error();
    EXPECT_TRUE(*whole == m);

    // With one byte per chunk, each multi-byte number, uuid and text is split between chunks, so
    // the reader has to join pieces wherever a value is longer than one byte.
    TrickleSource source(bytes);
    ByteReader r(source);
    auto trickled = decode_module(r);
    ASSERT_TRUE(trickled.ok()) << trickled.error();
    EXPECT_TRUE(*trickled == m);
    // The position counts from the start of the whole input, not of the current chunk, and must
    // end exactly at the last byte.
    EXPECT_EQ(r.position(), bytes.size());
}

TEST(Encoding, DecodingStopsAfterTheValue) {
    Bytes bytes = encoded(Module{});
    // Two extra bytes after the 8-byte empty module. Decoding must leave them unread so that a
    // caller can go on with whatever follows.
    append(bytes, {0xEE, 0xEE});
    ByteReader r(bytes);
    EXPECT_TRUE(decode_module(r).ok());
    EXPECT_EQ(r.position(), 8u);
    EXPECT_EQ(r.u8(), 0xEE);
}

TEST(Encoding, RegistryRoundTripsEveryTypeKind) {
    // This local hides the helper function reg() for the rest of the test.
    TypeRegistry reg;
    // The returned reference is kept because the array and the struct below refer to their element
    // types by Typeref.
    const Typeref i32 = reg.intern(IType{32});
    reg.intern(FType::X86Fp80);
    reg.intern(ExtType{uuid_of(7), {1, 2, 0xFFFFFFFF}});
    reg.intern(PtrType{});
    reg.intern(LabelType{});
    reg.intern(VectorType{FType::Bf16, VcSize{VcSize::Kind::Scalable, 4}});
    reg.intern(VectorType{ExtType{uuid_of(8), {}}, VcSize{VcSize::Kind::Fixed, 65535}});
    reg.intern(VectorType{WildcardType{2}, VcSize{}});
    const Typeref arr = reg.search_or_insert(ArrayType{i32, 12});
    reg.search_or_insert(StructType{{i32, arr, Typeref::wildcard(1)}, true});
    reg.search_or_insert(StructType{{}, false});
    // A wildcard primary type is not registered by interning; a decoded registry may still hold one.
    reg.insert_decoded(ref_of(0xF0), PrimaryType{WildcardType{9}});

    const Bytes bytes = encoded(reg);
    // The stream opens with the 64-bit entry count, unlike the 32-bit counts used for the module's
    // maps.
    std::uint64_t count;
    std::memcpy(&count, bytes.data(), 8);
    EXPECT_EQ(count, reg.len());

    auto back = decoded<TypeRegistry>(bytes);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_TRUE(back->same_types(reg));
    // The rebuilt index finds existing entries instead of registering again.
    EXPECT_EQ(back->search_or_insert(ArrayType{i32, 12}), arr);
    // An unchanged length shows that the lookup above found the decoded entry and did not add a
    // second one.
    EXPECT_EQ(back->len(), reg.len());
}

TEST(Encoding, DecodedMapsAreOrderedAndLaterKeysWin) {
    auto ext = [](std::uint8_t seed, const char* name) {
        return ExternalFunction{uuid_of(seed), name, CallingConvention{}, {}, std::nullopt};
    };
    Bytes bytes;
    append_u32(bytes, 0);  // no functions
    append_u32(bytes, 3);
    for (auto [seed, name] : {std::pair{0x50, "b"}, std::pair{0x10, "a"}, std::pair{0x50, "b2"}}) {
        append_uuid(bytes, uuid_of(std::uint8_t(seed)));
        append(bytes, encoded(ext(std::uint8_t(seed), name)));
    }
    auto m = decoded<Module>(bytes);
    ASSERT_TRUE(m.ok()) << m.error();
    ASSERT_EQ(m->external_functions.size(), 2u);
    EXPECT_EQ(m->external_functions.begin()->second.name, "a");
    EXPECT_EQ(m->external_functions.rbegin()->second.name, "b2");

    // Functions too: keys 0x50, 0x10, 0x50 (a repeat, which wins).
    Bytes functions;
    append_u32(functions, 3);
    for (auto [seed, name] : {std::pair{0x50, "g"}, std::pair{0x10, "f"}, std::pair{0x50, "g2"}}) {
        Function fn = Function::make_default();
        fn.name = name;
        append_uuid(functions, uuid_of(std::uint8_t(seed)));
        append(functions, encoded(fn));
    }
    append_u32(functions, 0);  // no externals
    auto with_functions = decoded<Module>(functions);
    ASSERT_TRUE(with_functions.ok()) << with_functions.error();
    std::vector<std::string> names;
    for (const auto& [uuid, fn] : with_functions->functions) names.push_back(*fn->name);
    EXPECT_EQ(names, (std::vector<std::string>{"f", "g2"}));
    // The decoder lists the entries only when they came in key order.
    const auto listed_entries = [](const Bytes& input) {
        ByteReader r(input);
        Module m;
        std::vector<const Module::FunctionEntry*> entries;
        decode(r, m, entries);
        EXPECT_TRUE(r.ok());
        std::vector<const Module::FunctionEntry*> walked;
        for (const auto& entry : m.functions) walked.push_back(&entry);
        return std::pair{entries.size(), entries == walked};  // (how many, in the table's order)
    };
    EXPECT_EQ(listed_entries(functions).first, 0u);
    Module sorted;
    for (std::uint8_t seed : {0x10, 0x30, 0x50}) {
        auto fn = std::make_shared<Function>(Function::make_default());
        fn->uuid = uuid_of(seed);
        sorted.functions.emplace(fn->uuid, fn);
    }
    EXPECT_EQ(listed_entries(encoded(sorted)), std::pair(std::size_t{3}, true));

    // Blocks too: labels 7, 2, 7 (a repeat, which wins) and 0.
    Function blocks;
    const Bytes empty_body = encoded(blocks);
    constexpr std::size_t kBlockCount = 16 + 1 + 4 + 1;  // after uuid, name, params, return type
    Bytes shuffled(empty_body.begin(), empty_body.begin() + kBlockCount);
    append_u32(shuffled, 4);
    for (auto [label, terminator] : {std::pair{7u, NkTerminator{Trap{}}}, std::pair{2u, NkTerminator{Jump{Label{7}}}},
                                     std::pair{7u, NkTerminator{Ret{}}}, std::pair{0u, NkTerminator{Jump{Label{2}}}}}) {
        append_u32(shuffled, label);
        append(shuffled, encoded(BasicBlock{Label{label}, {}, terminator}));
    }
    shuffled.insert(shuffled.end(), empty_body.begin() + kBlockCount + 4, empty_body.end());
    auto read = decoded<Function>(shuffled);
    ASSERT_TRUE(read.ok()) << read.error();
    std::vector<std::uint32_t> labels;
    for (const PackedBlock& block : read->body.blocks()) labels.push_back(block.label.id);
    EXPECT_EQ(labels, (std::vector<std::uint32_t>{0, 2, 7}));
    EXPECT_EQ(read->body.unpack(read->body.find(Label{7})->terminator), NkTerminator{Ret{}});

    // Sets too: wildcard indices out of order with a repeat. The function's
    // last bytes are the set (count, indices), the meta flag and the link flag.
    Function f;
    f.body = Body::single_block(Trap{});
    const Bytes plain = encoded(f);
    Bytes unordered(plain.begin(), plain.end() - 6);
    append_u32(unordered, 3);
    append(unordered, {9, 0, 1, 0, 9, 0});
    append(unordered, {0, 0});
    auto back = decoded<Function>(unordered);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(back->wildcard_types, (std::set<std::uint16_t>{1, 9}));
}

// ---- malformed input ----

TEST(Encoding, MalformedInputIsRefusedWithItsMessage) {
    // The malformed inputs are this valid module with one spot changed, so the expected message
    // can come only from that change.
    const Bytes good = minimal_main_bytes(uuid_of(0xA0));
    // Offsets into the 80-byte module.
    constexpr std::size_t kNameFlag = 4 + 16 + 16;
    // From the name flag at 36: 9 bytes of name, 4 of parameter count, 1 return flag, then 4 each
    // for the block count, key, label and instruction count, giving 66. A change to the layout in
    // minimal_main_bytes() must be followed here.
    constexpr std::size_t kTerminator = kNameFlag + 9 + 4 + 1 + 4 + 4 + 4 + 4;
    constexpr std::size_t kVisibility = kTerminator + 2;
    // 74: past the visibility and calling convention flags and the 4-byte wildcard count.
    constexpr std::size_t kMeta = kVisibility + 2 + 4;
    auto patched = [&](std::size_t at, std::uint8_t v) {
        Bytes b = good;
        b[at] = v;
        return b;
    };
    // Swaps the 9 bytes of the name for a new flag, length and text. The length matches the bytes
    // given, so the text itself is what gets refused.
    auto with_name = [&](const Bytes& name) {
        Bytes b(good.begin(), good.begin() + kNameFlag);
        b.push_back(1);
        append_u32(b, std::uint32_t(name.size()));
        append(b, name);
        b.insert(b.end(), good.begin() + kNameFlag + 9, good.end());
        return b;
    };
    // Replaces the zero instruction count, the 4 bytes just before the terminator, with 1 and the
    // given bytes. The instruction may break off early, since decoding stops at the bad byte.
    auto with_instruction = [&](const Bytes& instr) {
        Bytes b(good.begin(), good.begin() + kTerminator - 4);
        append_u32(b, 1);
        append(b, instr);
        b.insert(b.end(), good.begin() + kTerminator, good.end());
        return b;
    };
    struct Case {
        const char* what;
        Bytes input;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"name flag 2", patched(kNameFlag, 2), "Invalid Option representation: 2. The first byte must be 0 or 1"},
        {"name flag 255", patched(kNameFlag, 255), "Invalid Option representation: 255. The first byte must be 0 or 1"},
        {"meta flag 2", patched(kMeta, 2), "Invalid bool representation: 2"},
        {"terminator tag 4", patched(kTerminator, 4), "Unexpected variant tag: 4"},
        {"ret flag 7", patched(kTerminator + 1, 7), "Invalid Option representation: 7. The first byte must be 0 or 1"},
        {"visibility 3",
         [&] {
             // The flag must be turned to 1 first, as otherwise the value would count as absent
             // and the inserted 3 would be read as part of the next field.
             auto b = patched(kVisibility, 1);
             b.insert(b.begin() + kVisibility + 1, 3);
             return b;
         }(),
         "Unexpected variant tag: 3"},
        {"calling convention 15",
         [&] {
             auto b = patched(kVisibility + 1, 1);
             b.insert(b.begin() + kVisibility + 2, 15);
             return b;
         }(),
         "Unexpected variant tag: 15"},
        // The first tag past the instruction table.
        {"instruction tag past the table", with_instruction({std::uint8_t(kInstrOpCount)}),
         "Unexpected variant tag: " + std::to_string(kInstrOpCount)},
        {"operand tag 3", with_instruction({31, 3}), "Unexpected variant tag: 3"},
        {"constant tag 3", with_instruction({31, 1, 3}), "Unexpected variant tag: 3"},
        {"float type 7", with_instruction({31, 1, 1, 7}), "Unexpected variant tag: 7"},
        {"ordering 6", with_instruction({22, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 6}), "Unexpected variant tag: 6"},
        {"volatile 2", with_instruction({22, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2}), "Invalid bool representation: 2"},
        {"prob variant 3", with_instruction([] {
             // The 21 bytes are the tag, a 4-byte destination and a 16-byte type uuid. The byte
             // added after them is the variant under test, and the builders below use the same
             // prefix.
             Bytes b{34};
             b.resize(21);
             b.push_back(3);
             return b;
         }()),
         "Unexpected variant tag: 3"},
        {"statistic 3", with_instruction([] {
             Bytes b{35};
             b.resize(21);
             b.push_back(3);
             return b;
         }()),
         "Unexpected variant tag: 3"},
        {"scope 3", with_instruction([] {
             Bytes b{35};
             b.resize(21);
             // Statistic 2 is the termination behavior, which has a tag of its own for the scope;
             // that second tag is the one out of range.
             b.push_back(2);
             b.push_back(3);
             return b;
         }()),
         "Unexpected variant tag: 3"},
        {"cast variant 12", with_instruction([] {
             Bytes b{28};
             b.resize(21);
             append(b, {0, 0, 0, 0, 0, 12});
             return b;
         }()),
         "Unexpected variant tag: 12"},
        {"bad utf-8", with_name({0xC3, 0x28}), "invalid utf-8 sequence of 1 bytes from index 0"},
        {"cut utf-8", with_name({'a', 'b', 0xE2, 0x82}), "incomplete utf-8 byte sequence from index 2"},
        {"surrogate", with_name({'x', 0xED, 0xA0, 0x80}), "invalid utf-8 sequence of 1 bytes from index 1"},
    };
    for (const auto& c : cases) {
        auto result = decoded<Module>(c.input);
        ASSERT_FALSE(result.ok()) << c.what;
        EXPECT_EQ(result.error(), c.message) << c.what;
    }
}

TEST(Encoding, EveryTruncationReportsTheEndOfInput) {
    const Bytes bytes = encoded(rich_module());
    // Stops one short of the full size, because the complete input decodes. A cut inside the
    // non-ASCII name must also report the end of input and not bad UTF-8, so the length has to be
    // checked before the text.
    for (std::size_t n = 0; n < bytes.size(); ++n) {
        const Bytes prefix(bytes.begin(), bytes.begin() + std::ptrdiff_t(n));
        auto result = decoded<Module>(prefix);
        ASSERT_FALSE(result.ok()) << n;
        ASSERT_EQ(result.error(), "Unexpected length of input") << n;
    }
}

TEST(Encoding, AnnouncedCountsAllocateNothingAhead) {
    // A block announcing 2^32-1 instructions, a text announcing 4 GiB, a
    // registry announcing 2^40 entries: each fails at the end of the data.
    Bytes block{0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 31, 0, 1, 0, 0, 0};
    // Label 0, a count of 2^32-1, then a single whole MetaAssert. Decoding gets through the first
    // instruction and fails on the second.
    EXPECT_EQ(decoded<BasicBlock>(block).error(), "Unexpected length of input");
    EXPECT_EQ(decoded<std::string>({0xFF, 0xFF, 0xFF, 0xFF, 'a'}).error(), "Unexpected length of input");
    // Read lowest byte first, the 1 in the sixth place makes the count 2^40.
    EXPECT_EQ(decoded<TypeRegistry>({0, 0, 0, 0, 0, 1, 0, 0}).error(), "Unexpected length of input");
    EXPECT_EQ(decoded<BigInt>({0xFF, 0xFF, 0xFF, 0x7F, 1, 2}).error(), "Unexpected length of input");

    // A count of 2^64-1 is refused for its size, with a message of its own, before the end of the
    // data plays a part.
    auto huge = decoded<TypeRegistry>(Bytes(8, 0xFF));
    ASSERT_FALSE(huge.ok());
    // Looks only for the start of the message and so leaves the maximum itself open.
    EXPECT_NE(huge.error().find("Type registry entry count 18446744073709551615 exceeds"), std::string::npos);
}

TEST(Encoding, DecodedMemoryIsBounded) {
    // 10,000 MetaAssert instructions of 6 bytes each take far more memory decoded.
    Bytes block{0, 0, 0, 0};
    append_u32(block, 10000);
    for (int i = 0; i < 10000; ++i) append(block, {31, 0, 1, 0, 0, 0});
    // Tag 3, a Trap, ends the block and makes it a complete value.
    block.push_back(3);
    {
        // The same bytes decode under the default budget, which shows that the failure below comes
        // from the lowered limit and not from the data.
        ByteReader r(block);
        EXPECT_TRUE(decode_value<BasicBlock>(r).ok());
    }
    ByteReader r(block);
    // Has to be set before decoding starts. It allows room for 1000 instructions where the block
    // holds 10,000.
    r.set_memory_budget(1000 * sizeof(NkInstr));
    auto result = decode_value<BasicBlock>(r);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), fmt::format("Decoded data exceeds the memory limit of {} bytes", 1000 * sizeof(NkInstr)));
}

// A type named again costs no memory: a function whose instructions all name
// one type is charged what one naming no type is (an entry of its type table
// is charged once, when it is made).
TEST(Encoding, ATypeNamedAgainIsChargedNothing) {
    const auto charged = [](const NkInstr& instr) {
        Function f = Function::make_default();
        f.body = Body(BlockMap{{Label{0}, BasicBlock{Label{0}, std::vector<NkInstr>(20000, instr), Ret{}}}});
        const Bytes bytes = encoded(f);
        MemoryBudget budget(std::uint64_t{1} << 30);
        ByteReader r(bytes);
        r.use_budget(budget);
        EXPECT_TRUE(decode_value<Function>(r).ok());
        return budget.limit() - budget.left();
    };
    const std::uint64_t typed = charged(IAdd{{1}, ref_of(0x10), reg(0), reg(0)});
    const std::uint64_t untyped = charged(MStore{reg(0), reg(0), std::nullopt, std::nullopt, false});
    EXPECT_LE(typed, untyped + 1024) << typed << " against " << untyped;
}

// The reader keeps why it stopped as data; the text is made from it.
TEST(Encoding, DecodeErrorsKeepTheirFieldsAndMakeTheEngineText) {
    using namespace decode_errors;
    // InvalidUtf8 takes the length, the index and whether the text was cut short. When it was, the
    // message gives the index but not the length.
    const std::pair<DecodeError, std::string_view> cases[] = {
        {{UnexpectedEnd{}}, "Unexpected length of input"},
        {{InvalidTag{9}}, "Unexpected variant tag: 9"},
        {{InvalidBool{2}}, "Invalid bool representation: 2"},
        {{InvalidOption{7}}, "Invalid Option representation: 7. The first byte must be 0 or 1"},
        {{InvalidUtf8{3, 5, false}}, "invalid utf-8 sequence of 3 bytes from index 5"},
        {{InvalidUtf8{1, 5, true}}, "incomplete utf-8 byte sequence from index 5"},
        {{MemoryLimit{64}}, "Decoded data exceeds the memory limit of 64 bytes"},
        {{TooManyTypes{10, 4}}, "Type registry entry count 10 exceeds the addressable maximum of 4"},
        {{SourceFailed{"frame broke"}}, "frame broke"},
    };
    for (const auto& [error, text] : cases) EXPECT_EQ(error.message(), text);

    const Bytes bad_string = {2, 0, 0, 0, 'a', 0xC3};  // a u32 length, then the bytes
    ByteReader r(bad_string);
    std::string out;
    // This form returns no result; a failure stays in the reader and is fetched with ok() and
    // error().
    decode(r, out);
    ASSERT_FALSE(r.ok());
    const auto* invalid = std::get_if<InvalidUtf8>(&r.error().kind);
    ASSERT_NE(invalid, nullptr);
    // C3 opens a two-byte character at index 1 and the text ends there, so the sequence is
    // incomplete rather than wrong.
    EXPECT_EQ(invalid->index, 1u);
    EXPECT_TRUE(invalid->incomplete);
}

TEST(Encoding, Utf8Validation) {
    struct Case {
        std::string text;
        std::optional<std::string> error;
    };
    // The reported length covers the bytes that were still valid: E2 82 followed by a letter gives
    // 2, while an overlong start gives 1. If the text simply ends inside a character, the error is
    // "incomplete" instead. Some literals are split before the "A" because it would otherwise be
    // read as one more hex digit of the escape.
    const std::vector<Case> cases = {
        {"", std::nullopt},
        {"plain ascii text longer than eight bytes", std::nullopt},
        {"\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", std::nullopt},
        {"\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
        {"abc\xC0\x80", "invalid utf-8 sequence of 1 bytes from index 3"},       // overlong
        {"\xE0\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},      // overlong
        {"\xF4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // beyond U+10FFFF
        {"\xF5", "invalid utf-8 sequence of 1 bytes from index 0"},
        {"aaaaaaaa\xE2\x82"
         "A",
         "invalid utf-8 sequence of 2 bytes from index 8"},
        {"\xF0\x9F\x98"
         "A",
         "invalid utf-8 sequence of 3 bytes from index 0"},
        {"\xC3", "incomplete utf-8 byte sequence from index 0"},
        {"ok\xF0\x9F\x98", "incomplete utf-8 byte sequence from index 2"},
    };
    for (const auto& c : cases) EXPECT_EQ(utf8_error(c.text), c.error) << c.text;
}

TEST(Encoding, RandomCorruptionNeverEscapesTheDecoder) {
    // Flipped, inserted and dropped bytes in a module rich in every record:
    // each decode either names a problem or yields a module that survives its
    // own round trip.
    const Bytes good = encoded(rich_module());
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    // A xorshift generator with a fixed start, so each run makes the same edits and a failing
    // round number can be reproduced. The state must not be zero, since zero would stay zero.
    auto next = [&] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    for (int round = 0; round < 3000; ++round) {
        Bytes bytes = good;
        // One to three edits per round. The position is below the current size, which keeps the
        // write and the erase in range, and so few drops cannot empty the module.
        for (int edits = 1 + int(next() % 3); edits > 0; --edits) {
            const std::size_t at = next() % bytes.size();
            switch (next() % 3) {
                case 0: bytes[at] = std::uint8_t(next()); break;
                case 1: bytes.insert(bytes.begin() + std::ptrdiff_t(at), std::uint8_t(next())); break;
                case 2: bytes.erase(bytes.begin() + std::ptrdiff_t(at)); break;
            }
        }
        ByteReader r(bytes);
        auto result = decode_module(r);
        // Damage can still leave a valid module, for instance when it hits a byte of a uuid, so
        // success is allowed here.
        if (result.ok()) {
            // Compares values and not bytes: the decoder accepts repeated keys and overlong
            // integers, which the encoder then writes in another form.
            auto again = decoded<Module>(encoded(*result));
            ASSERT_TRUE(again.ok()) << round;
            EXPECT_TRUE(*again == *result) << round;
        } else {
            EXPECT_FALSE(result.error().empty()) << round;
        }
    }
}
