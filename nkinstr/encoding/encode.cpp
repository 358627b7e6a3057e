// Encoders: every record is the concatenation of its fields, no framing.

#include <iterator>

#include "nkinstr/encoding/encoding.hpp"

namespace nkinstr {

namespace {

// Lengths and counts are 32-bit on the wire.
void put_count(ByteWriter& w, std::size_t n) { w.u32(static_cast<std::uint32_t>(n)); }

template <class E>
void put_enum(ByteWriter& w, E e) {
    // The enumerator's numeric value is the wire tag and the decoder casts it straight back, so
    // renumbering an enum changes the format.
    w.u8(static_cast<std::uint8_t>(e));
}

// Minimal two's complement of a value that fits 64 bits: drop the top bytes
// that only repeat the sign of the byte below them.
void put_small_int(ByteWriter& w, std::int64_t v) {
    std::uint8_t b[8];
    const auto u = static_cast<std::uint64_t>(v);
    // Shifting, rather than copying memory, puts the least significant byte first on any host.
    for (int i = 0; i < 8; ++i) b[i] = std::uint8_t(u >> (8 * i));
    std::size_t n = 8;
    // Stops at one byte, so 0 is written as a single 00. For 128 the bytes are 80 00 00...: the
    // zeros go until n = 2, where the 00 must stay because 80 alone would read back as -128. For
    // -128 (80 FF FF...) each FF goes and 80 alone remains.
    while (n > 1) {
        const bool below_negative = (b[n - 2] & 0x80) != 0;
        if ((b[n - 1] == 0x00 && !below_negative) || (b[n - 1] == 0xFF && below_negative)) --n;
        else break;
    }
    put_count(w, n);
    w.bytes(b, n);
}

void put_big_int(ByteWriter& w, const BigInt& v) {
    const bool negative = v.sign() < 0;
    std::vector<std::uint8_t> bytes = v.magnitude_bytes();
    // The top bit of the last byte will be read as the sign. 2^63 has the magnitude 00 (seven
    // times) 80 and so gets a ninth byte 00, whereas -2^71 keeps its nine bytes.
    if (bytes.back() & 0x80) {
        // -2^(8k-1) already fits its k bytes; every other value needs a sign byte.
        const bool fits = negative && bytes.back() == 0x80 &&
                          std::all_of(bytes.begin(), bytes.end() - 1, [](std::uint8_t b) { return b == 0; });
        if (!fits) bytes.push_back(0);
    }
    if (negative) {
        // Inverts and adds one, with the carry running up from the least significant byte. For
        // -2^71 each low 00 becomes FF + 1 = 0x100, which stores 00 and carries on; the top 80
        // becomes 7F + 1 = 80. The extra 00 pushed above, if any, turns into the FF sign byte.
        unsigned carry = 1;
        for (auto& b : bytes) {
            const unsigned sum = unsigned(std::uint8_t(~b)) + carry;
            b = std::uint8_t(sum);
            carry = sum >> 8;
        }
    }
    put_count(w, bytes.size());
    w.bytes(bytes.data(), bytes.size());
}

// The generic field writer used by the record visitors.
struct FieldWriter {
    ByteWriter& w;

