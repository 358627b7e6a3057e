#pragma once
// What marks a compiled module container and how far its payload may grow:
// apart from the container code so that hosts can sniff and bound containers
// with the engine's own values.

#include <cstdint>

namespace nkcore {

// The container's first eight bytes: 0x7F, then "NKMODIR".
inline constexpr std::uint8_t kContainerMagic[8] = {0x7F, 'N', 'K', 'M', 'O', 'D', 'I', 'R'};

// Upper bound on the decompressed payload. A small frame can expand without
// bound; decoding stops with an error once this many bytes have come out,
// far above any real module. The payload streams through the decoder and is
// never held whole: what a load keeps is bounded by the load's memory budget
// (nkinstr/support/memory_budget.hpp), not by this.
inline constexpr std::uint64_t kMaxPayloadBytes = std::uint64_t(1) << 30;  // 1 GiB

}  // namespace nkcore
