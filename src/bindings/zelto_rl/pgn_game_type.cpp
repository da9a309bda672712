// The class PgnGame: one game of a PGN text as a named tuple.
#include "bindings/zelto_rl/pgn_game_type.hpp"

#include <string>
#include <vector>

#include "bindings/common/text.hpp"
#include "bindings/zelto_rl/module_state.hpp"

namespace zelto::py {

namespace {

// Turns one parsed game into a Python named tuple. The field table and descriptor define the type
// that make_pgn_game_type creates, and new_pgn_game converts the parts of a game and fills an
// instance of it. That type must already be in rl_objects.pgn_game_type by then, and the field
// order here must match slots 0 to 4 there.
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
        // The list takes over the reference to text. If a later string fails, the slots still null
        // are fine for the list's destructor.
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), text);
    }
    return list.release();
}

}  // namespace

PyObject* new_pgn_game(const pgn::PgnGame& game) {
    Ref headers(PyDict_New());
    if (!headers) return nullptr;
    for (const pgn::Header& h : game.headers) {
        Ref name(utf8_string(h.name)), value(utf8_string(h.value));
        if (!name || !value) return nullptr;
        // Interning may swap the pointer for an equal string that already exists, so it needs the
        // address of the one name holds.
        PyUnicode_InternInPlace(reinterpret_cast<PyObject**>(&name));
        // A repeated tag name keeps its first position but takes the last value.
        if (PyDict_SetItem(headers.get(), name.get(), value.get()) < 0) return nullptr;
    }
    Ref moves(rl_objects.texts.list(game.moves.data(), game.moves.size()));
    Ref result(utf8_string(game.result));
    Ref errors(string_list(game.errors));
    Ref line(PyLong_FromUnsignedLongLong(game.first_line));
    // Checked before the tuple exists, so filling its slots cannot fail halfway.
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

PyTypeObject* make_pgn_game_type() { return PyStructSequence_NewType(&pgn_game_desc); }

}  // namespace zelto::py
