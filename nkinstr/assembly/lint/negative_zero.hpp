#pragma once
// Floating-point constants written as a negative zero. Constants are exact
// decimals, which have no negative zero, so `fp64 -0.0` is stored as +0.0;
// only the text still shows the sign.

#include <cstddef>
#include <string_view>

#include "nkinstr/assembly/lint/lint_warning.hpp"

namespace nkinstr {

// negative-zero, for every such constant of `source` (which lexes).
void lint_negative_zeros(std::string_view source, std::size_t source_index, LintWarnings& out);

}  // namespace nkinstr
