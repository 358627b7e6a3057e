// Decoders. Counts and lengths come from untrusted input: storage grows only
// as elements actually arrive (at most ~4 KiB reserved ahead), every loop over
// a count stops at the first failure, and nothing recurses on input depth.

#include <algorithm>
#include <iterator>
#include <optional>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "nkinstr/encoding/encoding.hpp"

namespace nkinstr {

namespace {

using tuning::kDecodeReserveBytes;

template <class T>
std::size_t initial_capacity(std::uint64_t count) {
    constexpr std::size_t most = std::max<std::size_t>(1, kDecodeReserveBytes / sizeof(T));
    return static_cast<std::size_t>(std::min<std::uint64_t>(count, most));
}

// Reserves room for the first elements of a list of `count`, charged to the
// budget; the rest is charged as it arrives (a count may lie).
template <class List>
bool reserve_charged(ByteReader& r, List& list, std::uint64_t count) {
    using T = typename List::value_type;
    if (!r.charge(initial_capacity<T>(count) * sizeof(T))) return false;
    list.reserve(initial_capacity<T>(count));
    return true;
}

// Memory of one ordered-map or set node beyond its value (three links, colour).
constexpr std::size_t kTreeNodeOverhead = 32;

template <class E>
void get_enum(ByteReader& r, E& out, std::size_t count) {
    const std::uint8_t tag = r.u8();
    if (tag >= count) {
        r.fail({decode_errors::InvalidTag{tag}});
        return;
    }
    out = static_cast<E>(tag);
}

// Reads a variant tag and calls f(alternative) on the freshly emplaced alternative.
template <class V, class F, std::size_t... Is>
void emplace_alternative(V& v, std::uint8_t tag, F& f, std::index_sequence<Is...>) {
    (void)((tag == Is && (f(v.template emplace<Is>()), true)) || ...);
}

[[gnu::noinline]] void fail_tag(ByteReader& r, std::uint8_t tag) { r.fail({decode_errors::InvalidTag{tag}}); }

// Reads the tag of a V; nothing (the reader failed) when V has no such alternative.
template <class V>
[[gnu::always_inline]] inline std::optional<std::uint8_t> get_tag(ByteReader& r) {
    const std::uint8_t tag = r.u8();
    if (tag < std::variant_size_v<V>) [[likely]]
        return tag;
    fail_tag(r, tag);
    return std::nullopt;
}

template <class V, class F>
void get_variant(ByteReader& r, V& v, F&& f) {
    if (const auto tag = get_tag<V>(r))
        emplace_alternative(v, *tag, f, std::make_index_sequence<std::variant_size_v<V>>{});
}

// Inserts into an ordered container; a later equal key replaces an earlier
// one. Sorted input (what encoders write) appends at the end in O(1).
// Returns the entry and whether it went last (its key above all before it).
template <class Map, class Key, class Value>
std::pair<typename Map::iterator, bool> insert_entry(Map& map, Key&& key, Value&& value) {
    if (map.empty() || map.rbegin()->first < key)
        return {map.emplace_hint(map.end(), std::forward<Key>(key), std::forward<Value>(value)), true};
    return {map.insert_or_assign(std::forward<Key>(key), std::forward<Value>(value)).first, false};
}

// An optional value: a flag byte (0 absent, 1 present, anything else
// refused), then the value, read by read(value).
template <class T, class Read>
void read_optional(ByteReader& r, std::optional<T>& o, Read&& read) {
    const std::uint8_t flag = r.u8();
    if (flag == 0) {
        o.reset();
    } else if (flag == 1) {
        read(o.emplace());
    } else {
        r.fail({decode_errors::InvalidOption{flag}});
    }
}

// The generic field reader used by the record visitors.
struct FieldReader {
    ByteReader& r;

