#pragma once
// A module: the functions it defines and the external functions it declares.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "nkinstr/modules/function.hpp"

namespace nkinstr {

struct Module {
    std::map<Uuid, std::shared_ptr<Function>> functions;
    std::map<Uuid, ExternalFunction> external_functions;

    // The first function (external: external function) in UUID order with that name.
    std::optional<FunctionPointer> find_function_uuid_by_name(std::string_view name, bool external) const;

    // Instructions and terminators of every function: the size of the module
    // for deciding whether a pass is worth spreading over several threads.
    std::size_t instruction_count() const;

    // verify_function for each function; the first failure in UUID order.
    // Large modules are verified on several threads.
    Status verify() const;
    // verify(), with `prepare` run on each function just before it is
    // verified, on the thread that verifies it: a last rewrite of a function
    // that nothing else holds yet, made while the function is in cache.
    Status verify_each(const std::function<void(Function&)>& prepare) const;
    // The same for some functions of this module only: the first failure
    // among them in UUID order.
    Status verify_each(std::vector<Function*> some, const std::function<void(Function&)>& prepare) const;
    // The whole verification of one function of this module: its own rules
    // (Function::verify), then its references to other functions.
    Status verify_function(const Function& function) const;
    // Internal/External function pointers in instruction operands must resolve.
    Status verify_func(const Function& function) const;
    // Rewrites every type reference; each function must be held only by this module.
    void remap_types(const TypeMap& map);

    // Structural equality (functions compared by value).
    friend bool operator==(const Module& a, const Module& b);
};

}  // namespace nkinstr
