// The Python class Search over the core's search::Search: argument checks, arrays over its
// buffers, and the rounds of gathering leaves and applying the network's answers with the
// interpreter's lock released.
#include "bindings/zelto_rl/search_type.hpp"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "bindings/common/access.hpp"
#include "bindings/common/arguments.hpp"
#include "bindings/common/errors.hpp"
#include "bindings/common/ref.hpp"
#include "bindings/common/text.hpp"
#include "bindings/zelto_rl/arrays.hpp"
#include "bindings/zelto_rl/env_arguments.hpp"
#include "bindings/zelto_rl/module_state.hpp"
#include "search/search.hpp"

namespace zelto::py {

namespace {

// Wraps one search::Search in a Python object whose arrays look straight into the search's
// buffers, so reset() and step() return the same array objects with new contents. A move is found
// by alternating gather(), which hands out leaf positions, and apply(), which takes their logits
// and values, until gather() gives None; run() does this loop around a Python callable. The choice
// is then read with policy() or choose() and played with step(), which refuses to run while leaves
// are pending. The methods open a guard on the shared AccessCounter before they work on the
// search.
constexpr long long MAX_GAMES = 1 << 16;

// tp_alloc() fills the object with zeros, so a pointer not yet set is null and search_dealloc()
// can release an object whose construction stopped halfway. The search and the action vector are
// owned through plain pointers.
struct SearchObject {
    PyObject_HEAD
    search::Search* search;
    // Methods that change the search or its buffers take ExclusiveAccess on this; root_visits()
    // and fen() take SharedAccess.
    AccessCounter access;
    // Holds one action per game, allocated once and refilled by each step().
    std::vector<std::int64_t>* actions;
    // The arrays over the games' rows, made once and handed out by reset() and step().
    PyObject* observation;  // null for bitboards
    PyObject* bitboards;
    PyObject* flags;
    PyObject* mask;
    PyObject* reward;
    PyObject* terminated;
    PyObject* truncated;
};

SearchObject* as_search(PyObject* self) { return reinterpret_cast<SearchObject*>(self); }

// Positions in both tables are cast to and from the core's enumerations, by search_new() and by
// the getters, so the order must match the enumerators.
const char* const KIND_NAMES[] = {"pettingzoo", "planes", "bitboards"};
const char* const ROOT_NAMES[] = {"puct", "gumbel"};

using BufferShare = std::shared_ptr<search::Buffers>;

// The observation of `rows` rows: an array, or the bitboards and flags in a dict.
PyObject* observation_array(const BufferShare& b, env::ObservationKind kind, bool leaves,
                            npy_intp rows) {
    // `leaves` picks the storage: the rows of positions awaiting an evaluation, or the rows of the
    // games themselves.
    if (kind == env::ObservationKind::bitboards) {
        Ref words(array_over(b, leaves ? b->leaf_bitboards.data() : b->bitboards.data(),
                             {rows, 8, 12}, NPY_UINT64));
        Ref flags(
            array_over(b, leaves ? b->leaf_flags.data() : b->flags.data(), {rows}, NPY_UINT32));
        if (!words || !flags) return nullptr;
        // The "O" format adds a reference for the dict, so the two Refs may let go of theirs.
        return Py_BuildValue("{sOsO}", "bitboards", words.get(), "flags", flags.get());
    }
    void* data = leaves ? b->leaf_observation.data() : b->observation.data();
    return kind == env::ObservationKind::pettingzoo
               ? array_over(b, data, {rows, 8, 8, 111}, NPY_BOOL)
               : array_over(b, data, {rows, 12, 8, 8}, NPY_BOOL);
}

// Makes the arrays over the game rows, passing each the shared pointer to the buffers. If one
// fails, the others stay in the object and are released with it. For bitboards, `observation`
// holds the dict of two arrays.
bool make_arrays(SearchObject* self) {
    const BufferShare& b = self->search->buffers();
    const auto n = static_cast<npy_intp>(self->search->size());
    const env::ObservationKind kind = self->search->options().observation;
    self->observation = observation_array(b, kind, false, n);
    self->mask = array_over(b, b->mask.data(), {n, ACTION_COUNT}, NPY_INT8);
    self->reward = array_over(b, b->reward.data(), {n}, NPY_FLOAT32);
    self->terminated = array_over(b, b->terminated.data(), {n}, NPY_BOOL);
    self->truncated = array_over(b, b->truncated.data(), {n}, NPY_BOOL);
    return self->observation && self->mask && self->reward && self->terminated && self->truncated;
}

// A real number (an int or a float, not a bool) from `low` to `high`.
bool real_argument(const char* call, const char* name, PyObject* value, double low, double high,
                   bool low_open, double& result) {
    // bool is a subclass of int in Python, so True would pass as 1 without the first test.
    if (PyBool_Check(value) || !(PyFloat_Check(value) || PyLong_Check(value))) {
        PyErr_Format(PyExc_TypeError, "%s() argument '%s' must be a real number, not '%s'", call,
                     name, short_type_name(value));
        return false;
    }
    const double v = PyFloat_AsDouble(value);
    // -1.0 is also a valid result, so the error state decides. An int too large for a double ends
    // here, with the OverflowError already set.
    if (v == -1.0 && PyErr_Occurred()) return false;
    // The comparisons are written so that NaN, for which each of them is false, is refused.
    if (!(low_open ? v > low : v >= low) || !(v <= high)) {
        Ref shown(PyObject_Repr(value));
        if (!shown) return false;
        // PyErr_Format() takes no floating-point conversions: the bounds are written first.
        char bounds[64];
        // An infinite upper bound is left out of the text: a c_puct of 0 must be "greater than 0",
        // while a dirichlet_fraction of 1.5 must be "from 0 to 1".
        if (std::isinf(high)) {
            std::snprintf(bounds, sizeof bounds, "%g", low);
        } else {
            std::snprintf(bounds, sizeof bounds, "%g to %g", low, high);
        }
        PyErr_Format(PyExc_ValueError, "%s() argument '%s' must be %s %s, not %U", call, name,
                     low_open ? "greater than" : "from", bounds, shown.get());
        return false;
    }
    result = v;
    return true;
}

// Collects the arguments into search::Options before any object exists, then allocates the object,
// the search and the arrays. An argument that was not passed leaves its field at the default in
// Options.
PyObject* search_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    static const char* const call = "Search.__new__";
    static const Parameter parameters[] = {
        {"num_games", true},
        {"simulations", false, false},
        {"root", false, false},
        {"c_puct", false, false},
        {"dirichlet_alpha", false, false},
        {"dirichlet_fraction", false, false},
        {"max_considered", false, false},
        {"leaves_per_game", false, false},
        {"observation", false, false},
        {"reuse_tree", false, false},
        {"max_plies", false, false},
        {"seed", false, false},
        {"num_threads", false, false},
        {"thread_affinity_offset", false, false},
    };
    // Counted from the table, so `values` and bind() follow a change of length. The indices into
    // `values` below are written out and follow the order of the table.
    constexpr std::size_t COUNT = sizeof parameters / sizeof parameters[0];
    PyObject* values[COUNT];
    if (!bind(call, parameters, COUNT, Arguments::tuple(args, kwargs), values)) return nullptr;
    search::Options options;
    unsigned long long n;
    // At least one game is required, which game_index() relies on when it takes size() - 1 as the
    // highest index.
    if (!integer_argument(call, "num_games", values[0], 1, MAX_GAMES, n)) return nullptr;
    options.games = static_cast<std::size_t>(n);
    if (values[1]) {
        if (!integer_argument(call, "simulations", values[1], 1, 1 << 20, n)) return nullptr;
        options.simulations = static_cast<std::uint32_t>(n);
    }
    int choice = 0;
    if (values[2]) {
        if (!choice_argument(call, "root", values[2], ROOT_NAMES, 2, choice)) return nullptr;
        // `choice` is the position of the matched name in ROOT_NAMES, and becomes the enumerator
        // with that number.
        options.root = static_cast<search::RootKind>(choice);
    }
    double real;
    if (values[3]) {
        if (!real_argument(call, "c_puct", values[3], 0, INFINITY, true, real)) return nullptr;
        options.c_init = static_cast<float>(real);
    }
    if (values[4]) {
        if (!real_argument(call, "dirichlet_alpha", values[4], 0, INFINITY, true, real)) {
            return nullptr;
        }
        options.dirichlet_alpha = static_cast<float>(real);
    }
    if (values[5]) {
        if (!real_argument(call, "dirichlet_fraction", values[5], 0, 1, false, real)) {
            return nullptr;
        }
        options.dirichlet_fraction = static_cast<float>(real);
    }
    if (values[6]) {
        if (!integer_argument(call, "max_considered", values[6], 1, 256, n)) return nullptr;
        options.max_considered = static_cast<std::uint32_t>(n);
    }
    if (values[7]) {
        if (!integer_argument(call, "leaves_per_game", values[7], 1, 256, n)) return nullptr;
        options.leaves_per_game = static_cast<std::uint32_t>(n);
    }
    if (values[8]) {
        if (!choice_argument(call, "observation", values[8], KIND_NAMES, 3, choice)) {
            return nullptr;
        }
        options.observation = static_cast<env::ObservationKind>(choice);
    }
    if (values[9]) {
        bool reuse;
        if (!flag_argument(call, "reuse_tree", values[9], reuse)) return nullptr;
        options.reuse_tree = reuse;
    }
    // None means the same as leaving the argument out: the default in Options stays.
    if (values[10] && values[10] != Py_None) {
        if (!integer_argument(call, "max_plies", values[10], 1, 1u << 30, n)) return nullptr;
        options.max_plies = static_cast<std::uint32_t>(n);
    }
    bool seeded;
    std::uint64_t seed = 0;
    if (!seed_argument(call, values[11], seeded, seed)) return nullptr;
    if (!threads_arguments(call, values[12], values[13], options.threads,
                           options.affinity_offset)) {
        return nullptr;
    }

