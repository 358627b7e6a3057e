#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>
#include <vector>

#include "nkinstr/ir/body.hpp"
#include "nkinstr/tests/instruction_samples.hpp"

using namespace nkinstr;
using namespace nkinstr::testing;

namespace {

BasicBlock block(std::uint32_t label, std::vector<NkInstr> instrs, NkTerminator term = Ret{}) {
    return BasicBlock{Label{label}, std::move(instrs), std::move(term)};
}

// Every instruction, and every terminator, comes back from its body as it went in.
TEST(Body, UnpacksWhatWasPacked) {
    BlockMap blocks;
    blocks[Label{0}] = block(0, every_instruction(), Branch{reg(1), Label{1}, Label{2}});
    blocks[Label{1}] = block(1, {}, Jump{Label{2}});
    blocks[Label{2}] = block(2, {every_instruction()[3]}, Ret{imm_int(8, 255)});
    blocks[Label{3}] = block(3, {}, Ret{Undef{ref_of(0x70)}});
    blocks[Label{4}] = block(9, {}, Trap{});  // a record whose own label is not its key
    const Body body(blocks);
    EXPECT_EQ(body.unpack(), blocks);
    ASSERT_EQ(body.size(), 5u);
    EXPECT_EQ(body.blocks()[4].label, Label{4});
    EXPECT_EQ(body.blocks()[4].own_label, Label{9});
    const std::vector<NkInstr> instrs = every_instruction();
    EXPECT_EQ(body.instructions().size(), instrs.size() + 1);
    for (std::size_t k = 0; k < instrs.size(); ++k) EXPECT_EQ(body.unpack(body.instructions()[k]), instrs[k]) << k;
}

// A packed instruction yields the operands of its expanded record, in order,
// and names the same types.
TEST(Body, PackedOperandsAndTypesAreTheExpandedOnes) {
    BlockMap blocks;
    const std::vector<NkInstr> instrs = every_instruction();
    blocks[Label{0}] = block(0, instrs);
    const Body body(blocks);
    for (std::size_t k = 0; k < instrs.size(); ++k) {
        const NkInstr& expanded = instrs[k];
        const PackedInstr& packed = body.instructions()[k];
        std::vector<Operand> want, got;
        expanded.for_each_operand([&](const Operand& o) { want.push_back(o); });
        body.for_each_operand(packed, [&](const PackedOperand& o) { got.push_back(body.unpack(o)); });
        EXPECT_EQ(got, want) << k;
        std::vector<Typeref> want_types, got_types;
        expanded.for_each_referenced_type([&](const Typeref& t) { want_types.push_back(t); });
        packed.for_each_referenced_type([&](const LocalType& t) { got_types.push_back(body.type(t)); });
        EXPECT_EQ(got_types, want_types) << k;
        EXPECT_EQ(packed.destination(), expanded.destination()) << k;
    }
}

// Each distinct type takes one entry, however many instructions name it; a
// table past the few entries searched in order is found by hash alike.
TEST(Body, TypesAreEnteredOncePerFunction) {
    BlockMap blocks;
    std::vector<NkInstr> instrs;
    for (std::uint32_t round = 0; round < 3; ++round)
        for (std::uint8_t t = 0; t < 40; ++t)
            instrs.push_back(IAdd{{round * 40u + t}, ref_of(t), Undef{ref_of(t)}, reg(0)});
    blocks[Label{0}] = block(0, instrs);
    const Body body(blocks);
    EXPECT_EQ(body.types().size(), 40u);
    EXPECT_EQ(body.unpack(), blocks);
}

// Blocks may be given in any label order, a label more than once: the body
// holds them in label order, the last of each label.
TEST(Body, BuilderSortsBlocksAndKeepsTheLastOfALabel) {
    const std::vector<NkInstr> instrs = every_instruction();
    BodyBuilder builder;
    const auto add_block = [&](std::uint32_t label, std::size_t from, std::size_t count) {
        builder.begin_block(Label{label});
        for (std::size_t k = from; k < from + count; ++k) builder.add(instrs[k]);
        builder.end_block(Jump{Label{label}});
    };
    add_block(5, 0, 3);
    add_block(1, 3, 2);
    add_block(5, 5, 4);  // replaces the first block 5
    add_block(2, 9, 1);
    const Body body = std::move(builder).finish();

    BlockMap want;
    want[Label{1}] = block(1, {instrs[3], instrs[4]}, Jump{Label{1}});
    want[Label{2}] = block(2, {instrs[9]}, Jump{Label{2}});
    want[Label{5}] = block(5, {instrs[5], instrs[6], instrs[7], instrs[8]}, Jump{Label{5}});
    EXPECT_EQ(body.unpack(), want);
    // Instructions lie block after block.
    EXPECT_EQ(body.instructions().size(), 7u);
    EXPECT_EQ(body.blocks()[2].first, 3u);
    EXPECT_NE(body.find(Label{5}), nullptr);
    EXPECT_EQ(body.find(Label{3}), nullptr);
}

// Equal bodies compare equal however their pools were filled.
TEST(Body, EqualityIsStructural) {
    BlockMap a;
    a[Label{0}] = block(0, {every_instruction()[0], every_instruction()[1]});
    BodyBuilder builder;
    builder.type(ref_of(0x55));  // a table entry that nothing names
    builder.begin_block(Label{0});
    builder.add(every_instruction()[0]);
    builder.add(every_instruction()[1]);
    builder.end_block(Ret{});
    EXPECT_EQ(Body(a), std::move(builder).finish());
    BlockMap b = a;
    b[Label{0}].instructions.pop_back();
    EXPECT_FALSE(Body(a) == Body(b));
}

// Rewriting a table entry renames the type wherever the function names it.
TEST(Body, ATypeIsRewrittenInItsTableEntry) {
    BlockMap blocks;
    blocks[Label{0}] = block(0, {IAdd{{1}, ref_of(1), Undef{ref_of(1)}, reg(0)}}, Ret{Undef{ref_of(1)}});
    Body body(blocks);
    ASSERT_EQ(body.types().size(), 1u);
    body.types_mut()[0] = ref_of(2);
    BlockMap want;
    want[Label{0}] = block(0, {IAdd{{1}, ref_of(2), Undef{ref_of(2)}, reg(0)}}, Ret{Undef{ref_of(2)}});
    EXPECT_EQ(body.unpack(), want);
}

// The layout of two bodies, pool by pool: the same records at the same
// indices, nothing else in the pools (their sizes are their capacity).
void expect_same_layout(const Body& got, const Body& want) {
    ASSERT_EQ(got.blocks().size(), want.blocks().size());
    for (std::size_t k = 0; k < got.blocks().size(); ++k) {
        const PackedBlock &g = got.blocks()[k], &w = want.blocks()[k];
        EXPECT_EQ(std::tie(g.label, g.own_label, g.first, g.size), std::tie(w.label, w.own_label, w.first, w.size));
        EXPECT_TRUE(g.terminator == w.terminator) << k;
    }
    EXPECT_TRUE(std::ranges::equal(got.instructions(), want.instructions()));
    EXPECT_TRUE(std::ranges::equal(got.types(), want.types()));
    EXPECT_TRUE(std::ranges::equal(got.constants(), want.constants()));
    EXPECT_EQ(got.memory_bytes(), want.memory_bytes());
    EXPECT_EQ(got, want);
}

// What is added after a mark and then rewound leaves no trace: the builder
// goes on as one to which it was never added, whether the type table was
// still searched in order or already indexed by hash at either end.
TEST(Body, RewindingToAMarkForgetsWhatFollowedIt) {
    struct Case {
        std::uint8_t types_before;   // distinct types entered before the mark
        std::uint8_t types_dropped;  // new ones entered after it
    };
    const std::vector<NkInstr> instrs = every_instruction();
    for (const Case c : {Case{2, 3}, Case{3, 20}, Case{12, 4}, Case{12, 60}, Case{8, 1}}) {
        SCOPED_TRACE(::testing::Message() << int(c.types_before) << " then " << int(c.types_dropped));
        const auto typed = [](std::uint8_t t) {
            return NkInstr(IAdd{{t}, ref_of(t), Undef{ref_of(t)}, imm_int(8, t)});
        };
        const auto kept_start = [&](BodyBuilder& b) {
            b.begin_block(Label{0});
            for (std::uint8_t t = 0; t < c.types_before; ++t) b.add(typed(t));
            b.end_block(Ret{imm_int(8, 1)});
        };
        // After the rewind: an old type, a dropped one and a new one, so that
        // each is looked up or entered again.
        const auto kept_end = [&](BodyBuilder& b) {
            b.begin_block(Label{1});
            b.add(typed(0));
            b.add(typed(std::uint8_t(c.types_before)));
            b.add(typed(200));
            for (const NkInstr& i : instrs) b.add(i);
            b.end_block(Branch{Undef{ref_of(201)}, Label{0}, Label{1}});
        };

        BodyBuilder rewound;
        kept_start(rewound);
        const BodyBuilder::Mark mark = rewound.mark();
        rewound.begin_block(Label{1});
        for (std::uint8_t t = 0; t < c.types_before + c.types_dropped; ++t) rewound.add(typed(t));
        for (const NkInstr& i : instrs) rewound.add(i);
        rewound.end_block(Ret{imm_int(16, 2)});
        rewound.rewind(mark);
        kept_end(rewound);

        BodyBuilder direct;
        kept_start(direct);
        kept_end(direct);
        expect_same_layout(rewound.take(), direct.take());
    }
}

// Dropping the newest constants leaves the older ones where they were.
TEST(Body, DroppingTheNewestConstants) {
    BodyBuilder builder;
    const PackedOperand first = builder.constant(IConst{IType{8}, 1});
    builder.constant(IConst{IType{8}, 2});
    builder.constant(IConst{IType{8}, 3});
    builder.drop_constants(1);
    builder.drop_constants(5);  // past the end: nothing to drop
    const PackedOperand next = builder.constant(IConst{IType{8}, 4});
    ASSERT_EQ(builder.constants().size(), 2u);
    EXPECT_EQ(builder.constants()[first.constant()], AnyConst(IConst{IType{8}, 1}));
    EXPECT_EQ(next.constant(), 1u);
}

}  // namespace
