// The Python class Board.
#include "bindings/zelto_chess/board_type.hpp"

#include <cstdint>

#include "bindings/common/arguments.hpp"
#include "bindings/common/board_object.hpp"
#include "bindings/common/errors.hpp"
#include "bindings/common/ref.hpp"
#include "bindings/common/text.hpp"
#include "board/position.hpp"

namespace zelto::py {

namespace {

// An omitted `fen` leaves `fen_object` null, and the start position stands. `from_fen` runs inside
// the guarded construction in new_board_object(), so a rejected FEN becomes a ValueError and no
// half-made Board gets out.
PyObject* board_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    PyObject* fen_object;
    if (!bind_one("Board.__new__", "fen", false, Arguments::tuple(args, kwargs), fen_object)) {
        return nullptr;
    }
    std::string_view fen = START_FEN;
    if (fen_object && !text_argument("Board.__new__", "fen", fen_object, fen)) return nullptr;
    return new_board_object(type, [&] { return Board::from_fen(fen); });
}

// The type is read first, since the instance's memory is gone after tp_free. Its reference is
// dropped last: every Board holds the one PyObject_Init took on its heap type.
void board_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    as_board(self)->board.~Board();
    type->tp_free(self);
    Py_DECREF(type);
}

// The twelve planes of `boards` as a list of 12 lists of 64 bools.
PyObject* planes_list(const PieceBoards& boards) {
    PlaneCells cells;
    Board::fill_planes(boards, cells);
    // Held by a Ref, so an early return frees the outer list together with the planes already
    // stored; slots not yet filled are null, which a list's deallocation accepts.
    Ref planes(PyList_New(PIECE_COUNT));
    if (!planes) return nullptr;
    // A cell of 0 or 1 picks False or True from a table of the two; every cell holds a new
    // reference to one of them, taken in bulk once the trues are counted.
    PyObject* const truth[2] = {Py_False, Py_True};
    for (std::size_t piece = 0; piece < PIECE_COUNT; ++piece) {
        PyObject* plane = PyList_New(SQUARE_COUNT);
        if (!plane) return nullptr;
        PyObject** items = reinterpret_cast<PyListObject*>(plane)->ob_item;
        Py_ssize_t trues = 0;
        for (std::size_t square = 0; square < SQUARE_COUNT; ++square) {
            const unsigned cell = cells[piece][square];
            items[square] = truth[cell];
            trues += cell;
        }
        // Until both counts are raised, the plane holds pointers it owns no references for, so
        // nothing between the fill and here may run Python code or free the list. A plane with 8
        // true cells adds 8 references to True and 64 - 8 = 56 to False.
        Py_SET_REFCNT(Py_True, Py_REFCNT(Py_True) + trues);
        Py_SET_REFCNT(Py_False,
                      Py_REFCNT(Py_False) + static_cast<Py_ssize_t>(SQUARE_COUNT) - trues);
        PyList_SET_ITEM(planes.get(), static_cast<Py_ssize_t>(piece), plane);
    }
    return planes.release();
}

PyObject* board_fen(PyObject* self, PyObject*) {
    SharedAccess access(as_board(self)->access);
    if (!access) return nullptr;
    char text[FEN_TEXT_MAX];
    // write_fen() gives the length it wrote, so the buffer needs no terminator.
    return ascii_string(text, as_board(self)->board.write_fen(text));
}

// Flattened, so that parsing and applying the move are inline.
[[gnu::flatten]] PyObject* board_push(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                      PyObject* kwnames) {
    PyObject* move_object;
    if (!bind_one("Board.push", "chess_move", true, Arguments::fast(args, nargs, kwnames),
                  move_object)) {
        return nullptr;
    }
    // Access is claimed before the text is read, so a Board that refuses it reports that error
    // even when the argument is not a str. `text` points into the argument, which the caller keeps
    // alive during the call.
    ExclusiveAccess access(as_board(self)->access);
    if (!access) return nullptr;
    std::string_view text;
    if (!text_argument("Board.push", "chess_move", move_object, text)) return nullptr;
    if (!guarded([&] { as_board(self)->board.push_text(text); })) return nullptr;
    Py_RETURN_NONE;
}

