// The layout of a Board instance, shared with the generator, which works on boards directly.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "access.hpp"
#include "board/mod.hpp"
#include "process_objects.hpp"

namespace zelto::py {

struct BoardObject {
    PyObject_HEAD
    Board board;
    AccessCounter access;
};

inline PyTypeObject* board_type() {
    return reinterpret_cast<PyTypeObject*>(process_objects.board_type);
}

// The class Board, made by PyType_FromSpec when the module is initialised.
PyObject* make_board_type();

}  // namespace zelto::py
