// The classes PgnGame, PgnReader and PgnSplitter over the core's streaming reader.
#include <climits>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "bindings/common/access.hpp"
#include "bindings/common/arguments.hpp"
#include "bindings/common/errors.hpp"
#include "bindings/common/ref.hpp"
#include "bindings/common/text.hpp"
#include "bindings/zelto_rl/bytes_argument.hpp"
#include "bindings/zelto_rl/module_state.hpp"
#include "pgn/reader.hpp"

namespace zelto::py {

namespace {

// ---- PgnGame

PyStructSequence_Field pgn_game_fields[] = {
    {"headers", "the tag pairs, name to value, in file order"},
    {"moves", "the main line's moves in coordinate notation (\"e2e4\", \"e7e8q\")"},
    {"result", "the Result header, or the result marker of the move text; \"*\" for none"},
    {"errors", "what was passed over or could not be read, each as \"line N: ...\""},
    {"line", "the line the game starts on, from 1"},
    {nullptr, nullptr},
};

PyStructSequence_Desc pgn_game_desc = {
    "zelto_rl.PgnGame",
    "One game of a PGN text: headers, moves, result, errors and the line it starts on.",
    pgn_game_fields,
    5,
};

PyObject* string_list(const std::vector<std::string>& texts) {
    Ref list(PyList_New(static_cast<Py_ssize_t>(texts.size())));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        PyObject* text = utf8_string(texts[i]);
        if (!text) return nullptr;
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), text);
    }
    return list.release();
}

PyObject* new_pgn_game(const pgn::PgnGame& game) {
    Ref headers(PyDict_New());
    if (!headers) return nullptr;
    for (const pgn::Header& h : game.headers) {
        Ref name(utf8_string(h.name)), value(utf8_string(h.value));
        if (!name || !value) return nullptr;
        PyUnicode_InternInPlace(reinterpret_cast<PyObject**>(&name));
        if (PyDict_SetItem(headers.get(), name.get(), value.get()) < 0) return nullptr;
    }
    Ref moves(rl_objects.texts.list(game.moves.data(), game.moves.size()));
    Ref result(utf8_string(game.result));
    Ref errors(string_list(game.errors));
    Ref line(PyLong_FromUnsignedLongLong(game.first_line));
    if (!moves || !result || !errors || !line) return nullptr;
    PyObject* item = PyStructSequence_New(rl_objects.pgn_game_type);
    if (!item) return nullptr;
    PyStructSequence_SET_ITEM(item, 0, headers.release());
    PyStructSequence_SET_ITEM(item, 1, moves.release());
    PyStructSequence_SET_ITEM(item, 2, result.release());
    PyStructSequence_SET_ITEM(item, 3, errors.release());
    PyStructSequence_SET_ITEM(item, 4, line.release());
    return item;
}

// Appends each game to a list; after a failure (the error is set) it makes no more.
class GameList final : public pgn::GameSink {
public:
    GameList() : list_(PyList_New(0)) {}
    // Whether the list was made (false with MemoryError set).
    explicit operator bool() const { return static_cast<bool>(list_); }
    void game(const pgn::PgnGame& game) override {
        if (!list_) return;
        Ref item(new_pgn_game(game));
        if (!item || PyList_Append(list_.get(), item.get()) < 0) list_ = Ref();
    }
    PyObject* release() { return list_.release(); }

private:
    Ref list_;
};

// ---- The state both classes share: a core reader, usable until a call of its fails.

struct StreamObject {
    PyObject_HEAD
    pgn::PgnReader reader;  // made in place by __new__, which nothing can fail after
    bool closed;
    bool broken;
    AccessCounter access;
};

StreamObject* as_stream(PyObject* self) { return reinterpret_cast<StreamObject*>(self); }

// Whether the object can take more text; false with ValueError set.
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

// Runs one reader call, marking the object broken if it throws.
template <typename Body>
bool run_reader(StreamObject* stream, Body&& body) {
    const bool ok = guarded(body);
    if (!ok) stream->broken = true;
    return ok;
}

// The result of a call that has read text, or null with the error set: the text is then
// read but what it gave is lost, and the object takes no more.
PyObject* read_or_broken(StreamObject* stream, PyObject* result) {
    if (!result) stream->broken = true;
    return result;
}

void stream_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    as_stream(self)->reader.~PgnReader();
    type->tp_free(self);
    Py_DECREF(type);
}

PyObject* data_argument(const char* call, PyObject* const* args, Py_ssize_t nargs,
                        PyObject* kwnames) {
    PyObject* data;
    if (!bind_one(call, "data", true, Arguments::fast(args, nargs, kwnames), data)) return nullptr;
    return data;
}

// ---- PgnReader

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
    PyObject* object = data_argument("PgnReader.feed", args, nargs, kwnames);
    BytesArgument data;
    if (!object || !data.take("PgnReader.feed", "data", object)) return nullptr;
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

// ---- PgnSplitter: the text cut into chunks of a fixed number of games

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
    PyObject* object = data_argument("PgnSplitter.feed", args, nargs, kwnames);
    BytesArgument data;
    if (!object || !data.take("PgnSplitter.feed", "data", object)) return nullptr;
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

bool BytesArgument::take(const char* call, const char* name, PyObject* object) {
    if (PyUnicode_Check(object) || PyObject_GetBuffer(object, &view_, PyBUF_SIMPLE) < 0) {
        PyErr_Clear();
        PyErr_Format(PyExc_TypeError, "%s() argument '%s' must be a bytes-like object, not '%s'",
                     call, name, short_type_name(object));
        return false;
    }
    held_ = true;
    return true;
}

PyTypeObject* make_pgn_game_type() { return PyStructSequence_NewType(&pgn_game_desc); }
PyObject* make_pgn_reader_type() { return PyType_FromSpec(&reader_spec); }
PyObject* make_pgn_splitter_type() { return PyType_FromSpec(&splitter_spec); }

}  // namespace zelto::py
