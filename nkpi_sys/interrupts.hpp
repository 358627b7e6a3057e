#pragma once
// Ctrl-C inside a log callback. The engine cannot be unwound from a callback,
// so a KeyboardInterrupt the callback raises is kept, the records that follow
// in the same call are dropped (the call ends promptly), and the interrupt is
// raised again once the native call returns.

#include "nkpi_sys/pyref.hpp"

namespace nkpi_sys {

// Keeps the pending KeyboardInterrupt of the calling thread (clears it) and
// returns true; false, with nothing taken, when another exception is pending.
bool keep_pending_interrupt();

// Whether this thread keeps an interrupt that is still to be raised.
bool interrupt_kept();

// Ends a native call: with an interrupt kept, releases `result`, raises the
// interrupt and returns nullptr; otherwise returns `result` unchanged.
PyObject* raise_kept_interrupt(PyObject* result);

// For code that cannot raise (a destructor): turns a kept interrupt into a
// pending signal, so the interpreter raises it at its next chance.
void resignal_kept_interrupt();

}  // namespace nkpi_sys