    void operator()(const Name& n) const { w.u32(n.id); }
    void operator()(const Label& l) const { w.u32(l.id); }
    // A reference has a fixed size, so its 16 raw bytes need no length in front.
    void operator()(const Typeref& t) const { w.bytes(t.uuid.bytes.data(), 16); }
    void operator()(const Uuid& u) const { w.bytes(u.bytes.data(), 16); }
    void operator()(std::uint16_t v) const { w.u16(v); }
    void operator()(std::uint32_t v) const { w.u32(v); }
    void operator()(bool v) const { w.u8(v ? 1 : 0); }
    void operator()(const std::string& s) const { encode(w, s); }
    void operator()(const Operand& o) const { encode(w, o); }
    void operator()(const CallingConvention& c) const { encode(w, c); }
    void operator()(Visibility v) const { put_enum(w, v); }
    void operator()(OverflowSignednessPolicy v) const { put_enum(w, v); }
    void operator()(IntegerSignedness v) const { put_enum(w, v); }
    void operator()(ICmpVariant v) const { put_enum(w, v); }
    void operator()(IShiftVariant v) const { put_enum(w, v); }
    void operator()(FCmpVariant v) const { put_enum(w, v); }
    void operator()(CastVariant v) const { put_enum(w, v); }
    void operator()(MemoryOrdering v) const { put_enum(w, v); }
    void operator()(const MetaProbArg& a) const {
        put_enum(w, a.variant);
        encode(w, a.operand);
    }
    void operator()(const TerminationScope& s) const {
        // The tag is the alternative's position in the variant, which the decoder uses to emplace
        // it; reordering the alternatives changes the format. Only `ReachAny` has bytes after its
        // tag.
        w.u8(std::uint8_t(s.index()));
        if (auto* reach = std::get_if<ReachAny>(&s)) (*this)(reach->labels);
    }
    void operator()(const AnalysisStatistic& s) const {
        w.u8(std::uint8_t(s.index()));
        if (auto* count = std::get_if<InstructionCount>(&s)) w.u32(count->flags.bits);
        if (auto* term = std::get_if<TerminationBehavior>(&s)) (*this)(term->scope);
    }
    template <class T>
    void operator()(const std::optional<T>& o) const {
        // An absent value is the single byte 0, with no padding for the missing payload.
        w.u8(o ? 1 : 0);
        if (o) (*this)(*o);
    }
    template <class A, class B>
    void operator()(const std::pair<A, B>& p) const {
        (*this)(p.first);
        (*this)(p.second);
    }
    template <class T>
    void operator()(const std::vector<T>& list) const {
        // The count goes first because nothing marks the end of a list. Elements go back through
        // this overload set, so lists of pairs or optionals need no code of their own.
        put_count(w, list.size());
        for (const auto& e : list) (*this)(e);
    }
};

// The fields of a packed record, written as the bytes of the expanded record:
// its types, constants and lists looked up in the body.
struct PackedFieldWriter {
    FieldWriter expanded;
    const Body& body;

    void operator()(LocalType t) const { expanded(body.type(t)); }
    void operator()(const std::optional<LocalType>& t) const {
        expanded.w.u8(t ? 1 : 0);
        if (t) (*this)(*t);
    }
    void operator()(const PackedOperand& o) const {
        ByteWriter& w = expanded.w;
        w.u8(static_cast<std::uint8_t>(o.kind()));
        switch (o.kind()) {
            case PackedOperand::Kind::Reg: w.u32(o.as_reg()->id); return;
            case PackedOperand::Kind::Imm: encode(w, body.constant(o)); return;
            case PackedOperand::Kind::Undef: expanded(body.type(o.undef_type())); return;
        }
    }
    void operator()(const std::pair<PackedOperand, Label>& p) const {
        (*this)(p.first);
        expanded(p.second);
    }
    template <class T>
    void operator()(PoolRange<T> range) const {
        const auto list = body.list(range);
        put_count(expanded.w, list.size());
        for (const T& element : list) (*this)(element);
    }
    void operator()(PoolIndex<AnalysisStatistic> s) const { expanded(body.boxed(s)); }
    void operator()(const MetaProbArgOf<Packed>& a) const {
        put_enum(expanded.w, a.variant);
        (*this)(a.operand);
    }
    // Everything else is stored as the expanded record has it.
    template <class T>
    void operator()(const T& v) const {
        expanded(v);
    }
};

void encode_packed(ByteWriter& w, const Body& body, const PackedInstr& i) {
    w.u8(std::uint8_t(i.v.index()));
    const PackedFieldWriter writer{FieldWriter{w}, body};
    visit_active(
        [&](const auto& record) {
            for_each_field(record, [&](std::string_view, const auto& field) { writer(field); });
        },
        i.v);
}

void encode_packed(ByteWriter& w, const Body& body, const PackedTerminator& t) {
    const PackedFieldWriter f{FieldWriter{w}, body};
    w.u8(std::uint8_t(t.v.index()));
    if (auto* b = std::get_if<BranchOf<Packed>>(&t.v)) {
        f(b->cond);
        f(b->target_true);
        f(b->target_false);
    } else if (auto* j = std::get_if<Jump>(&t.v)) {
        f(j->target);
    } else if (auto* r = std::get_if<RetOf<Packed>>(&t.v)) {
        w.u8(r->value ? 1 : 0);
        if (r->value) f(*r->value);
    }
}

}  // namespace

void encode(ByteWriter& w, const BigInt& v) {
    // Both paths write a byte count and then two's complement bytes, so the reader needs no flag
    // for which one ran. It sign-extends up to 8 bytes directly and rebuilds longer values from
    // their magnitude.
    if (v.is_small()) put_small_int(w, v.small());
    else put_big_int(w, v);
}

void encode(ByteWriter& w, const Decimal& v) {
    encode(w, v.unscaled);
    w.i64(v.scale);
}

void encode(ByteWriter& w, const std::string& text) {
    // The length counts bytes, not characters. The text must already be UTF-8: it is not checked
    // here, but the decoder rejects anything else.
    put_count(w, text.size());
    w.bytes(text.data(), text.size());
}

// ---- types ----

void encode(ByteWriter& w, const IType& t) { w.u32(t.num_bits); }
void encode(ByteWriter& w, FType t) { put_enum(w, t); }

void encode(ByteWriter& w, const ExtType& t) {
    FieldWriter f{w};
    f(t.uuid);
    f(t.params);
}

void encode(ByteWriter& w, const VcSize& s) {
    put_enum(w, s.kind);
    w.u16(s.lanes);
}

namespace {
template <class Scalar>
void put_scalar_payload(ByteWriter& w, const Scalar& t) {
    // Writes no tag: the caller must have written the index of `t` first, since the decoder picks
    // the alternative from it before reading this payload.
    std::visit(
        [&](const auto& v) {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, IType> || std::is_same_v<V, FType> || std::is_same_v<V, ExtType>) {
                encode(w, v);
            } else if constexpr (std::is_same_v<V, WildcardType>) {
                w.u16(v.index);
            } else if constexpr (std::is_same_v<V, VectorType>) {
                encode(w, v.element);
                encode(w, v.size);
            }  // PtrType, LabelType: no payload
        },
        t);
}
}  // namespace

