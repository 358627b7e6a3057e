// Packing blocks into a body and unpacking them again.

#include "nkinstr/ir/body.hpp"

#include <algorithm>

namespace nkinstr {

namespace {

// Up to this many entries the type table is searched in order; beyond, it is
// indexed by hash.
constexpr std::size_t kScannedTypes = 8;

// Only the uuid enters the hash, while search_type() compares whole Typerefs, so two types that
// share a hash merely probe further and are never taken for each other.
std::size_t type_hash(const Typeref& r) { return KeyedUuidHash{}(r.uuid); }

}  // namespace

// ---- Body ----

Body::Body(const BlockMap& blocks) {
    // The map's iteration supplies the blocks in key order, so the builder normally has nothing to
    // sort. The key and the block's own label are passed separately because they may differ:
    // find() goes by the key, and unpacking gives both back.
    BodyBuilder builder;
    for (const auto& [label, block] : blocks) {
        builder.begin_block(label, block.label);
        for (const NkInstr& instr : block.instructions) builder.add(instr);
        builder.end_block(block.terminator);
    }
    *this = std::move(builder).finish();
}

// The result has one block, labelled 0, that holds no instructions, just the terminator.
Body Body::single_block(const NkTerminator& terminator) {
    BodyBuilder builder;
    builder.begin_block(Label{0});
    builder.end_block(terminator);
    return std::move(builder).finish();
}

// The spans in a_ point into this object's own storage_, so copying them member by member would
// leave the copy pointing into the other body. The arrays go through vectors to hold(), which
// builds a new allocation. Every pool is copied whole and in order, so the indices inside packed
// records stay valid.
Body::Body(const Body& other) : constants_(other.constants_), statistics_(other.statistics_) {
    BodyArrays<VectorArray> arrays;
    const auto copy = [](auto& to, auto from) { to.assign(from.begin(), from.end()); };
    copy(arrays.blocks, other.a_.blocks);
    copy(arrays.instructions, other.a_.instructions);
    copy(arrays.types, other.a_.types);
    copy(arrays.operand_lists, other.a_.operand_lists);
    copy(arrays.pair_lists, other.a_.pair_lists);
    copy(arrays.index_lists, other.a_.index_lists);
    hold(arrays);
}

Body& Body::operator=(const Body& other) {
    // The copy is complete before anything here is replaced, so an exception while copying leaves
    // this body as it was.
    if (this != &other) *this = Body(other);
    return *this;
}

namespace {
// Rounds an offset up to the next multiple of T's alignment. With alignment 4, offset 5 gives (5 +
// 3) / 4 * 4 = 8, and offset 8 stays 8.
template <class T>
constexpr std::size_t aligned(std::size_t offset) {
    return (offset + alignof(T) - 1) / alignof(T) * alignof(T);
}
}  // namespace

// Lays all six arrays out in a single allocation, in two passes: the first adds up the bytes
// including alignment gaps, the second copies each array to its place and points its span there.
// The vectors are only read, so a caller that wants them emptied does so itself.
void Body::hold(BodyArrays<VectorArray>& arrays) {
    std::size_t bytes = 0;
    // The gaps depend on the order of the arrays, so for_each must visit them in the same order as
    // the place() calls below; otherwise the total computed here might not cover what is written.
    arrays.for_each([&](auto& v) {
        using T = typename std::decay_t<decltype(v)>::value_type;
        static_assert(std::is_trivially_destructible_v<T>, "the body's storage runs no destructor");
        bytes = aligned<T>(bytes) + v.size() * sizeof(T);
    });
    // With no entries at all there is no allocation, and the spans become empty ones.
    storage_ = bytes ? std::make_unique_for_overwrite<std::byte[]>(bytes) : nullptr;
    storage_bytes_ = bytes;
    std::size_t offset = 0;
    auto place = [&](auto& span, auto& v) {
        using T = typename std::decay_t<decltype(v)>::value_type;
        offset = aligned<T>(offset);
        T* at = reinterpret_cast<T*>(storage_.get() + offset);
        // The storage is raw bytes without objects in it, so the elements are constructed in place
        // rather than assigned.
        std::uninitialized_copy(v.begin(), v.end(), at);
        span = std::span<T>(at, v.size());
        offset += v.size() * sizeof(T);
    };
    place(a_.blocks, arrays.blocks);
    place(a_.instructions, arrays.instructions);
    place(a_.types, arrays.types);
    place(a_.operand_lists, arrays.operand_lists);
    place(a_.pair_lists, arrays.pair_lists);
    place(a_.index_lists, arrays.index_lists);
}

// Returns the block with this label, or null when there is none. The pointer refers to the body's
// storage and lasts no longer than it. The binary search relies on strictly ascending labels,
// which BodyBuilder::take() establishes. With labels 0, 1, 2, 5, label 2 is found directly at
// index 2, label 5 by searching, and label 3 fails both ways because index 3 holds label 5.
const PackedBlock* Body::find(Label label) const {
    const auto blocks = a_.blocks;
    // Labels read from text are dense: block n is at n.
    if (label.id < blocks.size() && blocks[label.id].label == label) return &blocks[label.id];
    auto it = std::lower_bound(blocks.begin(), blocks.end(), label,
                               [](const PackedBlock& b, Label l) { return b.label < l; });
    return it != blocks.end() && it->label == label ? &*it : nullptr;
}

Operand Body::unpack(const PackedOperand& o) const {
    switch (o.kind()) {
        case PackedOperand::Kind::Reg: return *o.as_reg();
        case PackedOperand::Kind::Imm: return constant(o);
        case PackedOperand::Kind::Undef: return Undef{type(o.undef_type())};
    }
    return {};
}

// Rebuilds the expanded record of the same kind and walks both records' fields in step, choosing
// the conversion by the packed field's type: local type numbers become Typerefs again, and pool
// ranges become vectors of their own. It mirrors BodyBuilder::add(), so a new kind of packed field
// needs a branch in both.
NkInstr Body::unpack(const PackedInstr& packed) const {
    NkInstr out;
    const auto unpack_field = [&](std::string_view, auto& to, const auto& from) {
        using From = std::decay_t<decltype(from)>;
        using To = std::decay_t<decltype(to)>;
        if constexpr (std::is_same_v<From, LocalType>) {
            to = type(from);
        } else if constexpr (std::is_same_v<From, std::optional<LocalType>>) {
            // An absent type leaves the field as the fresh record has it.
            if (from) to = type(*from);
        } else if constexpr (std::is_same_v<From, PackedOperand>) {
            to = unpack(from);
        } else if constexpr (std::is_same_v<From, PoolRange<PackedOperand>>) {
            to.reserve(from.count);
            for (const PackedOperand& o : list(from)) to.push_back(unpack(o));
        } else if constexpr (std::is_same_v<From, PoolRange<std::pair<PackedOperand, Label>>>) {
            to.reserve(from.count);
            for (const auto& [o, l] : list(from)) to.emplace_back(unpack(o), l);
        } else if constexpr (std::is_same_v<From, PoolRange<std::uint32_t>>) {
            const auto indices = list(from);
            to.assign(indices.begin(), indices.end());
        } else if constexpr (std::is_same_v<From, PoolIndex<AnalysisStatistic>>) {
            to = boxed(from);
        } else if constexpr (fields_detail::is<From, MetaProbArgOf>) {
            to.variant = from.variant;
            to.operand = unpack(from.operand);
        } else {
            static_assert(std::is_same_v<From, To>, "a packed field without its unpacking");
            to = from;
        }
    };
    visit_active(
        [&](const auto& record) {
            using R = WithStorage<std::decay_t<decltype(record)>, Expanded>;
            // The record is created inside the result first, so the fields are filled in place
            // instead of being moved there afterwards.
            R& expanded = out.v.template emplace<R>();
            for_each_field_of(unpack_field, expanded, record);
        },
        packed.v);
    return out;
}

NkTerminator Body::unpack(const PackedTerminator& t) const {
    if (const auto* b = std::get_if<BranchOf<Packed>>(&t.v))
        return Branch{unpack(b->cond), b->target_true, b->target_false};
    if (const auto* j = std::get_if<Jump>(&t.v)) return *j;
    if (const auto* r = std::get_if<RetOf<Packed>>(&t.v))
        return Ret{r->value ? std::optional<Operand>(unpack(*r->value)) : std::nullopt};
    // Whatever is not a branch, jump or return comes out as Trap.
    return Trap{};
}

BasicBlock Body::unpack(const PackedBlock& b) const {
    BasicBlock block{b.own_label, {}, unpack(b.terminator)};
    block.instructions.reserve(b.size);
    for (const PackedInstr& i : instructions(b)) block.instructions.push_back(unpack(i));
    return block;
}

BlockMap Body::unpack() const {
    BlockMap::Entries entries;
    entries.reserve(a_.blocks.size());
    for (const PackedBlock& b : a_.blocks) entries.emplace_back(b.label, unpack(b));
    BlockMap map;
    // ordered_unique_range promises the map that the keys are sorted and distinct, so it takes the
    // entries over without sorting. The strictly ascending labels of a body keep that promise.
    map.adopt_sequence(boost::container::ordered_unique_range, std::move(entries));
    return map;
}

// Compares the unpacked contents, not the packed bytes: type numbers and pool positions depend on
// the order in which a body was built, so equal bodies may be packed differently. Labels and sizes
// are checked first because unpacking a block is the costly part.
bool operator==(const Body& a, const Body& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t k = 0; k < a.size(); ++k) {
        const PackedBlock &x = a.blocks()[k], &y = b.blocks()[k];
        if (x.label != y.label || x.size != y.size || !(a.unpack(x) == b.unpack(y))) return false;
    }
    return true;
}

