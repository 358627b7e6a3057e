// Reads the logging extension's create-info record from Python; registered in
// the opaque loader registry while the module is loaded.

#include <cstdint>

#include "nkcore/nkcore.hpp"
#include "nkpi_sys/errors.hpp"
#include "nkpi_sys/ext/nklog_callback.hpp"
#include "nkpi_sys/names.hpp"
#include "nkpi_sys/opaque_loaders.hpp"
#include "nkpi_sys/readers.hpp"

namespace nkpi_sys {

namespace {

constexpr std::uint32_t max_log_level = static_cast<std::uint32_t>(nkcore::LogLevelEXT::Error);

// out is written only after the range check, so a failed read leaves the caller's level as it was.
bool read_log_level(PyObject* value, nkcore::LogLevelEXT& out) {
    std::uint32_t number = 0;
    if (!read_u32(value, number)) return false;
    // number is unsigned, so only the upper bound is tested before the cast.
    if (number > max_log_level) {
        raise_error(PyExc_ValueError, "Invalid LogLevelEXT value: " + std::to_string(number));
        return false;
    }
    out = static_cast<nkcore::LogLevelEXT>(number);
    return true;
}

bool read_log_callback(PyObject* value, nkcore::LogCallbackEXT& out) {
    // Checked while the record is read, because a failure during a later log call could no longer
    // be raised to the caller.
    if (!PyCallable_Check(value)) {
        raise_error(PyExc_TypeError, "Expected a callable object for LogCallbackEXT");
        return false;
    }
    out = make_python_log_callback(value);
    return true;
}

std::unique_ptr<nkcore::OpaqueObject> load_log_create_info(PyObject* object) {
    const AttributeNames* n = attribute_names();
    if (!n) return nullptr;
    constexpr std::string_view record = "LogCreateInfoEXT";
    nkcore::LogCreateInfoEXT info;
    // The || stops at the first field that fails: after a bad level the callback is not read and
    // no reference to it is taken.
    if (!read_field(object, n->level, record, "level", [&](PyObject* v) { return read_log_level(v, info.level); }) ||
        !read_field(object, n->callback, record, "callback",
                    [&](PyObject* v) { return read_log_callback(v, info.callback); }))
        return nullptr;
    return nkcore::make_opaque(std::move(info));
}

// The loader has internal linkage, so this object, which passes on its address, is the one way to
// reach it.
const OpaqueLoaderRegistration registration{"nkpi.api.ext.nklog.LogCreateInfoEXT", &load_log_create_info};

}  // namespace

}  // namespace nkpi_sys
