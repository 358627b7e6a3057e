#include "nkpi_sys/interrupts.hpp"

#include <csignal>
#include <utility>

#include "nkpi_sys/errors.hpp"

namespace nkpi_sys {

namespace {

// One slot per thread: records reach callbacks on the thread that called the
// engine, which is also the one whose call raises the interrupt. A call made
// from inside a callback raises its own interrupt on return, so the slot is
// empty again before the outer call goes on.
thread_local PyObject* t_kept_interrupt = nullptr;

PyRef take_kept() { return PyRef::steal(std::exchange(t_kept_interrupt, nullptr)); }

}  // namespace

bool keep_pending_interrupt() {
    if (!PyErr_ExceptionMatches(PyExc_KeyboardInterrupt)) return false;
    PyRef interrupt = fetch_exception();
    if (!t_kept_interrupt) t_kept_interrupt = interrupt.release();
    return true;
}

bool interrupt_kept() { return t_kept_interrupt != nullptr; }

PyObject* raise_kept_interrupt(PyObject* result) {
    if (!t_kept_interrupt) return result;
    Py_XDECREF(result);
    PyRef interrupt = take_kept();
    // The interrupt wins over whatever the call failed with meanwhile.
    PyErr_Clear();
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(interrupt.get())), interrupt.get());
    return nullptr;
}

void resignal_kept_interrupt() {
    if (!t_kept_interrupt) return;
    take_kept();
    PyErr_SetInterruptEx(SIGINT);
}

}  // namespace nkpi_sys
