#pragma once
// Verification of a function on its own.

#include "nkinstr/ir/function.hpp"

namespace nkinstr {

// The structural rules a function must satisfy by itself (first failing rule
// wins); its references to other functions are checked by the module.
Status verify(const Function& function);

}  // namespace nkinstr
