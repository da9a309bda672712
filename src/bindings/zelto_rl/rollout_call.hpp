// VectorEnv.rollout(): many steps in one call, their rows written into (steps, envs, ...)
// arrays with the interpreter's lock released for the whole run.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "bindings/common/access.hpp"
#include "env/vector_env.hpp"

namespace zelto::py {

// The method's body, for the VectorEnv object that owns `env` and `access`.
PyObject* vector_env_rollout_call(env::VectorEnv& env, AccessCounter& access, PyObject* const* args,
                                  Py_ssize_t nargs, PyObject* kwnames);

}  // namespace zelto::py