// Counts the packed storage and the room of the two vectors. Memory that individual constants or
// statistics own elsewhere is not included.
std::size_t Body::memory_bytes() const {
    return storage_bytes_ + constants_.capacity() * sizeof(AnyConst) +
           statistics_.capacity() * sizeof(AnalysisStatistic);
}

// ---- BodyBuilder ----

void BodyBuilder::begin_block(Label label, Label own_label) {
    PackedBlock& b = a_.blocks.emplace_back();
    b.label = label;
    b.own_label = own_label;
    // A block's instructions are the contiguous run that starts here, so one block must be ended
    // before the next begins. The size is known only in end_block_packed().
    b.first = static_cast<std::uint32_t>(a_.instructions.size());
}

void BodyBuilder::end_block_packed(const PackedTerminator& terminator) {
    // Needs a preceding begin_block(), since it completes the newest block.
    PackedBlock& b = a_.blocks.back();
    b.size = static_cast<std::uint32_t>(a_.instructions.size() - b.first);
    b.terminator = terminator;
}

void BodyBuilder::end_block(const NkTerminator& terminator) {
    // A terminator that matches none of the cases below keeps this default value. Body::unpack()
    // must read it back as Trap, so the default may not be a branch, jump or return.
    PackedTerminator packed;
    if (const auto* b = std::get_if<Branch>(&terminator.v))
        packed = BranchOf<Packed>{operand(b->cond), b->target_true, b->target_false};
    else if (const auto* j = std::get_if<Jump>(&terminator.v)) packed = *j;
    else if (const auto* r = std::get_if<Ret>(&terminator.v))
        packed = RetOf<Packed>{r->value ? std::optional<PackedOperand>(operand(*r->value)) : std::nullopt};
    end_block_packed(packed);
}