    // From here on a failure drops the Ref, which runs search_dealloc() on whatever has been built
    // so far.
    Ref self(type->tp_alloc(type, 0));
    if (!self) return nullptr;
    SearchObject* s = as_search(self.get());
    // tp_alloc() hands out raw memory and runs no constructors, so the counter is constructed in
    // place.
    new (&s->access) AccessCounter();
    // Both allocations may throw; guarded() keeps the exception from passing through the
    // interpreter's C code.
    if (!guarded([&] {
            s->actions = new std::vector<std::int64_t>(options.games);
            s->search = new search::Search(shared_generator(), options, seed);
        })) {
        return nullptr;
    }
    if (!make_arrays(s)) return nullptr;
    return self.release();
}

// Also runs for an object that search_new() gave up on, which is why null pointers are expected:
// Py_XDECREF() and delete both accept them.
void search_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    SearchObject* s = as_search(self);
    for (PyObject* array : {s->observation, s->bitboards, s->flags, s->mask, s->reward,
                            s->terminated, s->truncated}) {
        Py_XDECREF(array);
    }
    // The arrays were made with a share of the buffers, so one that the caller still holds does
    // not depend on this object for its memory.
    delete s->search;
    delete s->actions;
    type->tp_free(self);
    // Instances of a heap type hold a reference to it. It is dropped last, because tp_free is
    // still read from the type.
    Py_DECREF(type);
}

