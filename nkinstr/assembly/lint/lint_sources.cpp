/*
 * Reads every source into one shared module, keeping for each a source map with spans and the
 * functions as written, then runs the lints over them. Per source, functions are checked as read
 * and their calls as they stand in the module, followed by a scan of the raw text. The comparison
 * for duplicates needs all maps, so it comes last, and a final sort restores source order.
 */
#include "nkinstr/assembly/lint/lint_sources.hpp"

#include <algorithm>
#include <unordered_map>

#include <fmt/format.h>

#include "nkinstr/assembly/extend_module.hpp"
#include "nkinstr/assembly/lint/call_lint.hpp"
#include "nkinstr/assembly/lint/duplicate_functions.hpp"
#include "nkinstr/assembly/lint/function_lint.hpp"
#include "nkinstr/assembly/lint/negative_zero.hpp"

namespace nkinstr {

namespace {

struct Definition {
    std::size_t source = 0;
    const FunctionSpans* spans = nullptr;
};

void lint_source(const Module& module, TypeRegistry& registry, const SourceMap& map, std::size_t source,
                 const DefinitionFinder& definition_of, LintWarnings& out) {
    const auto& as_read = map.functions_as_read();
    const auto& spans = map.functions();
    // The two lists are walked in step, so the shorter one bounds the loop and the uuids must
    // agree before a function is paired with its spans.
    for (std::size_t k = 0; k < spans.size() && k < as_read.size(); ++k) {
        if (as_read[k].uuid != spans[k].uuid) continue;  // not the same reading: nothing to say safely
        lint_function(as_read[k], spans[k], source, out);
        const auto found = module.functions.find(spans[k].uuid);
        if (found != module.functions.end() && found->second)
            lint_calls(*found->second, module, registry, spans[k], source, definition_of, out);
    }
}

}  // namespace

LintWarnings lint_sources(const std::vector<std::string_view>& sources) {
    Module module;
    TypeRegistry registry;
    ModuleReader reader(module, registry);
    std::vector<SourceMap> maps(sources.size());
    for (std::size_t i = 0; i < sources.size(); ++i) {
        maps[i].keep_functions_as_read();
        if (!reader.read(sources[i], &maps[i]).ok()) return {};
    }

    // Entries point into `maps`, which must not be resized from here on. emplace keeps the first
    // definition of a uuid, so a repeat in a later source does not move the note.
    std::unordered_map<Uuid, Definition, UuidHash> definitions;
    for (std::size_t i = 0; i < maps.size(); ++i)
        for (const FunctionSpans& f : maps[i].functions()) definitions.emplace(f.uuid, Definition{i, &f});
    const DefinitionFinder definition_of = [&](const Uuid& uuid) -> std::optional<LintNote> {
        const auto found = definitions.find(uuid);
        if (found == definitions.end()) return std::nullopt;
        const FunctionSpans& f = *found->second.spans;
        return LintNote{found->second.source, f.name_span, fmt::format("'{}' is defined here", f.name)};
    };

    LintWarnings out;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        lint_source(module, registry, maps[i], i, definition_of, out);
        lint_negative_zeros(sources[i], i, out);
    }
    lint_duplicate_functions(maps, out);
    // Stable, so warnings starting at the same byte of a source keep the order in which the lints
    // added them.
    std::stable_sort(out.begin(), out.end(), [](const LintWarning& a, const LintWarning& b) {
        return a.source != b.source ? a.source < b.source : a.span.start < b.span.start;
    });
    return out;
}

}  // namespace nkinstr
