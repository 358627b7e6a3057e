#pragma once
// What a stored function holds that its text cannot state. The byte format
// allows values the text reader refuses (alignment 0, an empty index or
// label list, a phi without values, an invoke's result register without its
// type, integer widths outside 1 to 8388607, arrays without elements,
// vectors without lanes, extension and label types) or drops
// (instruction-count flags outside the named ones, an invoke's result type
// without a register). The printer writes such a line as stored and says so
// in a comment; the round-trip checks count a module holding one among
// those whose text does not read back as the same program.
//
// Wildcard types are left out: a function's header comment lists them.

#include <optional>
#include <string>
#include <unordered_map>

#include "nkinstr/ir/function.hpp"
#include "nkinstr/types/registry.hpp"

namespace nkinstr {

// What the fields of `i` hold that the text cannot state ("alignment 0",
// ...), or nothing; its types aside.
std::optional<std::string> unstated_field(const NkInstr& i);

// The same for whole lines, types included. Each type is looked at once
// (types share components); the answers are kept for the life of the object.
class UnstatedInText {
public:
    explicit UnstatedInText(const TypeRegistry& registry) : registry_(registry) {}

    std::optional<std::string> signature(const Function& f);  // parameter and return types
    std::optional<std::string> instruction(const NkInstr& i);
    std::optional<std::string> terminator(const NkTerminator& t);

private:
    std::optional<std::string> type(Typeref r);
    std::optional<std::string> walk(Typeref root);
    std::optional<std::string> operand(const Operand& o);

    const TypeRegistry& registry_;
    std::unordered_map<Typeref, std::optional<std::string>, TyperefHash> known_;
};

}  // namespace nkinstr
