/*
 * Places a compile failure's message in the sources and copies that place, with the register and
 * label names found for it, into the engine's own types. When no place is found the result is
 * empty; place_compile_failure in the driver calls this and keeps only the place.
 */
#include "nkcore/nkcore.hpp"

#include "nkinstr/assembly/place_failure.hpp"
#include "nkinstr/support/parallel.hpp"

namespace nkcore {

namespace {
std::vector<SourceName> source_names(const std::vector<nkinstr::NamedSpan>& names) {
    std::vector<SourceName> out;
    out.reserve(names.size());
    for (const nkinstr::NamedSpan& n : names) out.push_back({n.name, n.span.start, n.span.end});
    return out;
}
}  // namespace

std::optional<NamedFailurePlace> place_compile_failure_with_names(const ModuleCompileInfo& info,
                                                                  std::string_view message) {
    nkinstr::ParallelCall call;
    std::vector<std::string_view> texts;
    texts.reserve(info.sources.size());
    for (const ModuleSourceInfo& source : info.sources) texts.push_back(source.text());
    const auto place = nkinstr::place_failure(texts, message);
    if (!place) return std::nullopt;
    NamedFailurePlace out{{place->source, place->span.start, place->span.end}, {}, {}, {}};
    // A place can come without a function; the three name lists then stay empty and the place is
    // still returned.
    if (place->function) {
        out.registers = source_names(place->function->registers);
        out.read_registers = source_names(place->function->read_registers);
        out.labels = source_names(place->function->labels);
    }
    return out;
}

}  // namespace nkcore
