/*
 * Builds a minimal function and derives facts from a function's parameters and blocks. Each query
 * walks the body afresh and leaves the stored wildcard_types and meta_function fields untouched.
 */
#include "nkinstr/ir/function.hpp"

#include <algorithm>
#include <vector>

namespace nkinstr {

Function Function::make_default() {
    Function f;
    f.uuid = Uuid::new_v4();
    f.body.emplace(Label{0}, BasicBlock{Label{0}, {}, Trap{}});
    return f;
}

std::string Function::display_name() const { return name ? *name : uuid.to_string(); }

std::size_t Function::instruction_count() const {
    std::size_t count = 0;
    // The extra one is the block's terminator, so the function from make_default counts 1.
    for (const auto& [label, block] : body) count += block.instructions.size() + 1;
    return count;
}

std::set<std::uint16_t> Function::generate_wildcard_types() const {
    std::vector<std::uint16_t> used;
    auto note = [&](const Typeref& r) {
        if (r.is_wildcard()) [[unlikely]]
            used.push_back(r.wildcard_index());
    };
    for (const auto& p : params) note(p.second);
    // Terminators are not searched for wildcards.
    for (const auto& [label, block] : body)
        for (const auto& instr : block.instructions) instr.for_each_referenced_type(note);
    std::sort(used.begin(), used.end());
    // Sorting first lets unique drop repeats: uses 2, 0, 2 become {0, 2}.
    return std::set<std::uint16_t>(used.begin(), std::unique(used.begin(), used.end()));
}

bool Function::should_be_meta_function() const {
    for (const auto& [label, block] : body)
        for (const auto& instr : block.instructions)
            if (instr.is_meta()) return true;
    // Reached only when no meta-instruction was found, so a wildcard alone suffices.
    return !generate_wildcard_types().empty();
}

}  // namespace nkinstr
