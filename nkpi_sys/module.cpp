// The nkpi._sys extension module: its initializer adds the classes Instance
// and Module, then the functions, in that order, and `__version__`; then the
// container's magic and payload cap, so that Python code sniffing or
// bounding a container reads them from the engine instead of copying them.

#include "nkcore/nkcore.hpp"
#include "nkpi_sys/classes.hpp"
#include "nkpi_sys/functions.hpp"
#include "nkpi_sys/names.hpp"
#include "nkpi_sys/version.hpp"

namespace {

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "_sys",
    "The module initializer wires the native functions into nkpi._sys.",
    -1,
    nullptr,  // functions are added after the classes
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// Adds `value` (a new reference, or null after a failure) as `name`.
bool add_owned(PyObject* module, const char* name, PyObject* value) {
    if (!value) return false;
    if (PyModule_AddObject(module, name, value) < 0) {
        Py_DECREF(value);
        return false;
    }
    return true;
}

bool add_container_constants(PyObject* module) {
    const auto* magic = reinterpret_cast<const char*>(nkcore::kContainerMagic);
    return add_owned(module, "CONTAINER_MAGIC", PyBytes_FromStringAndSize(magic, sizeof nkcore::kContainerMagic)) &&
           add_owned(module, "MAX_CONTAINER_BYTES", PyLong_FromUnsignedLongLong(nkcore::kMaxPayloadBytes));
}

}  // namespace

// The interpreter finds the module by this name.
PyMODINIT_FUNC PyInit__sys() {  // NOLINT(bugprone-reserved-identifier)
    nkpi_sys::PyRef module = nkpi_sys::PyRef::steal(PyModule_Create(&module_def));
    if (!module) return nullptr;
    if (!nkpi_sys::add_classes(module.get())) return nullptr;
    if (PyModule_AddFunctions(module.get(), nkpi_sys::module_functions) < 0) return nullptr;
    if (PyModule_AddStringConstant(module.get(), "__version__", NKPI_VERSION) < 0) return nullptr;
    if (!add_container_constants(module.get())) return nullptr;
    if (!nkpi_sys::attribute_names()) return nullptr;
    return module.release();
}
