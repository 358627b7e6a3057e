#pragma once
// The records a caller fills in to create an instance and to compile sources.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nkcore/support/opaque.hpp"

namespace nkcore {

struct VersionInfo {
    std::uint16_t major = 0, minor = 0, patch = 0;
};

struct ApplicationInfo {
    VersionInfo application_version;
    std::string application_name;
    VersionInfo engine_version;
    std::string engine_name;
};

enum class ModuleSourceType : std::uint32_t { Assembly = 0 };

struct ModuleSourceInfo {
    ModuleSourceType source_type = ModuleSourceType::Assembly;
    std::optional<std::string> filename;
    std::string data;
    // Text that the caller keeps alive for the whole compile call, read in
    // place of `data` when set: the binding lends a Python string's own UTF-8
    // buffer rather than copying sources of many megabytes.
    std::optional<std::string_view> borrowed_data;

    std::string_view text() const { return borrowed_data ? *borrowed_data : std::string_view(data); }
};

struct ModuleCompileInfo {
    std::vector<ModuleSourceInfo> sources;
};

struct InstanceCreateInfo {
    ApplicationInfo application_info;
    std::vector<std::string> enabled_extensions;
    std::uint32_t node_id = 0;
    OpaqueList ext;  // create-info records for extensions
};

}  // namespace nkcore
