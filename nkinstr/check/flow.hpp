#pragma once
// The control-flow graph between basic blocks and the per-function analysis
// kept for every loaded function.

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "nkinstr/check/dest_map.hpp"
#include "nkinstr/ir/function.hpp"

namespace nkinstr {

// The directed graph of a function's blocks: nodes in order (the blocks in
// label order, then the targets that name no block, in the order they are
// first met), at most one edge per ordered pair, in the order of the blocks
// whose terminators make them. Every loaded function keeps one, so it is four
// arrays and no per-node allocation; lookups bisect.
class FlowGraph {
public:
    struct Edge {
        Label from;
        Label to;
        std::optional<Operand> operand;
        friend bool operator==(const Edge&, const Edge&) = default;
    };

    FlowGraph() = default;
    explicit FlowGraph(const Function& function);

    const std::vector<Label>& nodes() const { return nodes_; }
    const std::vector<Edge>& edges() const { return edges_; }
    const Edge* find_edge(Label from, Label to) const;
    bool contains(Label label) const;

private:
    void add_block_edges(const Body& body, Label from, const PackedTerminator& terminator);
    void add_unknown_targets(const Function& function);

    std::vector<Label> nodes_;
    std::size_t block_count_ = 0;        // nodes_ starts with the blocks, sorted by label
    std::vector<Label> unknown_sorted_;  // the other nodes, sorted
    std::vector<Edge> edges_;            // sorted by `from`: one block's edges after another's
};

// The edges between the function's blocks: a jump's, and a branch's two (the
// true edge carrying the condition).
FlowGraph derive_function_flow(const Function& function);

struct FunctionAnalysis {
    FlowGraph flow;
    std::shared_ptr<const Function> function;
    DestMap dest_map;
};

FunctionAnalysis analyze(std::shared_ptr<const Function> function);

}  // namespace nkinstr
