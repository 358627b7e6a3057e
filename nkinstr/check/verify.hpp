#pragma once
// Verification of a function on its own.

#include "nkinstr/check/scratch.hpp"
#include "nkinstr/ir/function.hpp"

namespace nkinstr {

// The structural rules a function must satisfy by itself (first failing rule
// wins); its references to other functions are checked by the module.
Status verify(const Function& function);
// The same, its tables in `scratch`.
Status verify(const Function& function, CheckScratch& scratch);

}  // namespace nkinstr