[[gnu::flatten]] PyObject* board_pop(PyObject* self, PyObject*) {
    ExclusiveAccess access(as_board(self)->access);
    if (!access) return nullptr;
    if (!guarded([&] { as_board(self)->board.pop_move(); })) return nullptr;
    Py_RETURN_NONE;
}

PyObject* board_bitboard(PyObject* self, PyObject*) {
    SharedAccess access(as_board(self)->access);
    if (!access) return nullptr;
    return planes_list(as_board(self)->board.bitboards);
}

// A static method: there is no Board here, and so no access to claim. The guard turns a rejected
// FEN into ValueError, while a null from planes_list() passes through it with its error already
// set.
PyObject* board_bitboard_from_fen(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                                  PyObject* kwnames) {
    PyObject* fen_object;
    if (!bind_one("Board.bitboard_from_fen", "fen", true, Arguments::fast(args, nargs, kwnames),
                  fen_object)) {
        return nullptr;
    }
    std::string_view fen;
    if (!text_argument("Board.bitboard_from_fen", "fen", fen_object, fen)) return nullptr;
    return guarded([&]() -> PyObject* { return planes_list(Board::pieces_from_fen(fen)); });
}

PyObject* board_turn(PyObject* self, PyObject*) {
    SharedAccess access(as_board(self)->access);
    if (!access) return nullptr;
    return PyUnicode_FromString(as_board(self)->board.turn());
}

PyObject* board_reflect(PyObject* self, PyObject*) {
    ExclusiveAccess access(as_board(self)->access);
    if (!access) return nullptr;
    as_board(self)->board.reflect();
    Py_RETURN_NONE;
}

PyObject* board_copy(PyObject* self, PyObject*) {
    SharedAccess access(as_board(self)->access);
    if (!access) return nullptr;
    // The lambda returns a reference, so the Board is copy-constructed straight into the new
    // object while shared access to the source is still held. The copy gets an access counter of
    // its own.
    return new_board_object(Py_TYPE(self), [&]() -> const Board& { return as_board(self)->board; });
}

// Each doc string ends right after its `--` line, so CPython takes it as a text signature and
// `__doc__` reads None.
PyMethodDef board_methods[] = {
    {"bitboard_from_fen", fastcall_method(board_bitboard_from_fen),
     METH_FASTCALL | METH_KEYWORDS | METH_STATIC, "bitboard_from_fen(fen)\n--\n\n"},
    {"fen", board_fen, METH_NOARGS, "fen($self)\n--\n\n"},
    {"push", fastcall_method(board_push), METH_FASTCALL | METH_KEYWORDS,
     "push($self, chess_move)\n--\n\n"},
    {"pop", board_pop, METH_NOARGS, "pop($self)\n--\n\n"},
    {"bitboard", board_bitboard, METH_NOARGS, "bitboard($self)\n--\n\n"},
    {"turn", board_turn, METH_NOARGS, "turn($self)\n--\n\n"},
    {"reflect", board_reflect, METH_NOARGS, "reflect($self)\n--\n\n"},
    {"copy", board_copy, METH_NOARGS, "copy($self)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot board_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(board_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(board_dealloc)},
    {Py_tp_methods, board_methods},
    {Py_tp_doc, const_cast<char*>(
                    "Board(fen=\"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq -\")\n--\n\n")},
    {0, nullptr},
};

// Without Py_TPFLAGS_BASETYPE the class cannot be subclassed, which the generator's exact type
// check relies on. sizeof(BoardObject) becomes tp_basicsize, the amount new_board_object()
// allocates.
PyType_Spec board_spec = {
    "builtins.Board", sizeof(BoardObject), 0, Py_TPFLAGS_DEFAULT, board_slots,
};

}  // namespace

// Null can come back without an exception set; add_type() covers that case.
PyObject* make_board_type() { return PyType_FromSpec(&board_spec); }

}  // namespace zelto::py
