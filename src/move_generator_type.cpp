// The Python class MoveGenerator: built once, then called with a Board for its legal moves.
#define PY_SSIZE_T_CLEAN
#include "move_generator_type.hpp"

#include <Python.h>

#include <new>
#include <structmember.h>

#include "binding/access.hpp"
#include "binding/arguments.hpp"
#include "binding/board_object.hpp"
#include "binding/errors.hpp"
#include "binding/ref.hpp"
#include "binding/text.hpp"
#include "board_type.hpp"
#include "move_generator/mod.hpp"

namespace zelto::py {

namespace {

inline constexpr std::size_t PLAIN_TEXTS = 4096;  // one per from and to square
inline constexpr std::size_t PROMOTION_TEXTS = 2 * 8 * 8 * 4;

struct GeneratorObject {
    PyObject_HEAD
    vectorcallfunc vectorcall;
    MoveGenerator generator;
    AccessCounter access;
    // The text of every move the generator can produce, made once and shared by every result:
    // moves without promotion by from and to square, promotions by colour, files and piece.
    PyObject* plain_texts[PLAIN_TEXTS];
    PyObject* promotion_texts[PROMOTION_TEXTS];
};

GeneratorObject* as_generator(PyObject* self) { return reinterpret_cast<GeneratorObject*>(self); }

// Index into promotion_texts of a promotion from the seventh rank to the eighth (white) or from
// the second to the first (black): the only promotions a pawn of the side to move can make,
// and so the only ones the generator lists.
std::size_t promotion_index(ChessMove move) {
    const Colour colour = rank_of(move.from()) == 6 ? WHITE : BLACK;
    return ((colour * 8 + file_of(move.from())) * 8 + file_of(move.to())) * 4 +
           (move.special() - SPECIAL_PROMOTE_KNIGHT);
}

PyObject* new_text(ChessMove move) {
    return guarded([&]() -> PyObject* {
        char text[MOVE_TEXT_MAX];
        return ascii_string(text, move.write_text(text));
    });
}

bool make_texts(GeneratorObject* self) {
    for (unsigned i = 0; i < PLAIN_TEXTS; ++i) {
        self->plain_texts[i] = new_text(ChessMove(static_cast<std::uint16_t>(i)));
        if (!self->plain_texts[i]) return false;
    }
    for (Colour colour : {WHITE, BLACK}) {
        // A promotion runs from the mover's seventh rank to its last.
        const unsigned from_rank = colour == WHITE ? 6 : 1, to_rank = colour == WHITE ? 7 : 0;
        for (unsigned from_file = 0; from_file < 8; ++from_file) {
            for (unsigned to_file = 0; to_file < 8; ++to_file) {
                for (unsigned code = SPECIAL_PROMOTE_KNIGHT; code <= SPECIAL_PROMOTE_QUEEN;
                     ++code) {
                    const unsigned from = 8 * from_rank + from_file, to = 8 * to_rank + to_file;
                    ChessMove move = ChessMove::make(from, to, code);
                    PyObject* text = new_text(move);
                    if (!text) return false;
                    self->promotion_texts[promotion_index(move)] = text;
                }
            }
        }
    }
    return true;
}

PyObject* generator_call(PyObject* self, const Arguments& args) {
    PyObject* board_object;
    if (!bind_one("MoveGenerator.__call__", "board", true, args, board_object)) return nullptr;
    SharedAccess generator_access(as_generator(self)->access);
    if (!generator_access) return nullptr;
    // Board cannot be subclassed: the exact type is the only one to accept.
    if (!Py_IS_TYPE(board_object, board_type())) {
        PyErr_Format(PyExc_TypeError,
                     "MoveGenerator.__call__() argument 'board': '%s' object cannot be converted "
                     "to 'Board'",
                     short_type_name(board_object));
        return nullptr;
    }
    BoardObject* board = as_board(board_object);
    ExclusiveAccess board_access(board->access);
    if (!board_access) return nullptr;

    ChessMove moves[MAX_CANDIDATES];
    std::size_t count = 0;
    if (!guarded([&] { count = as_generator(self)->generator.legal_moves(board->board, moves); })) {
        return nullptr;
    }
    Ref result(PyList_New(static_cast<Py_ssize_t>(count)));
    if (!result) return nullptr;
    PyObject** items = reinterpret_cast<PyListObject*>(result.get())->ob_item;
    PyObject* const* plain_texts = as_generator(self)->plain_texts;
    // Every move first takes the text of its two squares, in one pass that also gathers all
    // the special codes. Most lists hold no promotion (a code from SPECIAL_PROMOTE_KNIGHT up,
    // whose two top bits are then set), and are done; otherwise the promotions' texts replace
    // their squares' texts.
    std::uint16_t codes = 0;
    for (std::size_t i = 0; i < count; ++i) {
        codes |= moves[i].encoded;
        PyObject* text = plain_texts[moves[i].squares()];
        Py_INCREF(text);
        items[i] = text;
    }
    if (codes < SPECIAL_PROMOTE_KNIGHT << 12) return result.release();
    PyObject* const* promotion_texts = as_generator(self)->promotion_texts;
    for (std::size_t i = 0; i < count; ++i) {
        if (moves[i].special() < SPECIAL_PROMOTE_KNIGHT) continue;
        PyObject* text = promotion_texts[promotion_index(moves[i])];
        Py_INCREF(text);
        Py_SETREF(items[i], text);
    }
    return result.release();
}

PyObject* generator_vectorcall(PyObject* self, PyObject* const* args, std::size_t nargsf,
                               PyObject* kwnames) {
    return generator_call(self, Arguments::fast(args, static_cast<Py_ssize_t>(nargsf), kwnames));
}

PyObject* generator_call_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                PyObject* kwnames) {
    return generator_call(self, Arguments::fast(args, nargs, kwnames));
}

void generator_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    GeneratorObject* g = as_generator(self);
    for (PyObject* text : g->plain_texts) Py_XDECREF(text);
    for (PyObject* text : g->promotion_texts) Py_XDECREF(text);
    g->generator.~MoveGenerator();
    type->tp_free(self);
    Py_DECREF(type);
}

