// compile_sources: assembly sources -> one verified, type-checked module -> container bytes.

#include "nkcore/pipeline/compiler.hpp"

#include <optional>

#include <fmt/format.h>

#include "nkcore/container/container.hpp"
#include "nkcore/instance/instance.hpp"
#include "nkcore/nkcore.hpp"
#include "nkcore/pipeline/function_checks.hpp"
#include "nkinstr/pipeline/extend_module.hpp"
#include "nkinstr/pipeline/place_failure.hpp"
#include "nkinstr/support/parallel.hpp"
#include "nkinstr/support/phase_timer.hpp"

namespace nkcore {

namespace {

constexpr std::string_view kLogModule = "nkcore::compiler";

// A source's name as log messages show it.
std::string_view source_label(const ModuleSourceInfo& source) {
    return source.filename ? std::string_view(*source.filename) : std::string_view("<unnamed>");
}

NkStatus parse_sources(const InstanceContext& instance, std::vector<ModuleSourceInfo>& sources,
                       nkinstr::Module& module, nkinstr::TypeRegistry& registry, std::vector<std::string>& names) {
    nkinstr::ModuleReader reader(module, registry);
    for (ModuleSourceInfo& source : sources) {
        NK_LOG(instance, Trace, kLogModule, "Compiling source \"{}\"", source_label(source));
        nkinstr::Status parsed = reader.read(source.text());
        if (!parsed.ok()) {
            NK_LOG(instance, Error, kLogModule, "Failed to compile assembly source \"{}\": {}", source_label(source),
                   parsed.error().message());
            return nkinstr::fail(NkError(std::move(parsed).error()));
        }
        // The text is no longer needed; release it before the next source.
        std::string().swap(source.data);
        if (source.filename) names.push_back(std::move(*source.filename));
    }
    return {};
}

// `parsed_sources`: how many sources extended the module. Each extension ends
// by verifying the whole module, and nothing changes it afterwards, so the
// verdict for a module built from sources is already known: verification is a
// pure function of the module, so repeating it could only pass again.
//
// The module is written into `writer` while its functions are checked: the
// checks only add types to the registry, which is written after them.
NkStatus check_and_write_module(const InstanceContext& instance, CompiledModuleStorage& storage,
                                std::size_t parsed_sources, ContainerWriter& writer) {
    NK_LOG(instance, Trace, kLogModule, "Verifying compiled module");
    FunctionChecks checks(storage.module, storage.type_registry, /*verify=*/parsed_sources == 0,
                          [&] {
                              nkinstr::TimedPhase phase("encode");
                              writer.write_module(storage.source_names, storage.module);
                          });
    if (nkinstr::Status verified = checks.verified(); !verified.ok()) {
        NK_LOG(instance, Error, kLogModule, "Module verification failed: {}", verified.error().message());
        return nkinstr::fail(NkError(std::move(verified).error()));
    }
    NK_LOG(instance, Trace, kLogModule, "Type checking compiled module");
    return checks.report_type_checks(instance, kLogModule);
}

// Writes the registry and ends the frame while a helper frees the module,
// which is in the container already (freeing a large module takes about as
// long as the frame's end). The writing logs, so it stays on this thread.
NkResult<std::vector<std::uint8_t>> finish_and_free(const InstanceContext& instance, CompiledModuleStorage& storage,
                                                    ContainerWriter& writer) {
    const std::size_t functions = storage.module.functions.size();
    nkinstr::Module written = std::move(storage.module);
    std::optional<nkinstr::BackgroundTask> freeing;
    if (written.instruction_count() >= nkinstr::tuning::kParallelInstructions)
        freeing.emplace([](void* module) { *static_cast<nkinstr::Module*>(module) = nkinstr::Module(); }, &written);
    auto bytes = writer.finish(storage.type_registry, functions, instance);
    // A module no helper took is freed here, after the frame.
    if (!freeing || freeing->claim()) {
        nkinstr::TimedPhase phase("free module");
        written = nkinstr::Module();
    }
    return bytes;
}

}  // namespace

NkResult<std::vector<std::uint8_t>> compile_sources(const InstanceContext& instance, ModuleCompileInfo info) {
    nkinstr::ParallelCall call;
    CompiledModuleStorage storage;
    NK_TRY(parse_sources(instance, info.sources, storage.module, storage.type_registry, storage.source_names));
    ContainerWriter writer(instance.engine_version(), storage.module.instruction_count());
    NK_TRY(check_and_write_module(instance, storage, info.sources.size(), writer));

    const std::size_t function_count = storage.module.functions.size();
    const std::string names = function_names_text(storage.module);
    auto bytes = finish_and_free(instance, storage, writer);
    if (!bytes.ok()) return bytes;  // the writer logs its own failure

    NK_LOG(instance, Info, kLogModule, "Compiled successful, module has {} functions: {}", function_count,
           names);
    NK_LOG(instance, Info, kLogModule, "Produced {} bytes of compiled module storage", bytes.value().size());
    return bytes;
}

std::optional<SourcePlace> place_compile_failure(const ModuleCompileInfo& info, std::string_view message) {
    nkinstr::ParallelCall call;
    std::vector<std::string_view> texts;
    texts.reserve(info.sources.size());
    for (const ModuleSourceInfo& source : info.sources) texts.push_back(source.text());
    const auto place = nkinstr::place_failure(texts, message);
    if (!place) return std::nullopt;
    return SourcePlace{place->source, place->span.start, place->span.end};
}

}  // namespace nkcore
