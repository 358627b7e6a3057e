// The nkpi._sys extension module: its initializer adds the classes Instance
// and Module, then the functions, in that order, and `__version__`.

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

}  // namespace

// The interpreter finds the module by this name.
PyMODINIT_FUNC PyInit__sys() {  // NOLINT(bugprone-reserved-identifier)
    nkpi_sys::PyRef module = nkpi_sys::PyRef::steal(PyModule_Create(&module_def));
    if (!module) return nullptr;
    if (!nkpi_sys::add_classes(module.get())) return nullptr;
    if (PyModule_AddFunctions(module.get(), nkpi_sys::module_functions) < 0) return nullptr;
    if (PyModule_AddStringConstant(module.get(), "__version__", NKPI_VERSION) < 0) return nullptr;
    if (!nkpi_sys::attribute_names()) return nullptr;
    return module.release();
}
