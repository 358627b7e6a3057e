/*
 * Reports each definition of a function name after its first, across all sources in reading order.
 * One pass keeps a running record per name; message_for uses it to tell a repeat inside the source
 * that first defined the name from a clash with earlier sources, and each warning carries a note
 * pointing at the first definition.
 */
#include "nkinstr/assembly/lint/duplicate_functions.hpp"

#include <string>
#include <unordered_map>

#include <fmt/format.h>

namespace nkinstr {

namespace {

struct Definitions {
    std::size_t first_source = 0;
    SourceSpan first_span;
    std::size_t before_current_source = 0;  // definitions in sources before the one being read
    std::size_t count = 0;
    std::size_t last_source = 0;
};

std::string message_for(const std::string& name, const Definitions& seen, std::size_t source) {
    if (seen.first_source == source)
        return fmt::format(
            "function '{}' is defined more than once in this source; both definitions are kept, and "
            "calls to '{}' from a later source bind to either one",
            name, name);
    // The count is at least 1 here, because the first definition lies in an earlier source.
    if (seen.before_current_source == 1)
        return fmt::format(
            "function '{}' is already defined by an earlier source; calls to '{}' in this source bind "
            "to that definition, not to this one",
            name, name);
    return fmt::format(
        "function '{}' is already defined by earlier sources; calls to '{}' in this source bind to "
        "one of those definitions, not to this one",
        name, name);
}

}  // namespace

void lint_duplicate_functions(const std::vector<SourceMap>& maps, LintWarnings& out) {
    std::unordered_map<std::string, Definitions> seen;
    for (std::size_t source = 0; source < maps.size(); ++source) {
        for (const FunctionSpans& f : maps[source].functions()) {
            auto [it, first] = seen.try_emplace(f.name, Definitions{source, f.name_span, 0, 0, source});
            Definitions& d = it->second;
            // On a name's first appearance in a new source, count still covers earlier sources
            // only, so it is saved before being raised. With one definition in source 0 and two in
            // source 1, both warnings in source 1 see 1; a definition in source 2 then sees 3.
            if (d.last_source != source) {
                d.before_current_source = d.count;
                d.last_source = source;
            }
            ++d.count;
            if (first) continue;
            out.push_back(
                LintWarning{"duplicate-function",
                            source,
                            f.name_span,
                            message_for(f.name, d, source),
                            {LintNote{d.first_source, d.first_span, fmt::format("first definition of '{}'", f.name)}}});
        }
    }
}

}  // namespace nkinstr