// The leaves handed out: (observations, masks, L), arrays over the leaf rows.
PyObject* leaves_tuple(SearchObject* s, std::size_t count) {
    const BufferShare& b = s->search->buffers();
    // The arrays span just the rows handed out, however many rows the leaf buffers have room for.
    const auto rows = static_cast<npy_intp>(count);
    Ref observation(observation_array(b, s->search->options().observation, true, rows));
    Ref mask(array_over(b, b->leaf_mask.data(), {rows, ACTION_COUNT}, NPY_INT8));
    if (!observation || !mask) return nullptr;
    return Py_BuildValue("(OOn)", observation.get(), mask.get(), static_cast<Py_ssize_t>(count));
}

const char* const AWAITING = "the leaves of the last gather() await apply()";

// One round of gathering, with the lock released; the leaves tuple, or None when done.
PyObject* gather_round(const char* call, SearchObject* s) {
    // A second gather before apply() is refused, since the leaves already handed out have no
    // answers yet.
    if (s->search->pending()) {
        PyErr_Format(PyExc_ValueError, "%s(): %s", call, AWAITING);
        return nullptr;
    }
    std::size_t count = 0;
    // The lambda stores the count instead of returning it, because the result of without_lock()
    // tells whether the call itself succeeded.
    if (!without_lock([&] { count = s->search->gather(); })) return nullptr;
    if (!count) Py_RETURN_NONE;
    return leaves_tuple(s, count);
}

