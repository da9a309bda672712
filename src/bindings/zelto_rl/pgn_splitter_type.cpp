// The class PgnSplitter over the core's splitter: the chunks it completes as tuples.
#include "bindings/zelto_rl/pgn_splitter_type.hpp"

#include <climits>
#include <cstdint>
#include <new>
#include <vector>

#include "bindings/common/arguments.hpp"
#include "bindings/common/gil.hpp"
#include "bindings/common/ref.hpp"
#include "bindings/common/text.hpp"
#include "bindings/zelto_rl/module_state.hpp"
#include "bindings/zelto_rl/pgn_reader_type.hpp"
#include "pgn/splitter.hpp"

namespace zelto::py {

namespace {

struct SplitterObject {
    PyObject_HEAD
    pgn::PgnSplitter splitter;  // made in place by __new__, which nothing can fail after
    StreamState state;
};

SplitterObject* as_splitter(PyObject* self) { return reinterpret_cast<SplitterObject*>(self); }

PyObject* splitter_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    static const Parameter parameters[] = {{"games_per_chunk", true}, {"keep_text", false, false}};
    PyObject* values[2];
    if (!bind("PgnSplitter.__new__", parameters, 2, Arguments::tuple(args, kwargs), values)) {
        return nullptr;
    }
    bool keep_text = true;
    if (values[1]) {
        if (!PyBool_Check(values[1])) {
            PyErr_Format(PyExc_TypeError,
                         "PgnSplitter() argument 'keep_text' must be a bool, not '%s'",
                         short_type_name(values[1]));
            return nullptr;
        }
        keep_text = values[1] == Py_True;
    }
    if (PyBool_Check(values[0]) || !PyLong_Check(values[0])) {
        PyErr_Format(PyExc_TypeError,
                     "PgnSplitter() argument 'games_per_chunk' must be an integer, not '%s'",
                     short_type_name(values[0]));
        return nullptr;
    }
    // More games than a long long holds: no chunk fills before the text ends.
    int overflow = 0;
    long long games = PyLong_AsLongLongAndOverflow(values[0], &overflow);
    if (overflow > 0) games = LLONG_MAX;
    if (overflow < 0 || games < 1) {
        PyErr_SetString(PyExc_ValueError,
                        "PgnSplitter(): games_per_chunk must be an integer of 1 or more");
        return nullptr;
    }
    Ref self(type->tp_alloc(type, 0));
    if (!self) return nullptr;
    SplitterObject* splitter = as_splitter(self.get());
    new (&splitter->state.access) AccessCounter();
    new (&splitter->splitter)
        pgn::PgnSplitter(shared_generator(), static_cast<std::uint64_t>(games), keep_text);
    return self.release();
}

void splitter_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    as_splitter(self)->splitter.~PgnSplitter();
    type->tp_free(self);
    Py_DECREF(type);
}

// The chunks the last call completed, each (offset, size, text, games, first_line), taken off
// the splitter; the text is empty unless it is kept.
PyObject* take_chunks(pgn::PgnSplitter& splitter) {
    const std::vector<pgn::Chunk>& chunks = splitter.chunks();
    Ref list(PyList_New(static_cast<Py_ssize_t>(chunks.size())));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        const pgn::Chunk& c = chunks[i];
        PyObject* item = Py_BuildValue(
            "(KKy#KK)", static_cast<unsigned long long>(c.offset),
            static_cast<unsigned long long>(c.size), c.text.empty() ? "" : c.text.data(),
            static_cast<Py_ssize_t>(c.text.size()), static_cast<unsigned long long>(c.games),
            static_cast<unsigned long long>(c.first_line));
        if (!item) return nullptr;
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);
    }
    splitter.take();
    return list.release();
}

PyObject* splitter_feed(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                        PyObject* kwnames) {
    BytesArgument data;
    if (!data.bind("PgnSplitter.feed", "data", Arguments::fast(args, nargs, kwnames))) {
        return nullptr;
    }
    SplitterObject* splitter = as_splitter(self);
    ExclusiveAccess access(splitter->state.access);
    if (!access || !usable("PgnSplitter.feed", splitter->state)) return nullptr;
    // The text is scanned without the interpreter's lock (the core touches no Python object,
    // the buffer export pins the data, and the access guard keeps other calls off the
    // splitter): a pipeline's parent cuts the next chunk while its pool's threads hand out
    // the last ones.
    if (!without_lock([&] { splitter->splitter.feed({data.data(), data.size()}); })) {
        splitter->state.broken = true;
        return nullptr;
    }
    return read_or_broken(splitter->state, take_chunks(splitter->splitter));
}

PyObject* splitter_close(PyObject* self, PyObject*) {
    SplitterObject* splitter = as_splitter(self);
    ExclusiveAccess access(splitter->state.access);
    if (!access || !usable("PgnSplitter.close", splitter->state)) return nullptr;
    if (!run_reader(splitter->state, [&] { splitter->splitter.finish(); })) return nullptr;
    splitter->state.closed = true;
    return read_or_broken(splitter->state, take_chunks(splitter->splitter));
}

PyMethodDef splitter_methods[] = {
    {"feed", fastcall_method(splitter_feed), METH_FASTCALL | METH_KEYWORDS,
     "feed($self, data)\n--\n\n"},
    {"close", splitter_close, METH_NOARGS, "close($self)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot splitter_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(splitter_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(splitter_dealloc)},
    {Py_tp_methods, splitter_methods},
    {Py_tp_doc, const_cast<char*>("PgnSplitter(games_per_chunk, *, keep_text=True)\n--\n\n")},
    {0, nullptr},
};

PyType_Spec splitter_spec = {
    "zelto_rl.PgnSplitter", sizeof(SplitterObject), 0, Py_TPFLAGS_DEFAULT, splitter_slots,
};

}  // namespace

PyObject* make_pgn_splitter_type() { return PyType_FromSpec(&splitter_spec); }

}  // namespace zelto::py
