// The class PgnSplitter over the core's streaming reader in its scanning mode.
#include "bindings/zelto_rl/pgn_splitter_type.hpp"

#include <climits>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "bindings/common/arguments.hpp"
#include "bindings/common/gil.hpp"
#include "bindings/common/ref.hpp"
#include "bindings/common/text.hpp"
#include "bindings/zelto_rl/module_state.hpp"
#include "bindings/zelto_rl/pgn_reader_type.hpp"

namespace zelto::py {

namespace {

struct SplitterObject {
    StreamObject stream;
    std::string buffer;          // the text since the last cut, when it is kept
    std::uint64_t buffer_start;  // the offset in the whole text of the chunk being gathered
    std::uint64_t fed;           // bytes fed so far
    std::uint64_t games_per_chunk;
    std::uint64_t games;       // games read so far
    std::uint64_t first_line;  // the line the chunk being gathered starts on
    bool keep_text;
};

SplitterObject* as_splitter(PyObject* self) { return reinterpret_cast<SplitterObject*>(self); }

// A cut after every games_per_chunk games: where, and the line after it.
struct Cut {
    std::uint64_t offset, next_line;
};

class Cuts final : public pgn::GameSink {
public:
    Cuts(const pgn::PgnReader& reader, SplitterObject& splitter)
        : reader_(reader), splitter_(splitter) {}
    void game(const pgn::PgnGame&) override {
        if (++splitter_.games % splitter_.games_per_chunk == 0) {
            cuts.push_back({reader_.offset(), reader_.lines() + 1});
        }
    }
    std::vector<Cut> cuts;

private:
    const pgn::PgnReader& reader_;
    SplitterObject& splitter_;
};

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
    new (&splitter->stream.access) AccessCounter();
    new (&splitter->stream.reader) pgn::PgnReader(shared_generator(), true);
    new (&splitter->buffer) std::string();
    splitter->games_per_chunk = static_cast<std::uint64_t>(games);
    splitter->first_line = 1;
    splitter->keep_text = keep_text;
    return self.release();
}

void splitter_dealloc(PyObject* self) {
    using std::string;
    as_splitter(self)->buffer.~string();
    stream_dealloc(self);
}

// One chunk, (offset, size, text, games, first_line): the text is empty unless it is kept.
bool append_chunk(PyObject* list, SplitterObject* splitter, std::uint64_t end, std::uint64_t games,
                  std::size_t& used) {
    const std::uint64_t size = end - splitter->buffer_start;
    const bool keep = splitter->keep_text;
    Ref item(Py_BuildValue(
        "(KKy#KK)", static_cast<unsigned long long>(splitter->buffer_start),
        static_cast<unsigned long long>(size), keep ? splitter->buffer.data() + used : "",
        static_cast<Py_ssize_t>(keep ? size : 0), static_cast<unsigned long long>(games),
        static_cast<unsigned long long>(splitter->first_line)));
    if (keep) used += static_cast<std::size_t>(size);
    splitter->buffer_start = end;
    return item && PyList_Append(list, item.get()) == 0;
}

// The chunks before `cuts`, taken off the buffer.
PyObject* take_chunks(SplitterObject* splitter, const std::vector<Cut>& cuts) {
    Ref list(PyList_New(0));
    if (!list) return nullptr;
    std::size_t used = 0;
    for (const Cut& cut : cuts) {
        if (!append_chunk(list.get(), splitter, cut.offset, splitter->games_per_chunk, used)) {
            return nullptr;
        }
        splitter->first_line = cut.next_line;
    }
    if (splitter->keep_text) splitter->buffer.erase(0, used);
    return list.release();
}

PyObject* splitter_feed(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                        PyObject* kwnames) {
    BytesArgument data;
    if (!data.bind("PgnSplitter.feed", "data", Arguments::fast(args, nargs, kwnames))) {
        return nullptr;
    }
    SplitterObject* splitter = as_splitter(self);
    ExclusiveAccess access(splitter->stream.access);
    if (!access || !usable("PgnSplitter.feed", &splitter->stream)) return nullptr;
    Cuts cuts(splitter->stream.reader, *splitter);
    // The text is scanned without the interpreter's lock (the core touches no Python object,
    // the buffer export pins the data, and the access guard keeps other calls off the
    // splitter): a pipeline's parent cuts the next chunk while its pool's threads hand out
    // the last ones.
    if (!without_lock([&] {
            if (splitter->keep_text) splitter->buffer.append(data.data(), data.size());
            splitter->stream.reader.feed({data.data(), data.size()}, cuts);
            splitter->fed += data.size();
        })) {
        splitter->stream.broken = true;
        return nullptr;
    }
    return read_or_broken(&splitter->stream, take_chunks(splitter, cuts.cuts));
}

PyObject* splitter_close(PyObject* self, PyObject*) {
    SplitterObject* splitter = as_splitter(self);
    ExclusiveAccess access(splitter->stream.access);
    if (!access || !usable("PgnSplitter.close", &splitter->stream)) return nullptr;
    Cuts cuts(splitter->stream.reader, *splitter);
    if (!run_reader(&splitter->stream, [&] { splitter->stream.reader.finish(cuts); })) {
        return nullptr;
    }
    splitter->stream.closed = true;
    Ref chunks(read_or_broken(&splitter->stream, take_chunks(splitter, cuts.cuts)));
    if (!chunks) return nullptr;
    // The games after the last full chunk, and any text after the last game.
    const std::uint64_t rest = splitter->games % splitter->games_per_chunk;
    std::size_t used = 0;
    if (rest > 0 && !append_chunk(chunks.get(), splitter, splitter->fed, rest, used)) {
        splitter->stream.broken = true;
        return nullptr;
    }
    splitter->buffer.clear();
    return chunks.release();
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
