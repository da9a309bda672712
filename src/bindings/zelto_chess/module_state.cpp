#include "bindings/zelto_chess/module_state.hpp"

#include "bindings/common/errors.hpp"

namespace zelto::py {

ProcessObjects process_objects;

// The class is made the first time a fault is raised and kept for the life of the process.
PyObject* internal_fault_class() {
    if (!process_objects.internal_fault) {
        process_objects.internal_fault =
            PyErr_NewException("zelto_chess.InternalFault", PyExc_BaseException, nullptr);
    }
    return process_objects.internal_fault;
}

}  // namespace zelto::py
