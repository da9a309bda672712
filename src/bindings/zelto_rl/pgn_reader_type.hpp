// The class PgnReader over the core's streaming reader, and the state it shares with
// PgnSplitter: a core reader, usable until a call of its fails.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "bindings/common/access.hpp"
#include "bindings/common/errors.hpp"
#include "pgn/reader.hpp"

namespace zelto::py {

// The class PgnReader, made by PyType_FromSpec.
PyObject* make_pgn_reader_type();

struct StreamObject {
    PyObject_HEAD
    pgn::PgnReader reader;  // made in place by __new__, which nothing can fail after
    bool closed;
    bool broken;
    AccessCounter access;
};

inline StreamObject* as_stream(PyObject* self) { return reinterpret_cast<StreamObject*>(self); }

// Whether the object can take more text; false with ValueError set.
bool usable(const char* call, StreamObject* stream);

// Runs one reader call, marking the object broken if it throws.
template <typename Body>
bool run_reader(StreamObject* stream, Body&& body) {
    const bool ok = guarded(body);
    if (!ok) stream->broken = true;
    return ok;
}

// The result of a call that has read text, or null with the error set: the text is then
// read but what it gave is lost, and the object takes no more.
inline PyObject* read_or_broken(StreamObject* stream, PyObject* result) {
    if (!result) stream->broken = true;
    return result;
}

// Destroys the core reader and frees the object.
void stream_dealloc(PyObject* self);

}  // namespace zelto::py
