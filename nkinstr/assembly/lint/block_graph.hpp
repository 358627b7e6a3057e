#pragma once
// The blocks of one function as a graph of dense indices: successors,
// predecessors, which blocks the entry reaches and which blocks dominate
// which. Built without recursion (the input decides the depth of a walk).

#include <cstdint>
#include <optional>
#include <vector>

#include "nkinstr/ir/function.hpp"

namespace nkinstr {

class BlockGraph {
public:
    static constexpr std::uint32_t kNone = UINT32_MAX;

    explicit BlockGraph(const Function& function);

    std::size_t size() const { return labels_.size(); }
    // The index of a block, or kNone for a label that is no block.
    std::uint32_t index_of(Label label) const;
    Label label_of(std::uint32_t block) const { return labels_[block]; }
    // Distinct predecessors, in the order their edges appear.
    const std::vector<std::uint32_t>& predecessors(std::uint32_t block) const { return predecessors_[block]; }
    bool reachable(std::uint32_t block) const { return order_[block] != kNone; }
    // Every path from the entry to `b` passes through `a` (both reachable).
    bool dominates(std::uint32_t a, std::uint32_t b) const { return enter_[a] <= enter_[b] && leave_[b] <= leave_[a]; }

private:
    void find_postorder(std::uint32_t entry);
    void find_dominators();
    void number_dominator_tree();

    std::vector<Label> labels_;                             // in body order
    std::vector<std::vector<std::uint32_t>> successors_;    // distinct
    std::vector<std::vector<std::uint32_t>> predecessors_;  // distinct
    std::vector<std::uint32_t> postorder_;                  // reachable blocks
    std::vector<std::uint32_t> order_;                      // block -> position in postorder, or kNone
    std::vector<std::uint32_t> idom_;                       // block -> immediate dominator (entry: itself)
    std::vector<std::uint32_t> enter_, leave_;              // dominator-tree intervals
};

}  // namespace nkinstr
