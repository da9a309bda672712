// The module's process-wide objects: made once, in this order, and kept for the process.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace zelto::py {

struct ProcessObjects {
    PyObject* module = nullptr;
    PyInterpreterState* interpreter = nullptr;  // the only interpreter the module serves
    PyObject* board_type = nullptr;
    PyObject* move_generator_type = nullptr;
    PyObject* internal_fault = nullptr;  // made when the first fault is raised
};

extern ProcessObjects process_objects;

}  // namespace zelto::py
