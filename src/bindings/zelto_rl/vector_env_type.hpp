// The class VectorEnv: many self-play chess environments stepped together, without the
// interpreter's lock, into NumPy buffers the object owns.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace zelto::py {

// Made by PyType_FromSpec when the module is initialised.
PyObject* make_vector_env_type();

}  // namespace zelto::py
