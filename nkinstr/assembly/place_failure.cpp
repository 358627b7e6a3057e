#include "nkinstr/assembly/place_failure.hpp"

#include <functional>

#include "nkinstr/assembly/extend_module.hpp"
#include "nkinstr/check/module_verify.hpp"
#include "nkinstr/check/type_check.hpp"
#include "nkinstr/types/staged_types.hpp"

namespace nkinstr {

namespace {

using Check = std::function<Status(const Function&)>;

// The first function of one source (in source order) that `check` fails with
// `message`, placed at the code its error names.
std::optional<FailurePlace> first_failing(const Module& module, const SourceMap& map, std::size_t source,
                                          std::string_view message, const Check& check) {
    for (const FunctionSpans& spans : map.functions()) {
        const auto found = module.functions.find(spans.uuid);
        if (found == module.functions.end() || !found->second) continue;
        Status checked = check(*found->second);
        if (checked.ok() || !checked.error().site() || checked.error().message() != message) continue;
        if (auto span = map.span_of(*checked.error().site())) return FailurePlace{source, *span, spans};
    }
    return std::nullopt;
}

std::optional<FailurePlace> place_of(const Error& error, const SourceMap& map, std::size_t source) {
    if (!error.site()) return std::nullopt;
    const auto span = map.span_of(*error.site());
    if (!span) return std::nullopt;
    FailurePlace place{source, *span, std::nullopt};
    if (const FunctionSpans* function = map.find(error.site()->function)) place.function = *function;
    return place;
}

}  // namespace

std::optional<FailurePlace> place_failure(const std::vector<std::string_view>& sources, std::string_view message) {
    Module module;
    TypeRegistry registry;
    ModuleReader reader(module, registry);
    std::vector<SourceMap> maps(sources.size());
    for (std::size_t i = 0; i < sources.size(); ++i) {
        Status read = reader.read(sources[i], &maps[i]);
        if (read.ok()) continue;
        // Verification reports the first failing function in module order,
        // which follows random identities: this reading may have met another
        // failing function first, and of several failing with the same text,
        // the first in the source is the one to show.
        const Check verify = [&](const Function& f) { return verify_function(module, f); };
        if (auto place = first_failing(module, maps[i], i, message, verify)) return place;
        if (read.error().message() != message) return std::nullopt;
        return place_of(read.error(), maps[i], i);
    }
    const Check type_checks = [&](const Function& f) {
        StagedTypes scratch(registry);  // the types a check needs are not kept
        return type_check(f, scratch);
    };
    for (std::size_t i = 0; i < sources.size(); ++i)
        if (auto place = first_failing(module, maps[i], i, message, type_checks)) return place;
    return std::nullopt;
}

}  // namespace nkinstr
