/*
 * Renames functions in one pass over the module, changing each function's own UUID, the pointers
 * in its body and its map key together.
 */
#include "nkinstr/ir/function_renumbering.hpp"

#include <utility>

namespace nkinstr {

namespace {

void renumber_pointer(Operand& operand, const UuidMap& renamed) {
    AnyConst* constant = as_imm(operand);
    auto* pointer = constant ? std::get_if<FunctionPointer>(constant) : nullptr;
    // An external pointer keeps its UUID even if the map contains it.
    if (!pointer || pointer->is_external()) return;
    // One lookup per pointer, so with A to B and B to A a pointer to A ends at B.
    if (auto it = renamed.find(pointer->uuid); it != renamed.end()) pointer->uuid = it->second;
}

void renumber_body(Function& f, const UuidMap& renamed) {
    const auto rewrite = [&](Operand& o) { renumber_pointer(o, renamed); };
    for (auto& [label, block] : f.body) {
        for (NkInstr& instruction : block.instructions) instruction.for_each_operand_mut(rewrite);
        block.terminator.for_each_operand_mut(rewrite);
    }
}

}  // namespace

void renumber_functions(Module& module, const UuidMap& renamed) {
    std::map<Uuid, std::shared_ptr<Function>> functions;
    for (auto& [uuid, function] : module.functions) {
        if (!function) {
            functions.emplace(uuid, nullptr);
            continue;
        }
        if (auto it = renamed.find(uuid); it != renamed.end()) function->uuid = it->second;
        renumber_body(*function, renamed);
        // On a key collision emplace keeps the first function and drops the other.
        functions.emplace(function->uuid, std::move(function));
    }
    // Building a separate map lets two functions swap UUIDs without colliding midway.
    module.functions = std::move(functions);
}

}  // namespace nkinstr
