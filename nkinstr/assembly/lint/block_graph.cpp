#include "nkinstr/assembly/lint/block_graph.hpp"

#include <algorithm>
#include <utility>

namespace nkinstr {

namespace {

void add_unique(std::vector<std::uint32_t>& list, std::uint32_t value) {
    // A block has at most two successors, so a predecessor list only
    // repeats a block right after itself (a branch with both targets equal).
    if (list.empty() || list.back() != value) list.push_back(value);
}

}  // namespace

BlockGraph::BlockGraph(const Function& function) {
    const auto blocks = function.body.blocks();
    labels_.reserve(blocks.size());
    for (const PackedBlock& block : blocks) labels_.push_back(block.label);
    successors_.resize(size());
    predecessors_.resize(size());
    for (std::uint32_t from = 0; from < size(); ++from) {
        blocks[from].terminator.for_each_successor([&](Label target) {
            const std::uint32_t to = index_of(target);
            if (to == kNone) return;
            add_unique(successors_[from], to);
            add_unique(predecessors_[to], from);
        });
    }
    order_.assign(size(), kNone);
    // Verification demands the entry block (label 0).
    const std::uint32_t entry = index_of(Label{0});
    if (entry == kNone) return;
    find_postorder(entry);
    find_dominators();
    number_dominator_tree();
}

std::uint32_t BlockGraph::index_of(Label label) const {
    // The binary search needs ascending labels, so it relies on function.body iterating in label
    // order.
    const auto it = std::lower_bound(labels_.begin(), labels_.end(), label);
    if (it == labels_.end() || !(*it == label)) return kNone;
    return static_cast<std::uint32_t>(it - labels_.begin());
}

void BlockGraph::find_postorder(std::uint32_t entry) {
    std::vector<bool> seen(size(), false);
    std::vector<std::pair<std::uint32_t, std::size_t>> stack{{entry, 0}};  // block, next successor
    seen[entry] = true;
    while (!stack.empty()) {
        auto& [block, next] = stack.back();
        if (next < successors_[block].size()) {
            // Advance next before emplace_back, which may reallocate the stack and invalidate both
            // references.
            const std::uint32_t successor = successors_[block][next++];
            if (!seen[successor]) {
                seen[successor] = true;
                stack.emplace_back(successor, 0);
            }
            continue;
        }
        order_[block] = static_cast<std::uint32_t>(postorder_.size());
        postorder_.push_back(block);
        stack.pop_back();
    }
}

// Iterative dominators over the reverse postorder, meeting predecessors at
// their nearest common dominator by postorder number.
void BlockGraph::find_dominators() {
    idom_.assign(size(), kNone);
    const std::uint32_t entry = postorder_.back();
    idom_[entry] = entry;
    // Whichever block has the lower postorder number climbs to its dominator until both meet. With
    // edges 0->1, 0->2, 1->3 and 2->3 the postorder is 3, 1, 2, 0; for block 3, intersect(2, 1)
    // lifts both to 0.
    auto intersect = [&](std::uint32_t a, std::uint32_t b) {
        while (a != b) {
            while (order_[a] < order_[b]) a = idom_[a];
            while (order_[b] < order_[a]) b = idom_[b];
        }
        return a;
    };
    for (bool changed = true; changed;) {
        changed = false;
        for (auto it = postorder_.rbegin() + 1; it != postorder_.rend(); ++it) {
            std::uint32_t dominator = kNone;
            for (std::uint32_t p : predecessors_[*it]) {
                if (idom_[p] == kNone) continue;  // unreachable, or not processed yet
                dominator = dominator == kNone ? p : intersect(p, dominator);
            }
            if (dominator != idom_[*it]) {
                idom_[*it] = dominator;
                changed = true;
            }
        }
    }
}

// Entry and leave numbers of a walk of the dominator tree: `a` dominates `b`
// when b's interval lies inside a's.
void BlockGraph::number_dominator_tree() {
    std::vector<std::vector<std::uint32_t>> children(size());
    const std::uint32_t entry = postorder_.back();
    for (std::uint32_t block : postorder_)
        if (block != entry) children[idom_[block]].push_back(block);
    // Unreachable blocks keep 0 in both arrays, so dominates() means nothing for them and callers
    // test reachable() first.
    enter_.assign(size(), 0);
    leave_.assign(size(), 0);
    std::uint32_t clock = 0;
    std::vector<std::pair<std::uint32_t, std::size_t>> stack{{entry, 0}};
    enter_[entry] = clock++;
    while (!stack.empty()) {
        auto& [block, next] = stack.back();
        if (next < children[block].size()) {
            const std::uint32_t child = children[block][next++];
            enter_[child] = clock++;
            stack.emplace_back(child, 0);
            continue;
        }
        leave_[block] = clock++;
        stack.pop_back();
    }
}

}  // namespace nkinstr
