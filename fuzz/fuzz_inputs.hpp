#pragma once
// What the container fuzz targets share: a fresh instance per input, and the
// reading of an input as a whole container or as a bare payload.
//
// Input that starts with the container magic is read as a whole container.
// Anything else is taken as a bare payload and wrapped in a valid container
// first: random bytes almost never form a zstd frame, and without the wrapping
// the fuzzer would spend its time on the frame checks instead of the decoder.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include <zstd.h>

#include "nkcore/build/build_info.hpp"
#include "nkcore/container/container.hpp"
#include "nkcore/nkcore.hpp"

namespace fuzzing {

inline nkcore::InstanceRef make_instance() {
    nkcore::InstanceCreateInfo info;
    info.application_info.application_name = "fuzz";
    info.application_info.engine_name = "nimbrask";
    auto instance = nkcore::create_instance(std::move(info));
    if (!instance.ok()) __builtin_trap();
    return std::move(instance).value();
}

inline std::vector<std::uint8_t> wrapped_payload(std::span<const std::uint8_t> payload) {
    static const std::string requirement =
        nkcore::semver::VersionReq::exact_text(nkcore::build_info().value()->package.version);
    std::vector<std::uint8_t> out(std::begin(nkcore::kContainerMagic), std::end(nkcore::kContainerMagic));
    out.insert(out.end(), requirement.begin(), requirement.end());
    out.push_back(0);
    const std::size_t header = out.size();
    out.resize(header + ZSTD_compressBound(payload.size()));
    const std::size_t written =
        ZSTD_compress(out.data() + header, out.size() - header, payload.data(), payload.size(), 1);
    if (ZSTD_isError(written)) __builtin_trap();
    out.resize(header + written);
    return out;
}

inline bool is_container(std::span<const std::uint8_t> bytes) {
    constexpr std::size_t kMagicSize = sizeof nkcore::kContainerMagic;
    return bytes.size() >= kMagicSize && std::memcmp(bytes.data(), nkcore::kContainerMagic, kMagicSize) == 0;
}

// The container the input stands for.
inline std::vector<std::uint8_t> container_of(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);
    return is_container(input) ? std::vector<std::uint8_t>(input.begin(), input.end()) : wrapped_payload(input);
}

}  // namespace fuzzing
