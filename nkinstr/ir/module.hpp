#pragma once
// A module: the functions it defines and the external functions it declares.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "nkinstr/ir/function.hpp"

namespace nkinstr {

struct Module {
    using FunctionEntry = std::pair<const Uuid, std::shared_ptr<Function>>;
    std::map<Uuid, std::shared_ptr<Function>> functions;
    std::map<Uuid, ExternalFunction> external_functions;

    // The first function (external: external function) in UUID order with that name.
    std::optional<FunctionPointer> find_function_uuid_by_name(std::string_view name, bool external) const;

    // Instructions and terminators of every function.
    std::size_t instruction_count() const;
    // Whether the module has at least `count` instructions and terminators:
    // the size for deciding whether a pass is worth spreading over several
    // threads, found without walking every function of a large module.
    bool has_instructions(std::size_t count) const;

    // Rewrites every type reference; each function must be held only by this module.
    void remap_types(const TypeMap& map);

    // Structural equality (functions compared by value).
    friend bool operator==(const Module& a, const Module& b);
};

}  // namespace nkinstr