    void operator()(Name& n) const { n.id = r.u32(); }
    void operator()(Label& l) const { l.id = r.u32(); }
    void operator()(Typeref& t) const { r.bytes(t.uuid.bytes.data(), 16); }
    void operator()(Uuid& u) const { r.bytes(u.bytes.data(), 16); }
    void operator()(std::uint16_t& v) const { v = r.u16(); }
    void operator()(std::uint32_t& v) const { v = r.u32(); }
    void operator()(bool& v) const {
        const std::uint8_t byte = r.u8();
        if (byte > 1) r.fail({decode_errors::InvalidBool{byte}});
        v = byte == 1;
    }
    void operator()(std::string& s) const { decode(r, s); }
    void operator()(Operand& o) const { decode(r, o); }
    void operator()(CallingConvention& c) const { decode(r, c); }
    void operator()(Visibility& v) const { get_enum(r, v, kVisibilityCount); }
    void operator()(OverflowSignednessPolicy& v) const { small_enum(v); }
    void operator()(IntegerSignedness& v) const { small_enum(v); }
    void operator()(ICmpVariant& v) const { small_enum(v); }
    void operator()(IShiftVariant& v) const { small_enum(v); }
    void operator()(FCmpVariant& v) const { small_enum(v); }
    void operator()(CastVariant& v) const { small_enum(v); }
    void operator()(MemoryOrdering& v) const { small_enum(v); }
    void operator()(MetaProbArg& a) const {
        small_enum(a.variant);
        decode(r, a.operand);
    }
    void operator()(TerminationScope& s) const {
        get_variant(r, s, [&](auto& alt) {
            if constexpr (std::is_same_v<std::decay_t<decltype(alt)>, ReachAny>) (*this)(alt.labels);
        });
    }
    void operator()(AnalysisStatistic& s) const {
        get_variant(r, s, [&](auto& alt) {
            using A = std::decay_t<decltype(alt)>;
            if constexpr (std::is_same_v<A, InstructionCount>) alt.flags.bits = r.u32();
            if constexpr (std::is_same_v<A, TerminationBehavior>) (*this)(alt.scope);
        });
    }
    template <class T>
    void operator()(std::optional<T>& o) const {
        read_optional(r, o, *this);
    }
    template <class A, class B>
    void operator()(std::pair<A, B>& p) const {
        (*this)(p.first);
        (*this)(p.second);
    }
    template <class T>
    void operator()(std::vector<T>& list) const {
        const std::uint32_t count = r.u32();
        list.clear();
        if (!reserve_charged(r, list, count)) return;
        for (std::uint32_t i = 0; i < count && r.ok(); ++i) {
            if (!r.charge_append(list)) return;
            (*this)(list.emplace_back());
        }
    }

    // A struct's fields: 16 raw bytes each, read as many at a time as the
    // list has room for (growing it as element-wise appends would, and
    // charged the same).
    void operator()(std::vector<Typeref>& list) const {
        static_assert(sizeof(Typeref) == 16 && std::is_trivially_copyable_v<Typeref>);
        const std::uint32_t count = r.u32();
        list.clear();
        if (!reserve_charged(r, list, count)) return;
        while (list.size() < count && r.ok()) {
            if (list.size() == list.capacity()) {
                if (!r.charge_append(list)) return;
                list.reserve(std::max<std::size_t>(1, 2 * list.capacity()));
            }
            const std::size_t start = list.size();
            const std::size_t run = std::min<std::size_t>(list.capacity() - start, count - start);
            list.resize(start + run);
            r.bytes(list.data() + start, run * sizeof(Typeref));
        }
    }

