/*
 * Checks the control flow graph derived from block terminators, and the analysis that bundles it
 * with the function and a map of where names are defined. Each test builds a small function with
 * the fixtures, derives the graph and compares nodes and edges in exact order. Nodes are the
 * function's blocks in label order, followed by jump targets that have no block, in the order they
 * are first met. The first target of a branch carries the condition as the edge's operand and the
 * second carries none.
 */
#include <gtest/gtest.h>

#include "nkinstr/check/flow.hpp"
#include "nkinstr/tests/ir_fixtures.hpp"

using namespace nkinstr;
using namespace nkinstr::testing;

TEST(FlowGraph, LooksUpNodesAndEdgesAmongBlocksAndUnknownTargets) {
    TypeRegistry registry;
    Types t{registry};
    // Unknown targets met out of label order and more than once.
    Function f = function({{r(0), t.i(1)}}, {block(2, {}, Branch{reg(0), l(9), l(5)}), block(5, {}, Jump{l(3)}),
                                             block(6, {}, Branch{reg(0), l(3), l(9)})});
    const FlowGraph g = derive_function_flow(f);
    // Blocks 2, 5 and 6 come first. Label 9 precedes 3 because block 2 names it before block 5
    // names 3; the later mentions in block 6 add no further nodes.
    EXPECT_EQ(g.nodes(), (std::vector<Label>{l(2), l(5), l(6), l(9), l(3)}));
    for (const Label known : {l(2), l(5), l(6), l(9), l(3)}) EXPECT_TRUE(g.contains(known)) << known.id;
    // These lie below, between and above the known labels, so a search that stops at a
    // neighbouring label would be noticed.
    for (const Label absent : {l(0), l(4), l(7), l(10)}) EXPECT_FALSE(g.contains(absent)) << absent.id;
    // Fatal, because the next line dereferences the pointer.
    ASSERT_NE(g.find_edge(l(2), l(9)), nullptr);
    EXPECT_EQ(*g.find_edge(l(2), l(9)), (FlowGraph::Edge{l(2), l(9), reg(0)}));
    ASSERT_NE(g.find_edge(l(6), l(9)), nullptr);
    // Label 9 is the second target of block 6, so its edge has no operand, whereas the edge from
    // block 2 to the same label has one.
    EXPECT_EQ(g.find_edge(l(6), l(9))->operand, std::nullopt);
    EXPECT_EQ(g.find_edge(l(9), l(2)), nullptr);  // edges are directed
    // Both labels are nodes, but block 5 jumps only to 3.
    EXPECT_EQ(g.find_edge(l(5), l(9)), nullptr);
    EXPECT_EQ(g.find_edge(l(3), l(5)), nullptr);  // an unknown target has no edges of its own
}

TEST(FlowGraph, DerivedFromTerminators) {
    TypeRegistry registry;
    Types t{registry};
    Function f = function({{r(0), t.i(1)}}, {block(0, {}, Branch{reg(0), l(1), l(2)}), block(1, {}, Jump{l(7)}),
                                             block(2, {}, Branch{reg(0), l(5), l(5)}), block(5, {}, Trap{})});
    const FlowGraph g = derive_function_flow(f);
    // Blocks first in label order, then the unknown jump target.
    EXPECT_EQ(g.nodes(), (std::vector<Label>{l(0), l(1), l(2), l(5), l(7)}));
    // Edges follow block order and, within a block, the order of the branch targets. Block 5 ends
    // in a trap and adds none.
    const std::vector<FlowGraph::Edge> expected{
        {l(0), l(1), reg(0)},
        {l(0), l(2), std::nullopt},
        {l(1), l(7), std::nullopt},
        {l(2), l(5), std::nullopt},  // both targets equal: the unlabelled edge replaced the labelled one
    };
    EXPECT_EQ(g.edges(), expected);
}

TEST(FlowGraph, AnalysisBundlesFlowFunctionAndDestinations) {
    TypeRegistry registry;
    Types t{registry};
    auto f = std::make_shared<const Function>(function({}, {block(0, {}, Ret{})}));
    const FunctionAnalysis a = analyze(f);
    // Compares pointers: the analysis refers to the very function it was given.
    EXPECT_EQ(a.function, f);
    EXPECT_EQ(a.flow.nodes(), (std::vector<Label>{l(0)}));
    EXPECT_TRUE(a.flow.edges().empty());
    EXPECT_TRUE(a.dest_map.empty());

    auto g = std::make_shared<const Function>(
        function({}, {block(0, {IAdd{r(0), t.i(8), int_imm(8, 1), int_imm(8, 2)}}, Jump{l(0)})}));
    const FunctionAnalysis b = analyze(g);
    // A block that jumps to itself yields one edge with equal ends and no extra node.
    EXPECT_EQ(b.flow.edges(), (std::vector<FlowGraph::Edge>{{l(0), l(0), std::nullopt}}));
    // r(0) is defined by the first instruction of block 0, so its site is that label with index 0.
    EXPECT_EQ(b.dest_map, (DestMap{{r(0), DefinitionSite{l(0), 0}}}));
}
