// compile_sources: assembly sources -> one verified, type-checked module -> container bytes.

#include "nkcore/driver/compiler.hpp"

#include <functional>
#include <optional>

#include <fmt/format.h>

#include "nkcore/container/container.hpp"
#include "nkcore/driver/function_checks.hpp"
#include "nkcore/instance/instance.hpp"
#include "nkcore/nkcore.hpp"
#include "nkinstr/assembly/extend_module.hpp"
#include "nkinstr/assembly/place_failure.hpp"
#include "nkinstr/encoding/canonical_types.hpp"
#include "nkinstr/ir/function_renumbering.hpp"
#include "nkinstr/support/fixed_uuid.hpp"
#include "nkinstr/support/parallel.hpp"
#include "nkinstr/support/phase_timer.hpp"
#include "nkinstr/support/siphash.hpp"

namespace nkcore {

namespace {

constexpr std::string_view kLogModule = "nkcore::compiler";

// A source's name as log messages show it.
std::string_view source_label(const ModuleSourceInfo& source) {
    return source.filename ? std::string_view(*source.filename) : std::string_view("<unnamed>");
}

NkStatus parse_sources(const InstanceContext& instance, std::vector<ModuleSourceInfo>& sources,
                       nkinstr::ModuleReader& reader, std::vector<std::string>& names) {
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
// checks only add types to the registry, which is written after them. A
// reproducible compile (`write_alongside` false) renames the types once the
// checks are done, so it writes the module afterwards.
NkStatus check_and_write_module(const InstanceContext& instance, CompiledModuleStorage& storage,
                                std::size_t parsed_sources, ContainerWriter& writer, bool write_alongside) {
    NK_LOG(instance, Trace, kLogModule, "Verifying compiled module");
    std::function<void()> alongside;
    if (write_alongside)
        alongside = [&] {
            nkinstr::TimedPhase phase("encode");
            writer.write_module(storage.source_names, storage.module);
        };
    FunctionChecks checks(storage.module, storage.type_registry, /*verify=*/parsed_sources == 0, alongside);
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
                                                    const nkinstr::TypeRegistry& registry, ContainerWriter& writer) {
    const std::size_t functions = storage.module.functions.size();
    nkinstr::Module written = std::move(storage.module);
    std::optional<nkinstr::BackgroundTask> freeing;
    if (written.has_instructions(nkinstr::tuning::kParallelInstructions))
        freeing.emplace([](void* module) { *static_cast<nkinstr::Module*>(module) = nkinstr::Module(); }, &written);
    auto bytes = writer.finish(registry, functions, instance);
    // A module no helper took is freed here, after the frame.
    if (!freeing || freeing->claim()) {
        nkinstr::TimedPhase phase("free module");
        written = nkinstr::Module();
    }
    return bytes;
}

// The two keys of the hash that derives a reproducible compile's function
// UUIDs: a digest of every source, its file name and its text.
struct ContentKeys {
    std::uint64_t k0 = 0, k1 = 0;
};

ContentKeys content_keys(const std::vector<ModuleSourceInfo>& sources) {
    const auto digest = [&](std::uint64_t key) {
        nkinstr::SipHasher13 hasher(key, ~key);
        const auto write_text = [&](std::string_view text) {
            const std::uint64_t size = text.size();
            hasher.write(&size, sizeof size);
            hasher.write(text.data(), text.size());
        };
        for (const ModuleSourceInfo& source : sources) {
            const std::uint8_t named = source.filename.has_value();
            hasher.write(&named, 1);
            write_text(source.filename.value_or(std::string()));
            write_text(source.text());
        }
        return hasher.finish();
    };
    return {digest(0), digest(1)};
}

// The UUID of the `index`-th function the sources define (version 4 bits kept).
nkinstr::Uuid content_uuid(const ContentKeys& keys, std::uint64_t index) {
    return nkinstr::uuid_v4_from(nkinstr::siphash13(&index, sizeof index, keys.k0, keys.k1),
                                 nkinstr::siphash13(&index, sizeof index, keys.k1, keys.k0));
}

// Functions are read on several threads for a large source, so the UUIDs
// they were handed depend on timing; afterwards each is renamed after its
// place among the sources' definitions. Only then is the module's function
// order (by UUID) fixed, and with it the order of the type checks and the
// types they register.
void name_functions_by_content(nkinstr::Module& module, const std::vector<nkinstr::Uuid>& read_order,
                               const ContentKeys& keys) {
    nkinstr::UuidMap renamed;
    renamed.reserve(read_order.size());
    for (std::size_t k = 0; k < read_order.size(); ++k) renamed.emplace(read_order[k], content_uuid(keys, k));
    nkinstr::renumber_functions(module, renamed);
}

}  // namespace

NkResult<std::vector<std::uint8_t>> compile_sources(const InstanceContext& instance, ModuleCompileInfo info,
                                                    const CompileOptions& options) {
    nkinstr::ParallelCall call;
    CompiledModuleStorage storage;
    const bool reproducible = options.fixed_time.has_value();
    std::optional<ContentKeys> keys;
    if (reproducible) keys = content_keys(info.sources);
    nkinstr::ModuleReader reader(storage.module, storage.type_registry);
    NK_TRY(parse_sources(instance, info.sources, reader, storage.source_names));
    if (keys) name_functions_by_content(storage.module, reader.read_order(), *keys);
    ContainerWriter writer(instance.engine_version(), storage.module.instruction_count());
    NK_TRY(check_and_write_module(instance, storage, info.sources.size(), writer, !reproducible));

    // The registry's references carry the time and order of registration;
    // a reproducible compile stores the types under references of their own.
    std::optional<nkinstr::CanonicalTypes> canonical;
    if (reproducible) {
        canonical.emplace(
            nkinstr::canonical_types(storage.type_registry, nkinstr::gregorian_ticks(*options.fixed_time)));
        storage.module.remap_types(canonical->mapping);
        nkinstr::TimedPhase phase("encode");
        writer.write_module(storage.source_names, storage.module);
    }
    const nkinstr::TypeRegistry& registry = canonical ? canonical->registry : storage.type_registry;

    const std::size_t function_count = storage.module.functions.size();
    // The names are taken before the module is freed, and only when the record
    // will be heard (a sink installed meanwhile misses this one record).
    std::optional<std::string> names;
    if (instance.listening()) names = function_names_text(storage.module);
    auto bytes = finish_and_free(instance, storage, registry, writer);
    if (!bytes.ok()) return bytes;  // the writer logs its own failure

    if (names)
        NK_LOG(instance, Info, kLogModule, "Compiled successful, module has {} functions: {}", function_count, *names);
    NK_LOG(instance, Info, kLogModule, "Produced {} bytes of compiled module storage", bytes.value().size());
    return bytes;
}

std::optional<SourcePlace> place_compile_failure(const ModuleCompileInfo& info, std::string_view message) {
    // One re-read places the failure either way; only a failed compile pays for it.
    std::optional<NamedFailurePlace> named = place_compile_failure_with_names(info, message);
    if (!named) return std::nullopt;
    return named->place;
}

}  // namespace nkcore