// Looks r up without adding it. On a hit it sets `found` and remembers the index in last_type_; on
// a miss it leaves both alone.
bool BodyBuilder::search_type(const Typeref& r, LocalType& found) {
    const std::vector<Typeref>& types = a_.types;
    const auto hit = [&](std::uint32_t index) {
        found = LocalType{last_type_ = index};
        return true;
    };
    if (type_slots_.empty()) {
        for (std::size_t i = 0; i < types.size(); ++i)
            if (types[i] == r) return hit(static_cast<std::uint32_t>(i));
    } else {
        const std::size_t mask = type_slots_.size() - 1;
        // Slots hold the type's index plus one, so that 0 can mean empty. The table is never more
        // than half full, so the probe always reaches an empty slot and ends. The mask replaces a
        // modulo and works because the slot count is a power of two.
        for (std::size_t s = type_hash(r) & mask; type_slots_[s] != 0; s = (s + 1) & mask)
            if (types[type_slots_[s] - 1] == r) return hit(type_slots_[s] - 1);
    }
    return false;
}

// Appends without checking for duplicates, so the caller searches first.
LocalType BodyBuilder::add_type(const Typeref& r) {
    std::vector<Typeref>& types = a_.types;
    last_type_ = static_cast<std::uint32_t>(types.size());
    types.push_back(r);
    // The eighth type is still found by scanning; the ninth builds the index. From then on each
    // new type must be entered, or searches would miss it.
    if (!type_slots_.empty() || types.size() > kScannedTypes) index_types();
    return LocalType{last_type_};
}

