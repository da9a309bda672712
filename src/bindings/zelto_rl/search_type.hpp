// The class Search: batched tree search over many self-play games, the network the caller's.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace zelto::py {

// Made by PyType_FromSpec when the module is initialised.
PyObject* make_search_type();

}  // namespace zelto::py