void encode(ByteWriter& w, const PrimaryBasicType& t) {
    // The index counts within this variant type alone, so the bytes must be read back as the same
    // type, not as `PrimaryType`.
    w.u8(std::uint8_t(t.index()));
    put_scalar_payload(w, t);
}

void encode(ByteWriter& w, const PrimaryType& t) {
    w.u8(std::uint8_t(t.index()));
    put_scalar_payload(w, t);
}

void encode(ByteWriter& w, const ArrayType& t) {
    // `FieldWriter` has no overload for `AnyType`, so a component goes out as a reference and not
    // as a nested definition; deep nesting therefore causes no recursion here.
    FieldWriter{w}(t.element_type);
    w.u16(t.num_elements);
}

void encode(ByteWriter& w, const StructType& t) {
    FieldWriter f{w};
    f(t.element_types);
    f(t.packed);
}

void encode(ByteWriter& w, const AnyType& t) {
    w.u8(std::uint8_t(t.index()));
    // An alternative that is itself a variant adds its own tag after this one.
    std::visit([&](const auto& v) { encode(w, v); }, t);
}

// ---- constants and operands ----

void encode(ByteWriter& w, const IConst& c) {
    encode(w, c.ty);
    encode(w, c.value);
}

void encode(ByteWriter& w, const FConst& c) {
    encode(w, c.ty);
    encode(w, c.value);
}

void encode(ByteWriter& w, const FunctionPointer& p) {
    put_enum(w, p.kind);
    w.bytes(p.uuid.bytes.data(), 16);
}

void encode(ByteWriter& w, const AnyConst& c) {
    w.u8(std::uint8_t(c.index()));
    std::visit([&](const auto& v) { encode(w, v); }, c);
}

void encode(ByteWriter& w, const Operand& o) {
    // `Name` must stay the first alternative, because the decoder reads tag 0 as a register
    // without looking further. Register 7 becomes 00 07 00 00 00.
    w.u8(std::uint8_t(o.index()));
    if (auto* reg = std::get_if<Name>(&o)) w.u32(reg->id);
    else if (auto* imm = std::get_if<AnyConst>(&o)) encode(w, *imm);
    else FieldWriter{w}(std::get<Undef>(o).ty);
}

// ---- instructions and terminators ----

void encode(ByteWriter& w, const NkInstr& i) {
    w.u8(std::uint8_t(i.v.index()));
    // Field order comes from `for_each_field`, which the decoder walks too, so both sides follow a
    // change in a record together, but bytes written earlier no longer match.
    const auto write = [&](std::string_view, const auto& field) { FieldWriter{w}(field); };
    std::visit([&](const auto& record) { for_each_field(record, write); }, i.v);
}

