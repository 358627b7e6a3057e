/*
 * Maps terminator opcodes to text and back through two arrays indexed by the enum's value, so
 * parsing is a linear search of the same array that printing reads.
 */
#include "nkinstr/ir/terminator.hpp"

#include <iterator>

namespace nkinstr {

namespace {
constexpr std::string_view kTexts[] = {"branch", "jump", "ret", "trap"};
constexpr std::string_view kNames[] = {"Branch", "Jump", "Ret", "Trap"};
// These checks catch a missing entry, not a swapped one: text order must still follow
// NkTerminatorOp by hand.
static_assert(std::size(kTexts) == kTerminatorOpCount && std::size(kNames) == kTerminatorOpCount);
static_assert(std::variant_size_v<NkTerminator::Variant> == kTerminatorOpCount);
}  // namespace

std::string_view terminator_text(NkTerminatorOp op) { return kTexts[static_cast<int>(op)]; }
std::string_view terminator_debug_name(NkTerminatorOp op) { return kNames[static_cast<int>(op)]; }

std::optional<NkTerminatorOp> parse_terminator_op(std::string_view text) {
    for (int i = 0; i < kTerminatorOpCount; ++i)
        if (kTexts[i] == text) return static_cast<NkTerminatorOp>(i);
    return std::nullopt;
}

}  // namespace nkinstr
