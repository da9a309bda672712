// NumPy's C API for zelto_rl's layer: one table of functions for the whole module, imported by
// the module's entry (which defines ZELTO_RL_IMPORT_ARRAY before including this).
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#define PY_ARRAY_UNIQUE_SYMBOL zelto_rl_ARRAY_API
#define NPY_NO_DEPRECATED_API NPY_1_7_API_VERSION
#ifndef ZELTO_RL_IMPORT_ARRAY
#define NO_IMPORT_ARRAY
#endif
#include <numpy/arrayobject.h>
