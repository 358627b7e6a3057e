#include "nkpi_sys/ext/nklog_callback.hpp"

#include <datetime.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <string>

#include "nkpi_sys/errors.hpp"
#include "nkpi_sys/interrupts.hpp"

namespace nkpi_sys {

namespace {

// Owns the callable's reference; copies of the std::function share it, so
// copying never touches the interpreter.
class CallableReference {
public:
    explicit CallableReference(PyObject* callable) : callable_(callable) { Py_INCREF(callable_); }
    CallableReference(const CallableReference&) = delete;
    CallableReference& operator=(const CallableReference&) = delete;
    ~CallableReference() {
        // After interpreter shutdown there is nothing left to release into.
        if (!Py_IsInitialized() || t_interpreter_gone) return;
        GilGuard gil;
        Py_DECREF(callable_);
    }
    PyObject* get() const { return callable_; }

private:
    PyObject* callable_;
};

PyObject* new_datetime(const nkcore::LocalTimepoint& t) {
    if (!PyDateTimeAPI) {
        PyDateTime_IMPORT;
        if (!PyDateTimeAPI) return nullptr;
    }
    // Python's datetime has microseconds: the nanoseconds are truncated.
    return PyDateTime_FromDateAndTime(t.year, static_cast<int>(t.month), static_cast<int>(t.day),
                                      static_cast<int>(t.hour), static_cast<int>(t.minute), static_cast<int>(t.second),
                                      static_cast<int>(t.nanosecond / 1000));
}

bool set_item(PyObject* dict, const char* key, PyObject* new_value) {
    PyRef value = PyRef::steal(new_value);
    return value && PyDict_SetItemString(dict, key, value.get()) == 0;
}

// Calls the callback. A thread the interpreter ends meanwhile (it asked for
// the lock during shutdown) leaves through here, unwound without the lock:
// say so, so that nothing on the way out touches the interpreter again.
PyObject* call_callback(PyObject* callable, PyObject* record) {
    try {
        return PyObject_CallOneArg(callable, record);
    } catch (abi::__forced_unwind&) {
        t_interpreter_gone = true;
        throw;
    }
}

void deliver(PyObject* callable, const nkcore::LogMessageEXT& record) {
    // Once shutdown has begun no Python code runs for us; once the user has
    // pressed Ctrl-C the call is ending, and its remaining records go unseen.
    if (t_interpreter_gone || interpreter_finalizing() || interrupt_kept()) return;
    GilGuard gil;
    // The engine may emit while the caller has an exception pending (for
    // example an Instance collected during unwinding): keep it aside.
    PendingErrorStash stash;
    PyRef dict = PyRef::steal(log_record_to_dict(record));
    PyRef result = dict ? PyRef::steal(call_callback(callable, dict.get())) : PyRef();
    // A failing callback must not break the engine operation that logged:
    // report it like an exception raised in a destructor, then go on. Ctrl-C
    // is kept for the caller instead.
    if (!result && !keep_pending_interrupt()) PyErr_WriteUnraisable(callable);
}

// The callback the binding hands to the engine; a named type, so that the
// garbage collector's walk can find the callable inside the std::function.
struct PythonLogCallback {
    std::shared_ptr<CallableReference> reference;

    void operator()(const nkcore::LogMessageEXT& record) const {
        // Not noexcept: the forced unwind of a thread ended during shutdown
        // passes through here.
        try {
            deliver(reference->get(), record);
        } catch (const std::exception& error) {
            // Nothing may propagate into the engine; std::bad_alloc at worst.
            std::fprintf(stderr, "nkpi: log callback failed: %s\n", error.what());
        }
    }
};

}  // namespace

PyObject* log_record_to_dict(const nkcore::LogMessageEXT& record) {
    PyRef dict = PyRef::steal(PyDict_New());
    if (!dict) return nullptr;
    PyObject* d = dict.get();
    const bool ok =
        set_item(d, "level", PyLong_FromLong(static_cast<long>(record.level))) &&
        set_item(d, "timepoint", new_datetime(record.timepoint)) && set_item(d, "message", new_str(record.message)) &&
        set_item(d, "module", new_str(record.module)) && set_item(d, "file", new_optional_str(record.file)) &&
        set_item(d, "line", record.line ? PyLong_FromUnsignedLong(*record.line) : (Py_INCREF(Py_None), Py_None)) &&
        set_item(d, "thread_name", new_optional_str(record.thread_name));
    return ok ? dict.release() : nullptr;
}

nkcore::LogCallbackEXT make_python_log_callback(PyObject* callable) {
    return PythonLogCallback{std::make_shared<CallableReference>(callable)};
}

int visit_python_log_callback(const nkcore::LogCallbackEXT& callback, visitproc visit, void* arg) {
    const auto* python = callback.target<PythonLogCallback>();
    if (!python || python->reference.use_count() != 1) return 0;
    Py_VISIT(python->reference->get());
    return 0;
}

}  // namespace nkpi_sys