// A float32 array argument of `shape`, C-contiguous (a new reference); null with TypeError or
// ValueError naming the argument.
PyObject* float_rows(const char* call, const char* name, PyObject* value,
                     std::initializer_list<npy_intp> shape, const char* shape_text) {
    // Accepts whatever NumPy can turn into an array. A list of Python floats becomes float64,
    // however, and is then refused by the dtype check.
    Ref array(PyArray_FROM_O(value));
    if (!array) return nullptr;
    auto* a = reinterpret_cast<PyArrayObject*>(array.get());
    // Compares the type number, which does not tell byte order. The conversion at the end brings
    // swapped, strided or misaligned data to native C order, and returns an array that already
    // fits without copying it.
    if (PyArray_TYPE(a) != NPY_FLOAT32) {
        // NumPy's scalar type names carry their module: "numpy.float64" is shown as "float64".
        const char* type_name = PyArray_DESCR(a)->typeobj->tp_name;
        const char* dot = std::strrchr(type_name, '.');
        PyErr_Format(PyExc_TypeError, "%s() argument '%s' must have dtype float32, not %s", call,
                     name, dot ? dot + 1 : type_name);
        return nullptr;
    }
    // The rank is compared first and guards the loop, so PyArray_DIM() is not asked for an axis
    // the array lacks.
    bool same = PyArray_NDIM(a) == static_cast<int>(shape.size());
    for (std::size_t k = 0; same && k < shape.size(); ++k) {
        same = PyArray_DIM(a, static_cast<int>(k)) == shape.begin()[k];
    }
    if (!same) {
        Ref got(PyObject_GetAttrString(array.get(), "shape"));
        if (!got) return nullptr;
        PyErr_Format(PyExc_ValueError, "%s() argument '%s' must have shape %s, not %S", call, name,
                     shape_text, got.get());
        return nullptr;
    }
    // FromAny takes the dtype's reference but not the array's, which the Ref lets go.
    return PyArray_FromAny(array.get(), PyArray_DescrFromType(NPY_FLOAT32), 0, 0,
                           NPY_ARRAY_CARRAY_RO, nullptr);
}

// Checks and applies the network's answers for the pending leaves.
bool apply_answers(const char* call, SearchObject* s, PyObject* logits_object,
                   PyObject* values_object) {
    // Checked before the row count is read, as the shapes expected below come from the pending
    // leaves.
    if (!s->search->pending()) {
        PyErr_Format(PyExc_ValueError, "%s(): no leaves await values: call gather() first", call);
        return false;
    }
    const auto rows = static_cast<npy_intp>(s->search->pending_leaves());
    // For the message alone; the check uses ACTION_COUNT, so the number written here has to agree
    // with it. With 3 leaves pending the texts are "(3, 4672)" and "(3,)".
    const std::string logits_shape = "(" + std::to_string(rows) + ", 4672)";
    const std::string values_shape = "(" + std::to_string(rows) + ",)";
    Ref logits(
        float_rows(call, "logits", logits_object, {rows, ACTION_COUNT}, logits_shape.c_str()));
    if (!logits) return false;
    Ref values(float_rows(call, "values", values_object, {rows}, values_shape.c_str()));
    // Both Refs live to the end of the function, which keeps the data under `l` and `v` in place
    // while the lock is released.
    if (!values) return false;
    const auto* l =
        static_cast<const float*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(logits.get())));
    const auto* v =
        static_cast<const float*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(values.get())));
    search::InputError error;
    if (!without_lock([&] { error = s->search->apply(l, v); })) return false;
    using Kind = search::InputError::Kind;
    const auto row = static_cast<Py_ssize_t>(error.row);
    // The core reports the first problem as a kind and a row instead of throwing, since no Python
    // error can be raised without the lock.
    switch (error.kind) {
        case Kind::none: return true;
        case Kind::logit_not_finite: {
            // PyErr_Format() has no conversion for a double, so the number is shown through a
            // Python float, which prints nan and inf as well.
            Ref shown(PyFloat_FromDouble(error.value));
            if (!shown) return false;
            PyErr_Format(PyExc_ValueError,
                         "%s() argument 'logits': leaf %zd: the logit of legal action %lld is "
                         "%R, not a finite number",
                         call, row, static_cast<long long>(error.action), shown.get());
            return false;
        }
        // One message covers both kinds: a value that is not finite lies outside -1 to 1 too.
        case Kind::value_not_finite:
        case Kind::value_out_of_range: {
            Ref shown(PyFloat_FromDouble(error.value));
            if (!shown) return false;
            PyErr_Format(PyExc_ValueError,
                         "%s() argument 'values': leaf %zd: a value is from -1 to 1, not %R", call,
                         row, shown.get());
            return false;
        }
        default:
            PyErr_Format(PyExc_ValueError, "%s(): no leaves await values: call gather() first",
                         call);
            return false;
    }
}

PyObject* search_gather(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                        PyObject* kwnames) {
    static const char* const call = "Search.gather";
    if (!bind_none(call, Arguments::fast(args, nargs, kwnames))) return nullptr;
    SearchObject* s = as_search(self);
    ExclusiveAccess access(s->access);
    if (!access) return nullptr;
    return gather_round(call, s);
}

