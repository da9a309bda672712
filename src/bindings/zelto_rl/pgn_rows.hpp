// The module function pgn_rows(): a chunk of PGN text straight into training-row arrays.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace zelto::py {

// The module function pgn_rows(data, *, first_game=0, first_line=1, min_elo=-1).
PyObject* pgn_rows_function(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

}  // namespace zelto::py