    template <class E>
    void small_enum(E& e) const {
        get_enum(r, e, enum_count<E>());
    }
};

}  // namespace

// ---- numbers and texts ----

void decode(ByteReader& r, BigInt& out) {
    const std::uint32_t n = r.u32();
    if (n <= 8) {
        // Fast path: the value fits 64 bits; sign-extend from the top byte.
        std::uint8_t b[8] = {};
        if (n > 0) r.bytes(b, n);
        std::uint64_t u = 0;
        for (std::uint32_t i = 0; i < n; ++i) u |= std::uint64_t(b[i]) << (8 * i);
        if (n > 0 && n < 8 && (b[n - 1] & 0x80)) u |= ~std::uint64_t(0) << (8 * n);
        out = static_cast<std::int64_t>(u);
        return;
    }
    std::vector<std::uint8_t> bytes;
    r.append_to(bytes, n);
    if (!r.ok()) return;
    const bool negative = (bytes.back() & 0x80) != 0;
    if (negative) {
        // Two's complement back to the magnitude: invert, then add one.
        unsigned carry = 1;
        for (auto& b : bytes) {
            const unsigned sum = unsigned(std::uint8_t(~b)) + carry;
            b = std::uint8_t(sum);
            carry = sum >> 8;
        }
    }
    out = BigInt::from_magnitude_bytes(bytes, negative);
}

void decode(ByteReader& r, Decimal& out) {
    decode(r, out.unscaled);
    out.scale = r.i64();
}

void decode(ByteReader& r, std::string& out) {
    const std::uint32_t n = r.u32();
    out.clear();
    out.reserve(std::min<std::size_t>(n, kDecodeReserveBytes));
    r.append_to(out, n);
    if (!r.ok()) return;
    if (auto invalid = find_invalid_utf8(out)) r.fail({*invalid});
}

// ---- types ----

void decode(ByteReader& r, IType& out) { out.num_bits = r.u32(); }
void decode(ByteReader& r, FType& out) { get_enum(r, out, kFTypeCount); }

void decode(ByteReader& r, ExtType& out) {
    FieldReader f{r};
    f(out.uuid);
    f(out.params);
}

void decode(ByteReader& r, VcSize& out) {
    get_enum(r, out.kind, 2);
    out.lanes = r.u16();
}

namespace {
template <class Scalar>
void get_scalar(ByteReader& r, Scalar& out) {
    get_variant(r, out, [&](auto& alt) {
        using A = std::decay_t<decltype(alt)>;
        if constexpr (std::is_same_v<A, IType> || std::is_same_v<A, FType> || std::is_same_v<A, ExtType>) {
            decode(r, alt);
        } else if constexpr (std::is_same_v<A, WildcardType>) {
            alt.index = r.u16();
        } else if constexpr (std::is_same_v<A, VectorType>) {
            decode(r, alt.element);
            decode(r, alt.size);
        }  // PtrType, LabelType: no payload
    });
}
}  // namespace

void decode(ByteReader& r, PrimaryBasicType& out) { get_scalar(r, out); }
void decode(ByteReader& r, PrimaryType& out) { get_scalar(r, out); }

void decode(ByteReader& r, ArrayType& out) {
    FieldReader{r}(out.element_type);
    out.num_elements = r.u16();
}

void decode(ByteReader& r, StructType& out) {
    FieldReader f{r};
    f(out.element_types);
    f(out.packed);
}

void decode(ByteReader& r, AnyType& out) {
    get_variant(r, out, [&](auto& alt) { decode(r, alt); });
}

// ---- constants and operands ----

void decode(ByteReader& r, IConst& out) {
    decode(r, out.ty);
    decode(r, out.value);
}

void decode(ByteReader& r, FConst& out) {
    decode(r, out.ty);
    decode(r, out.value);
}

void decode(ByteReader& r, FunctionPointer& out) {
    get_enum(r, out.kind, 2);
    r.bytes(out.uuid.bytes.data(), 16);
}

void decode(ByteReader& r, AnyConst& out) {
    get_variant(r, out, [&](auto& alt) { decode(r, alt); });
}

void decode(ByteReader& r, Operand& out) {
    // A register, by far the most common operand, is assigned in place:
    // switching the alternative would first destroy the current one through
    // the variant's table of destructors.
    const auto tag = get_tag<Operand>(r);
    if (!tag) return;
    if (*tag == 0) {
        out = Name{r.u32()};
        return;
    }
    auto read = [&](auto& alt) {
        using A = std::decay_t<decltype(alt)>;
        if constexpr (std::is_same_v<A, AnyConst>) decode(r, alt);
        else if constexpr (std::is_same_v<A, Undef>) FieldReader{r}(alt.ty);
    };
    emplace_alternative(out, *tag, read, std::make_index_sequence<std::variant_size_v<Operand>>{});
}

// ---- instructions and terminators ----

void decode(ByteReader& r, NkInstr& out) {
    const auto read = [&](std::string_view, auto& field) { FieldReader{r}(field); };
    get_variant(r, out.v, [&](auto& record) { for_each_field(record, read); });
}

void decode(ByteReader& r, NkTerminator& out) {
    FieldReader f{r};
    get_variant(r, out.v, [&](auto& t) {
        using T = std::decay_t<decltype(t)>;
        if constexpr (std::is_same_v<T, Branch>) {
            f(t.cond);
            f(t.target_true);
            f(t.target_false);
        } else if constexpr (std::is_same_v<T, Jump>) {
            f(t.target);
        } else if constexpr (std::is_same_v<T, Ret>) {
            f(t.value);
        }
    });
}

// ---- functions and modules ----

void decode(ByteReader& r, CallingConvention& out) {
    get_enum(r, out.kind, CallingConvention::kKindCount);
    out.number = out.kind == CallingConvention::Kind::Numbered ? r.u32() : 0;
}

void decode(ByteReader& r, Visibility& out) { get_enum(r, out, kVisibilityCount); }

namespace {

// Instructions are large, and moving them costs as much as reading them. A
// block's announced count is believed up to this many instructions: its
// vector is reserved once and read into in place. A larger block grows as its
// instructions arrive, so a crafted count costs at most this reserve before
// its data fails to arrive (and decoding then fails as a whole).
constexpr std::uint32_t kReservedInstructions = 1024;

// Appends the instruction whose record has index I, built once as that
// record and read in place.
template <std::size_t I>
void append_instruction(ByteReader& r, std::vector<NkInstr>& out) {
    NkInstr& instr = out.emplace_back(std::in_place_index<I>);  // the record, value-initialised
    const auto read = [&](std::string_view, auto& field) { FieldReader{r}(field); };
    for_each_field(*std::get_if<I>(&instr.v), read);
}

template <std::size_t... Is>
void append_instruction(ByteReader& r, std::uint8_t tag, std::vector<NkInstr>& out, std::index_sequence<Is...>) {
    (void)((tag == Is && (append_instruction<Is>(r, out), true)) || ...);
}

// Reads `count` instructions; false when the input ran out or failed.
bool decode_instructions(ByteReader& r, std::uint32_t count, std::vector<NkInstr>& out) {
    out.clear();
    if (!r.charge(std::min(count, kReservedInstructions) * sizeof(NkInstr))) return false;
    out.reserve(std::min(count, kReservedInstructions));
    for (std::uint32_t i = 0; i < count && r.ok(); ++i) {
        if (!r.charge_append(out)) return false;
        const auto tag = get_tag<NkInstr::Variant>(r);
        if (!tag) return false;
        append_instruction(r, *tag, out, std::make_index_sequence<std::variant_size_v<NkInstr::Variant>>{});
    }
    return true;
}

// What one entry of a type table costs besides its reference: the slots of
// its index, old and new while it grows.
constexpr std::size_t kTypeIndexBytes = 4 * sizeof(std::uint32_t);

// Reads the fields of a packed record: the bytes of the expanded record, its
// types entered in the body's table and its constants and lists in its
// pools, each charged as it arrives.
struct PackedFieldReader {
    ByteReader& r;
    BodyBuilder& body;

