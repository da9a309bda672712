// Module entry: makes the module and its two classes once per process.
#include "bindings/common/ref.hpp"
#include "bindings/zelto_chess/board_type.hpp"
#include "bindings/zelto_chess/module_state.hpp"
#include "bindings/zelto_chess/move_generator_type.hpp"

namespace zelto::py {

namespace {

// m_size 0 lets the import system call the entry again on a re-import, which then hands back
// the module already made instead of a copy of it.
PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "zelto_chess", "", 0, nullptr, nullptr, nullptr, nullptr, nullptr,
};

// The class's doc holds only its text signature, so it has no docstring text: its __doc__
// is None, as for the methods, while __text_signature__ still reads the signature.
bool add_type(PyObject* module, const char* name, PyObject* type) {
    if (!type) {
        // PyType_FromSpec fails without an exception when it has no memory for its copy of the
        // type's name (CPython 3.11 to 3.13); the import then raises MemoryError all the same.
        if (!PyErr_Occurred()) PyErr_NoMemory();
        return false;
    }
    return PyObject_SetAttrString(type, "__doc__", Py_None) == 0 &&
           PyModule_AddObjectRef(module, name, type) == 0;
}

PyObject* make_module() {
    Ref module(PyModule_Create(&module_def));
    if (!module) return nullptr;
    Ref board(make_board_type());
    if (!add_type(module.get(), "Board", board.get())) return nullptr;
    Ref generator(make_move_generator_type());
    if (!add_type(module.get(), "MoveGenerator", generator.get())) return nullptr;
    Ref names(Py_BuildValue("[ss]", "Board", "MoveGenerator"));
    if (!names || PyModule_AddObjectRef(module.get(), "__all__", names.get()) < 0) return nullptr;

    process_objects.board_type = board.release();
    process_objects.move_generator_type = generator.release();
    process_objects.module = module.release();
    return process_objects.module;
}

}  // namespace

}  // namespace zelto::py

PyMODINIT_FUNC PyInit_zelto_chess() {
    using zelto::py::process_objects;
    PyInterpreterState* interpreter = PyInterpreterState_Get();
    if (process_objects.module) {
        if (interpreter != process_objects.interpreter) {
            PyErr_SetString(PyExc_ImportError, "zelto_chess does not support sub-interpreters");
            return nullptr;
        }
        Py_INCREF(process_objects.module);
        return process_objects.module;
    }
    PyObject* module = zelto::py::make_module();
    if (!module) return nullptr;
    process_objects.interpreter = interpreter;
    // The process keeps one reference for itself; the caller gets the other.
    Py_INCREF(module);
    return module;
}
