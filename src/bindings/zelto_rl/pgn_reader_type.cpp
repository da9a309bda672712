// The class PgnReader: PGN text fed in pieces of any size, games out as soon as they end.
#include "bindings/zelto_rl/pgn_reader_type.hpp"

#include <new>

#include "bindings/common/arguments.hpp"
#include "bindings/common/ref.hpp"
#include "bindings/zelto_rl/module_state.hpp"
#include "bindings/zelto_rl/pgn_game_type.hpp"

namespace zelto::py {

bool usable(const char* call, StreamObject* stream) {
    if (stream->broken) {
        PyErr_Format(PyExc_ValueError, "%s(): an earlier call failed; make a new reader", call);
        return false;
    }
    if (stream->closed) {
        PyErr_Format(PyExc_ValueError, "%s(): the text has ended (close() was called)", call);
        return false;
    }
    return true;
}

void stream_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    as_stream(self)->reader.~PgnReader();
    type->tp_free(self);
    Py_DECREF(type);
}

namespace {

PyObject* reader_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    if (!bind_none("PgnReader.__new__", Arguments::tuple(args, kwargs))) return nullptr;
    Ref self(type->tp_alloc(type, 0));
    if (!self) return nullptr;
    StreamObject* stream = as_stream(self.get());
    new (&stream->access) AccessCounter();
    new (&stream->reader) pgn::PgnReader(shared_generator());
    return self.release();
}

PyObject* reader_feed(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    BytesArgument data;
    if (!data.bind("PgnReader.feed", "data", Arguments::fast(args, nargs, kwnames))) {
        return nullptr;
    }
    StreamObject* stream = as_stream(self);
    ExclusiveAccess access(stream->access);
    if (!access || !usable("PgnReader.feed", stream)) return nullptr;
    GameList games;
    if (!games) return nullptr;
    if (!run_reader(stream, [&] { stream->reader.feed({data.data(), data.size()}, games); })) {
        return nullptr;
    }
    return read_or_broken(stream, games.release());
}

PyObject* reader_close(PyObject* self, PyObject*) {
    StreamObject* stream = as_stream(self);
    ExclusiveAccess access(stream->access);
    if (!access || !usable("PgnReader.close", stream)) return nullptr;
    GameList games;
    if (!games) return nullptr;
    if (!run_reader(stream, [&] { stream->reader.finish(games); })) return nullptr;
    stream->closed = true;
    return read_or_broken(stream, games.release());
}

PyMethodDef reader_methods[] = {
    {"feed", fastcall_method(reader_feed), METH_FASTCALL | METH_KEYWORDS,
     "feed($self, data)\n--\n\n"},
    {"close", reader_close, METH_NOARGS, "close($self)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot reader_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(reader_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(stream_dealloc)},
    {Py_tp_methods, reader_methods},
    {Py_tp_doc, const_cast<char*>("PgnReader()\n--\n\n")},
    {0, nullptr},
};

PyType_Spec reader_spec = {
    "zelto_rl.PgnReader", sizeof(StreamObject), 0, Py_TPFLAGS_DEFAULT, reader_slots,
};

}  // namespace

PyObject* make_pgn_reader_type() { return PyType_FromSpec(&reader_spec); }

}  // namespace zelto::py