    void operator()(LocalType& t) const {
        Typeref ref;
        FieldReader{r}(ref);
        if (body.find_type(ref, t)) return;
        // Only a new entry takes memory: its place in the table and its index.
        if (!r.charge_append(body.types()) || !r.charge(kTypeIndexBytes)) return;
        t = body.add_type(ref);
    }
    void operator()(std::optional<LocalType>& t) const { read_optional(r, t, *this); }
    // Inlined into each record's reader: a register, by far the most common
    // operand, is then a tag test and a word read.
    [[gnu::always_inline]] void operator()(PackedOperand& o) const {
        const auto tag = get_tag<Operand>(r);
        if (!tag) return;
        if (*tag == 0) [[likely]] {
            o = PackedOperand::reg(Name{r.u32()});
        } else {
            value(o, *tag);
        }
    }
    // A constant (entered in the pool) or an undefined value.
    [[gnu::noinline]] void value(PackedOperand& o, std::uint8_t tag) const {
        if (tag == 1) {
            if (!r.charge_append(body.constants())) return;
            auto [packed, constant] = body.new_constant();
            decode(r, *constant);
            o = packed;
        } else {
            LocalType t;
            (*this)(t);
            o = PackedOperand::undef(t);
        }
    }
    void operator()(std::pair<PackedOperand, Label>& p) const {
        (*this)(p.first);
        p.second.id = r.u32();
    }
    template <class T>
    void operator()(PoolRange<T>& range) const {
        const std::uint32_t count = r.u32();
        const std::size_t start = body.list_size<T>();
        for (std::uint32_t i = 0; i < count && r.ok(); ++i) {
            if (!r.charge_append(body.lists<T>())) return;
            T element{};
            (*this)(element);
            body.list_push(element);
        }
        range = body.list_since<T>(start);
    }
    void operator()(std::uint32_t& v) const { v = r.u32(); }
    void operator()(PoolIndex<AnalysisStatistic>& s) const {
        AnalysisStatistic statistic;
        FieldReader{r}(statistic);
        if (!r.charge(sizeof(AnalysisStatistic))) return;
        s = body.boxed(std::move(statistic));
    }
    void operator()(MetaProbArgOf<Packed>& a) const {
        FieldReader{r}.small_enum(a.variant);
        (*this)(a.operand);
    }
    // Everything else is stored as the expanded record has it.
    template <class T>
    void operator()(T& v) const {
        FieldReader{r}(v);
    }
};

// Reads the instruction whose record has index I straight into its packed record.
template <std::size_t I>
void add_instruction(ByteReader& r, BodyBuilder& body) {
    const PackedFieldReader read{r, body};
    for_each_field(body.add_record<I>(), [&](std::string_view, auto& field) { read(field); });
}

template <std::size_t... Is>
void add_instruction(ByteReader& r, std::uint8_t tag, BodyBuilder& body, std::index_sequence<Is...>) {
    (void)((tag == Is && (add_instruction<Is>(r, body), true)) || ...);
}

void decode_terminator(ByteReader& r, BodyBuilder& body) {
    const PackedFieldReader f{r, body};
    PackedTerminator t;
    get_variant(r, t.v, [&](auto& alt) {
        using T = std::decay_t<decltype(alt)>;
        if constexpr (std::is_same_v<T, BranchOf<Packed>>) {
            f(alt.cond);
            alt.target_true.id = r.u32();
            alt.target_false.id = r.u32();
        } else if constexpr (std::is_same_v<T, Jump>) {
            alt.target.id = r.u32();
        } else if constexpr (std::is_same_v<T, RetOf<Packed>>) {
            read_optional(r, alt.value, f);
        }
    });
    body.end_block_packed(t);
}

// Reads one block (its key read already) into `body`.
void decode_block(ByteReader& r, Label key, BodyBuilder& body) {
    if (!r.charge_append(body.blocks())) return;
    body.begin_block(key, Label{r.u32()});
    const std::uint32_t count = r.u32();
    for (std::uint32_t i = 0; i < count && r.ok(); ++i) {
        if (!r.charge_append(body.instructions())) return;
        const auto tag = get_tag<PackedInstr::Variant>(r);
        if (!tag) return;
        add_instruction(r, *tag, body, std::make_index_sequence<std::variant_size_v<PackedInstr::Variant>>{});
    }
    if (r.ok()) decode_terminator(r, body);
}

// Reads a function, its body built in `body` (a builder reused from one
// function to the next).
void decode_function(ByteReader& r, Function& out, BodyBuilder& body) {
    FieldReader f{r};
    f(out.uuid);
    f(out.name);
    f(out.params);
    f(out.return_type);

    const std::uint32_t blocks = r.u32();
    for (std::uint32_t i = 0; i < blocks && r.ok(); ++i) {
        const Label key{r.u32()};
        decode_block(r, key, body);
    }
    if (!r.ok()) return;
    // Blocks out of order are laid out again (a copy of the instructions);
    // the body taken holds exactly what was read.
    if (!body.in_label_order() && !r.charge(body.instructions().size() * sizeof(PackedInstr))) return;
    out.body = body.take();
    if (!r.charge(out.body.memory_bytes())) return;

    f(out.visibility);
    f(out.cconv);

    const std::uint32_t wildcards = r.u32();
    out.wildcard_types.clear();
    for (std::uint32_t i = 0; i < wildcards && r.ok(); ++i) {
        if (!r.charge(sizeof(std::uint16_t) + kTreeNodeOverhead)) return;
        const std::uint16_t index = r.u16();
        if (r.ok()) out.wildcard_types.insert(out.wildcard_types.end(), index);
    }

    f(out.meta_function);
    f(out.link_uuid);
}

}  // namespace

void decode(ByteReader& r, BasicBlock& out) {
    out.label.id = r.u32();
    const std::uint32_t count = r.u32();
    if (!decode_instructions(r, count, out.instructions)) return;
    decode(r, out.terminator);
}

void decode(ByteReader& r, Function& out) {
    BodyBuilder body;
    decode_function(r, out, body);
}

void decode(ByteReader& r, ExternalFunction& out) {
    FieldReader f{r};
    f(out.uuid);
    f(out.name);
    f(out.cconv);
    f(out.param_types);
    f(out.return_type);
}

void decode(ByteReader& r, Module& out) {
    std::vector<const Module::FunctionEntry*> entries;
    decode(r, out, entries);
}

void decode(ByteReader& r, Module& out, std::vector<const Module::FunctionEntry*>& entries) {
    FieldReader f{r};
    out.functions.clear();
    entries.clear();
    bool in_order = true;
    BodyBuilder body;
    const std::uint32_t functions = r.u32();
    for (std::uint32_t i = 0; i < functions && r.ok(); ++i) {
        if (!r.charge(sizeof(Function) + sizeof(Module::FunctionEntry) + 2 * kTreeNodeOverhead +
                      2 * sizeof(Module::FunctionEntry*)))
            return;
        Uuid key;
        f(key);
        auto fn = std::make_shared<Function>();
        decode_function(r, *fn, body);
        if (!r.ok()) return;
        const auto [entry, last] = insert_entry(out.functions, key, std::move(fn));
        in_order = in_order && last;
        if (in_order) entries.push_back(&*entry);
    }
    if (!in_order) entries = {};

    out.external_functions.clear();
    const std::uint32_t externals = r.u32();
    for (std::uint32_t i = 0; i < externals && r.ok(); ++i) {
        if (!r.charge(sizeof(std::pair<const Uuid, ExternalFunction>) + kTreeNodeOverhead)) return;
        Uuid key;
        f(key);
        ExternalFunction fn;
        decode(r, fn);
        if (!r.ok()) return;
        insert_entry(out.external_functions, key, std::move(fn));
    }
}

void decode(ByteReader& r, TypeRegistry& out) {
    const std::uint64_t count = r.u64();
    // The type map cannot hold more entries than this; refuse such counts
    // outright instead of reading until the data runs out.
    const std::uint64_t addressable = std::map<Typeref, AnyType>().max_size();
    if (r.ok() && count > addressable) {
        r.fail({decode_errors::TooManyTypes{count, addressable}});
        return;
    }
    for (std::uint64_t i = 0; i < count && r.ok(); ++i) {
        // The entry's node, its slots by reference and its place among the
        // entries not indexed by content yet.
        if (!r.charge(sizeof(std::pair<const Typeref, AnyType>) + kTreeNodeOverhead + RefIndex::most_bytes_per_entry() +
                      2 * sizeof(void*)))
            return;
        Typeref ref;
        FieldReader{r}(ref);
        AnyType ty;
        decode(r, ty);
        if (!r.ok()) return;
        out.insert_decoded(ref, std::move(ty));
    }
    out.reseed_clock();
}

void decode(ByteReader& r, std::vector<std::string>& out) { FieldReader{r}(out); }

Result<Module, std::string> decode_module(ByteReader& r) { return decode_value<Module>(r); }
Result<TypeRegistry, std::string> decode_registry(ByteReader& r) { return decode_value<TypeRegistry>(r); }
Result<std::vector<std::string>, std::string> decode_text_list(ByteReader& r) {
    return decode_value<std::vector<std::string>>(r);
}

}  // namespace nkinstr
