// The class PgnSplitter: PGN text cut at game boundaries into chunks of a fixed number of games.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace zelto::py {

// The class PgnSplitter, made by PyType_FromSpec.
PyObject* make_pgn_splitter_type();

}  // namespace zelto::py
