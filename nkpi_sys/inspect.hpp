#pragma once
// The view of a compiled module container that nkpi.inspect is built from.

#include <cstdint>
#include <span>
#include <string_view>

#include "nkpi_sys/pyref.hpp"

namespace nkpi_sys {

// (source names, functions, external functions, types) as tuples of plain
// objects, functions and external functions in ascending UUID order. A
// failure raises RuntimeError "{failure}{reason}" and returns null.
PyObject* inspect_container(std::span<const std::uint8_t> bytes, std::string_view failure);

}  // namespace nkpi_sys
