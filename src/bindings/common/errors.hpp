// The one place where the core's C++ exceptions become Python exceptions.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <type_traits>

namespace zelto::py {

// Sets the Python exception for the C++ exception being handled: the core's faults become
// InternalFault, its rejected FEN and move texts and other rejected arguments ValueError,
// std::bad_alloc MemoryError.
void set_error_from_exception() noexcept;

// The class InternalFault, or null with an error set. Each extension module that links the
// binding helpers defines it: the module that owns the class makes it, another one takes it
// from there.
PyObject* internal_fault_class();

// Runs `body`, turning any C++ exception into a Python one. A body that returns a value gives
// that value, or a value-initialised one (null) on error; a body that returns nothing gives
// true, or false on error.
template <typename Body>
auto guarded(Body&& body) noexcept {
    using Result = decltype(body());
    if constexpr (std::is_void_v<Result>) {
        try {
            body();
            return true;
        } catch (...) {
            set_error_from_exception();
            return false;
        }
    } else {
        try {
            return body();
        } catch (...) {
            set_error_from_exception();
            return Result{};
        }
    }
}

// Runs `run(context)` without the interpreter's lock, for core work that touches no Python
// object; a C++ exception it throws becomes the Python one once the lock is back. True when it
// returned, false with the Python error set.
bool run_without_lock(void (*run)(void*), void* context) noexcept;

template <typename Body>
bool without_lock(Body&& body) noexcept {
    using Callable = std::remove_reference_t<Body>;
    return run_without_lock([](void* context) { (*static_cast<Callable*>(context))(); }, &body);
}

}  // namespace zelto::py
