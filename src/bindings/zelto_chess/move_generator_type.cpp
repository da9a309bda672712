// The Python class MoveGenerator: built once, then called with a Board for its legal moves.
#define PY_SSIZE_T_CLEAN
#include "bindings/zelto_chess/move_generator_type.hpp"

#include <Python.h>

#include <new>
#include <structmember.h>

#include "bindings/common/access.hpp"
#include "bindings/common/arguments.hpp"
#include "bindings/common/board_object.hpp"
#include "bindings/common/errors.hpp"
#include "bindings/common/move_texts.hpp"
#include "bindings/common/ref.hpp"
#include "bindings/common/text.hpp"
#include "bindings/zelto_chess/board_type.hpp"
#include "movegen/move_generator.hpp"

namespace zelto::py {

namespace {

struct GeneratorObject {
    PyObject_HEAD
    vectorcallfunc vectorcall;
    MoveGenerator generator;
    AccessCounter access;
    // The text of every move the generator can produce, made once and shared by every result.
    MoveTexts texts;
};

GeneratorObject* as_generator(PyObject* self) { return reinterpret_cast<GeneratorObject*>(self); }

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
    return as_generator(self)->texts.list(moves, count);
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
    g->texts.clear();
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
    if (!g->texts.make()) return nullptr;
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
