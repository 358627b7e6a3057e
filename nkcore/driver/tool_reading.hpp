#pragma once
// Reading a container for a tool (a disassembly, a view of the module): no
// instance, no log, checked against this engine's version.

#include <cstddef>
#include <cstdint>
#include <span>

#include "nkcore/container/container.hpp"
#include "nkcore/support/error.hpp"

namespace nkcore {

NkResult<CompiledModuleStorage> read_container_for_tool(std::span<const std::uint8_t> bytes);

// How much output (text, or the records of a view) a container of
// `container_bytes` may turn into: room for any module compiled from source
// (its text is a small multiple of its compressed size), but not for the
// exponential text that a crafted registry of shared or cyclic types stands
// for.
std::size_t tool_output_limit(std::size_t container_bytes);

}  // namespace nkcore
