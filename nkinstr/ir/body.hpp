#pragma once
// A function's body, packed: its blocks in label order, the instructions of
// every block in one array (block after block, each block's in order), and
// the pools those packed records index (storage.hpp): the function's type
// table, its constants, its lists and its rare large values.
//
// A packed instruction takes a few dozen bytes and allocates nothing of its
// own, so a body is a handful of arrays however many instructions it holds:
// passes over it read memory in order, and freeing it is a few calls. Types
// are named through the table, so rewriting the types of a function (after
// a registry merge) rewrites the table, not the instructions.
//
// BasicBlock and BlockMap are the expanded form of the same blocks: what
// tests and tools build by hand, and what a body is packed from and unpacked
// to.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "nkinstr/ir/instruction.hpp"
#include "nkinstr/ir/terminator.hpp"
#include "nkinstr/support/sorted_map.hpp"

namespace nkinstr {

struct BasicBlock {
    Label label;
    std::vector<NkInstr> instructions;  // phis first
    NkTerminator terminator;
    friend bool operator==(const BasicBlock&, const BasicBlock&) = default;
};

// Expanded blocks by label, in label order.
using BlockMap = SortedMap<Label, BasicBlock>;

struct PackedBlock {
    Label label;              // the block's key: what branches name
    Label own_label;          // the block record's own copy (stored, normally the key)
    std::uint32_t first = 0;  // its first instruction in Body::instructions()
    std::uint32_t size = 0;   // how many it has
    PackedTerminator terminator;
};

// The arrays of a body that need no destructor, held in vectors (a builder's)
// or in spans over one allocation (a body's).
template <template <class> class Array>
struct BodyArrays {
    Array<PackedBlock> blocks;
    Array<PackedInstr> instructions;
    Array<Typeref> types;
    Array<PackedOperand> operand_lists;
    Array<std::pair<PackedOperand, Label>> pair_lists;
    Array<std::uint32_t> index_lists;

    // The pool of lists of T.
    template <class T>
    auto& pool() {
        if constexpr (std::is_same_v<T, PackedOperand>) return operand_lists;
        else if constexpr (std::is_same_v<T, std::pair<PackedOperand, Label>>) return pair_lists;
        else if constexpr (std::is_same_v<T, std::uint32_t>) return index_lists;
        else static_assert(!sizeof(T), "no pool holds lists of this type");
    }
    template <class T>
    const auto& pool() const {
        return const_cast<BodyArrays&>(*this).template pool<T>();
    }
    // f(array) for each array, in the order above.
    template <class F>
    void for_each(F&& f) {
        f(blocks), f(instructions), f(types), f(operand_lists), f(pair_lists), f(index_lists);
    }
};

template <class T>
using SpanArray = std::span<T>;
template <class T>
using VectorArray = std::vector<T>;

class Body {
public:
    // No blocks.
    Body() = default;
    // The blocks packed (keys in order; a record's own label is kept too).
    explicit Body(const BlockMap& blocks);
    // One block 0 with no instructions, ending in `terminator`.
    static Body single_block(const NkTerminator& terminator);

    Body(const Body& other);
    Body& operator=(const Body& other);
    Body(Body&&) noexcept = default;
    Body& operator=(Body&&) noexcept = default;
    ~Body() = default;

    // ---- blocks ----
    std::span<const PackedBlock> blocks() const { return a_.blocks; }
    std::size_t size() const { return a_.blocks.size(); }
    bool empty() const { return a_.blocks.empty(); }
    // The block keyed `label`, or null.
    const PackedBlock* find(Label label) const;
    bool contains(Label label) const { return find(label) != nullptr; }

    // ---- instructions ----
    // Every instruction, block after block in label order.
    std::span<const PackedInstr> instructions() const { return a_.instructions; }
    std::span<PackedInstr> instructions_mut() { return a_.instructions; }
    std::span<const PackedInstr> instructions(const PackedBlock& b) const {
        return instructions().subspan(b.first, b.size);
    }
    // Every terminator, block after block (for rewriting their operands).
    template <class F>
    void for_each_terminator_mut(F&& f) {
        for (PackedBlock& b : a_.blocks) f(b.terminator);
    }

    // ---- pools ----
    const Typeref& type(LocalType t) const { return a_.types[t.index]; }
    std::span<const Typeref> types() const { return a_.types; }
    std::span<Typeref> types_mut() { return a_.types; }
    const AnyConst& constant(std::uint32_t index) const { return constants_[index]; }
    std::span<const AnyConst> constants() const { return constants_; }
    std::span<AnyConst> constants_mut() { return constants_; }
    template <class T>
    std::span<const T> list(PoolRange<T> r) const {
        return std::span<const T>(a_.template pool<T>()).subspan(r.first, r.count);
    }
    template <class T>
    std::span<T> list(PoolRange<T> r) {
        return a_.template pool<T>().subspan(r.first, r.count);
    }
    const AnalysisStatistic& boxed(PoolIndex<AnalysisStatistic> i) const { return statistics_[i.index]; }

    // The constant an operand of kind Imm names.
    const AnyConst& constant(const PackedOperand& o) const { return constants_[o.constant()]; }
    // The constant of `o`, or null when it is a register or undefined.
    const AnyConst* as_imm(const PackedOperand& o) const {
        return o.kind() == PackedOperand::Kind::Imm ? &constants_[o.constant()] : nullptr;
    }

    // ---- visitors ----
    // The operands of a packed instruction, in the order NkInstr gives them.
    template <class F>
    void for_each_operand(const PackedInstr& i, F&& f) const {
        PackedInstr::visit_operands(i, f, *this);
    }
    template <class F>
    void for_each_operand_mut(PackedInstr& i, F&& f) {
        PackedInstr::visit_operands(i, f, *this);
    }