void BodyBuilder::index_types() {
    const std::vector<Typeref>& types = a_.types;
    // The newest type is already counted here. A table of 32 slots takes types up to the 16th; for
    // the 17th, 34 > 32, and the table is rebuilt with 64.
    if (!type_slots_.empty() && types.size() * 2 <= type_slots_.size()) {
        // Room left: place only the newest entry.
        const std::size_t mask = type_slots_.size() - 1;
        std::size_t s = type_hash(types.back()) & mask;
        while (type_slots_[s] != 0) s = (s + 1) & mask;
        type_slots_[s] = static_cast<std::uint32_t>(types.size());
        return;
    }
    std::size_t slots = 32;
    while (slots < 2 * types.size()) slots *= 2;
    type_slots_.assign(slots, 0);
    const std::size_t mask = slots - 1;
    // Entering the types in index order matters to rewind(), which takes them out in the reverse
    // order.
    for (std::size_t i = 0; i < types.size(); ++i) {
        std::size_t s = type_hash(types[i]) & mask;
        while (type_slots_[s] != 0) s = (s + 1) & mask;
        type_slots_[s] = static_cast<std::uint32_t>(i + 1);
    }
}

// Appends without looking for an equal constant, so each call gets an entry of its own.
PackedOperand BodyBuilder::constant(AnyConst c) {
    const auto index = static_cast<std::uint32_t>(constants_.size());
    constants_.push_back(std::move(c));
    return PackedOperand::imm(index);
}

// Lets the caller fill the constant in place. The pointer holds only until the constant pool next
// changes size, as growth may move the entries; the operand stays usable because it carries an
// index.
std::pair<PackedOperand, AnyConst*> BodyBuilder::new_constant() {
    const auto index = static_cast<std::uint32_t>(constants_.size());
    AnyConst& c = constants_.emplace_back();
    return {PackedOperand::imm(index), &c};
}

PackedOperand BodyBuilder::operand(const Operand& o) {
    if (const Name* n = as_reg(o)) return PackedOperand::reg(*n);
    if (const AnyConst* c = as_imm(o)) return constant(*c);
    return PackedOperand::undef(type(std::get<Undef>(o).ty));
}

PoolIndex<AnalysisStatistic> BodyBuilder::boxed(AnalysisStatistic s) {
    const auto index = static_cast<std::uint32_t>(statistics_.size());
    statistics_.push_back(std::move(s));
    return {index};
}

