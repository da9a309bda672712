// The class Board.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "bindings/zelto_chess/module_state.hpp"

namespace zelto::py {

inline PyTypeObject* board_type() {
    return reinterpret_cast<PyTypeObject*>(process_objects.board_type);
}

// Made by PyType_FromSpec when the module is initialised.
PyObject* make_board_type();

}  // namespace zelto::py
