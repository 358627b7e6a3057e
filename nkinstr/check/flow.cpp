// The control-flow graph between basic blocks, and the analysis bundle kept
// for every loaded function.

#include "nkinstr/check/flow.hpp"

#include <algorithm>

namespace nkinstr {

FlowGraph::FlowGraph(const Function& function) {
    nodes_.reserve(function.body.size());
    edges_.reserve(function.body.size());
    for (const PackedBlock& block : function.body.blocks()) {
        nodes_.push_back(block.label);
        add_block_edges(function.body, block.label, block.terminator);
    }
    block_count_ = nodes_.size();
    add_unknown_targets(function);
}

void FlowGraph::add_block_edges(const Body& body, Label from, const PackedTerminator& terminator) {
    if (const auto* jump = std::get_if<Jump>(&terminator.v)) {
        edges_.push_back(Edge{from, jump->target, std::nullopt});
    } else if (const auto* branch = std::get_if<BranchOf<Packed>>(&terminator.v)) {
        // Both targets the same block: one edge, and it carries no condition
        // (the false edge, which has none, replaces the true one).
        if (branch->target_true != branch->target_false)
            edges_.push_back(Edge{from, branch->target_true, body.unpack(branch->cond)});
        edges_.push_back(Edge{from, branch->target_false, std::nullopt});
    }
}

// Targets that name no block become nodes after the blocks, each once, in the
// order of their first edge. Sorting keeps this O(n log n) however many there
// are.
void FlowGraph::add_unknown_targets(const Function& function) {
    std::vector<std::pair<Label, std::size_t>> unknown;  // target, position of its edge
    for (std::size_t i = 0; i < edges_.size(); ++i)
        if (!function.body.contains(edges_[i].to)) unknown.emplace_back(edges_[i].to, i);
    if (unknown.empty()) return;
    std::stable_sort(unknown.begin(), unknown.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    unknown.erase(
        std::unique(unknown.begin(), unknown.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
        unknown.end());
    unknown_sorted_.reserve(unknown.size());
    for (const auto& [label, first_edge] : unknown) unknown_sorted_.push_back(label);
    std::sort(unknown.begin(), unknown.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    for (const auto& [label, first_edge] : unknown) nodes_.push_back(label);
}

bool FlowGraph::contains(Label label) const {
    const auto blocks_end = nodes_.begin() + static_cast<std::ptrdiff_t>(block_count_);
    return std::binary_search(nodes_.begin(), blocks_end, label) ||
           std::binary_search(unknown_sorted_.begin(), unknown_sorted_.end(), label);
}

const FlowGraph::Edge* FlowGraph::find_edge(Label from, Label to) const {
    auto it = std::lower_bound(edges_.begin(), edges_.end(), from, [](const Edge& e, Label l) { return e.from < l; });
    for (; it != edges_.end() && it->from == from; ++it)
        if (it->to == to) return &*it;
    return nullptr;
}

FlowGraph derive_function_flow(const Function& function) { return FlowGraph(function); }

FunctionAnalysis analyze(std::shared_ptr<const Function> function) {
    FunctionAnalysis analysis;
    if (!function) return analysis;
    analysis.flow = derive_function_flow(*function);
    analysis.dest_map = derive_dest_map(*function);
    analysis.function = std::move(function);
    return analysis;
}

}  // namespace nkinstr
