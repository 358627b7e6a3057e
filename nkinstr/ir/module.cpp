/*
 * Implements lookup, size and equality for a module by walking its UUID-ordered maps.
 */
#include "nkinstr/ir/module.hpp"

namespace nkinstr {

std::optional<FunctionPointer> Module::find_function_uuid_by_name(std::string_view name, bool external) const {
    if (external) {
        for (const auto& [uuid, f] : external_functions)
            if (f.name == name) return FunctionPointer{FunctionPointer::Kind::External, uuid};
    } else {
        // Internal functions may be unnamed, so the name is tested before it is compared.
        for (const auto& [uuid, f] : functions)
            if (f->name && *f->name == name) return FunctionPointer{FunctionPointer::Kind::Internal, uuid};
    }
    return std::nullopt;
}

std::size_t Module::instruction_count() const {
    std::size_t count = 0;
    for (const auto& [uuid, function] : functions)
        if (function) count += function->instruction_count();
    return count;
}

bool Module::has_instructions(std::size_t count) const {
    std::size_t seen = 0;
    for (const auto& [uuid, function] : functions) {
        // Tested before the next function is counted: with sizes 4, 5, 100 and a count of 8, the
        // sum reaches 9 and the third is not counted. A count of 0 holds even for an empty module.
        if (seen >= count) return true;
        if (function) seen += function->instruction_count();
    }
    return seen >= count;
}

bool operator==(const Module& a, const Module& b) {
    if (a.external_functions != b.external_functions || a.functions.size() != b.functions.size()) return false;
    // Equal sizes keep this iterator in range, and the shared key order lets both maps be walked
    // in step.
    auto it = b.functions.begin();
    for (const auto& [uuid, f] : a.functions) {
        if (uuid != it->first || !f != !it->second) return false;
        if (f && !(*f == *it->second)) return false;
        ++it;
    }
    return true;
}

}  // namespace nkinstr
