/*
 * Decodes container bytes without an instance and lends the result to a callback. The decoding
 * checks against the version in the engine's build record, and failures of either step go back to
 * the caller.
 */
#include "nkcore/driver/tool_reading.hpp"

#include <algorithm>

#include "nkcore/build/build_info.hpp"
#include "nkcore/driver/compiler.hpp"
#include "nkcore/nkcore.hpp"
#include "nkinstr/text/printer/printer.hpp"

namespace nkcore {

NkResult<CompiledModuleStorage> read_container_for_tool(std::span<const std::uint8_t> bytes) {
    auto build = build_info();
    if (!build.ok()) return nkinstr::fail(std::move(build).error());
    DiscardingLogTarget discard;
    return decode(bytes, build.value()->package.version, discard);
}

std::size_t tool_output_limit(std::size_t container_bytes) {
    // A 1 MiB container gives 16 + 256 = 272 MiB, unless kModuleTextLimit is smaller.
    return std::min(nkinstr::kModuleTextLimit, (std::size_t{16} << 20) + 256 * container_bytes);
}

NkStatus read_container(std::span<const std::uint8_t> bytes, const std::function<void(const ContainerContents&)>& use) {
    auto decoded = read_container_for_tool(bytes);
    if (!decoded.ok()) return nkinstr::fail(std::move(decoded).error());
    const CompiledModuleStorage& storage = decoded.value();
    // Reached only after a successful decode; the storage dies on return, so `use` must not keep
    // references into it.
    use(ContainerContents{storage.source_names, storage.module, storage.type_registry,
                          tool_output_limit(bytes.size())});
    return {};
}

}  // namespace nkcore
