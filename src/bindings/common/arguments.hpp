// Binding the arguments of a call to its parameters, and the converters of single arguments.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstddef>

namespace zelto::py {

// The arguments of one call, in either calling convention.
struct Arguments {
    PyObject* const* positional;
    Py_ssize_t count;
    PyObject* keyword_names;  // vectorcall: tuple of names whose values follow positional
    PyObject* keyword_dict;   // tuple-and-dict calls

    static Arguments fast(PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
        return {args, PyVectorcall_NARGS(nargsf), kwnames, nullptr};
    }
    static Arguments tuple(PyObject* args, PyObject* kwargs) {
        return {args ? &PyTuple_GET_ITEM(args, 0) : nullptr, args ? PyTuple_GET_SIZE(args) : 0,
                nullptr, kwargs};
    }
};

// bind_one for every case but one positional argument without keywords.
bool bind_one_general(const char* call, const char* name, bool required, const Arguments& args,
                      PyObject*& value);

// Binds the one parameter `name` of the call `call` (for example "Board.push"). On success
// `value` is the borrowed argument, or null when an optional one was not given; false means
// TypeError, worded as the interpreter words it for built-in functions.
inline bool bind_one(const char* call, const char* name, bool required, const Arguments& args,
                     PyObject*& value) {
    if (args.count == 1 && !args.keyword_names && !args.keyword_dict) {
        value = args.positional[0];
        return true;
    }
    return bind_one_general(call, name, required, args, value);
}

// Checks that a call without parameters received no arguments.
bool bind_none(const char* call, const Arguments& args);

// One parameter of a call with several: its name, whether it must be given, and whether it
// can be given by position (the keyword-only ones come last).
struct Parameter {
    const char* name;
    bool required = false;
    bool positional = true;
};

// Binds the arguments of `call` to `count` parameters: `values[i]` is the borrowed argument of
// parameter i, or null when an optional one was not given. False means TypeError, worded as
// the interpreter words it.
bool bind(const char* call, const Parameter* parameters, std::size_t count, const Arguments& args,
          PyObject** values);

// A METH_FASTCALL | METH_KEYWORDS function as the PyCFunction a method table holds.
inline PyCFunction fastcall_method(PyObject* (*function)(PyObject*, PyObject* const*, Py_ssize_t,
                                                         PyObject*)) {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
}

// An integer argument (anything with __index__ but a bool) from `low` to `high`; false with
// TypeError ("f() argument 'n' must be an integer, not 'str'") or ValueError ("f() argument
// 'n' must be from 1 to 10, not 0") set.
bool integer_argument(const char* call, const char* name, PyObject* value, unsigned long long low,
                      unsigned long long high, unsigned long long& result);

// A bytes-like argument's buffer, released by the holder.
class BytesArgument {
public:
    BytesArgument() = default;
    BytesArgument(const BytesArgument&) = delete;
    BytesArgument& operator=(const BytesArgument&) = delete;
    ~BytesArgument() {
        if (held_) PyBuffer_Release(&view_);
    }
    // Takes the buffer of `object`, the argument `name` of `call`; false with TypeError set
    // when it has none (a str has none here, although it is a sequence).
    bool take(const char* call, const char* name, PyObject* object);
    // Binds the one required parameter `name` of `call` and takes its buffer.
    bool bind(const char* call, const char* name, const Arguments& args);
    const char* data() const { return static_cast<const char*>(view_.buf); }
    std::size_t size() const { return static_cast<std::size_t>(view_.len); }

private:
    Py_buffer view_{};
    bool held_ = false;
};

}  // namespace zelto::py