PyObject* search_apply(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const char* const call = "Search.apply";
    static const Parameter parameters[] = {{"logits", true}, {"values", true}};
    PyObject* values[2];
    if (!bind(call, parameters, 2, Arguments::fast(args, nargs, kwnames), values)) return nullptr;
    SearchObject* s = as_search(self);
    ExclusiveAccess access(s->access);
    if (!access) return nullptr;
    if (!apply_answers(call, s, values[0], values[1])) return nullptr;
    Py_RETURN_NONE;
}

// Repeats gather, evaluate and apply until a round yields no leaves. An exception from `evaluate`,
// or an answer of the wrong form, ends the call before the core's apply(), so those leaves remain
// pending for the next run().
PyObject* search_run(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const char* const call = "Search.run";
    PyObject* evaluate;
    if (!bind_one(call, "evaluate", true, Arguments::fast(args, nargs, kwnames), evaluate)) {
        return nullptr;
    }
    if (!PyCallable_Check(evaluate)) {
        PyErr_Format(PyExc_TypeError, "%s() argument 'evaluate' must be callable, not '%s'", call,
                     short_type_name(evaluate));
        return nullptr;
    }
    SearchObject* s = as_search(self);
    // Held across the calls of `evaluate` as well, so the whole loop counts as one exclusive use
    // of the search.
    ExclusiveAccess access(s->access);
    if (!access) return nullptr;
    for (;;) {
        // Leaves left pending by an evaluation that raised are handed out again first.
        Ref leaves(s->search->pending() ? leaves_tuple(s, s->search->pending_leaves())
                                        : gather_round(call, s));
        if (!leaves) return nullptr;
        // None comes from gather_round() alone, when nothing is left to evaluate; leaves_tuple()
        // gives a tuple or null.
        if (leaves.get() == Py_None) break;
        // The callable gets the observations and the masks but not the third item, the count,
        // which equals their number of rows.
        Ref answer(PyObject_CallFunctionObjArgs(evaluate, PyTuple_GET_ITEM(leaves.get(), 0),
                                                PyTuple_GET_ITEM(leaves.get(), 1), nullptr));
        if (!answer) return nullptr;
        // The type is tested before the size, because PyTuple_GET_SIZE() does no check of its own.
        // A list of two arrays is refused.
        if (!PyTuple_Check(answer.get()) || PyTuple_GET_SIZE(answer.get()) != 2) {
            PyErr_Format(PyExc_TypeError,
                         "%s(): evaluate must return a tuple (logits, values), not '%s'", call,
                         short_type_name(answer.get()));
            return nullptr;
        }
        // The items are borrowed from `answer`, which stays alive until the end of this turn of
        // the loop.
        if (!apply_answers(call, s, PyTuple_GET_ITEM(answer.get(), 0),
                           PyTuple_GET_ITEM(answer.get(), 1))) {
            return nullptr;
        }
    }
    Py_RETURN_NONE;
}

// Returns a copy, unlike the arrays of reset() and step(), so a later call does not change what
// the caller holds.
PyObject* search_policy(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                        PyObject* kwnames) {
    static const char* const call = "Search.policy";
    if (!bind_none(call, Arguments::fast(args, nargs, kwnames))) return nullptr;
    SearchObject* s = as_search(self);
    ExclusiveAccess access(s->access);
    if (!access) return nullptr;
    const auto n = static_cast<npy_intp>(s->search->size());
    Ref out(new_array({n, ACTION_COUNT}, NPY_FLOAT32));
    if (!out) return nullptr;
    // Writing the policy and copying it both happen without the lock. That is possible because
    // `out` has not been returned yet and no other code knows it.
    if (!without_lock([&] {
            s->search->write_policy();
            std::memcpy(PyArray_DATA(reinterpret_cast<PyArrayObject*>(out.get())),
                        s->search->buffers()->policy.data(),
                        s->search->size() * ACTION_COUNT * sizeof(float));
        })) {
        return nullptr;
    }
    return out.release();
}

PyObject* search_choose(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                        PyObject* kwnames) {
    static const char* const call = "Search.choose";
    PyObject* value;
    if (!bind_one(call, "temperature", false, Arguments::fast(args, nargs, kwnames), value)) {
        return nullptr;
    }
    // The default temperature of 0 is itself allowed, hence the closed lower bound in the check.
    double temperature = 0;
    if (value && !real_argument(call, "temperature", value, 0, INFINITY, false, temperature)) {
        return nullptr;
    }
    SearchObject* s = as_search(self);
    ExclusiveAccess access(s->access);
    if (!access) return nullptr;
    const auto n = static_cast<npy_intp>(s->search->size());
    Ref out(new_array({n}, NPY_INT64));
    if (!out) return nullptr;
    // choose() leaves its result in the buffers' `chosen`; one int64 per game is copied from there
    // into an array that belongs to the caller.
    if (!without_lock([&] {
            s->search->choose(temperature);
            std::memcpy(PyArray_DATA(reinterpret_cast<PyArrayObject*>(out.get())),
                        s->search->buffers()->chosen.data(),
                        s->search->size() * sizeof(std::int64_t));
        })) {
        return nullptr;
    }
    return out.release();
}

