#pragma once
// Warnings about sources that compile: code that reads and verifies but
// probably does not do what it says. Compiling records nothing for them;
// only a caller who asks pays for reading the sources again with their spans
// and the functions as written.

#include <string_view>
#include <vector>

#include "nkinstr/assembly/lint/lint_warning.hpp"

namespace nkinstr {

// The warnings of `sources` (read one after another into one module), in
// source order; none when the sources do not read into a verified module (a
// failed compile reports its error instead).
LintWarnings lint_sources(const std::vector<std::string_view>& sources);

}  // namespace nkinstr
