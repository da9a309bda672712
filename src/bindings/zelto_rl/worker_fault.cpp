/*
 * Turns a worker thread's failure text into a pending Python exception; it uses the Python C API,
 * so the interpreter lock must be held, and stepping_without_lock() calls it only after
 * without_lock() has returned.
 */
#include "bindings/zelto_rl/worker_fault.hpp"

#include "bindings/common/ref.hpp"
#include "bindings/common/text.hpp"

namespace zelto::py {

void raise_worker_fault(const char* call, const std::string& message, bool earlier) {
    // The message may hold any bytes an exception put there: decoded with replacement.
    Ref text(
        PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace"));
    // A failed decode has already set its own exception, such as MemoryError, so the caller still
    // has an error to report.
    if (!text) return;
    if (earlier) {
        PyErr_Format(PyExc_RuntimeError,
                     "%s(): a worker thread failed at an earlier call (%U), so the environments "
                     "may be partly stepped: call reset() first",
                     call, text.get());
    } else {
        // Only stepping_without_lock() can lead here, when the caught fault's earlier() is false;
        // not_faulted() passes true.
        PyErr_Format(PyExc_RuntimeError,
                     "%s(): a worker thread failed: %U; some environments may have stepped and "
                     "others not: call reset() first",
                     call, text.get());
    }
}

}  // namespace zelto::py
