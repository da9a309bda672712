// Module entry of zelto_rl's native part: NumPy's C API, zelto_chess's Board class, the shared
// generator and move texts, then the functions and types, once per process.
#define ZELTO_RL_IMPORT_ARRAY
#include <new>

#include "bindings/common/arguments.hpp"
#include "bindings/common/board_object.hpp"
#include "bindings/common/errors.hpp"
#include "bindings/common/ref.hpp"
#include "bindings/zelto_rl/game_type.hpp"
#include "bindings/zelto_rl/module_state.hpp"
#include "bindings/zelto_rl/numpy.hpp"
#include "bindings/zelto_rl/pgn_game_type.hpp"
#include "bindings/zelto_rl/pgn_reader_type.hpp"
#include "bindings/zelto_rl/pgn_rows.hpp"
#include "bindings/zelto_rl/pgn_splitter_type.hpp"
#include "bindings/zelto_rl/planes.hpp"
#include "bindings/zelto_rl/search_type.hpp"
#include "bindings/zelto_rl/vector_env_type.hpp"

namespace zelto::py {

namespace {

PyMethodDef module_functions[] = {
    {"planes", fastcall_method(planes_function), METH_FASTCALL | METH_KEYWORDS,
     "planes(board, out=None, *, side_to_move=False)\n--\n\n"},
    {"planes_batch", fastcall_method(planes_batch_function), METH_FASTCALL | METH_KEYWORDS,
     "planes_batch(boards, out=None, *, side_to_move=False)\n--\n\n"},
    {"pgn_rows", fastcall_method(pgn_rows_function), METH_FASTCALL | METH_KEYWORDS,
     "pgn_rows(data, *, first_game=0, first_line=1, min_elo=None)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "zelto_rl._native",
    "",
    0,
    module_functions,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// zelto_chess's Board class, which this module reads and makes objects of. Both modules are
// built from the same sources, so a Board's layout here is the one zelto_chess made; the
// size is checked all the same, against a zelto_chess from another build.
bool take_board_class() {
    Ref chess(PyImport_ImportModule("zelto_chess"));
    if (!chess) return false;
    Ref board_type(PyObject_GetAttrString(chess.get(), "Board"));
    if (!board_type) return false;
    if (!PyType_Check(board_type.get()) ||
        reinterpret_cast<PyTypeObject*>(board_type.get())->tp_basicsize !=
            static_cast<Py_ssize_t>(sizeof(BoardObject))) {
        PyErr_SetString(
            PyExc_ImportError,
            "zelto_rl: the zelto_chess found is not the one this module was built with");
        return false;
    }
    // InternalFault is no attribute of zelto_chess: it is taken from a call that raises it.
    Ref board(PyObject_CallNoArgs(board_type.get()));
    if (!board) return false;
    Ref popped(PyObject_CallMethod(board.get(), "pop", nullptr));
    if (popped) {
        PyErr_SetString(PyExc_ImportError, "zelto_rl: zelto_chess's Board().pop() did not fail");
        return false;
    }
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    Py_XDECREF(value);
    Py_XDECREF(traceback);
    rl_objects.internal_fault = type;
    rl_objects.board_type = reinterpret_cast<PyTypeObject*>(board_type.release());
    return true;
}

// A class's doc holds only its text signature, as zelto_chess's do: its __doc__ is None, while
// __text_signature__ still reads the signature. The stubs carry the documentation.
bool add_type(PyObject* module, const char* name, PyObject* type, bool signature_doc) {
    if (!type) {
        // PyType_FromSpec fails without an exception when it has no memory for its copy of the
        // type's name (CPython 3.11 to 3.13); the import then raises MemoryError all the same.
        if (!PyErr_Occurred()) PyErr_NoMemory();
        return false;
    }
    return (!signature_doc || PyObject_SetAttrString(type, "__doc__", Py_None) == 0) &&
           PyModule_AddObjectRef(module, name, type) == 0;
}

PyObject* make_module() {
    // NumPy's own import_array() prints the error it meets and raises ImportError in its place,
    // a MemoryError too; its import function leaves the error as it was raised.
    if (!PyArray_API && _import_array() < 0) return nullptr;
    if (!take_board_class()) return nullptr;
    // A failed import may be tried again: what an earlier attempt made is kept or redone.
    if (!rl_objects.generator && !guarded([] { rl_objects.generator = new MoveGenerator(); })) {
        return nullptr;
    }
    rl_objects.texts.clear();
    if (!rl_objects.texts.make()) return nullptr;
    rl_objects.white = PyUnicode_InternFromString("white");
    rl_objects.black = PyUnicode_InternFromString("black");
    if (!rl_objects.white || !rl_objects.black) return nullptr;

    Ref module(PyModule_Create(&module_def));
    if (!module) return nullptr;
    Ref game(make_game_type());
    if (!add_type(module.get(), "Game", game.get(), true)) return nullptr;
    Ref outcome(reinterpret_cast<PyObject*>(make_outcome_type()));
    if (!add_type(module.get(), "Outcome", outcome.get(), false)) return nullptr;
    Ref vector_env(make_vector_env_type());
    if (!add_type(module.get(), "VectorEnv", vector_env.get(), true)) return nullptr;
    Ref search(make_search_type());
    if (!add_type(module.get(), "Search", search.get(), true)) return nullptr;

    // PGN: the reader, the splitter and the games they give.
    Ref pgn_game(reinterpret_cast<PyObject*>(make_pgn_game_type()));
    if (!add_type(module.get(), "PgnGame", pgn_game.get(), false)) return nullptr;
    Ref pgn_reader(make_pgn_reader_type());
    if (!add_type(module.get(), "PgnReader", pgn_reader.get(), true)) return nullptr;
    Ref pgn_splitter(make_pgn_splitter_type());
    if (!add_type(module.get(), "PgnSplitter", pgn_splitter.get(), true)) return nullptr;
    rl_objects.pgn_game_type = reinterpret_cast<PyTypeObject*>(pgn_game.release());

    rl_objects.game_type = game.release();
    rl_objects.outcome_type = reinterpret_cast<PyTypeObject*>(outcome.release());
    rl_objects.module = module.release();
    return rl_objects.module;
}

}  // namespace

}  // namespace zelto::py

PyMODINIT_FUNC PyInit__native() {
    using zelto::py::rl_objects;
    PyInterpreterState* interpreter = PyInterpreterState_Get();
    if (rl_objects.module) {
        if (interpreter != rl_objects.interpreter) {
            PyErr_SetString(PyExc_ImportError, "zelto_rl does not support sub-interpreters");
            return nullptr;
        }
        Py_INCREF(rl_objects.module);
        return rl_objects.module;
    }
    PyObject* module = zelto::py::make_module();
    if (!module) return nullptr;
    rl_objects.interpreter = interpreter;
    // The process keeps one reference for itself; the caller gets the other.
    Py_INCREF(module);
    return module;
}
