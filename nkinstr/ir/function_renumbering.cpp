#include "nkinstr/ir/function_renumbering.hpp"

#include <utility>

namespace nkinstr {

void rename_internal_pointers(Function& f, const UuidMap& renamed) {
    if (renamed.empty()) return;
    // Every constant of a function, its terminators' included, is in its pool.
    for (AnyConst& constant : f.body.constants_mut()) {
        auto* pointer = std::get_if<FunctionPointer>(&constant);
        if (!pointer || pointer->is_external()) continue;
        if (auto it = renamed.find(pointer->uuid); it != renamed.end()) pointer->uuid = it->second;
    }
}

void renumber_functions(Module& module, const UuidMap& renamed) {
    std::map<Uuid, std::shared_ptr<Function>> functions;
    for (auto& [uuid, function] : module.functions) {
        if (!function) {
            functions.emplace(uuid, nullptr);
            continue;
        }
        if (auto it = renamed.find(uuid); it != renamed.end()) function->uuid = it->second;
        rename_internal_pointers(*function, renamed);
        functions.emplace(function->uuid, std::move(function));
    }
    module.functions = std::move(functions);
}

}  // namespace nkinstr
