#pragma once
// A warning about code that reads and compiles but probably does not mean
// what it says, placed in the sources like an error.

#include <cstddef>
#include <string>
#include <vector>

#include "nkinstr/text/reader/source_map.hpp"

namespace nkinstr {

struct LintNote {
    std::size_t source = 0;  // index into the sources
    SourceSpan span;
    std::string message;
};

struct LintWarning {
    std::string name;  // short kebab-case name ("redefined-register")
    std::size_t source = 0;
    SourceSpan span;
    std::string message;
    std::vector<LintNote> notes;
};

using LintWarnings = std::vector<LintWarning>;

}  // namespace nkinstr
