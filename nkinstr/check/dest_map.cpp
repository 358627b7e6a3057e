// The map from each register to the instruction that defines it.

#include "nkinstr/check/dest_map.hpp"

#include <algorithm>

namespace nkinstr {

DestMap::DestMap(std::vector<value_type> definitions) : entries_(std::move(definitions)) {
    auto by_name = [](const value_type& a, const value_type& b) { return a.first < b.first; };
    // Normalised functions define names in increasing order: nothing to sort.
    if (std::adjacent_find(entries_.begin(), entries_.end(), [](const value_type& a, const value_type& b) {
            return !(a.first < b.first);
        }) == entries_.end())
        return;
    std::stable_sort(entries_.begin(), entries_.end(), by_name);
    // Keep the last definition of each name: move it to the front of its run, then drop the rest.
    auto out = entries_.begin();
    for (auto run = entries_.begin(); run != entries_.end();) {
        auto next = std::upper_bound(run, entries_.end(), *run, by_name);
        *out++ = *(next - 1);
        run = next;
    }
    entries_.erase(out, entries_.end());
}

const DefinitionSite* DestMap::find(Name n) const {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), n,
                               [](const value_type& e, Name key) { return e.first < key; });
    return it != entries_.end() && it->first == n ? &it->second : nullptr;
}

DestMap derive_dest_map(const Function& function) {
    std::vector<DestMap::value_type> definitions;
    definitions.reserve(function.body.instructions().size());
    for (const PackedBlock& block : function.body.blocks()) {
        const auto instructions = function.body.instructions(block);
        for (std::size_t i = 0; i < instructions.size(); ++i)
            if (const Name* d = instructions[i].destination_ptr())
                definitions.emplace_back(*d, DefinitionSite{block.label, static_cast<std::uint32_t>(i)});
    }
    return DestMap(std::move(definitions));
}

}  // namespace nkinstr
