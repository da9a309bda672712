// NumPy arrays in and out of zelto_rl's calls: new result arrays, arrays over native memory,
// the checks on an `out` array the caller hands in, and the conversions of flag and action
// arguments.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <new>
#include <type_traits>
#include <utility>

#include "bindings/zelto_rl/numpy.hpp"

namespace zelto::py {

// A new C-contiguous array of `shape` and `dtype` (NPY_BOOL, NPY_INT8, ...), not initialised.
PyObject* new_array(std::initializer_list<npy_intp> shape, int dtype);

// A new C-contiguous, writable array of `shape` and `dtype` over `data`, with `base` as its
// base object (the reference is stolen, on failure too). Null with an error set.
PyObject* array_with_base(PyObject* base, void* data, std::initializer_list<npy_intp> shape,
                          int dtype);

// A new array of `shape` and `dtype` over `data`, memory that `owner` (a container, a shared
// pointer...) keeps alive: `owner` moves into a capsule, in memory from the interpreter's
// allocator, which the array keeps as its base. Nothing is copied, the memory lives as long as
// the array and its views, and the array cannot be resized, since it does not own the memory.
// Null with an error set; `owner` is then destroyed.
template <typename Owner>
PyObject* array_over(Owner owner, void* data, std::initializer_list<npy_intp> shape, int dtype) {
    static_assert(std::is_nothrow_move_constructible_v<Owner>);
    void* room = PyMem_Malloc(sizeof(Owner));
    if (!room) return PyErr_NoMemory();
    auto* held = new (room) Owner(std::move(owner));
    PyObject* capsule = PyCapsule_New(held, nullptr, [](PyObject* capsule) {
        auto* owned = static_cast<Owner*>(PyCapsule_GetPointer(capsule, nullptr));
        owned->~Owner();
        PyMem_Free(owned);
    });
    if (!capsule) {
        held->~Owner();
        PyMem_Free(room);
        return nullptr;
    }
    return array_with_base(capsule, data, shape, dtype);
}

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
