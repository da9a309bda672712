/*
 * Makes NumPy arrays and checks arguments before their values or raw memory are used. An array
 * either gets fresh memory or wraps existing memory that a base object keeps alive. The checking
 * functions set a Python error on refusal, and write to the caller's output variables only on
 * success.
 */
#include "bindings/zelto_rl/arrays.hpp"

#include <string>

#include "bindings/common/text.hpp"

namespace zelto::py {

namespace {

// Follows Python's tuple form: one dimension of 3 gives `(3,)`, and 2 by 3 gives `(2, 3)`.
std::string shape_text(const npy_intp* dims, int nd) {
    std::string text = "(";
    for (int i = 0; i < nd; ++i) {
        if (i) text += ", ";
        text += std::to_string(dims[i]);
    }
    return text + (nd == 1 ? ",)" : ")");
}

}  // namespace

// The elements are left uninitialised, so the caller must fill them. NumPy copies the dimensions,
// so the initializer list need not outlive the call.
PyObject* new_array(std::initializer_list<npy_intp> shape, int dtype) {
    return PyArray_SimpleNew(static_cast<int>(shape.size()), const_cast<npy_intp*>(shape.begin()),
                             dtype);
}

// Takes over the caller's reference to `base` whatever the outcome. The array does not own `data`,
// so `base` must keep that memory alive.
PyObject* array_with_base(PyObject* base, void* data, std::initializer_list<npy_intp> shape,
                          int dtype) {
    PyObject* array = PyArray_New(&PyArray_Type, static_cast<int>(shape.size()),
                                  const_cast<npy_intp*>(shape.begin()), dtype, nullptr, data, 0,
                                  NPY_ARRAY_CARRAY, nullptr);
    if (!array) {
        Py_DECREF(base);
        return nullptr;
    }
    // Steals `base`, on failure too.
    if (PyArray_SetBaseObject(reinterpret_cast<PyArrayObject*>(array), base) < 0) {
        Py_DECREF(array);
        return nullptr;
    }
    return array;
}

std::uint8_t* checked_out(const OutArray& spec, PyObject* out, npy_intp* rows) {
    if (!PyArray_Check(out)) {
        PyErr_Format(PyExc_TypeError, "%s() argument 'out': expected a numpy.ndarray, not '%s'",
                     spec.call, short_type_name(out));
        return nullptr;
    }
    auto* array = reinterpret_cast<PyArrayObject*>(out);
    const int dtype = PyArray_TYPE(array);
    bool dtype_ok = false;
    // The list of accepted dtypes ends at the first negative number.
    for (const int* d = spec.dtypes; *d >= 0; ++d) dtype_ok |= dtype == *d;
    if (!dtype_ok) {
        PyErr_Format(PyExc_TypeError, "%s() argument 'out': dtype must be %s, not %s", spec.call,
                     spec.dtype_names, PyArray_DESCR(array)->typeobj->tp_name);
        return nullptr;
    }
    const int nd = PyArray_NDIM(array);
    const npy_intp* dims = PyArray_DIMS(array);
    bool shape_ok = nd == static_cast<int>(spec.shape.size());
    for (int i = 0; shape_ok && i < nd; ++i) {
        const npy_intp want = spec.shape.begin()[i];
        // Only the first dimension may be larger: with `rows_may_exceed`, a wanted (32, 10)
        // accepts (40, 10) but neither (31, 10) nor (40, 11).
        shape_ok = dims[i] == want || (i == 0 && spec.rows_may_exceed && dims[i] > want);
    }
    if (!shape_ok) {
        const std::string want =
            shape_text(spec.shape.begin(), static_cast<int>(spec.shape.size()));
        PyErr_Format(PyExc_ValueError, "%s() argument 'out': shape must be %s%s, not %s", spec.call,
                     want.c_str(), spec.rows_may_exceed ? " or more rows" : "",
                     shape_text(dims, nd).c_str());
        return nullptr;
    }
    // The caller receives a bare pointer without strides, so the elements must lie in one
    // row-major block.
    if (!PyArray_IS_C_CONTIGUOUS(array)) {
        PyErr_Format(PyExc_ValueError, "%s() argument 'out': the array must be C-contiguous",
                     spec.call);
        return nullptr;
    }
    if (!PyArray_ISWRITEABLE(array)) {
        PyErr_Format(PyExc_ValueError, "%s() argument 'out': the array is read-only", spec.call);
        return nullptr;
    }
    if (rows) *rows = dims[0];
    return static_cast<std::uint8_t*>(PyArray_DATA(array));
}

// Python's bool and NumPy's bool scalar pass; integers, even 0 and 1, are refused.
bool flag_argument(const char* call, const char* name, PyObject* value, bool& flag) {
    if (PyBool_Check(value) || PyArray_IsScalar(value, Bool)) {
        flag = PyObject_IsTrue(value) == 1;
        return true;
    }
    PyErr_Format(PyExc_TypeError, "%s() argument '%s' must be a bool, not '%s'", call, name,
                 short_type_name(value));
    return false;
}

bool action_argument(const char* call, const char* name, PyObject* value, unsigned count,
                     unsigned& action) {
    // bool is a subclass of int and would pass the index check, so it is refused by name; NumPy
    // integers do pass.
    if (PyBool_Check(value) || !PyIndex_Check(value)) {
        PyErr_Format(PyExc_TypeError, "%s() argument '%s' must be an integer, not '%s'", call, name,
                     short_type_name(value));
        return false;
    }
    PyObject* index = PyNumber_Index(value);
    if (!index) return false;
    // An int (or a subclass of int) from __index__ converts without calling back into Python:
    // a value out of range is told by the overflow flag, never by an error.
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(index, &overflow);
    Py_DECREF(index);
    // With `count` 5, 4 passes while 5 and -1 fail; 2**70 does not fit a long long and is caught
    // by `overflow`.
    if (overflow || v < 0 || v >= static_cast<long long>(count)) {
        PyErr_Format(PyExc_ValueError, "%s() argument '%s': an action is 0 to %u, not %S", call,
                     name, count - 1, value);
        return false;
    }
    action = static_cast<unsigned>(v);
    return true;
}

}  // namespace zelto::py