bool fens_argument(const char* call, PyObject* value, std::size_t count,
                   std::vector<std::string>& fens) {
    // A str or bytes is itself a sequence and would be taken apart into single characters or
    // numbers, so both are refused first.
    if (PyUnicode_Check(value) || PyBytes_Check(value)) {
        PyErr_Format(PyExc_TypeError, "%s() argument 'fens' must be a sequence of str, not '%s'",
                     call, short_type_name(value));
        return false;
    }
    // Gives a list or tuple to index into, and keeps the items alive while their texts are read.
    Ref items(PySequence_Fast(value, "argument 'fens' must be a sequence of str"));
    if (!items) return false;
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(items.get());
    // There is no partial form: a search of 4 games takes exactly 4 FENs.
    if (static_cast<std::size_t>(n) != count) {
        PyErr_Format(PyExc_ValueError,
                     "%s() argument 'fens' must hold %zu FENs, one per game, not %zd", call, count,
                     n);
        return false;
    }
    fens.clear();
    for (Py_ssize_t i = 0; i < n; ++i) {
        std::string_view text;
        if (!text_argument(call, "fens", PySequence_Fast_GET_ITEM(items.get(), i), text)) {
            return false;
        }
        // The view points into memory of the Python string, so the text is copied; reset() reads
        // it later without the lock.
        fens.emplace_back(text);
    }
    return true;
}

// Starts the games again, with a new seed or given positions where these were passed. Both
// arguments are read before the guard is opened, as they go into local variables and leave the
// search alone.
PyObject* search_reset(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const char* const call = "Search.reset";
    static const Parameter parameters[] = {{"seed"}, {"fens"}};
    PyObject* values[2];
    if (!bind(call, parameters, 2, Arguments::fast(args, nargs, kwnames), values)) return nullptr;
    bool seeded;
    std::uint64_t seed = 0;
    if (!seed_argument(call, values[0], seeded, seed)) return nullptr;
    SearchObject* s = as_search(self);
    std::vector<std::string> fens;
    const bool given = values[1] && values[1] != Py_None;
    if (given && !fens_argument(call, values[1], s->search->size(), fens)) return nullptr;
    ExclusiveAccess access(s->access);
    if (!access) return nullptr;
    // Made before the reset, so running out of memory here leaves the games untouched. The tuple
    // refers to the lasting arrays, whose cells the reset then rewrites.
    Ref result(PyTuple_Pack(2, s->observation, s->mask));
    if (!result) return nullptr;
    // A null pointer tells the core that an argument was absent, which keeps an explicit seed of 0
    // apart from no seed.
    if (!without_lock(
            [&] { s->search->reset(seeded ? &seed : nullptr, given ? &fens : nullptr); })) {
        return nullptr;
    }
    return result.release();
}

// Plays one action in each game and returns the five lasting arrays, so rows kept from an earlier
// step() show the new state unless the caller copied them.
PyObject* search_step(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const char* const call = "Search.step";
    PyObject* value;
    if (!bind_one(call, "actions", true, Arguments::fast(args, nargs, kwnames), value)) {
        return nullptr;
    }
    SearchObject* s = as_search(self);
    ExclusiveAccess access(s->access);
    if (!access) return nullptr;
    if (s->search->pending()) {
        PyErr_Format(PyExc_ValueError, "%s(): %s", call, AWAITING);
        return nullptr;
    }
    bool wide;
    // Reads into the vector shared by the steps, so unlike the arguments of reset() it must come
    // after the guard.
    if (!actions_argument(call, value, *s->actions, wide)) return nullptr;
    // As in reset(), the tuple is made first: once the games have moved, no failed allocation can
    // lose the result.
    Ref result(PyTuple_Pack(5, s->observation, s->mask, s->reward, s->terminated, s->truncated));
    if (!result) return nullptr;
    search::InputError error;
    if (!without_lock([&] { error = s->search->step(s->actions->data()); })) return nullptr;
    const auto game = static_cast<Py_ssize_t>(error.row);
    if (error.kind == search::InputError::Kind::action_out_of_range) {
        // An unsigned 64-bit action may have turned negative in int64 storage; cast back, -1
        // prints as 18446744073709551615, the number that was passed.
        if (wide) {
            PyErr_Format(PyExc_ValueError,
                         "%s(): game %zd: action %llu is out of range (an action is 0 to %u)", call,
                         game, static_cast<unsigned long long>(error.action), ACTION_COUNT - 1);
        } else {
            PyErr_Format(PyExc_ValueError,
                         "%s(): game %zd: action %lld is out of range (an action is 0 to %u)", call,
                         game, static_cast<long long>(error.action), ACTION_COUNT - 1);
        }
        return nullptr;
    }
    if (error) {
        // The position is added to help find the mistake. An exception in fen() can be told from a
        // result by the Python error alone, so that is tested before the text is used.
        const std::string fen = guarded([&] { return s->search->game(error.row).fen(); });
        if (PyErr_Occurred()) return nullptr;
        PyErr_Format(PyExc_ValueError, "%s(): game %zd: action %lld names no legal move in %s",
                     call, game, static_cast<long long>(error.action), fen.c_str());
        return nullptr;
    }
    return result.release();
}