    // ---- expanded forms ----
    BlockMap unpack() const;
    BasicBlock unpack(const PackedBlock& b) const;
    NkInstr unpack(const PackedInstr& packed) const;
    NkTerminator unpack(const PackedTerminator& t) const;
    Operand unpack(const PackedOperand& o) const;

    // Structural: the same blocks, whatever the pools' layout.
    friend bool operator==(const Body& a, const Body& b);

    // The bytes the body holds, for accounting.
    std::size_t memory_bytes() const;

private:
    friend class BodyBuilder;

    // Copies `arrays` into one allocation of exactly their size.
    void hold(BodyArrays<VectorArray>& arrays);

    std::unique_ptr<std::byte[]> storage_;
    std::size_t storage_bytes_ = 0;
    BodyArrays<SpanArray> a_;  // in storage_
    std::vector<AnyConst> constants_;
    std::vector<AnalysisStatistic> statistics_;
};

// Builds a body block by block. Blocks may come in any label order; of two
// blocks with one label the later is kept. Types are entered in the table
// once each, in the order they are first met.
//
// One builder may build body after body (take()): its arrays keep their
// room, so a reader of many functions grows them a few times in all, and
// each body it hands out holds exactly what it was given, in one allocation
// (and one for its constants).
class BodyBuilder {
public:
    BodyBuilder() = default;
    BodyBuilder(const BodyBuilder&) = delete;
    BodyBuilder& operator=(const BodyBuilder&) = delete;

    // Starts a block: the instructions added next are its own.
    void begin_block(Label label, Label own_label);
    void begin_block(Label label) { begin_block(label, label); }
    // Ends the block begun last.
    void end_block(const NkTerminator& terminator);
    // The same, its terminator packed through this builder.
    void end_block_packed(const PackedTerminator& terminator);

    void add(const NkInstr& instr);
    // A packed record whose pool entries were made through this builder.
    void add(const PackedInstr& instr) { a_.instructions.push_back(instr); }
    // A new, value-initialised record of row I, to be filled in place (its
    // pool entries through this builder) before the next one is added.
    template <std::size_t I>
    std::variant_alternative_t<I, PackedInstr::Variant>& add_record() {
        return *std::get_if<I>(&a_.instructions.emplace_back(std::in_place_index<I>).v);
    }

    // Pool entries, for a caller that packs records itself.
    LocalType type(const Typeref& r) {
        LocalType found;
        if (find_type(r, found)) return found;
        return add_type(r);
    }
    // Whether the type table has `r`, its entry then in `found`. (Not an
    // optional: one built in memory field by field and read back whole stalls
    // the load of every record that names a type.)
    bool find_type(const Typeref& r, LocalType& found) {
        // Instructions side by side mostly name the same type.
        if (last_type_ < a_.types.size() && a_.types[last_type_] == r) [[likely]] {
            found = LocalType{last_type_};
            return true;
        }
        return search_type(r, found);
    }
    // A new entry for `r`, which the table must not have yet.
    LocalType add_type(const Typeref& r);
    PackedOperand operand(const Operand& o);
    PackedOperand constant(AnyConst c);
    // An empty constant to be filled in place (a decoder reads into it).
    std::pair<PackedOperand, AnyConst*> new_constant();
    template <class T>
    void list_push(const T& element) {
        a_.template pool<T>().push_back(element);
    }
    // The range of the elements pushed since `start` = list_size<T>().
    template <class T>
    std::size_t list_size() const {
        return a_.template pool<T>().size();
    }
    template <class T>
    PoolRange<T> list_since(std::size_t start) const {
        return {static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(list_size<T>() - start)};
    }
    PoolIndex<AnalysisStatistic> boxed(AnalysisStatistic s);

    // ---- taking back what was added ----
    // How far the body has been built: what rewind() returns to.
    struct Mark {
        std::size_t blocks, instructions, types, constants, operand_lists, pair_lists, index_lists, statistics;
    };
    Mark mark() const;
    // Drops everything added since `m` was taken (blocks, instructions,
    // types and pool entries), leaving the builder as if it had never been
    // added: for a reader that builds a block before it knows whether the
    // block is kept. Takes time in what is dropped.
    void rewind(const Mark& m);
    // Drops the newest constants, from index `first` on: ones a caller added
    // and then did not keep.
    void drop_constants(std::size_t first);

    // The arrays filled so far, for a caller that accounts their memory.
    const std::vector<PackedInstr>& instructions() const { return a_.instructions; }
    const std::vector<PackedBlock>& blocks() const { return a_.blocks; }
    const std::vector<Typeref>& types() const { return a_.types; }
    const std::vector<AnyConst>& constants() const { return constants_; }
    template <class T>
    const std::vector<T>& lists() const {
        return a_.template pool<T>();
    }

    // Whether the blocks so far are in label order, each label once (taking
    // the body then lays the instructions out again).
    bool in_label_order() const;

    // The body built since the last take(), its arrays sized to fit; the
    // builder is left empty, ready for the next.
    Body take();
    Body finish() && { return take(); }
    // Drops what was built since the last take().
    void reset();

private:
    bool search_type(const Typeref& r, LocalType& found);
    void index_types();
    // Lays the blocks out in label order, the last of each label kept.
    void sort_blocks();

    BodyArrays<VectorArray> a_;
    std::vector<AnyConst> constants_;
    std::vector<AnalysisStatistic> statistics_;
    // Where each type of the table is, once the table has grown past a few
    // entries (a function names few types; a crafted one may name millions):
    // open addressing over indices + 1, at most half full.
    std::vector<std::uint32_t> type_slots_;
    std::uint32_t last_type_ = 0;  // the entry type() returned last
};

}  // namespace nkinstr
