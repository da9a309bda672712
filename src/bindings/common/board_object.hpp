// The layout of a Board instance. The generator reads boards directly, and a companion module
// built from the same sources reads and makes them too, so the layout lives in one place.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <new>

#include "bindings/common/access.hpp"
#include "bindings/common/errors.hpp"
#include "board/position.hpp"

namespace zelto::py {

struct BoardObject {
    PyObject_HEAD
    Board board;
    AccessCounter access;
};

inline BoardObject* as_board(PyObject* self) { return reinterpret_cast<BoardObject*>(self); }

// A new object of `type` (the class Board) whose record `make()` builds in place. The memory
// is not zeroed first, as every field is constructed; if `make` throws, the object is freed
// before its record exists and the error is set.
template <typename Make>
PyObject* new_board_object(PyTypeObject* type, Make&& make) {
    auto* self =
        static_cast<BoardObject*>(PyObject_Malloc(static_cast<std::size_t>(type->tp_basicsize)));
    if (!self) return PyErr_NoMemory();
    PyObject* object = PyObject_Init(reinterpret_cast<PyObject*>(self), type);
    if (!guarded([&] { new (&self->board) Board(make()); })) {
        PyObject_Free(self);
        Py_DECREF(type);  // the reference PyObject_Init took
        return nullptr;
    }
    new (&self->access) AccessCounter();
    return object;
}

}  // namespace zelto::py
