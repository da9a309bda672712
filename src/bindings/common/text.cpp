/*
 * Names types for argument errors and turns UTF-8 bytes into str objects.
 */
#include "bindings/common/text.hpp"

namespace zelto::py {

// Cuts after the last dot: `numpy.ndarray` gives `ndarray`, while `int` stays whole. The result
// points into the type's own name, so the caller frees nothing.
const char* short_type_name(PyObject* object) {
    const char* name = Py_TYPE(object)->tp_name;
    const char* dot = std::strrchr(name, '.');
    return dot ? dot + 1 : name;
}

void not_text_error(const char* call, const char* name, PyObject* object) {
    PyErr_Format(PyExc_TypeError,
                 "%s() argument '%s': '%s' object cannot be converted to a Python string", call,
                 name, short_type_name(object));
}

PyObject* utf8_string(std::string_view text) {
    return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
}

}  // namespace zelto::py
