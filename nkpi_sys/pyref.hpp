#pragma once
// Small RAII helpers around the interpreter's C interface: owned references,
// holding or dropping the interpreter lock, a pending exception kept aside;
// and new str objects from UTF-8 text.

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace nkpi_sys {

// Set on a thread that the interpreter is ending from under us: a thread
// that asks for the interpreter lock while the interpreter shuts down is
// unwound without it (a forced unwind through our frames). From then on
// nothing on that thread may touch the interpreter, so the helpers below
// leave their references and the lock state alone.
inline thread_local bool t_interpreter_gone = false;

// True once the interpreter has begun to shut down.
inline bool interpreter_finalizing() {
#if PY_VERSION_HEX >= 0x030D0000
    return Py_IsFinalizing();
#else
    return _Py_IsFinalizing();
#endif
}

// Owns one strong reference (or none).
class PyRef {
public:
    PyRef() = default;
    static PyRef steal(PyObject* object) {
        PyRef ref;
        ref.object_ = object;
        return ref;
    }
    static PyRef borrow(PyObject* object) {
        Py_XINCREF(object);
        return steal(object);
    }

    PyRef(const PyRef&) = delete;
    PyRef& operator=(const PyRef&) = delete;
    PyRef(PyRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    PyRef& operator=(PyRef&& other) noexcept {
        if (this != &other) {
            Py_XDECREF(object_);
            object_ = std::exchange(other.object_, nullptr);
        }
        return *this;
    }
    ~PyRef() {
        if (!t_interpreter_gone) Py_XDECREF(object_);
    }

    PyObject* get() const { return object_; }
    PyObject* release() { return std::exchange(object_, nullptr); }
    explicit operator bool() const { return object_ != nullptr; }

private:
    PyObject* object_ = nullptr;
};

// Holds the interpreter lock for a scope; works on any thread, including one
// that already holds it.
class GilGuard {
public:
    GilGuard() : state_(PyGILState_Ensure()) {}
    ~GilGuard() {
        if (!t_interpreter_gone) PyGILState_Release(state_);
    }
    GilGuard(const GilGuard&) = delete;
    GilGuard& operator=(const GilGuard&) = delete;

private:
    PyGILState_STATE state_;
};

// Takes the pending exception (if any) out of the interpreter for a scope and
// puts it back at the end, so that code run meanwhile starts from a clean state.
class PendingErrorStash {
public:
    PendingErrorStash() { PyErr_Fetch(&type_, &value_, &traceback_); }
    ~PendingErrorStash() {
        if (!t_interpreter_gone) PyErr_Restore(type_, value_, traceback_);
    }
    PendingErrorStash(const PendingErrorStash&) = delete;
    PendingErrorStash& operator=(const PendingErrorStash&) = delete;

private:
    PyObject* type_ = nullptr;
    PyObject* value_ = nullptr;
    PyObject* traceback_ = nullptr;
};

// A new str from UTF-8 text (malformed bytes replaced), or None for no text.
inline PyObject* new_str(std::string_view text) {
    return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
}
inline PyObject* new_optional_str(const std::optional<std::string>& text) {
    if (!text) Py_RETURN_NONE;
    return new_str(*text);
}

}  // namespace nkpi_sys