PyObject* generator_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    if (!bind_none("MoveGenerator.__new__", Arguments::tuple(args, kwargs))) return nullptr;
    // The object's memory comes zeroed, so a half-built generator frees cleanly.
    Ref self(type->tp_alloc(type, 0));
    if (!self) return nullptr;
    GeneratorObject* g = as_generator(self.get());
    if (!guarded([&] { new (&g->generator) MoveGenerator(); })) {
        // No generator was made: free the bare object without running its destructor.
        type->tp_free(self.release());
        Py_DECREF(type);
        return nullptr;
    }
    new (&g->access) AccessCounter();
    g->vectorcall = generator_vectorcall;
    if (!make_texts(g)) return nullptr;
    return self.release();
}

// __call__ is listed as a method as well as being the call slot, so that it carries a text
// signature and inspect.signature() can describe a generator.
PyMethodDef generator_methods[] = {
    {"__call__", fastcall_method(generator_call_method),
     METH_FASTCALL | METH_KEYWORDS | METH_COEXIST, "__call__($self, board)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

PyMemberDef generator_members[] = {
    {"__vectorcalloffset__", T_PYSSIZET, offsetof(GeneratorObject, vectorcall), READONLY, nullptr},
    {},
};

PyType_Slot generator_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(generator_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(generator_dealloc)},
    // The call slot a vectorcall type must have too, with the same meaning: the interpreter's
    // own, which hands a tuple-and-dict call to the instance's vectorcall function.
    {Py_tp_call, reinterpret_cast<void*>(PyVectorcall_Call)},
    {Py_tp_methods, generator_methods},
    {Py_tp_members, generator_members},
    {Py_tp_doc, const_cast<char*>("MoveGenerator()\n--\n\n")},
    {0, nullptr},
};

PyType_Spec generator_spec = {
    "builtins.MoveGenerator",
    sizeof(GeneratorObject),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_VECTORCALL,
    generator_slots,
};

}  // namespace

// The offset member only tells PyType_FromSpec where an instance keeps its vectorcall function;
// once the type is made it is taken out again, so that instances show no such attribute.
PyObject* make_move_generator_type() {
    Ref type(PyType_FromSpec(&generator_spec));
    if (!type || PyObject_DelAttrString(type.get(), "__vectorcalloffset__") < 0) return nullptr;
    return type.release();
}

}  // namespace zelto::py