// Packs one instruction into the block begun last. Types become numbers in the type table, and
// operands, lists and statistics go to their pools, with the record keeping just references to
// them.
void BodyBuilder::add(const NkInstr& instr) {
    const auto pack_field = [&](std::string_view, auto& to, const auto& from) {
        using From = std::decay_t<decltype(from)>;
        using To = std::decay_t<decltype(to)>;
        if constexpr (std::is_same_v<From, Typeref>) {
            to = type(from);
        } else if constexpr (std::is_same_v<From, std::optional<Typeref>>) {
            if (from) to = type(*from);
        } else if constexpr (std::is_same_v<From, Operand>) {
            to = operand(from);
        } else if constexpr (std::is_same_v<From, std::vector<Operand>>) {
            // Constants first (operand() may add to the constant pool), then the list itself.
            const std::size_t start = list_size<PackedOperand>();
            // Room for the whole list is made at once, so its entries are contiguous. operand()
            // can grow the constants and types but not this pool. With 5 entries present and 3
            // operands to add, start is 5 and entries 5 to 7 are filled.
            a_.operand_lists.resize(start + from.size());
            for (std::size_t k = 0; k < from.size(); ++k) a_.operand_lists[start + k] = operand(from[k]);
            to = list_since<PackedOperand>(start);
        } else if constexpr (std::is_same_v<From, std::vector<std::pair<Operand, Label>>>) {
            const std::size_t start = list_size<std::pair<PackedOperand, Label>>();
            a_.pair_lists.resize(start + from.size());
            for (std::size_t k = 0; k < from.size(); ++k)
                a_.pair_lists[start + k] = {operand(from[k].first), from[k].second};
            to = list_since<std::pair<PackedOperand, Label>>(start);
        } else if constexpr (std::is_same_v<From, std::vector<std::uint32_t>>) {
            const std::size_t start = list_size<std::uint32_t>();
            a_.index_lists.insert(a_.index_lists.end(), from.begin(), from.end());
            to = list_since<std::uint32_t>(start);
        } else if constexpr (std::is_same_v<From, AnalysisStatistic>) {
            to = boxed(from);
        } else if constexpr (fields_detail::is<From, MetaProbArgOf>) {
            to.variant = from.variant;
            to.operand = operand(from.operand);
        } else {
            static_assert(std::is_same_v<From, To>, "an expanded field without its packing");
            to = from;
        }
    };
    visit_active(
        [&](const auto& record) {
            using P = WithStorage<std::decay_t<decltype(record)>, Packed>;
            // Value-initialized, so an optional type that is absent in the source stays empty in
            // the packed record.
            P packed{};
            for_each_field_of(pack_field, packed, record);
            a_.instructions.push_back(PackedInstr(std::move(packed)));
        },
        instr.v);
}

// The comparison is strict, so a repeated label counts as out of order too and sends take() to
// sort_blocks().
bool BodyBuilder::in_label_order() const {
    const std::vector<PackedBlock>& blocks = a_.blocks;
    for (std::size_t k = 1; k < blocks.size(); ++k)
        if (!(blocks[k - 1].label < blocks[k].label)) return false;
    return true;
}

void BodyBuilder::sort_blocks() {
    std::vector<PackedBlock>& blocks = a_.blocks;
    // Stability keeps blocks of equal label in the order they were added, so the last of each run
    // is the one given last.
    std::stable_sort(blocks.begin(), blocks.end(),
                     [](const PackedBlock& a, const PackedBlock& b) { return a.label < b.label; });
    std::vector<PackedBlock> kept;
    kept.reserve(blocks.size());
    // Walks from the back, keeps the first block met of each label and skips the rest of its run.
    // Blocks added as 2, 0, 2' sort to 0, 2, 2'; the walk keeps 2' and 0, and the reversal below
    // gives 0, 2'.
    for (std::size_t end = blocks.size(); end > 0;) {
        kept.push_back(blocks[end - 1]);
        while (end > 0 && blocks[end - 1].label == kept.back().label) --end;
    }
    std::reverse(kept.begin(), kept.end());
    std::vector<PackedInstr> laid_out;
    std::size_t total = 0;
    for (const PackedBlock& b : kept) total += b.size;
    laid_out.reserve(total);
    for (PackedBlock& b : kept) {
        // The old start must be read before it is overwritten with the new one. If 2 has 3
        // instructions, 0 has 1 and 2' has 2, block 0 moves from 3 to 0 and block 2' from 4 to 1.
        // Pool entries used by dropped blocks stay, so the indices in the kept instructions need
        // no change.
        const auto from = a_.instructions.begin() + b.first;
        b.first = static_cast<std::uint32_t>(laid_out.size());
        laid_out.insert(laid_out.end(), from, from + b.size);
    }
    blocks = std::move(kept);
    a_.instructions = std::move(laid_out);
}

