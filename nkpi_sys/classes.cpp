#include "nkpi_sys/classes.hpp"

#include <exception>
#include <memory>
#include <new>
#include <utility>

#include <cxxabi.h>

#include "nkpi_sys/ext/nklog_callback.hpp"
#include "nkpi_sys/interrupts.hpp"

namespace nkpi_sys {

namespace {

struct InstanceObject {
    PyObject_HEAD nkcore::InstanceRef instance;
};

struct ModuleObject {
    PyObject_HEAD nkcore::ModuleKey key;
    nkcore::InstanceWeak instance;
};

// Static class objects, filled in by ready(); they live as long as the process.
PyTypeObject instance_type{};
PyTypeObject module_type{};

// Dropping the last reference tears the instance down, which logs and may
// call back into Python. A C++ exception must not reach the interpreter, and
// Ctrl-C in a callback becomes a pending signal (nothing can be raised here).
// The forced unwind of a thread the interpreter ends during shutdown passes.
void release_instance(nkcore::InstanceRef instance) {
    try {
        instance.reset();
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (const std::exception& error) {
        PyErr_SetString(PyExc_RuntimeError, error.what());
        PyErr_WriteUnraisable(nullptr);
    } catch (...) {
        PyErr_SetString(PyExc_RuntimeError, "instance teardown failed");
        PyErr_WriteUnraisable(nullptr);
    }
    resignal_kept_interrupt();
}

// Runs with the interpreter lock held. Teardown only takes the sink's shared
// lock (to log), which no one holds exclusively once an instance is shared,
// so holding the interpreter lock meanwhile cannot deadlock with a callback
// that waits for it on another thread.
void instance_dealloc(PyObject* self) {
    PyObject_GC_UnTrack(self);
    auto* object = reinterpret_cast<InstanceObject*>(self);
    nkcore::InstanceRef instance = std::move(object->instance);
    std::destroy_at(&object->instance);
    Py_TYPE(self)->tp_free(self);
    PendingErrorStash stash;
    release_instance(std::move(instance));
}

// The Python objects an instance holds: the callable of its logging
// extension. Only an instance held by this object alone is walked; one that
// a call in progress also holds is not this object's to account for.
int instance_traverse(PyObject* self, visitproc visit, void* arg) {
    const nkcore::InstanceRef& instance = reinterpret_cast<InstanceObject*>(self)->instance;
    if (!instance || instance.use_count() != 1) return 0;
    const nkcore::LogCallbackEXT* callback = nkcore::log_callback(*instance);
    return callback ? visit_python_log_callback(*callback, visit, arg) : 0;
}

// Breaks a cycle through the callback by tearing the instance down (its
// "Tearing down" record still reaches the callback), which releases the
// callable.
int instance_clear(PyObject* self) {
    nkcore::InstanceRef instance = std::move(reinterpret_cast<InstanceObject*>(self)->instance);
    PendingErrorStash stash;
    release_instance(std::move(instance));
    return 0;
}

void module_dealloc(PyObject* self) {
    auto* object = reinterpret_cast<ModuleObject*>(self);
    std::destroy_at(&object->instance);
    Py_TYPE(self)->tp_free(self);
}

// Fills the slots both classes share; `ready` then readies the class.
void describe(PyTypeObject& type, const char* name, Py_ssize_t size, destructor dealloc, const char* doc) {
    Py_SET_REFCNT(reinterpret_cast<PyObject*>(&type), 1);
    type.tp_name = name;
    type.tp_basicsize = size;
    type.tp_dealloc = dealloc;
    type.tp_flags = Py_TPFLAGS_DEFAULT;  // no Py_TPFLAGS_BASETYPE: no subclasses
    type.tp_doc = doc;
    type.tp_new = nullptr;  // not constructible from Python
}

bool ready_instance_type() {
    if (instance_type.tp_name) return true;  // already readied (module imported again)
    describe(instance_type, "nkpi._sys.Instance", sizeof(InstanceObject), instance_dealloc,
             "Opaque handle to a running Nimbrask instance exposed to Python callers.");
    // A callback may refer back to whatever holds the instance: take part in
    // the cycle collector.
    instance_type.tp_flags |= Py_TPFLAGS_HAVE_GC;
    instance_type.tp_traverse = instance_traverse;
    instance_type.tp_clear = instance_clear;
    instance_type.tp_free = PyObject_GC_Del;
    return PyType_Ready(&instance_type) == 0;
}

bool ready_module_type() {
    if (module_type.tp_name) return true;
    describe(module_type, "nkpi._sys.Module", sizeof(ModuleObject), module_dealloc,
             "Opaque handle to a nimbrask module");
    return PyType_Ready(&module_type) == 0;
}

bool add_type(PyObject* module, const char* name, PyTypeObject& type) {
    Py_INCREF(&type);
    if (PyModule_AddObject(module, name, reinterpret_cast<PyObject*>(&type)) < 0) {
        Py_DECREF(&type);
        return false;
    }
    return true;
}

}  // namespace

bool add_classes(PyObject* module) {
    return ready_instance_type() && ready_module_type() && add_type(module, "Instance", instance_type) &&
           add_type(module, "Module", module_type);
}

PyObject* wrap_instance(nkcore::InstanceRef instance) {
    PyObject* self = instance_type.tp_alloc(&instance_type, 0);
    if (!self) return nullptr;
    new (&reinterpret_cast<InstanceObject*>(self)->instance) nkcore::InstanceRef(std::move(instance));
    return self;
}

PyObject* wrap_module(nkcore::ModuleKey key, const nkcore::InstanceRef& instance) {
    PyObject* self = module_type.tp_alloc(&module_type, 0);
    if (!self) return nullptr;
    auto* object = reinterpret_cast<ModuleObject*>(self);
    object->key = key;
    new (&object->instance) nkcore::InstanceWeak(instance);
    return self;
}

const nkcore::InstanceRef* instance_of(PyObject* object) {
    if (!PyObject_TypeCheck(object, &instance_type)) return nullptr;
    const nkcore::InstanceRef& instance = reinterpret_cast<InstanceObject*>(object)->instance;
    // A cleared instance (its cycle collected) is held by a finaliser at most.
    return instance ? &instance : nullptr;
}

}  // namespace nkpi_sys
