// Core work run without the interpreter's lock.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <type_traits>

namespace zelto::py {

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
