// Reading the arguments of VectorEnv's calls.
#include "bindings/zelto_rl/env_arguments.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <string_view>

#include "bindings/common/ref.hpp"
#include "bindings/common/text.hpp"
#include "bindings/zelto_rl/numpy.hpp"

namespace zelto::py {

bool seed_argument(const char* call, PyObject* value, bool& given, std::uint64_t& seed) {
    given = value && value != Py_None;
    if (!given) return true;
    unsigned long long v;
    if (!integer_argument(call, "seed", value, 0, std::numeric_limits<std::uint64_t>::max(), v)) {
        return false;
    }
    seed = v;
    return true;
}

std::uint64_t entropy_seed() {
    std::random_device device;
    return (std::uint64_t{device()} << 32) ^ device();
}

bool choice_argument(const char* call, const char* name, PyObject* value, const char* const* names,
                     int count, int& chosen) {
    std::string_view text;
    if (!text_argument(call, name, value, text)) return false;
    for (int i = 0; i < count; ++i) {
        if (text == names[i]) {
            chosen = i;
            return true;
        }
    }
    std::string allowed;
    for (int i = 0; i < count; ++i) {
        allowed += i ? (i + 1 == count ? " or '" : ", '") : "'";
        allowed += names[i];
        allowed += "'";
    }
    PyErr_Format(PyExc_ValueError, "%s() argument '%s' must be %s, not %R", call, name,
                 allowed.c_str(), value);
    return false;
}

PyObject* integer_array(const char* call, const char* name, PyObject* value) {
    Ref array(PyArray_FROM_O(value));
    if (!array) return nullptr;
    auto* a = reinterpret_cast<PyArrayObject*>(array.get());
    if (!PyTypeNum_ISINTEGER(PyArray_TYPE(a))) {
        // The dtype's name as NumPy prints it ("float64", not "numpy.float64").
        const char* dtype = PyArray_DESCR(a)->typeobj->tp_name;
        const char* dot = std::strrchr(dtype, '.');
        PyErr_Format(PyExc_TypeError, "%s() argument '%s' must hold integers, not %s", call, name,
                     dot ? dot + 1 : dtype);
        return nullptr;
    }
    return array.release();
}

bool actions_argument(const char* call, PyObject* value, std::vector<std::int64_t>& out,
                      bool& wide) {
    Ref array(integer_array(call, "actions", value));
    if (!array) return false;
    auto* a = reinterpret_cast<PyArrayObject*>(array.get());
    const int type = PyArray_TYPE(a);
    const auto n = static_cast<npy_intp>(out.size());
    if (PyArray_NDIM(a) != 1 || PyArray_DIM(a, 0) != n) {
        Ref shape(PyObject_GetAttrString(array.get(), "shape"));
        if (!shape) return false;
        PyErr_Format(PyExc_ValueError,
                     "%s() argument 'actions' must have shape (%zd,), one action per "
                     "environment, not %S",
                     call, static_cast<Py_ssize_t>(n), shape.get());
        return false;
    }
    // The cast keeps a uint64's bits: a value past the int64 range comes out negative.
    wide = PyTypeNum_ISUNSIGNED(type) && PyArray_ITEMSIZE(a) == 8;
    Ref cast(PyArray_FromAny(array.get(), PyArray_DescrFromType(NPY_INT64), 1, 1,
                             NPY_ARRAY_CARRAY_RO | NPY_ARRAY_FORCECAST, nullptr));
    if (!cast) return false;
    const auto* v = static_cast<const std::int64_t*>(
        PyArray_DATA(reinterpret_cast<PyArrayObject*>(cast.get())));
    std::copy(v, v + n, out.begin());
    return true;
}

}  // namespace zelto::py
