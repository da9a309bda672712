// NumPy arrays in and out of zelto_rl's calls: new result arrays, the checks on an `out`
// array the caller hands in, and the conversions of flag and action arguments.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "bindings/zelto_rl/numpy.hpp"

namespace zelto::py {

// A new C-contiguous array of `shape` and `dtype` (NPY_BOOL, NPY_INT8, ...), not initialised.
PyObject* new_array(std::initializer_list<npy_intp> shape, int dtype);

// What an `out` argument must be: an ndarray of one of `dtypes` (a list ending in -1),
// C-contiguous and writable, of `shape`; with `rows_may_exceed`, the first dimension may be
// larger, and `rows` receives it.
struct OutArray {
    const char* call;
    const char* dtype_names;  // for the error text, e.g. "bool or uint8"
    const int* dtypes;
    std::initializer_list<npy_intp> shape;
    bool rows_may_exceed = false;
};

// The data of a valid `out`, or null with TypeError (not an array, wrong dtype) or ValueError
// (shape, order, read-only) set.
std::uint8_t* checked_out(const OutArray& spec, PyObject* out, npy_intp* rows = nullptr);

inline constexpr int PLANE_DTYPES[] = {NPY_BOOL, NPY_UINT8, -1};

// A flag argument: a bool (Python's or NumPy's); false with TypeError for anything else.
bool flag_argument(const char* call, const char* name, PyObject* value, bool& flag);

// An action: an integer (anything with __index__ but a bool) from 0 to `count` - 1; false
// with TypeError or ValueError set.
bool action_argument(const char* call, const char* name, PyObject* value, unsigned count,
                     unsigned& action);

}  // namespace zelto::py
