// The arguments of VectorEnv.rollout() checked and its arrays made before the first step, so
// that a refused call steps no environment; then the core's rollout without the lock.
#include "bindings/zelto_rl/rollout_call.hpp"

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "bindings/common/arguments.hpp"
#include "bindings/common/errors.hpp"
#include "bindings/common/ref.hpp"
#include "bindings/common/text.hpp"
#include "bindings/zelto_rl/arrays.hpp"
#include "bindings/zelto_rl/env_arguments.hpp"
#include "bindings/zelto_rl/worker_fault.hpp"
#include "env/rollout.hpp"

namespace zelto::py {

namespace {

// Turns one Python call into one run of env::rollout(). The mask form and the observation kind
// decide a list of Output rows, and that one list then drives the check of the keys in `out`, the
// making or checking of the arrays and the order of the result dict. Each row carries the address
// of a pointer in the RolloutOutput, so that taking an array also tells the core where to write.
// Legal-move indices go another way: their number is not known beforehand, so they grow in an
// IndexBuffer that becomes an array after the run.
const char* const CALL = "VectorEnv.rollout";
// The position of a name is cast to env::MaskForm, so this order must match the enumerators.
const char* const MASK_NAMES[] = {"dense", "packed", "indices"};
// As with the masks, the position is cast, here to env::ObservationForm; 0 is also what a call
// without the argument gets.
const char* const OBSERVATION_NAMES[] = {"dense", "packed"};

// More steps than this in one call is a mistake in the argument.
constexpr unsigned long long MAX_STEPS = 1ull << 30;

// Each list ends in -1, since no length is passed along with it.
constexpr int BOOL_DTYPES[] = {NPY_BOOL, NPY_UINT8, -1};
// The accepted types are all one byte wide, so the core writes the same bytes whichever the caller
// chose.
constexpr int MASK_DTYPES[] = {NPY_INT8, NPY_UINT8, NPY_BOOL, -1};
constexpr int UINT8_DTYPES[] = {NPY_UINT8, -1};
constexpr int INT16_DTYPES[] = {NPY_INT16, -1};
constexpr int FLOAT32_DTYPES[] = {NPY_FLOAT32, -1};
constexpr int UINT64_DTYPES[] = {NPY_UINT64, -1};
constexpr int UINT32_DTYPES[] = {NPY_UINT32, -1};

// One output array: its key in the result (and in `out`), the dtype it is made with, the
// dtypes an `out` array may have, and its shape.
struct Output {
    const char* key;
    int dtype;
    const int* accepted;
    const char* accepted_names;
    // Five is the largest rank in use, that of the (steps, envs, 8, 8, 111) observations; entries
    // past `ndim` stay 0.
    npy_intp shape[5];
    int ndim;
    void** target;  // where the data pointer goes
};

// The `out` array for one output, checked, or a new one; a new reference, null on error.
Ref take_output(PyObject* out, const Output& o) {
    // The dict keeps ownership of what it returns here. A key that is absent gives null, so a
    // partial `out` is completed with new arrays.
    PyObject* given = out ? PyDict_GetItemString(out, o.key) : nullptr;
    if (!given) {
        // PyArray_SimpleNew() does not clear the memory: the cells mean nothing until the run has
        // written them.
        Ref made(PyArray_SimpleNew(o.ndim, const_cast<npy_intp*>(o.shape), o.dtype));
        if (made) *o.target = PyArray_DATA(reinterpret_cast<PyArrayObject*>(made.get()));
        return made;
    }
    // checked_out words its errors for "CALL() argument 'out'"; the key is put in there.
    const npy_intp* d = o.shape;
    std::uint8_t* data = nullptr;
    // The shape goes to checked_out() as a braced list whose length is fixed when compiling, hence
    // one call for each rank. The outputs have ranks 2 to 5.
    switch (o.ndim) {
        case 2:
            data = checked_out({CALL, o.accepted_names, o.accepted, {d[0], d[1]}}, given);
            break;
        case 3:
            data = checked_out({CALL, o.accepted_names, o.accepted, {d[0], d[1], d[2]}}, given);
            break;
        case 4:
            data =
                checked_out({CALL, o.accepted_names, o.accepted, {d[0], d[1], d[2], d[3]}}, given);
            break;
        default:
            data = checked_out({CALL, o.accepted_names, o.accepted, {d[0], d[1], d[2], d[3], d[4]}},
                               given);
            break;
    }
    // The refusal is taken out of the interpreter, reworded and raised again with the same type.
    // For the key "masks", the text "VectorEnv.rollout() argument 'out'" becomes
    // "VectorEnv.rollout() argument 'out'['masks']", and what follows it is kept.
    if (!data) {
        PyObject *type, *value, *traceback;
        PyErr_Fetch(&type, &value, &traceback);
        Ref text(value ? PyObject_Str(value) : nullptr);
        Py_XDECREF(value);
        Py_XDECREF(traceback);
        if (!text) {
            Py_XDECREF(type);
            return Ref();
        }
        Ref prefix(PyUnicode_FromFormat("%s() argument 'out'", CALL));
        Ref keyed(PyUnicode_FromFormat("%s() argument 'out'['%s']", CALL, o.key));
        // The last argument limits the replacement to the first match, so the rest of the message
        // is left as it was.
        Ref message(prefix && keyed ? PyUnicode_Replace(text.get(), prefix.get(), keyed.get(), 1)
                                    : nullptr);
        if (message) PyErr_SetObject(type, message.get());
        // PyErr_SetObject() takes its own reference to the type, so the one from PyErr_Fetch() is
        // dropped here.
        Py_XDECREF(type);
        return Ref();
    }
    *o.target = data;
    // The reference from the dict is borrowed, so the Ref needs one of its own before the caller
    // stores and drops it.
    return Ref::borrow(given);
}

// The actions argument: an (steps, envs) integer array, as int64 values (C-contiguous).
Ref actions_array(PyObject* value, npy_intp steps, npy_intp n, bool& wide) {
    Ref array(integer_array(CALL, "actions", value));
    if (!array) return Ref();
    auto* a = reinterpret_cast<PyArrayObject*>(array.get());
    // Read before the conversion below, after which the type would be int64 for any input.
    const int type = PyArray_TYPE(a);
    if (PyArray_NDIM(a) != 2 || PyArray_DIM(a, 0) != steps || PyArray_DIM(a, 1) != n) {
        Ref shape(PyObject_GetAttrString(array.get(), "shape"));
        if (!shape) return Ref();
        PyErr_Format(PyExc_ValueError,
                     "%s() argument 'actions' must have shape (%zd, %zd), one action per step "
                     "and environment, not %S",
                     CALL, static_cast<Py_ssize_t>(steps), static_cast<Py_ssize_t>(n), shape.get());
        return Ref();
    }
    // An unsigned 64-bit value above the int64 range turns negative in the cast:
    // 18446744073709551615 is stored as -1. The flag lets rollout_error() print the number the
    // caller wrote.
    wide = PyTypeNum_ISUNSIGNED(type) && PyArray_ITEMSIZE(a) == 8;
    // PyArray_FromAny() takes over the descriptor's reference. The C-contiguous result lets the
    // core read plain row-major values: with 3 environments, step 2 starts at value 6.
    return Ref(PyArray_FromAny(array.get(), PyArray_DescrFromType(NPY_INT64), 2, 2,
                               NPY_ARRAY_CARRAY_RO | NPY_ARRAY_FORCECAST, nullptr));
}

// Raises ValueError for the step and environment that the core refused. An action that names no
// legal move has passed the range check, so the signed format is right for it whatever `wide`
// says.
void rollout_error(const env::RolloutError& refused, bool wide) {
    const auto step = static_cast<Py_ssize_t>(refused.step);
    const auto index = static_cast<Py_ssize_t>(refused.error.env);
    if (refused.error.kind == env::StepError::Kind::out_of_range) {
        if (wide) {
            PyErr_Format(PyExc_ValueError,
                         "%s(): step %zd, environment %zd: action %llu is out of range (an "
                         "action is 0 to %u)",
                         CALL, step, index, static_cast<unsigned long long>(refused.error.action),
                         ACTION_COUNT - 1);
        } else {
            PyErr_Format(PyExc_ValueError,
                         "%s(): step %zd, environment %zd: action %lld is out of range (an "
                         "action is 0 to %u)",
                         CALL, step, index, static_cast<long long>(refused.error.action),
                         ACTION_COUNT - 1);
        }
        return;
    }
    PyErr_Format(
        PyExc_ValueError, "%s(): step %zd, environment %zd: action %lld names no legal move in %s",
        CALL, step, index, static_cast<long long>(refused.error.action), refused.position.c_str());
}

// The name passed here must equal the one the capsule was made with, null in both places. As
// std::free() releases the block, IndexBuffer has to get its memory from the malloc family.
void indices_free(PyObject* capsule) { std::free(PyCapsule_GetPointer(capsule, nullptr)); }

// A 1-D int16 array over the indices, which it then owns (through a capsule).
PyObject* indices_array(env::IndexBuffer& indices) {
    // A run may leave no index at all; PyCapsule_New() refuses a null pointer, so an empty array
    // is made without a capsule.
    if (!indices.size()) return new_array({0}, NPY_INT16);
    npy_intp size = static_cast<npy_intp>(indices.size());
    // The capsule comes before release(): if it cannot be made, the buffer still owns the block.
    // From release() on the capsule owns it, and a failure to make the array frees it through the
    // Ref.
    Ref capsule(PyCapsule_New(indices.data(), nullptr, indices_free));
    if (!capsule) return nullptr;
    std::int16_t* data = indices.release();
    Ref array(PyArray_New(&PyArray_Type, 1, &size, NPY_INT16, nullptr, data, 0, NPY_ARRAY_CARRAY,
                          nullptr));
    if (!array) return nullptr;
    // PyArray_SetBaseObject() steals the capsule's reference, which ties the block's lifetime to
    // the array's.
    PyArray_SetBaseObject(reinterpret_cast<PyArrayObject*>(array.get()), capsule.release());
    return array.release();
}

}  // namespace

// Works in a fixed order: plain arguments, the state of the environments, the output list, the
// keys of `out`, the actions, and then, under the guard, the arrays and the run. Returns a new
// dict, or null with a Python error set.
PyObject* vector_env_rollout_call(env::VectorEnv& environments, AccessCounter& access,
                                  PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    // The indices into `values` below follow this order, so a new parameter in the middle shifts
    // them.
    static const Parameter parameters[] = {{"steps", true},
                                           {"actions"},
                                           {"out", false, false},
                                           {"masks", false, false},
                                           {"observations", false, false}};
    PyObject* values[5];
    if (!bind(CALL, parameters, 5, Arguments::fast(args, nargs, kwnames), values)) {
        return nullptr;
    }
    unsigned long long steps;
    if (!integer_argument(CALL, "steps", values[0], 1, MAX_STEPS, steps)) return nullptr;
    // The rows hold the 4672-action masks of standard chess, and every environment steps.
    if (environments.options().chess960) {
        PyErr_Format(PyExc_ValueError,
                     "%s(): a Chess960 VectorEnv (4674 actions) steps with step(), not rollout()",
                     CALL);
        return nullptr;
    }
    if (!not_faulted(CALL, environments)) return nullptr;
    if (environments.in_flight() != 0) {
        PyErr_Format(PyExc_ValueError, "%s(): environments are in flight: recv() them first", CALL);
        return nullptr;
    }
    int mask_form = 0, observation_form = 0;
    if (values[3] && !choice_argument(CALL, "masks", values[3], MASK_NAMES, 3, mask_form)) {
        return nullptr;
    }
    if (values[4] &&
        !choice_argument(CALL, "observations", values[4], OBSERVATION_NAMES, 2, observation_form)) {
        return nullptr;
    }
    const env::ObservationKind kind = environments.options().observation;
    const bool bitboards = kind == env::ObservationKind::bitboards;
    if (bitboards && observation_form == 1) {
        PyErr_Format(PyExc_ValueError,
                     "%s() argument 'observations': 'packed' is for the 'pettingzoo' and "
                     "'planes' observations (bitboards are packed already)",
                     CALL);
        return nullptr;
    }
    // None counts as no `out` at all.
    PyObject* out = values[2] && values[2] != Py_None ? values[2] : nullptr;
    if (out && !PyDict_Check(out)) {
        PyErr_Format(PyExc_TypeError, "%s() argument 'out' must be a dict of arrays, not '%s'",
                     CALL, short_type_name(out));
        return nullptr;
    }

    const auto s = static_cast<npy_intp>(steps);
    const auto n = static_cast<npy_intp>(environments.size());
    env::RolloutOutput target;
    target.masks = static_cast<env::MaskForm>(mask_form);
    target.observations = static_cast<env::ObservationForm>(observation_form);
    // Cells in one row's observation, used for the packed form, which takes one bit a cell: 12 x 8
    // x 8 = 768 cells make 96 bytes.
    const npy_intp cells = static_cast<npy_intp>(
        kind == env::ObservationKind::pettingzoo ? env::STACK_CELLS : env::PLANE_CELLS);
    std::vector<Output> outputs;
    // The address of a typed pointer in `target` is kept as void**, so that one table serves
    // outputs of different types. `target` must therefore stay in place until the run is over.
    auto add = [&](const char* key, int dtype, const int* accepted, const char* names,
                   std::initializer_list<npy_intp> shape, void* target_pointer) {
        Output o{key,
                 dtype,
                 accepted,
                 names,
                 {},
                 static_cast<int>(shape.size()),
                 static_cast<void**>(target_pointer)};
        std::copy(shape.begin(), shape.end(), o.shape);
        outputs.push_back(o);
    };
    if (bitboards) {
        add("bitboards", NPY_UINT64, UINT64_DTYPES, "uint64", {s, n, 8, 12}, &target.bitboards);
        add("flags", NPY_UINT32, UINT32_DTYPES, "uint32", {s, n}, &target.flags);
    } else if (observation_form == 1) {
        add("observations", NPY_UINT8, UINT8_DTYPES, "uint8", {s, n, cells / 8},
            &target.observation);
    } else if (kind == env::ObservationKind::pettingzoo) {
        add("observations", NPY_BOOL, BOOL_DTYPES, "bool or uint8", {s, n, 8, 8, 111},
            &target.observation);
    } else {
        add("observations", NPY_BOOL, BOOL_DTYPES, "bool or uint8", {s, n, 12, 8, 8},
            &target.observation);
    }
    // The third form, indices, adds no row here; its two arrays are made further down.
    if (mask_form == 0) {
        add("masks", NPY_INT8, MASK_DTYPES, "int8, uint8 or bool", {s, n, ACTION_COUNT},
            &target.mask);
    } else if (mask_form == 1) {
        add("masks", NPY_UINT8, UINT8_DTYPES, "uint8",
            {s, n, static_cast<npy_intp>(env::PACKED_MASK_BYTES)}, &target.packed_mask);
    }
    add("actions", NPY_INT16, INT16_DTYPES, "int16", {s, n}, &target.actions);
    add("rewards", NPY_FLOAT32, FLOAT32_DTYPES, "float32", {s, n}, &target.rewards);
    add("terminated", NPY_BOOL, BOOL_DTYPES, "bool or uint8", {s, n}, &target.terminated);
    add("truncated", NPY_BOOL, BOOL_DTYPES, "bool or uint8", {s, n}, &target.truncated);
    add("restarted", NPY_BOOL, BOOL_DTYPES, "bool or uint8", {s, n}, &target.restarted);

    // A key that is not an output of this call is an error, so a misspelt name cannot quietly get
    // a new array instead. This also refuses "masks" when indices were asked for, and
    // "mask_indices" itself.
    if (out) {
        PyObject *key, *value;
        Py_ssize_t at = 0;
        while (PyDict_Next(out, &at, &key, &value)) {
            bool known = false;
            for (const Output& o : outputs) {
                // The comparison is defined for str objects alone, so the type of the key is
                // tested first.
                known |= PyUnicode_Check(key) && PyUnicode_CompareWithASCIIString(key, o.key) == 0;
            }
            if (!known) {
                std::string keys;
                for (const Output& o : outputs)
                    keys += (keys.empty() ? "'" : ", '") + std::string(o.key) + "'";
                PyErr_Format(PyExc_ValueError,
                             "%s() argument 'out': no output named %R here (the outputs are %s)",
                             CALL, key, keys.c_str());
                return nullptr;
            }
        }
    }

    Ref actions;
    bool wide = false;
    if (values[1] && values[1] != Py_None) {
        actions = actions_array(values[1], s, n, wide);
        if (!actions) return nullptr;
    }

    // Opened after the actions are converted, and the fault test is repeated because Python code
    // may have run since the first one.
    ExclusiveAccess guard(access);
    if (!guard || !not_faulted(CALL, environments)) return nullptr;
    Ref result(PyDict_New());
    if (!result) return nullptr;
    for (const Output& o : outputs) {
        // The indices take the masks' place in the result; they are made by the run.
        if (mask_form == 2 && std::strcmp(o.key, "actions") == 0 &&
            (PyDict_SetItemString(result.get(), "mask_indices", Py_None) < 0 ||
             PyDict_SetItemString(result.get(), "mask_offsets", Py_None) < 0)) {
            return nullptr;
        }
        Ref array = take_output(out, o);
        // The dict takes its own reference, which keeps the array alive while the core writes
        // through the bare pointer in `target`.
        if (!array || PyDict_SetItemString(result.get(), o.key, array.get()) < 0) return nullptr;
    }
    std::unique_ptr<env::IndexBuffer> indices;
    Ref offsets;
    if (mask_form == 2) {
        // One entry more than there are rows, so that neighbouring entries can bound each row's
        // indices: 2 steps of 3 environments need 7.
        offsets = Ref(new_array({s * n + 1}, NPY_INT64));
        if (!offsets) return nullptr;
        target.mask_offsets = static_cast<std::int64_t*>(
            PyArray_DATA(reinterpret_cast<PyArrayObject*>(offsets.get())));
        if (!guarded([&] { indices = std::make_unique<env::IndexBuffer>(); })) return nullptr;
        target.mask_indices = indices.get();
    }
    // Null when the caller gave no actions; env::rollout() is handed that null as it is.
    const std::int64_t* given = actions ? static_cast<const std::int64_t*>(PyArray_DATA(
                                              reinterpret_cast<PyArrayObject*>(actions.get())))
                                        : nullptr;
    env::RolloutError refused;
    if (!stepping_without_lock(CALL, [&] {
            // About as many legal moves a position as a game has on average: one growth at most
            // for most runs.
            if (indices) {
                // Reserved inside the call so that it too happens without the lock. For 128 steps
                // of 16 environments this is 2048 * 40 = 81920 indices, plus MAX_LEGAL for each of
                // the 16.
                indices->make_room(static_cast<std::size_t>(s * n) * 40 +
                                   env::MAX_LEGAL * static_cast<std::size_t>(n));
            }
            refused = env::rollout(environments, static_cast<std::size_t>(steps), given, target);
        })) {
        return nullptr;
    }
    if (refused) {
        rollout_error(refused, wide);
        return nullptr;
    }
    // These replace the None values set earlier; a dict keeps the place of a key that is
    // overwritten, so the two stay ahead of "actions".
    if (indices) {
        Ref flat(indices_array(*indices));
        if (!flat || PyDict_SetItemString(result.get(), "mask_indices", flat.get()) < 0 ||
            PyDict_SetItemString(result.get(), "mask_offsets", offsets.get()) < 0) {
            return nullptr;
        }
    }
    return result.release();
}

}  // namespace zelto::py
