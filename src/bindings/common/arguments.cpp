/*
 * Turns the arguments of a Python call, from either calling convention, into borrowed pointers,
 * and converts single arguments to integers or byte buffers. Keywords from a names tuple or a dict
 * go through one visitor walk, so the binders share the same matching and error paths. A false
 * result means a Python exception is set and the caller must return its failure value. Bound
 * pointers hold no reference of their own, so they are usable only while the call's arguments
 * live.
 */
#include "bindings/common/arguments.hpp"

#include <cstddef>
#include <cstring>

#include "bindings/common/ref.hpp"
#include "bindings/common/text.hpp"

namespace zelto::py {

namespace {

Py_ssize_t keyword_count(const Arguments& args) {
    if (args.keyword_names) return PyTuple_GET_SIZE(args.keyword_names);
    if (args.keyword_dict) return PyDict_GET_SIZE(args.keyword_dict);
    return 0;
}

// Calls `visit(name, value)` for each keyword argument until it returns false.
template <typename Visit>
bool each_keyword(const Arguments& args, Visit visit) {
    if (args.keyword_names) {
        Py_ssize_t n = PyTuple_GET_SIZE(args.keyword_names);
        for (Py_ssize_t i = 0; i < n; ++i) {
            // `args.count` leaves keywords out, so their values start right behind the positional
            // ones: for f(1, b=2) the count is 1 and the value of name 0 is positional[1].
            if (!visit(PyTuple_GET_ITEM(args.keyword_names, i), args.positional[args.count + i])) {
                return false;
            }
        }
    } else if (args.keyword_dict) {
        Py_ssize_t pos = 0;
        PyObject *key, *value;
        while (PyDict_Next(args.keyword_dict, &pos, &key, &value)) {
            if (!visit(key, value)) return false;
        }
    }
    return true;
}

bool names_parameter(PyObject* key, const char* name) {
    // Keyword names are almost always compact ASCII strings, compared here in place.
    if (PyUnicode_IS_COMPACT_ASCII(key)) {
        const std::size_t size = static_cast<std::size_t>(PyUnicode_GET_LENGTH(key));
        return std::strncmp(static_cast<const char*>(PyUnicode_DATA(key)), name, size) == 0 &&
               name[size] == '\0';
    }
    return PyUnicode_Check(key) && PyUnicode_CompareWithASCIIString(key, name) == 0;
}

// The constant false lets a visitor return this call directly, which ends the keyword walk at the
// first unknown name.
bool unexpected_keyword(PyObject* key, const char* call) {
    PyErr_Format(PyExc_TypeError, "'%S' is an invalid keyword argument for %s()", key, call);
    return false;
}

}  // namespace

bool bind_one_general(const char* call, const char* name, bool required, const Arguments& args,
                      PyObject*& value) {
    value = nullptr;
    // The number reported includes keywords: f(1, 2, x=3) says 3 given.
    if (args.count > 1) {
        PyErr_Format(PyExc_TypeError, "%s() takes at most 1 argument (%zd given)", call,
                     args.count + keyword_count(args));
        return false;
    }
    bool ok = each_keyword(args, [&](PyObject* key, PyObject* given) {
        if (!names_parameter(key, name)) return unexpected_keyword(key, call);
        if (args.count == 1) {
            PyErr_Format(PyExc_TypeError, "argument for %s() given by name ('%s') and position (1)",
                         call, name);
            return false;
        }
        value = given;
        return true;
    });
    if (!ok) return false;
    // With one positional argument, any keyword has already failed above as unknown or as a
    // duplicate, so nothing bound by name is overwritten here.
    if (args.count == 1) value = args.positional[0];
    if (!value && required) {
        PyErr_Format(PyExc_TypeError, "%s() missing required argument '%s' (pos 1)", call, name);
        return false;
    }
    return true;
}

bool bind_none(const char* call, const Arguments& args) {
    if (args.count > 0) {
        PyErr_Format(PyExc_TypeError, "%s() takes no arguments (%zd given)", call,
                     args.count + keyword_count(args));
        return false;
    }
    return each_keyword(args,
                        [&](PyObject* key, PyObject*) { return unexpected_keyword(key, call); });
}

bool bind(const char* call, const Parameter* parameters, std::size_t count, const Arguments& args,
          PyObject** values) {
    // Counts the leading run of positional parameters and stops at the first keyword-only one.
    // With two positional parameters and then a keyword-only one this gives 2, so a third
    // positional argument is refused.
    std::size_t positional = 0;
    while (positional < count && parameters[positional].positional) ++positional;
    // Null marks "not given"; the duplicate and required checks below both read it, so every slot
    // is cleared before anything is bound.
    for (std::size_t i = 0; i < count; ++i) values[i] = nullptr;
    // This must precede the copy below, which would otherwise write into keyword-only slots or
    // past the end of `values`.
    if (static_cast<std::size_t>(args.count) > positional) {
        PyErr_Format(PyExc_TypeError, "%s() takes at most %zu positional argument%s (%zd given)",
                     call, positional, positional == 1 ? "" : "s", args.count);
        return false;
    }
    for (Py_ssize_t i = 0; i < args.count; ++i) values[i] = args.positional[i];
    bool ok = each_keyword(args, [&](PyObject* key, PyObject* given) {
        for (std::size_t i = 0; i < count; ++i) {
            if (!names_parameter(key, parameters[i].name)) continue;
            // A filled slot means the parameter already has its value; i + 1 reports its position
            // counted from 1.
            if (values[i]) {
                PyErr_Format(PyExc_TypeError,
                             "argument for %s() given by name ('%s') and position (%zu)", call,
                             parameters[i].name, i + 1);
                return false;
            }
            values[i] = given;
            return true;
        }
        return unexpected_keyword(key, call);
    });
    if (!ok) return false;
    // Runs after both kinds of argument are bound and names the first missing parameter in
    // declaration order. Optional ones stay null.
    for (std::size_t i = 0; i < count; ++i) {
        if (values[i] || !parameters[i].required) continue;
        PyErr_Format(PyExc_TypeError, "%s() missing required argument '%s' (pos %zu)", call,
                     parameters[i].name, i + 1);
        return false;
    }
    return true;
}

bool integer_argument(const char* call, const char* name, PyObject* value, unsigned long long low,
                      unsigned long long high, unsigned long long& result) {
    // bool is a subclass of int and has __index__, so it needs its own test; a float has no
    // __index__ and fails the second one.
    if (PyBool_Check(value) || !PyIndex_Check(value)) {
        PyErr_Format(PyExc_TypeError, "%s() argument '%s' must be an integer, not '%s'", call, name,
                     short_type_name(value));
        return false;
    }
    // An exception raised by the object's own __index__ reaches the caller unchanged.
    Ref index(PyNumber_Index(value));
    if (!index) return false;
    // A negative value, or one past 64 bits, raises OverflowError here: out of range too.
    const unsigned long long v = PyLong_AsUnsignedLongLong(index.get());
    // The error return equals the valid value 2^64 - 1, so only a pending exception tells them
    // apart.
    const bool overflow = v == static_cast<unsigned long long>(-1) && PyErr_Occurred();
    // The OverflowError gives way to the ValueError below. For a range of 1 to 10, -1 ends as
    // "must be from 1 to 10, not -1", printed from the Python integer because `v` does not hold
    // it.
    if (overflow) PyErr_Clear();
    if (overflow || v < low || v > high) {
        PyErr_Format(PyExc_ValueError, "%s() argument '%s' must be from %llu to %llu, not %S", call,
                     name, low, high, index.get());
        return false;
    }
    result = v;
    return true;
}

bool BytesArgument::take(const char* call, const char* name, PyObject* object) {
    // A str is turned away before a buffer is requested. Any exception from a failed request is
    // replaced, so both cases give the same TypeError.
    if (PyUnicode_Check(object) || PyObject_GetBuffer(object, &view_, PyBUF_SIMPLE) < 0) {
        PyErr_Clear();
        PyErr_Format(PyExc_TypeError, "%s() argument '%s' must be a bytes-like object, not '%s'",
                     call, name, short_type_name(object));
        return false;
    }
    // Set only once the buffer is held, so the destructor releases nothing after a failed take.
    held_ = true;
    return true;
}

bool BytesArgument::bind(const char* call, const char* name, const Arguments& args) {
    PyObject* object;
    // `object` starts unset: && keeps take() from reading it when binding fails, and `required`
    // being true rules out null on success.
    return bind_one(call, name, true, args, object) && take(call, name, object);
}

}  // namespace zelto::py
