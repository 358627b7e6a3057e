#pragma once
// Calls to functions of the module whose arguments or result do not match
// the callee's definition. Nothing checks a call against its callee's
// signature (a call may go through any pointer), so such a call compiles.

#include <cstddef>
#include <functional>
#include <optional>

#include "nkinstr/assembly/lint/lint_warning.hpp"
#include "nkinstr/ir/function.hpp"
#include "nkinstr/ir/module.hpp"
#include "nkinstr/text/reader/source_map.hpp"
#include "nkinstr/types/registry.hpp"

namespace nkinstr {

// Where a function of the module was defined, when one of the sources did.
using DefinitionFinder = std::function<std::optional<LintNote>(const Uuid& function)>;

// call-mismatch, for the calls of `function` (renumbered and resolved, as
// the module holds it); `registry` holds the module's types and receives
// those of constants.
void lint_calls(const Function& function, const Module& module, TypeRegistry& registry, const FunctionSpans& spans,
                std::size_t source, const DefinitionFinder& definition_of, LintWarnings& out);

}  // namespace nkinstr
