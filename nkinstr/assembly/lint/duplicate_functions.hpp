#pragma once
// Function names defined more than once. Both definitions are kept, and a
// call binds by name to a function the module already holds: a later
// source's calls go to the earlier source's function, never to its own.

#include <vector>

#include "nkinstr/assembly/lint/lint_warning.hpp"
#include "nkinstr/text/reader/source_map.hpp"

namespace nkinstr {

// duplicate-function, given the spans of each source read in order.
void lint_duplicate_functions(const std::vector<SourceMap>& maps, LintWarnings& out);

}  // namespace nkinstr
