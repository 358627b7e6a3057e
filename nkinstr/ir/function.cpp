/*
 * Derives a function's size, wildcard indices and meta status from its parameters and packed body
 * on each call; the stored wildcard_types and meta_function fields are neither read nor updated by
 * these queries.
 */
#include "nkinstr/ir/function.hpp"

#include <algorithm>
#include <vector>

namespace nkinstr {

Function Function::make_default() {
    Function f;
    f.uuid = Uuid::new_v4();
    f.body = Body::single_block(Trap{});
    return f;
}

std::string Function::display_name() const { return name ? *name : uuid.to_string(); }

// Each block carries exactly one terminator, so the block count adds them: two blocks holding five
// instructions give 7.
std::size_t Function::instruction_count() const { return body.instructions().size() + body.size(); }

std::set<std::uint16_t> Function::generate_wildcard_types() const {
    std::vector<std::uint16_t> used;
    auto note = [&](const Typeref& r) {
        if (r.is_wildcard()) [[unlikely]]
            used.push_back(r.wildcard_index());
    };
    for (const auto& p : params) note(p.second);
    // Undefined values' types share the table, but do not count: only when
    // some entry is a wildcard are the instructions' own types looked at.
    const auto types = body.types();
    if (std::any_of(types.begin(), types.end(), [](const Typeref& r) { return r.is_wildcard(); }))
        for (const PackedInstr& instr : body.instructions())
            instr.for_each_referenced_type([&](LocalType t) { note(body.type(t)); });
    // std::unique drops only adjacent repeats, so the sort must come first: 3, 1, 3 becomes 1, 3.
    std::sort(used.begin(), used.end());
    return std::set<std::uint16_t>(used.begin(), std::unique(used.begin(), used.end()));
}

// The wildcard types are collected only when no instruction is meta.
bool Function::should_be_meta_function() const {
    for (const PackedInstr& instr : body.instructions())
        if (instr.is_meta()) return true;
    return !generate_wildcard_types().empty();
}

}  // namespace nkinstr
