#pragma once
// Giving a module's functions new UUIDs: the functions are rekeyed and every
// function pointer to them is rewritten, so the module means what it meant.

#include <unordered_map>

#include "nkinstr/ir/module.hpp"

namespace nkinstr {

using UuidMap = std::unordered_map<Uuid, Uuid, UuidHash>;

// Each function whose UUID `renamed` maps gets the mapped UUID, and so do
// the internal function pointers that name it; other functions and pointers
// stay. The new UUIDs must be distinct from each other and from the UUIDs
// that stay. Each function must be held by this module alone.
void renumber_functions(Module& module, const UuidMap& renamed);

// Rewrites the internal function pointers of `f` whose UUID `renamed` maps.
void rename_internal_pointers(Function& f, const UuidMap& renamed);

}  // namespace nkinstr