void encode(ByteWriter& w, const NkTerminator& t) {
    FieldWriter f{w};
    w.u8(std::uint8_t(t.v.index()));
    // A terminator matching none of these branches is written as its tag alone. A new one with
    // fields needs a branch here and the same field order in the decoder.
    if (auto* b = std::get_if<Branch>(&t.v)) {
        f(b->cond);
        f(b->target_true);
        f(b->target_false);
    } else if (auto* j = std::get_if<Jump>(&t.v)) {
        f(j->target);
    } else if (auto* r = std::get_if<Ret>(&t.v)) {
        f(r->value);
    }
}

// ---- functions and modules ----

void encode(ByteWriter& w, const CallingConvention& c) {
    put_enum(w, c.kind);
    // The number is present only for this kind; the decoder tests the kind in the same way and
    // sets 0 for the others.
    if (c.kind == CallingConvention::Kind::Numbered) w.u32(c.number);
}

void encode(ByteWriter& w, Visibility v) { put_enum(w, v); }

void encode(ByteWriter& w, const BasicBlock& b) {
    w.u32(b.label.id);
    put_count(w, b.instructions.size());
    for (const auto& i : b.instructions) encode(w, i);
    // The terminator follows the last instruction directly, so the reader finds it only by having
    // consumed exactly the announced count.
    encode(w, b.terminator);
}

void encode(ByteWriter& w, const Function& fn) {
    FieldWriter f{w};
    f(fn.uuid);
    f(fn.name);
    f(fn.params);
    f(fn.return_type);
    put_count(w, fn.body.size());
    for (const PackedBlock& block : fn.body.blocks()) {
        f(block.label);
        w.u32(block.own_label.id);
        put_count(w, block.size);
        for (const PackedInstr& i : fn.body.instructions(block)) encode_packed(w, fn.body, i);
        encode_packed(w, fn.body, block.terminator);
    }
    f(fn.visibility);
    f(fn.cconv);
    put_count(w, fn.wildcard_types.size());
    for (auto index : fn.wildcard_types) w.u16(index);
    f(fn.meta_function);
    f(fn.link_uuid);
}

void encode(ByteWriter& w, const ExternalFunction& fn) {
    FieldWriter f{w};
    f(fn.uuid);
    f(fn.name);
    // The calling convention comes before the types here, unlike in `Function`, where it follows
    // the body.
    f(fn.cconv);
    f(fn.param_types);
    f(fn.return_type);
}

void encode(ByteWriter& w, const Module& m) {
    FieldWriter f{w};
    put_count(w, m.functions.size());
    for (const auto& [uuid, fn] : m.functions) {
        // The key precedes the function's own uuid, and the decoder files the entry under the key.
        // The pointer is dereferenced unchecked, so an entry must not be null.
        f(uuid);
        encode(w, *fn);
    }
    put_count(w, m.external_functions.size());
    for (const auto& [uuid, fn] : m.external_functions) {
        f(uuid);
        encode(w, fn);
    }
}

void encode(ByteWriter& w, const TypeRegistry& registry) {
    // Collect under the shared lock so that the count and the entries agree;
    // registered entries never move or change, so the pointers stay valid.
    std::vector<std::pair<Typeref, const AnyType*>> entries;
    registry.for_each_entry([&](const Typeref& ref, const AnyType& ty) { entries.emplace_back(ref, &ty); });
    // This count is 64 bits wide, unlike the others, and must come before the entries, which is
    // why they are collected first. The sink is thus reached only after `for_each_entry` has
    // returned.
    w.u64(entries.size());
    for (const auto& [ref, ty] : entries) {
        FieldWriter{w}(ref);
        encode(w, *ty);
    }
}

void encode(ByteWriter& w, const std::vector<std::string>& texts) { FieldWriter{w}(texts); }

void encode_module(ByteSink& sink, const Module& module) {
    // The writer's destructor flushes the last partial buffer, so the sink has all the bytes only
    // once this function returns. No header names the kind of value; the reader must call the
    // matching decoder.
    ByteWriter w(sink);
    encode(w, module);
}

void encode_registry(ByteSink& sink, const TypeRegistry& registry) {
    ByteWriter w(sink);
    encode(w, registry);
}

void encode_text_list(ByteSink& sink, const std::vector<std::string>& texts) {
    ByteWriter w(sink);
    encode(w, texts);
}

}  // namespace nkinstr
