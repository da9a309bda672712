// How a failed step of VectorEnv reaches Python: RuntimeError naming the call, what the step
// said, and that reset() has to come first.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <string>

#include "bindings/common/gil.hpp"
#include "env/vector_env.hpp"

namespace zelto::py {

// Sets RuntimeError for a fault of `env`: at this call, or (`earlier`) at one before it.
void raise_worker_fault(const char* call, const std::string& message, bool earlier);

// False with RuntimeError set once a step of `env` has failed (until reset()).
inline bool not_faulted(const char* call, const env::VectorEnv& env) {
    if (!env.faulted()) [[likely]]
        return true;
    raise_worker_fault(call, env.fault_message(), true);
    return false;
}

// without_lock() for the calls that step: a WorkerFault becomes RuntimeError (other
// exceptions as without_lock() makes them).
template <typename Body>
bool stepping_without_lock(const char* call, Body&& body) noexcept {
    bool faulted = false, earlier = false;
    std::string message;
    const bool returned = without_lock([&] {
        try {
            body();
        } catch (const env::WorkerFault& fault) {
            faulted = true;
            earlier = fault.earlier();
            message = fault.what();
        }
    });
    if (!returned) return false;
    if (faulted) {
        raise_worker_fault(call, message, earlier);
        return false;
    }
    return true;
}

}  // namespace zelto::py
