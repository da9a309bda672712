// The thin layer between CPython and the chess core: owned references, the per-object access
// counter, one-parameter argument binding, string conversion and exception translation.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <new>
#include <string_view>
#include <utility>

namespace zelto::py {

// Holds one strong reference; move-only.
class Ref {
public:
    Ref() = default;
    explicit Ref(PyObject* owned) : object_(owned) {}
    static Ref borrow(PyObject* borrowed) {
        Py_XINCREF(borrowed);
        return Ref(borrowed);
    }
    Ref(Ref&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    Ref& operator=(Ref&& other) noexcept {
        Py_XDECREF(std::exchange(object_, std::exchange(other.object_, nullptr)));
        return *this;
    }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    ~Ref() { Py_XDECREF(object_); }

    PyObject* get() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }
    // Hands the reference over to the caller.
    PyObject* release() { return std::exchange(object_, nullptr); }

private:
    PyObject* object_ = nullptr;
};

// Any number of shared accesses, or one exclusive access, held for the length of one call.
struct AccessCounter {
    Py_ssize_t state = 0;  // > 0: shared holders; -1: exclusive holder
};

class SharedAccess {
public:
    explicit SharedAccess(AccessCounter& counter) {
        if (counter.state < 0) {
            PyErr_SetString(PyExc_RuntimeError, "Already mutably borrowed");
            return;
        }
        ++counter.state;
        counter_ = &counter;
    }
    SharedAccess(const SharedAccess&) = delete;
    SharedAccess& operator=(const SharedAccess&) = delete;
    ~SharedAccess() {
        if (counter_) --counter_->state;
    }
    explicit operator bool() const { return counter_ != nullptr; }

private:
    AccessCounter* counter_ = nullptr;
};

class ExclusiveAccess {
public:
    ExclusiveAccess() = default;
    explicit ExclusiveAccess(AccessCounter& counter) { acquire(counter); }
    ExclusiveAccess(const ExclusiveAccess&) = delete;
    ExclusiveAccess& operator=(const ExclusiveAccess&) = delete;
    ~ExclusiveAccess() {
        if (counter_) counter_->state = 0;
    }
    bool acquire(AccessCounter& counter) {
        if (counter.state != 0) {
            PyErr_SetString(PyExc_RuntimeError, "Already borrowed");
            return false;
        }
        counter.state = -1;
        counter_ = &counter;
        return true;
    }
    explicit operator bool() const { return counter_ != nullptr; }

private:
    AccessCounter* counter_ = nullptr;
};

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

// Binds the one parameter `name` of the call `call` (for example "Board.push"). On success
// `value` is the borrowed argument, or null when an optional one was not given; false means
// TypeError, worded as the interpreter words it for built-in functions.
bool bind_one(const char* call, const char* name, bool required, const Arguments& args,
              PyObject*& value);

// Checks that a call without parameters received no arguments.
bool bind_none(const char* call, const Arguments& args);

// The UTF-8 text of a str argument; false with TypeError or UnicodeEncodeError set.
bool text_argument(const char* call, const char* name, PyObject* object, std::string_view& text);

// Sets the TypeError for an argument that is not a Board; returns false.
bool board_argument_error(const char* call, const char* name, PyObject* object);

// A new str from ASCII bytes.
PyObject* ascii_string(const char* data, std::size_t size);

// Sets the Python exception for the C++ exception being handled: the core's faults become
// InternalFault, its rejected FEN and move texts ValueError, std::bad_alloc MemoryError.
void set_error_from_exception() noexcept;

// A METH_FASTCALL | METH_KEYWORDS function as the PyCFunction a method table holds.
inline PyCFunction fastcall_method(PyObject* (*function)(PyObject*, PyObject* const*, Py_ssize_t,
                                                         PyObject*)) {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
}

// Runs `body`, turning any C++ exception into a Python one. Returns `failure` on error.
template <typename Body, typename Result = decltype(std::declval<Body>()())>
Result guarded(Body&& body, Result failure = Result{}) noexcept {
    try {
        return body();
    } catch (...) {
        set_error_from_exception();
        return failure;
    }
}

PyTypeObject* board_type();

// The two classes, each made by PyType_FromSpec when the module is initialised.
PyObject* make_board_type();
PyObject* make_move_generator_type();

}  // namespace zelto::py
