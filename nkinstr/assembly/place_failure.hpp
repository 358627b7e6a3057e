#pragma once
// Finding where in its sources a failed compile went wrong. Compiling records
// no positions, so that reading valid sources costs nothing for this; after a
// failure, the sources are read again with their spans recorded and the
// checks repeated until one gives the same error.

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "nkinstr/text/reader/source_map.hpp"

namespace nkinstr {

struct FailurePlace {
    std::size_t source = 0;  // index into the sources
    SourceSpan span;
    // The spans of the function the code belongs to, with the source's names
    // of its numbered registers and labels; none for a function reference.
    std::optional<FunctionSpans> function;
};

// The code a compile of `sources` (read one after another into one module,
// then type-checked) that failed with the error text `message` concerns: the
// instruction, terminator, block or function the error names, or the first
// reference to a function name that does not resolve. Among functions that
// fail with the same text, the first in source order. Nothing when the
// failure concerns no code (a syntax error carries its own spans) or the
// sources no longer fail that way.
std::optional<FailurePlace> place_failure(const std::vector<std::string_view>& sources, std::string_view message);

}  // namespace nkinstr
