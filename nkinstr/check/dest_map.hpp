#pragma once
// Where each register of a function is defined.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

#include "nkinstr/ir/function.hpp"

namespace nkinstr {

// Where a register is defined: the block and the position in its
// instructions. Positions are 32-bit (a block of more instructions could not
// be held in memory): an entry of the map is then 12 bytes instead of 24.
struct DefinitionSite {
    Label block;
    std::uint32_t position = 0;
    friend bool operator==(const DefinitionSite&, const DefinitionSite&) = default;
};
// Register -> the site defining it, ordered by register; a register defined
// more than once keeps its last site. Kept as one sorted array: every loaded
// function holds one, and a tree node per register would cost an allocation
// each.
class DestMap {
public:
    using value_type = std::pair<Name, DefinitionSite>;

    DestMap() = default;
    // Definitions in any order; a later one of the same register wins.
    explicit DestMap(std::vector<value_type> definitions);
    DestMap(std::initializer_list<value_type> definitions) : DestMap(std::vector<value_type>(definitions)) {}

    const DefinitionSite* find(Name n) const;
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }

    friend bool operator==(const DestMap&, const DestMap&) = default;

private:
    std::vector<value_type> entries_;
};

DestMap derive_dest_map(const Function& function);

}  // namespace nkinstr
