/*
 * Releases the interpreter's lock around a callback and carries its C++ exception across as an
 * exception_ptr, since a Python error may be set only with the lock held.
 */
#include "bindings/common/gil.hpp"

#include <exception>

#include "bindings/common/errors.hpp"

namespace zelto::py {

bool run_without_lock(void (*run)(void*), void* context) noexcept {
    std::exception_ptr error;
    Py_BEGIN_ALLOW_THREADS;
    try {
        run(context);
    } catch (...) {
        error = std::current_exception();
    }
    Py_END_ALLOW_THREADS;
    if (!error) return true;
    return guarded([&] { std::rethrow_exception(error); });
}

}  // namespace zelto::py
