#include "bindings/zelto_rl/module_state.hpp"

#include "bindings/common/errors.hpp"

namespace zelto::py {

RlObjects rl_objects;

// Faults of the core reach Python as zelto_chess's own InternalFault, taken from it when the
// module is made.
PyObject* internal_fault_class() {
    if (!rl_objects.internal_fault) {
        PyErr_SetString(PyExc_SystemError, "zelto_rl: InternalFault is not known yet");
    }
    return rl_objects.internal_fault;
}

}  // namespace zelto::py