bool game_index(const char* call, SearchObject* s, PyObject* const* args, Py_ssize_t nargs,
                PyObject* kwnames, std::size_t& index) {
    PyObject* value;
    if (!bind_one(call, "index", true, Arguments::fast(args, nargs, kwnames), value)) return false;
    unsigned long long i;
    // The highest index is size() - 1: with 4 games, 0 to 3. Since a search has at least one game,
    // the subtraction cannot wrap.
    if (!integer_argument(call, "index", value, 0, s->search->size() - 1, i)) return false;
    index = static_cast<std::size_t>(i);
    return true;
}

PyObject* search_root_visits(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                             PyObject* kwnames) {
    static const char* const call = "Search.root_visits";
    SearchObject* s = as_search(self);
    std::size_t index;
    if (!game_index(call, s, args, nargs, kwnames, index)) return nullptr;
    // Shared access is enough, because the counts go into a local vector and not into the search's
    // buffers.
    SharedAccess access(s->access);
    if (!access) return nullptr;
    std::vector<std::uint32_t> visits(ACTION_COUNT);
    s->search->root_visits(index, visits.data());
    Ref out(new_array({ACTION_COUNT}, NPY_INT64));
    if (!out) return nullptr;
    auto* data =
        static_cast<std::int64_t*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(out.get())));
    // Widened one by one from uint32 to the int64 of the result, so a memcpy() would not do.
    for (unsigned a = 0; a < ACTION_COUNT; ++a) data[a] = visits[a];
    return out.release();
}

PyObject* search_root_values(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                             PyObject* kwnames) {
    static const char* const call = "Search.root_values";
    if (!bind_none(call, Arguments::fast(args, nargs, kwnames))) return nullptr;
    SearchObject* s = as_search(self);
    // Exclusive although the caller just reads: write_root_values() fills a buffer that belongs to
    // the search, from which the result is copied.
    ExclusiveAccess access(s->access);
    if (!access) return nullptr;
    const auto n = static_cast<npy_intp>(s->search->size());
    Ref out(new_array({n}, NPY_FLOAT32));
    if (!out) return nullptr;
    s->search->write_root_values();
    std::memcpy(PyArray_DATA(reinterpret_cast<PyArrayObject*>(out.get())),
                s->search->buffers()->root_value.data(), s->search->size() * sizeof(float));
    return out.release();
}

PyObject* search_fen(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const char* const call = "Search.fen";
    SearchObject* s = as_search(self);
    std::size_t index;
    if (!game_index(call, s, args, nargs, kwnames, index)) return nullptr;
    SharedAccess access(s->access);
    if (!access) return nullptr;
    // Covers the building of the string as well as the Python object made from it; a null from
    // either is passed on with its error.
    return guarded([&]() -> PyObject* {
        const std::string fen = s->search->game(index).fen();
        return ascii_string(fen.data(), fen.size());
    });
}

// The getters open no guard: they report the size and settings of the search, not the state of its
// games.
PyObject* search_num_games(PyObject* self, void*) {
    return PyLong_FromSize_t(as_search(self)->search->size());
}

PyObject* search_simulations(PyObject* self, void*) {
    return PyLong_FromUnsignedLong(as_search(self)->search->options().simulations);
}

// Turns the enumerator back into the name the constructor accepts, so the value can be passed to a
// new Search.
PyObject* search_root_kind(PyObject* self, void*) {
    return PyUnicode_InternFromString(
        ROOT_NAMES[static_cast<int>(as_search(self)->search->options().root)]);
}

