// The class PgnReader over the core's streaming reader, and the state it shares with
// PgnSplitter.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "bindings/common/access.hpp"
#include "bindings/common/errors.hpp"

namespace zelto::py {

// The class PgnReader, made by PyType_FromSpec.
PyObject* make_pgn_reader_type();

// What a PgnReader or PgnSplitter object holds besides its core object: usable until a call of
// its fails.
struct StreamState {
    bool closed;
    bool broken;
    AccessCounter access;
};

// Whether the object can take more text; false with ValueError set.
bool usable(const char* call, const StreamState& state);

// Runs one core call, marking the object broken if it throws.
template <typename Body>
bool run_reader(StreamState& state, Body&& body) {
    const bool ok = guarded(body);
    if (!ok) state.broken = true;
    return ok;
}

// The result of a call that has read text, or null with the error set: the text is then
// read but what it gave is lost, and the object takes no more.
inline PyObject* read_or_broken(StreamState& state, PyObject* result) {
    if (!result) state.broken = true;
    return result;
}

}  // namespace zelto::py
