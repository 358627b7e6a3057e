#pragma once
// Warnings about one function as it was read, before its registers were
// renumbered: what the source said is still visible there (a register
// written twice, a use its definition does not reach first).

#include <cstddef>

#include "nkinstr/assembly/lint/lint_warning.hpp"
#include "nkinstr/ir/function.hpp"
#include "nkinstr/text/reader/source_map.hpp"

namespace nkinstr {

// redefined-register, undominated-use, phi-predecessors, unreachable-block.
void lint_function(const Function& as_read, const FunctionSpans& spans, std::size_t source, LintWarnings& out);

}  // namespace nkinstr
