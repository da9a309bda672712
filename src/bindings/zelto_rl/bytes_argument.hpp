// zelto_rl's PGN functions and types: the reader that turns PGN text into games, the
// splitter that cuts it at game boundaries, and the training rows of whole chunks.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace zelto::py {

// The class PgnGame: a named tuple (headers, moves, result, errors, line).
PyTypeObject* make_pgn_game_type();

// The classes PgnReader and PgnSplitter, made by PyType_FromSpec.
PyObject* make_pgn_reader_type();
PyObject* make_pgn_splitter_type();

// The module function pgn_rows(data, *, first_game=0, first_line=1, min_elo=-1).
PyObject* pgn_rows_function(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

// A bytes-like argument's buffer (released by the holder), or false with TypeError set.
class BytesArgument {
public:
    BytesArgument() = default;
    BytesArgument(const BytesArgument&) = delete;
    BytesArgument& operator=(const BytesArgument&) = delete;
    ~BytesArgument() {
        if (held_) PyBuffer_Release(&view_);
    }
    bool take(const char* call, const char* name, PyObject* object);
    const char* data() const { return static_cast<const char*>(view_.buf); }
    std::size_t size() const { return static_cast<std::size_t>(view_.len); }

private:
    Py_buffer view_{};
    bool held_ = false;
};

}  // namespace zelto::py
