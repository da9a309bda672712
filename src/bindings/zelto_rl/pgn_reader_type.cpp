// The class PgnReader: PGN text fed in pieces of any size, games out as soon as they end.
#include "bindings/zelto_rl/pgn_reader_type.hpp"

#include <new>

#include "bindings/common/arguments.hpp"
#include "bindings/common/ref.hpp"
#include "bindings/zelto_rl/module_state.hpp"
#include "bindings/zelto_rl/pgn_game_type.hpp"
#include "pgn/reader.hpp"

namespace zelto::py {

// Wraps the core's streaming parser as a Python type whose feed and close return the games read as
// one list. Both take exclusive access first, then test the StreamState flags here, run the core
// through run_reader and release the list. A failure once the core has started sets broken for
// good, and close sets closed, so either flag ends the object's use.
bool usable(const char* call, const StreamState& state) {
    // Tested first because a close that fails to release its list leaves both flags set, and the
    // failure is what must be reported.
    if (state.broken) {
        PyErr_Format(PyExc_ValueError, "%s(): an earlier call failed; make a new reader", call);
        return false;
    }
    if (state.closed) {
        PyErr_Format(PyExc_ValueError, "%s(): the text has ended (close() was called)", call);
        return false;
    }
    return true;
}

namespace {

struct ReaderObject {
    PyObject_HEAD
    pgn::PgnReader reader;  // made in place by __new__, which nothing can fail after
    StreamState state;
};

ReaderObject* as_reader(PyObject* self) { return reinterpret_cast<ReaderObject*>(self); }

// An instance of a heap type owns a reference to its type, so the type is read before the memory
// goes and released last. The reader was built by placement new, so its destructor has to be
// called by hand.
void reader_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    as_reader(self)->reader.~PgnReader();
    type->tp_free(self);
    Py_DECREF(type);
}

PyObject* reader_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    if (!bind_none("PgnReader.__new__", Arguments::tuple(args, kwargs))) return nullptr;
    Ref self(type->tp_alloc(type, 0));
    if (!self) return nullptr;
    ReaderObject* reader = as_reader(self.get());
    // tp_alloc returns zeroed memory, so closed and broken already start false.
    new (&reader->state.access) AccessCounter();
    new (&reader->reader) pgn::PgnReader(shared_generator());
    return self.release();
}

PyObject* reader_feed(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    BytesArgument data;
    if (!data.bind("PgnReader.feed", "data", Arguments::fast(args, nargs, kwnames))) {
        return nullptr;
    }
    ReaderObject* reader = as_reader(self);
    ExclusiveAccess access(reader->state.access);
    if (!access || !usable("PgnReader.feed", reader->state)) return nullptr;
    // Made before any text is read, so a failure here returns null without marking the reader
    // broken.
    GameList games;
    if (!games) return nullptr;
    if (!run_reader(reader->state,
                    [&] { reader->reader.feed({data.data(), data.size()}, games); })) {
        return nullptr;
    }
    return read_or_broken(reader->state, games.release());
}

PyObject* reader_close(PyObject* self, PyObject*) {
    ReaderObject* reader = as_reader(self);
    ExclusiveAccess access(reader->state.access);
    if (!access || !usable("PgnReader.close", reader->state)) return nullptr;
    GameList games;
    if (!games) return nullptr;
    if (!run_reader(reader->state, [&] { reader->reader.finish(games); })) return nullptr;
    reader->state.closed = true;
    return read_or_broken(reader->state, games.release());
}

PyMethodDef reader_methods[] = {
    {"feed", fastcall_method(reader_feed), METH_FASTCALL | METH_KEYWORDS,
     "feed($self, data)\n--\n\n"},
    {"close", reader_close, METH_NOARGS, "close($self)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot reader_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(reader_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(reader_dealloc)},
    {Py_tp_methods, reader_methods},
    {Py_tp_doc, const_cast<char*>("PgnReader()\n--\n\n")},
    {0, nullptr},
};

// Without Py_TPFLAGS_BASETYPE, Python code cannot subclass the type.
PyType_Spec reader_spec = {
    "zelto_rl.PgnReader", sizeof(ReaderObject), 0, Py_TPFLAGS_DEFAULT, reader_slots,
};

}  // namespace

PyObject* make_pgn_reader_type() { return PyType_FromSpec(&reader_spec); }

}  // namespace zelto::py
