#pragma once
// What an instruction holds that its text cannot state. The byte format
// allows values the text reader refuses (alignment 0, an empty index or
// label list, a phi without values, an invoke's result register without its
// type) or drops (instruction-count flags outside the named ones, an
// invoke's result type without a register). The printer writes such
// instructions as they are and says so in a comment after them; the
// round-trip checks count a module holding one among those whose text does
// not read back as the same program.

#include <optional>
#include <string>

#include "nkinstr/ir/instruction.hpp"

namespace nkinstr {

// What `i` holds that its text cannot state ("alignment 0", ...), or nothing.
std::optional<std::string> unstated_in_text(const NkInstr& i);

}  // namespace nkinstr
