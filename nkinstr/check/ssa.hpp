#pragma once
// SSA normalisation.

#include "nkinstr/ir/function.hpp"

namespace nkinstr {

// Renumbers registers densely (parameters, then destinations in block
// order) and rewrites every use. A register read that names no parameter
// and no destination is reported as UndefinedName; the function is then
// left unchanged.
Status normalize_ssa(Function& function);

}  // namespace nkinstr