// Records the current sizes, which suffices because adding only appends to these arrays. The
// values fill Mark by position, so their order must follow its declaration.
BodyBuilder::Mark BodyBuilder::mark() const {
    return {a_.blocks.size(),        a_.instructions.size(), a_.types.size(),       constants_.size(),
            a_.operand_lists.size(), a_.pair_lists.size(),   a_.index_lists.size(), statistics_.size()};
}

// Cuts everything back to the recorded sizes. The mark must not lie beyond the present contents,
// since resize() would then add blank entries.
void BodyBuilder::rewind(const Mark& m) {
    a_.blocks.resize(m.blocks);
    a_.instructions.resize(m.instructions);
    constants_.resize(m.constants);
    a_.operand_lists.resize(m.operand_lists);
    a_.pair_lists.resize(m.pair_lists);
    a_.index_lists.resize(m.index_lists);
    statistics_.resize(m.statistics);
    std::vector<Typeref>& types = a_.types;
    if (types.size() <= m.types) return;
    // A table this small is searched in order, so the index can go altogether; add_type() builds
    // it again when needed.
    if (m.types <= kScannedTypes) {
        type_slots_.clear();
    } else if (!type_slots_.empty()) {
        // Each entry was placed by probing past the entries placed before it,
        // so taking the entries out newest first leaves the slots as they
        // were before those were entered.
        const std::size_t mask = type_slots_.size() - 1;
        // If A sits in slot 3 and B, with the same hash, was pushed on to slot 4, clearing A's
        // slot while B remains would make a search for B stop at slot 3.
        for (std::size_t i = types.size(); i-- > m.types;) {
            std::size_t s = type_hash(types[i]) & mask;
            while (type_slots_[s] != i + 1) s = (s + 1) & mask;
            type_slots_[s] = 0;
        }
    }
    // Comes last because the loop above still hashes the types being removed.
    types.resize(m.types);
}

void BodyBuilder::drop_constants(std::size_t first) {
    // The check keeps a `first` past the end from growing the pool. No operand still in use may
    // refer to a constant dropped here.
    if (first < constants_.size()) constants_.resize(first);
}

namespace {
// A copy of `from` in an array of its own size; `from` is emptied, its room kept.
template <class T>
std::vector<T> fitted(std::vector<T>& from) {
    // Moving the elements one by one, rather than the vector, gives the body an array without
    // spare room and leaves the builder its buffer for the next body.
    std::vector<T> out(std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
    from.clear();
    return out;
}
}  // namespace

// clear() keeps the vectors' capacity, so a builder used for many bodies need not allocate its
// arrays anew each time.
void BodyBuilder::reset() {
    a_.for_each([](auto& v) { v.clear(); });
    constants_.clear();
    statistics_.clear();
    type_slots_.clear();
    last_type_ = 0;
}

Body BodyBuilder::take() {
    // Blocks read out of label order (or a label given twice) are sorted,
    // the last of each label kept, and their instructions laid out anew in
    // block order.
    if (!in_label_order()) sort_blocks();
    Body body;
    // Has to follow the sorting, as the layout is fixed from here on. hold() only copies, so the
    // builder's arrays are emptied by reset() below, which leaves it ready for another body.
    body.hold(a_);
    body.constants_ = fitted(constants_);
    body.statistics_ = fitted(statistics_);
    reset();
    return body;
}

}  // namespace nkinstr
