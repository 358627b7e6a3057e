#pragma once
// Comparing a module with the module its printed text reads back as.
//
// Reading text gives fresh UUIDs, renumbers registers and labels by first
// appearance and names each function by the identifier it was written
// under; the program itself must come back unchanged. Shared by the
// printer's tests and the round-trip fuzz target.

#include <optional>
#include <string>

#include "nkinstr/ir/module.hpp"
#include "nkinstr/types/registry.hpp"

namespace nkinstr::testing {

// Why the text of the module cannot state all of it (external functions,
// link UUIDs, wildcard types, an invoke's calling convention, and what
// UnstatedInText finds: types without a text form, such as integers wider
// than the text reads, and instruction fields such as alignment 0), or
// nothing when it can.
std::optional<std::string> inexpressible_in_text(const Module& m, const TypeRegistry& registry);

// The first difference between `original` and `reread` (the module read back
// from the text of `original`), or nothing when they are the same program:
// the same functions, paired by the identifier they are written under, with
// the same attributes, parameters, blocks, instructions and types (compared
// by structure across the two registries). UUIDs, names, register and label
// numbers may differ.
std::optional<std::string> difference_after_reading_back(const Module& original, const TypeRegistry& original_types,
                                                         const Module& reread, const TypeRegistry& reread_types);

}  // namespace nkinstr::testing
