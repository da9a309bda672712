/*
 * Checks the arguments of Python calls and carries errors from C++ to Python. A binder first
 * reduces either calling convention to one borrowed argument or to none, walking the keywords with
 * a visitor that can stop the walk. The text and type helpers then work on the object that was
 * bound. A helper that fails sets the Python error itself, so its caller only has to return. C++
 * exceptions take a separate path, from a catch block through one translation function, which
 * shares the process-wide fault class.
 */
#include "binding.hpp"

#include <cstring>

#include "common/fault.hpp"
#include "process_objects.hpp"

namespace zelto::py {

ProcessObjects process_objects;

PyTypeObject* board_type() { return reinterpret_cast<PyTypeObject*>(process_objects.board_type); }

namespace {

// The class is made the first time a fault is raised and kept for the life of the process.
PyObject* internal_fault_class() {
    // A failed attempt leaves null here, so the next fault tries to make the class again.
    if (!process_objects.internal_fault) {
        process_objects.internal_fault =
            PyErr_NewException("zelto_chess.InternalFault", PyExc_BaseException, nullptr);
    }
    return process_objects.internal_fault;
}

// Used for the totals in error messages, because args.count covers positional arguments only.
std::size_t keyword_count(const Arguments& args) {
    if (args.keyword_names) return static_cast<std::size_t>(PyTuple_GET_SIZE(args.keyword_names));
    if (args.keyword_dict) return static_cast<std::size_t>(PyDict_GET_SIZE(args.keyword_dict));
    return 0;
}

// Calls `visit(name, value)` for each keyword argument until it returns false.
template <typename Visit>
bool each_keyword(const Arguments& args, Visit visit) {
    if (args.keyword_names) {
        Py_ssize_t n = PyTuple_GET_SIZE(args.keyword_names);
        for (Py_ssize_t i = 0; i < n; ++i) {
            // With one positional argument and two keyword names, the keyword values are
            // positional[1] and positional[2].
            if (!visit(PyTuple_GET_ITEM(args.keyword_names, i), args.positional[args.count + i])) {
                return false;
            }
        }
    } else if (args.keyword_dict) {
        Py_ssize_t pos = 0;
        PyObject *key, *value;
        // PyDict_Next lends its references and needs the dict unchanged during the walk, so a
        // visitor must not modify it.
        while (PyDict_Next(args.keyword_dict, &pos, &key, &value)) {
            if (!visit(key, value)) return false;
        }
    }
    return true;
}

bool names_parameter(PyObject* key, const char* name) {
    // The type check comes first because the comparison accepts only a str. Any other key counts
    // as a mismatch and ends up as an unexpected keyword.
    return PyUnicode_Check(key) && PyUnicode_CompareWithASCIIString(key, name) == 0;
}

bool unexpected_keyword(PyObject* key, const char* call) {
    PyErr_Format(PyExc_TypeError, "'%S' is an invalid keyword argument for %s()", key, call);
    return false;
}

// "zelto_chess.Board" gives "Board", and "str", having no dot, is returned whole. The result
// points into the type's own name, so it must not outlive the type.
const char* short_type_name(PyObject* object) {
    const char* name = Py_TYPE(object)->tp_name;
    const char* dot = std::strrchr(name, '.');
    return dot ? dot + 1 : name;
}

PyObject* utf8_string(const std::string& text) {
    // Invalid bytes become replacement characters instead of raising a decoding error that would
    // hide the message.
    return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
}

void raise_with_message(PyObject* type, const char* prefix, const std::string& message) {
    if (!type) return;  // making the fault class failed and set its own error
    Ref text(utf8_string(message));
    // If building either string fails, text is null and the error from that failure stays set in
    // place of the intended one.
    if (text && prefix) text = Ref(PyUnicode_FromFormat("%s%U", prefix, text.get()));
    if (text) PyErr_SetObject(type, text.get());
}

}  // namespace

bool bind_one(const char* call, const char* name, bool required, const Arguments& args,
              PyObject*& value) {
    value = nullptr;
    // Two positional arguments and one keyword are reported as 3 given.
    if (args.count > 1) {
        PyErr_Format(PyExc_TypeError, "%s() takes at most 1 argument (%zd given)", call,
                     args.count + static_cast<Py_ssize_t>(keyword_count(args)));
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
    // The visitor has already rejected a keyword given beside a positional argument, so this
    // overwrites nothing.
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
                     args.count + static_cast<Py_ssize_t>(keyword_count(args)));
        return false;
    }
    return each_keyword(args,
                        [&](PyObject* key, PyObject*) { return unexpected_keyword(key, call); });
}

bool text_argument(const char* call, const char* name, PyObject* object, std::string_view& text) {
    if (!PyUnicode_Check(object)) {
        PyErr_Format(PyExc_TypeError,
                     "%s() argument '%s': '%s' object cannot be converted to a Python string", call,
                     name, short_type_name(object));
        return false;
    }
    Py_ssize_t size;
    // The bytes belong to the str object, so the view is valid only while that object is alive.
    const char* data = PyUnicode_AsUTF8AndSize(object, &size);
    if (!data) return false;
    text = std::string_view(data, static_cast<std::size_t>(size));
    return true;
}

bool board_argument_error(const char* call, const char* name, PyObject* object) {
    PyErr_Format(PyExc_TypeError, "%s() argument '%s': '%s' object cannot be converted to 'Board'",
                 call, name, short_type_name(object));
    return false;
}

PyObject* ascii_string(const char* data, std::size_t size) {
    // A maximum character of 127 selects one byte per character, which lets memcpy fill the new
    // string directly. A byte above 127 would break the string's ASCII promise.
    PyObject* text = PyUnicode_New(static_cast<Py_ssize_t>(size), 127);
    if (text) std::memcpy(PyUnicode_1BYTE_DATA(text), data, size);
    return text;
}

void set_error_from_exception() noexcept {
    try {
        // Rethrows the exception being handled, to sort it by type. Outside a catch block this
        // would terminate the process.
        throw;
    } catch (const ChessError& e) {
        switch (e.kind()) {
            case ChessError::Kind::invalid_fen:
                raise_with_message(PyExc_ValueError, "Invalid fen: ", e.message());
                break;
            case ChessError::Kind::invalid_move:
                raise_with_message(PyExc_ValueError, "Invalid chess move: ", e.message());
                break;
            case ChessError::Kind::internal_fault:
                raise_with_message(internal_fault_class(), nullptr, e.message());
                break;
        }
    } catch (const std::bad_alloc&) {
        // Caught before std::exception, its base class, which would otherwise turn running out of
        // memory into an InternalFault.
        PyErr_NoMemory();
    } catch (const std::exception& e) {
        raise_with_message(internal_fault_class(), nullptr, e.what());
    } catch (...) {
        raise_with_message(internal_fault_class(), nullptr, "Unknown internal fault");
    }
}

}  // namespace zelto::py
