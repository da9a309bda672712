// The one place where the core's C++ exceptions become Python exceptions.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <type_traits>

// without_lock() was declared here first; binding files that include this header for it still
// find it.
#include "bindings/common/gil.hpp"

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

}  // namespace zelto::py
