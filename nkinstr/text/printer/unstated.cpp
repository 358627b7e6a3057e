#include "nkinstr/text/printer/unstated.hpp"

#include <fmt/format.h>

#include "nkinstr/support/overloaded.hpp"

namespace nkinstr {

namespace {

using Unstated = std::optional<std::string>;

// The reader takes alignments from 1 up.
Unstated alignment(std::optional<std::uint32_t> align) {
    if (align && *align == 0) return "alignment 0";
    return std::nullopt;
}

// The reader keeps only the named bits of a written flag word.
Unstated analysis(const AnalysisStatistic& s) {
    if (const auto* count = std::get_if<InstructionCount>(&s)) {
        if (const std::uint32_t unnamed = count->flags.bits & ~InstructionFlags::ALL_NAMED)
            return fmt::format("instruction-count flags 0x{:x} outside the named ones", unnamed);
        return std::nullopt;
    }
    const auto* term = std::get_if<TerminationBehavior>(&s);
    const auto* reach = term ? std::get_if<ReachAny>(&term->scope) : nullptr;
    if (reach && reach->labels.empty()) return "a reach without labels";
    return std::nullopt;
}

// The text names the result register and its type together.
Unstated invoke_result(const Invoke& r) {
    if (r.dest && !r.ty) return "a result register without a type";
    if (r.ty && !r.dest) return "a result type without a register";
    return std::nullopt;
}

Unstated indices(const std::vector<std::uint32_t>& list) {
    if (list.empty()) return "an empty index list";
    return std::nullopt;
}

}  // namespace

Unstated unstated_in_text(const NkInstr& i) {
    return std::visit(Overloaded{
                          [](const MLoad& r) { return alignment(r.alignement); },
                          [](const MStore& r) { return alignment(r.alignement); },
                          [](const MAlloca& r) { return alignment(r.alignement); },
                          [](const MetaAnalysisStat& r) { return analysis(r.statistic); },
                          [](const Invoke& r) { return invoke_result(r); },
                          [](const InsertValue& r) { return indices(r.indices); },
                          [](const ExtractValue& r) { return indices(r.indices); },
                          [](const Phi& r) {
                              return r.values.empty() ? Unstated("a phi without values") : std::nullopt;
                          },
                          [](const auto&) { return Unstated(); },
                      },
                      i.v);
}

}  // namespace nkinstr
