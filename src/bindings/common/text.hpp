// Text between Python and the core: str arguments read as UTF-8, results made as str.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstddef>
#include <cstring>
#include <string_view>

namespace zelto::py {

// A type's name without its module, as argument errors show it.
const char* short_type_name(PyObject* object);

// Sets the TypeError for a `name` argument of `call` that is not a str.
void not_text_error(const char* call, const char* name, PyObject* object);

// The UTF-8 text of a str argument; false with TypeError or UnicodeEncodeError set.
inline bool text_argument(const char* call, const char* name, PyObject* object,
                          std::string_view& text) {
    // An exact str is told by its type alone; a subclass of str is text too.
    if (!Py_IS_TYPE(object, &PyUnicode_Type) && !PyUnicode_Check(object)) [[unlikely]] {
        not_text_error(call, name, object);
        return false;
    }
    // Compact ASCII strings hold their UTF-8 form in place.
    if (PyUnicode_IS_COMPACT_ASCII(object)) {
        text = std::string_view(static_cast<const char*>(PyUnicode_DATA(object)),
                                static_cast<std::size_t>(PyUnicode_GET_LENGTH(object)));
        return true;
    }
    Py_ssize_t size;
    const char* data = PyUnicode_AsUTF8AndSize(object, &size);
    if (!data) return false;
    text = std::string_view(data, static_cast<std::size_t>(size));
    return true;
}

// A new str from ASCII bytes.
inline PyObject* ascii_string(const char* data, std::size_t size) {
    PyObject* text = PyUnicode_New(static_cast<Py_ssize_t>(size), 127);
    if (text) std::memcpy(PyUnicode_1BYTE_DATA(text), data, size);
    return text;
}

// A new str from UTF-8 bytes, undecodable bytes replaced.
PyObject* utf8_string(std::string_view text);

}  // namespace zelto::py
