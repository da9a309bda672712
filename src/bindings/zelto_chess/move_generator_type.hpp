// The class MoveGenerator.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace zelto::py {

// Made by PyType_FromSpec when the module is initialised.
PyObject* make_move_generator_type();

}  // namespace zelto::py
