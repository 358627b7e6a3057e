#pragma once
// The type checker: every instruction and terminator of a function against
// the types of its operands, looked up in a type registry.

#include "nkinstr/check/scratch.hpp"
#include "nkinstr/ir/function.hpp"
#include "nkinstr/types/registry.hpp"
#include "nkinstr/types/staged_types.hpp"

namespace nkinstr {

// Interns the types the check needs (constants', vector elements') into
// `registry`, those met before a failure included.
Status type_check(const Function& function, TypeRegistry& registry);
// The same check, its types staged in `types` for the caller to commit.
Status type_check(const Function& function, StagedTypes& types);
// The same, its tables in `scratch`.
Status type_check(const Function& function, StagedTypes& types, CheckScratch& scratch);

}  // namespace nkinstr
