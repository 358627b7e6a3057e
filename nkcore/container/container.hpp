#pragma once
// The compiled module container: magic, version requirement, then one zstd
// frame holding the source names, the module and its type registry.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "nkcore/container/container_bounds.hpp"
#include "nkcore/ext/log_record.hpp"
#include "nkcore/support/error.hpp"
#include "nkcore/support/semver.hpp"
#include "nkinstr/ir/module.hpp"
#include "nkinstr/types/registry.hpp"

namespace nkcore {

struct CompiledModuleStorage {
    std::vector<std::string> source_names;
    nkinstr::Module module;
    nkinstr::TypeRegistry type_registry;
    // After decoding: the module's function entries in key order, or empty
    // (see nkinstr::decode). Not part of the container.
    std::vector<const nkinstr::Module::FunctionEntry*> function_entries;
};

// Writes a container in two stretches: the source names and the module
// first, the type registry last. Whatever still adds types to the registry
// (the type checks) can so run while the module is written.
class ContainerWriter {
public:
    // `instructions`: the module's size, which sizes the compressor.
    ContainerWriter(const semver::Version& engine_version, std::size_t instructions);
    ~ContainerWriter();
    ContainerWriter(const ContainerWriter&) = delete;
    ContainerWriter& operator=(const ContainerWriter&) = delete;

    void write_module(const std::vector<std::string>& source_names, const nkinstr::Module& module);
    // Writes the registry and ends the frame: the container's bytes. Logs to
    // `log` (module path "nkcore::compiler"); `functions` is the module's
    // count of functions, for the log.
    NkResult<std::vector<std::uint8_t>> finish(const nkinstr::TypeRegistry& registry, std::size_t functions,
                                               const LogTarget& log);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Writes the container for an engine of `engine_version`; logs to `log`
// (module path "nkcore::compiler").
NkResult<std::vector<std::uint8_t>> encode(const CompiledModuleStorage& storage, const semver::Version& engine_version,
                                           const LogTarget& log);

// Reads a container; refuses foreign data and containers whose version
// requirement `engine_version` does not meet, and stops once the payload has
// expanded beyond `max_payload_bytes` or its records would take more than
// `budget` has left (a budget of nkinstr::kLoadMemoryBudget when none is
// given; a loader passes the one its later stages draw on too).
NkResult<CompiledModuleStorage> decode(std::span<const std::uint8_t> bytes, const semver::Version& engine_version,
                                       const LogTarget& log, std::uint64_t max_payload_bytes = kMaxPayloadBytes,
                                       nkinstr::MemoryBudget* budget = nullptr);

}  // namespace nkcore