PyObject* search_observation_kind(PyObject* self, void*) {
    return PyUnicode_InternFromString(
        KIND_NAMES[static_cast<int>(as_search(self)->search->options().observation)]);
}

// Asks the search for its thread count instead of repeating the option that was passed in.
PyObject* search_num_threads(PyObject* self, void*) {
    return PyLong_FromSize_t(as_search(self)->search->threads());
}

PyObject* search_thread_affinity_offset(PyObject* self, void*) {
    return PyLong_FromLong(as_search(self)->search->options().affinity_offset);
}

// Shows three settings in the form of a constructor call, for example Search(8, simulations=800,
// root='puct').
PyObject* search_repr(PyObject* self) {
    const search::Options& o = as_search(self)->search->options();
    return PyUnicode_FromFormat("Search(%zu, simulations=%u, root='%s')", o.games,
                                static_cast<unsigned>(o.simulations),
                                ROOT_NAMES[static_cast<int>(o.root)]);
}

// The texts are in the form CPython reads a signature from: the name and parameters, then a line
// "--" and a blank line. inspect.signature() depends on it, so the parameters there must follow
// the tables in the functions.
PyMethodDef search_methods[] = {
    {"gather", fastcall_method(search_gather), METH_FASTCALL | METH_KEYWORDS,
     "gather($self, /)\n--\n\n"},
    {"apply", fastcall_method(search_apply), METH_FASTCALL | METH_KEYWORDS,
     "apply($self, logits, values)\n--\n\n"},
    {"run", fastcall_method(search_run), METH_FASTCALL | METH_KEYWORDS,
     "run($self, evaluate)\n--\n\n"},
    {"policy", fastcall_method(search_policy), METH_FASTCALL | METH_KEYWORDS,
     "policy($self, /)\n--\n\n"},
    {"choose", fastcall_method(search_choose), METH_FASTCALL | METH_KEYWORDS,
     "choose($self, temperature=0.0)\n--\n\n"},
    {"reset", fastcall_method(search_reset), METH_FASTCALL | METH_KEYWORDS,
     "reset($self, seed=None, fens=None)\n--\n\n"},
    {"step", fastcall_method(search_step), METH_FASTCALL | METH_KEYWORDS,
     "step($self, actions)\n--\n\n"},
    {"root_visits", fastcall_method(search_root_visits), METH_FASTCALL | METH_KEYWORDS,
     "root_visits($self, index)\n--\n\n"},
    {"root_values", fastcall_method(search_root_values), METH_FASTCALL | METH_KEYWORDS,
     "root_values($self, /)\n--\n\n"},
    {"fen", fastcall_method(search_fen), METH_FASTCALL | METH_KEYWORDS,
     "fen($self, index)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

// The second function of each entry, the setter, is null, which makes the attributes read-only.
PyGetSetDef search_getset[] = {
    {"num_games", search_num_games, nullptr, nullptr, nullptr},
    {"simulations", search_simulations, nullptr, nullptr, nullptr},
    {"root", search_root_kind, nullptr, nullptr, nullptr},
    {"observation", search_observation_kind, nullptr, nullptr, nullptr},
    {"num_threads", search_num_threads, nullptr, nullptr, nullptr},
    {"thread_affinity_offset", search_thread_affinity_offset, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The defaults in the doc text are for display. The values in effect come from search::Options, so
// a change there has to be repeated here.
PyType_Slot search_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(search_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(search_dealloc)},
    {Py_tp_repr, reinterpret_cast<void*>(search_repr)},
    {Py_tp_methods, search_methods},
    {Py_tp_getset, search_getset},
    {Py_tp_doc,
     const_cast<char*>("Search(num_games, *, simulations=800, root=\"puct\", c_puct=1.25, "
                       "dirichlet_alpha=0.3, dirichlet_fraction=0.25, max_considered=16, "
                       "leaves_per_game=1, observation=\"planes\", reuse_tree=True, "
                       "max_plies=None, seed=0, num_threads=1, thread_affinity_offset=-1)"
                       "\n--\n\n")},
    {0, nullptr},
};

// The part before the last dot becomes __module__. Without Py_TPFLAGS_BASETYPE Python code cannot
// derive from the class, so methods may cast `self` directly.
PyType_Spec search_spec = {
    "zelto_rl.Search", sizeof(SearchObject), 0, Py_TPFLAGS_DEFAULT, search_slots,
};

}  // namespace

// Returns a new reference to a heap type, or null with an error set; the caller owns it.
PyObject* make_search_type() { return PyType_FromSpec(&search_spec); }

}  // namespace zelto::py
