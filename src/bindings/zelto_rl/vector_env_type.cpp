// The Python class VectorEnv over the core's env::VectorEnv: argument checks, the arrays over
// its buffers, and the calls that step it with the interpreter's lock released.
#include "bindings/zelto_rl/vector_env_type.hpp"

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "bindings/common/access.hpp"
#include "bindings/common/arguments.hpp"
#include "bindings/common/errors.hpp"
#include "bindings/common/gil.hpp"
#include "bindings/common/ref.hpp"
#include "bindings/common/text.hpp"
#include "bindings/zelto_rl/arrays.hpp"
#include "bindings/zelto_rl/env_arguments.hpp"
#include "bindings/zelto_rl/module_state.hpp"
#include "bindings/zelto_rl/rollout_call.hpp"
#include "bindings/zelto_rl/worker_fault.hpp"
#include "env/vector_env.hpp"

namespace zelto::py {

namespace {

// More environments than this in one object is a mistake in the argument, not a plan: their
// buffers alone would take gigabytes, which the system may promise and then not have.
constexpr long long MAX_ENVS = 1 << 16;

// The Python object's C layout. tp_alloc hands over zeroed memory and runs no C++ constructors, so
// the C++ parts are held through pointers that vector_env_new fills with new, and
// vector_env_dealloc deletes them; access is the one member built in place. The array fields are
// owned references, given up in vector_env_dealloc.
struct VectorEnvObject {
    PyObject_HEAD
    env::VectorEnv* env;
    // Taken as ExclusiveAccess by calls that write to the environments, the buffers or the two
    // scratch vectors, and as SharedAccess by observation_of() and fen(), which only read. It is
    // what keeps calls apart while one of them has released the interpreter's lock.
    AccessCounter access;
    // Its size is the number of actions read from the caller, so between calls it must hold
    // exactly num_envs entries. send() shrinks it for a shorter list and puts the size back before
    // it returns.
    std::vector<std::int64_t>* actions;  // step()'s actions, converted
    std::vector<std::int64_t>* ids;      // send()'s environment ids, converted
    // The arrays over the buffers, made once and handed out at every call.
    PyObject* observation;  // the stacked observation or the planes; null for bitboards
    // Bitboards and flags are made together, and only for the bitboards kind. For the other kinds
    // both stay null and observation is set instead; Handout::observation() decides by that null.
    PyObject* bitboards;
    PyObject* flags;
    PyObject* mask;
    PyObject* reward;
    PyObject* terminated;
    PyObject* truncated;
    // Written by sample_actions() alone, so it has no counterpart among recv()'s arrays.
    PyObject* sampled;
    // recv()'s arrays, over the batch's buffers (made at the first recv()).
    PyObject* batch_observation;
    PyObject* batch_bitboards;
    PyObject* batch_flags;
    PyObject* batch_mask;
    PyObject* batch_reward;
    PyObject* batch_terminated;
    PyObject* batch_truncated;
    PyObject* batch_env_id;
};

// The cast holds because PyObject_HEAD is the first member of the struct.
VectorEnvObject* as_env(PyObject* self) { return reinterpret_cast<VectorEnvObject*>(self); }

// The position of each name must equal the value of its enumerator: vector_env_new casts the
// chosen index straight to the enum, and the getters and the repr index back with it. "planes" is
// index 1, so it becomes ObservationKind(1) and reads back as KIND_NAMES[1]. The same holds for
// ILLEGAL_NAMES.
const char* const KIND_NAMES[] = {"pettingzoo", "planes", "bitboards"};
const char* const ILLEGAL_NAMES[] = {"raise", "lose"};

using BufferShare = std::shared_ptr<env::Buffers>;

// The arrays over the buffers: each keeps them alive through a share of them.
bool make_arrays(VectorEnvObject* self) {
    // The shapes and types below must agree with what the core writes, since the arrays are laid
    // directly over its memory and nothing is converted. The first dimension is the environment:
    // with 4 environments the pettingzoo observation is 4 x 8 x 8 x 111, that is 28416 one-byte
    // cells.
    const BufferShare& b = self->env->buffers();
    const auto n = static_cast<npy_intp>(self->env->size());
    const env::ObservationKind kind = self->env->options().observation;
    if (kind == env::ObservationKind::bitboards) {
        self->bitboards = array_over(b, b->bitboards.data(), {n, 8, 12}, NPY_UINT64);
        self->flags = array_over(b, b->flags.data(), {n}, NPY_UINT32);
        // A failure may leave some fields set and others null. That is harmless here, as
        // vector_env_new then drops the whole object and vector_env_dealloc accepts null fields.
        if (!self->bitboards || !self->flags) return false;
    } else {
        self->observation = kind == env::ObservationKind::pettingzoo
                                ? array_over(b, b->observation.data(), {n, 8, 8, 111}, NPY_BOOL)
                                : array_over(b, b->observation.data(), {n, 12, 8, 8}, NPY_BOOL);
        if (!self->observation) return false;
    }
    // The width comes from the core's action count, the same number step_error() derives the
    // highest action from, so a column of the mask and an action number mean the same thing.
    self->mask = array_over(b, b->mask.data(),
                            {n, static_cast<npy_intp>(self->env->action_count())}, NPY_INT8);
    self->reward = array_over(b, b->reward.data(), {n}, NPY_FLOAT32);
    self->terminated = array_over(b, b->terminated.data(), {n}, NPY_BOOL);
    self->truncated = array_over(b, b->truncated.data(), {n}, NPY_BOOL);
    self->sampled = array_over(b, b->sampled.data(), {n}, NPY_INT64);
    return self->mask && self->reward && self->terminated && self->truncated && self->sampled;
}

// Makes the arrays over the batch's buffers at the first recv() and does nothing at later ones.
// They have batch_size rows, not num_envs, and row i belongs to the environment named in
// env_id[i]. Called with exclusive access held, so two threads cannot both make them.
bool make_batch_arrays(VectorEnvObject* self) {
    // The mask serves as the sign that all were made, because it exists for every observation
    // kind; batch_observation stays null for bitboards and could not tell.
    if (self->batch_mask) return true;
    const BufferShare& b = guarded([&] { return self->env->batch_buffers(); });
    if (!b) return false;
    const auto n = static_cast<npy_intp>(self->env->batch_size());
    const env::ObservationKind kind = self->env->options().observation;
    // Held in local references until the last one is made. Unlike in make_arrays(), the object
    // lives on after a failure, so its fields must be left all null for the next recv() to start
    // over.
    Ref observation, bitboards, flags;
    if (kind == env::ObservationKind::bitboards) {
        bitboards = Ref(array_over(b, b->bitboards.data(), {n, 8, 12}, NPY_UINT64));
        flags = Ref(array_over(b, b->flags.data(), {n}, NPY_UINT32));
        if (!bitboards || !flags) return false;
    } else {
        observation = Ref(kind == env::ObservationKind::pettingzoo
                              ? array_over(b, b->observation.data(), {n, 8, 8, 111}, NPY_BOOL)
                              : array_over(b, b->observation.data(), {n, 12, 8, 8}, NPY_BOOL));
        if (!observation) return false;
    }
    Ref mask(array_over(b, b->mask.data(), {n, static_cast<npy_intp>(self->env->action_count())},
                        NPY_INT8));
    Ref reward(array_over(b, b->reward.data(), {n}, NPY_FLOAT32));
    Ref terminated(array_over(b, b->terminated.data(), {n}, NPY_BOOL));
    Ref truncated(array_over(b, b->truncated.data(), {n}, NPY_BOOL));
    Ref env_id(array_over(b, b->env_id.data(), {n}, NPY_INT32));
    if (!mask || !reward || !terminated || !truncated || !env_id) return false;
    // Nothing from here on can fail, so the fields change from none set to all set. For either
    // family of observation kinds the unused references are empty and release() leaves those
    // fields null.
    self->batch_observation = observation.release();
    self->batch_bitboards = bitboards.release();
    self->batch_flags = flags.release();
    self->batch_mask = mask.release();
    self->batch_reward = reward.release();
    self->batch_terminated = terminated.release();
    self->batch_truncated = truncated.release();
    self->batch_env_id = env_id.release();
    return true;
}

// An omitted copy means false: the call then hands out the object's own arrays, the same ones each
// time, whose contents change at the next call that writes the buffers.
bool copy_flag(const char* call, PyObject* value, bool& copy) {
    copy = false;
    return !value || flag_argument(call, "copy", value, copy);
}

// All construction happens in tp_new, arguments first and the object last. An object that reaches
// Python code therefore has its environments and arrays made, and the methods use env without
// testing it for null. Bad arguments are refused before any environment is created.
PyObject* vector_env_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    static const char* const call = "VectorEnv.__new__";
    // The order here fixes the indices into values below: values[2] is observation, values[9] is
    // chess960. An optional argument that was left out is null, which is why each is tested before
    // it is read.
    static const Parameter parameters[] = {{"num_envs", true},
                                           {"seed", false, false},
                                           {"observation", false, false},
                                           {"max_plies", false, false},
                                           {"illegal", false, false},
                                           {"num_threads", false, false},
                                           {"thread_affinity_offset", false, false},
                                           {"batch_size", false, false},
                                           {"start_positions", false, false},
                                           {"chess960", false, false}};
    PyObject* values[10];
    if (!bind(call, parameters, 10, Arguments::tuple(args, kwargs), values)) return nullptr;
    unsigned long long count;
    if (!integer_argument(call, "num_envs", values[0], 1, MAX_ENVS, count)) return nullptr;
    env::Options options;
    options.count = static_cast<std::size_t>(count);
    bool seeded;
    std::uint64_t seed = 0;
    if (!seed_argument(call, values[1], seeded, seed)) return nullptr;
    // Without a seed from the caller one is drawn from entropy, so two objects made alike do not
    // play the same random games.
    if (!seeded) seed = entropy_seed();
    int kind = 0, illegal = 0;
    if (values[2] && !choice_argument(call, "observation", values[2], KIND_NAMES, 3, kind)) {
        return nullptr;
    }
    options.observation = static_cast<env::ObservationKind>(kind);
    if (values[3] && values[3] != Py_None) {
        unsigned long long plies;
        // From 1 to 1073741824. Zero is refused, which leaves it free to be read back as None by
        // the max_plies getter.
        if (!integer_argument(call, "max_plies", values[3], 1, 1u << 30, plies)) return nullptr;
        options.max_plies = static_cast<std::uint32_t>(plies);
    }
    if (values[4] && !choice_argument(call, "illegal", values[4], ILLEGAL_NAMES, 2, illegal)) {
        return nullptr;
    }
    options.illegal = static_cast<env::IllegalAction>(illegal);
    // Read ahead of its turn because the start positions below are parsed according to it.
    if (values[9] && !flag_argument(call, "chess960", values[9], options.chess960)) return nullptr;
    if (!threads_arguments(call, values[5], values[6], options.threads, options.affinity_offset)) {
        return nullptr;
    }
    if (values[7] && values[7] != Py_None) {
        unsigned long long batch;
        // The upper bound is the count just read: with num_envs=8 a batch may be 1 to 8. A batch
        // larger than the number of environments could never fill, and recv() would have nothing
        // to wait for.
        if (!integer_argument(call, "batch_size", values[7], 1, count, batch)) return nullptr;
        options.batch_size = static_cast<std::size_t>(batch);
    }
    std::vector<Game> starts;
    if (values[8] && values[8] != Py_None &&
        !start_positions_argument(call, "start_positions", values[8], starts, options.chess960)) {
        return nullptr;
    }

    // From here an early return drops the last reference and runs vector_env_dealloc on a partly
    // made object. That works because each pointer is either null or complete.
    Ref self(type->tp_alloc(type, 0));
    if (!self) return nullptr;
    VectorEnvObject* e = as_env(self.get());
    // tp_alloc zeroed the object: every pointer is null until made.
    new (&e->access) AccessCounter();
    if (!guarded([&] {
            // One slot for each environment, the size step() relies on. The ids start empty with
            // room reserved, since their number varies from one send() to the next.
            e->actions = new std::vector<std::int64_t>(options.count);
            e->ids = new std::vector<std::int64_t>();
            e->ids->reserve(options.count);
            e->env = new env::VectorEnv(shared_generator(), options, seed);
            // The start positions go in before the reset, so that the very first games can begin
            // from them. The reset has to come before the object is handed out, for the buffers to
            // describe real positions.
            e->env->set_start_positions(std::move(starts));
            e->env->reset();
        })) {
        return nullptr;
    }
    if (!make_arrays(e)) return nullptr;
    return self.release();
}

// Also runs for objects whose construction failed halfway, hence Py_XDECREF and the plain deletes,
// which accept null.
void vector_env_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    VectorEnvObject* e = as_env(self);
    for (PyObject* array :
         {e->observation, e->bitboards, e->flags, e->mask, e->reward, e->terminated, e->truncated,
          e->sampled, e->batch_observation, e->batch_bitboards, e->batch_flags, e->batch_mask,
          e->batch_reward, e->batch_terminated, e->batch_truncated, e->batch_env_id}) {
        // Drops the object's own references only. An array the caller still holds stays valid
        // after the object is gone, through its share of the buffers.
        Py_XDECREF(array);
    }
    // Waits for the environments in flight, which need no interpreter to finish.
    delete e->env;
    delete e->actions;
    delete e->ids;
    // The type pointer was read at the top because self is gone after this call. An instance of a
    // heap type owns a reference to its type, which is given back last.
    type->tp_free(self);
    Py_DECREF(type);
}

// What a call hands out, made before the call changes anything, so that running out of
// memory fails the call before it steps: the arrays themselves, or new arrays of their shape
// that fill() copies them into once they are written.
class Handout {
public:
    // The order of use is: add() everything, test the handout once, build the result, run the
    // call, then fill(). With copy false fill() has nothing to do, since the arrays in the result
    // are the buffers themselves.
    explicit Handout(bool copy) : copy_(copy) {}

    // False once making any of them failed (with the Python error set).
    explicit operator bool() const { return !failed_; }

    // A borrowed reference, which the handout holds; null once anything failed.
    PyObject* add(PyObject* array) {
        // Failure sticks: after the first one each later add() returns null without touching the
        // Python error already set. Callers can therefore add several arrays in a row and test the
        // handout only once, before using any of the pointers.
        if (failed_) return nullptr;
        // The copy is laid out in C order with the source's shape and type, and its contents are
        // undefined until fill(). It must not reach the caller on a path that skips fill().
        Ref made(copy_ ? PyArray_NewLikeArray(reinterpret_cast<PyArrayObject*>(array), NPY_CORDER,
                                              nullptr, 0)
                       : Py_NewRef(array));
        failed_ = !made;
        if (failed_) return nullptr;
        // The source is borrowed. The object owns it, and the fields are not replaced once set, so
        // the pointer stays good for the length of the call.
        sources_[count_] = array;
        arrays_[count_] = std::move(made);
        return arrays_[count_++].get();
    }

    // The observation, a new reference: its array, or the bitboards and flags in a dict
    // (recv()'s batch with `batch`).
    Ref observation(VectorEnvObject* e, bool batch = false) {
        // A null array means the bitboards kind, so the result is a dict. The dict takes
        // references of its own to the two arrays, and the handout keeps its references for
        // fill().
        PyObject* array = batch ? e->batch_observation : e->observation;
        if (array) return Ref::borrow(add(array));
        PyObject* bitboards = add(batch ? e->batch_bitboards : e->bitboards);
        PyObject* flags = add(batch ? e->batch_flags : e->flags);
        // Tested before the dict is built because a failed add() returned null, and the error it
        // set must be the one reported.
        if (failed_) return Ref();
        Ref made(Py_BuildValue("{sOsO}", "bitboards", bitboards, "flags", flags));
        failed_ = !made;
        return made;
    }

    // To be called once the buffers are written and while access is still held, or the copy could
    // mix two steps. Each copy is one block of bytes, which needs source and copy to share size
    // and memory order. For one environment's bitboards that is 8 x 12 words of 8 bytes, 768
    // bytes.
    void fill() const {
        if (!copy_) return;
        for (int i = 0; i < count_; ++i) {
            auto* source = reinterpret_cast<PyArrayObject*>(sources_[i]);
            std::memcpy(PyArray_DATA(reinterpret_cast<PyArrayObject*>(arrays_[i].get())),
                        PyArray_DATA(source), static_cast<std::size_t>(PyArray_NBYTES(source)));
        }
    }

private:
    bool copy_;
    bool failed_ = false;
    int count_ = 0;
    // Seven is the most a call adds: recv() on bitboards hands out bitboards, flags, mask, reward,
    // terminated, truncated and env_id. add() does not check the bound, so a call that hands out
    // more needs both arrays enlarged.
    PyObject* sources_[7] = {};
    Ref arrays_[7];
};

// False with ValueError set while environments sent are not all received.
bool none_in_flight(const char* call, VectorEnvObject* e) {
    // The count is the core's, so this must be asked with access held, or another thread could
    // send in between.
    if (!e->env->in_flight()) return true;
    PyErr_Format(PyExc_ValueError,
                 "%s(): %zu environments are in flight: recv() them before this call", call,
                 e->env->in_flight());
    return false;
}

// reset()'s seed as one seed for every environment, or a seed (or None) for each.
bool reset_seeds(const char* call, PyObject* value, std::size_t count, bool& seeded,
                 std::uint64_t& seed, std::vector<std::uint64_t>& seeds,
                 std::vector<std::uint8_t>& given) {
    // The outcome is in one of three forms: seeded with seed for a single value, seeds and given
    // filled for a sequence, or neither when no seed was passed. In the last case given stays
    // empty and the loop over it in vector_env_reset does nothing.
    seeded = false;
    if (!value || value == Py_None) return true;
    // Strings and bytes are sequences too, and are sent to seed_argument() as one value so that
    // their characters are not taken for a seed each.
    if (PyIndex_Check(value) || PyUnicode_Check(value) || PyBytes_Check(value) ||
        !PySequence_Check(value)) {
        return seed_argument(call, value, seeded, seed);
    }
    const Py_ssize_t length = PySequence_Length(value);
    if (length < 0) return false;
    if (static_cast<std::size_t>(length) != count) {
        PyErr_Format(PyExc_ValueError,
                     "%s() argument 'seed': a sequence of seeds must hold one for each of the %zu "
                     "environments, not %zd",
                     call, count, length);
        return false;
    }
    if (!guarded([&] {
            seeds.assign(count, 0);
            given.assign(count, 0);
        })) {
        return false;
    }
    // With three environments, [7, None, 9] gives given = {1, 0, 1}: the environment at None is
    // not reseeded and its generator carries on. A sequence that shrinks while it is read makes
    // PySequence_GetItem fail, which ends the call with that error.
    for (Py_ssize_t i = 0; i < length; ++i) {
        Ref item(PySequence_GetItem(value, i));
        if (!item) return false;
        bool one = false;
        if (!seed_argument(call, item.get(), one, seeds[static_cast<std::size_t>(i)])) {
            return false;
        }
        given[static_cast<std::size_t>(i)] = one;
    }
    return true;
}

// reset()'s mask: a (num_envs,) bool array, or anything NumPy makes one of.
bool reset_mask(const char* call, PyObject* value, std::size_t count,
                std::vector<std::uint8_t>& mask) {
    // NumPy picks the type, and only bool passes the test below. A list such as [True, False] is
    // accepted, while [1, 0] becomes an integer array and is refused, so indices are not mistaken
    // for a mask.
    Ref array(PyArray_FROM_O(value));
    if (!array) return false;
    auto* a = reinterpret_cast<PyArrayObject*>(array.get());
    if (PyArray_TYPE(a) != NPY_BOOL || PyArray_NDIM(a) != 1 ||
        static_cast<std::size_t>(PyArray_DIM(a, 0)) != count) {
        PyErr_Format(PyExc_ValueError,
                     "%s() argument 'mask' must be a one-dimensional bool array of %zu entries, "
                     "one for each environment",
                     call, count);
        return false;
    }
    // Copied into a vector of its own because the reset runs without the interpreter's lock, when
    // another thread may change or free the caller's array.
    if (!guarded([&] { mask.assign(count, 0); })) return false;
    for (std::size_t i = 0; i < count; ++i) {
        // Addressed through the array's stride, so a slice such as flags[::2] is read correctly
        // although its entries are not adjacent.
        mask[i] = *static_cast<const npy_bool*>(PyArray_GETPTR1(a, static_cast<npy_intp>(i)));
    }
    return true;
}

// Starts new games in all environments, or in those the mask selects, and returns (observation,
// mask). The arguments are parsed into locals before access is taken; only then is the object's
// state examined, since it could change until that point.
PyObject* vector_env_reset(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                           PyObject* kwnames) {
    static const char* const call = "VectorEnv.reset";
    static const Parameter parameters[] = {
        {"seed"}, {"fens", false, false}, {"copy", false, false}, {"mask", false, false}};
    PyObject* values[4];
    if (!bind(call, parameters, 4, Arguments::fast(args, nargs, kwnames), values)) return nullptr;
    VectorEnvObject* e = as_env(self);
    const std::size_t count = e->env->size();
    bool seeded, copy;
    std::uint64_t seed = 0;
    std::vector<std::uint64_t> seeds;
    std::vector<std::uint8_t> given, mask;
    if (!reset_seeds(call, values[0], count, seeded, seed, seeds, given) ||
        !copy_flag(call, values[2], copy)) {
        return nullptr;
    }
    const bool masked = values[3] && values[3] != Py_None;
    if (masked && !reset_mask(call, values[3], count, mask)) return nullptr;
    const bool new_starts = values[1] && values[1] != Py_None;
    std::vector<Game> starts;
    // The options are fixed when the object is made: reading them needs no access.
    if (new_starts &&
        !start_positions_argument(call, "fens", values[1], starts, e->env->options().chess960)) {
        return nullptr;
    }
    ExclusiveAccess access(e->access);
    if (!access) return nullptr;
    // After a fault the environments left out of a mask may be partly stepped: only a whole
    // reset, which also drops the environments in flight, brings them back.
    const bool faulted = e->env->faulted();
    if (faulted && masked) {
        PyErr_Format(PyExc_RuntimeError,
                     "%s(): a worker thread failed at an earlier call (%s): call reset() without "
                     "a mask first",
                     call, e->env->fault_message().c_str());
        return nullptr;
    }
    // A fault lifts the demand that everything be received first, because recover() below deals
    // with the environments still in flight, and recv() refuses to run after a fault.
    if (!faulted && !none_in_flight(call, e)) return nullptr;
    Handout out(copy);
    Ref observation = out.observation(e);
    PyObject* mask_array = out.add(e->mask);
    if (!out) return nullptr;
    // Built before the environments change, so that running out of memory leaves them as they
    // were. The tuple takes references of its own, and the arrays in it receive their contents
    // later.
    Ref result(PyTuple_Pack(2, observation.get(), mask_array));
    if (!result) return nullptr;
    // The lambda works on C++ data only, as no Python object may be touched without the lock.
    // Everything it needs was converted above into locals that outlive it.
    if (!without_lock([&] {
            // Nothing in flight any more, nor any worker on the environments, before the seeds
            // and start positions change.
            if (faulted) e->env->recover();
            if (seeded) e->env->seed(seed);
            for (std::size_t i = 0; i < given.size(); ++i) {
                // With a mask, seeds for unselected environments are ignored. For seed=[7, 8,
                // None] and mask=[True, False, True] only environment 0 is reseeded: environment 1
                // is masked out and environment 2 has no seed.
                if (given[i] && (!masked || mask[i])) e->env->seed_one(i, seeds[i]);
            }
            if (new_starts) e->env->set_start_positions(std::move(starts));
            if (masked) {
                e->env->reset_some(mask.data());
            } else {
                e->env->reset();
            }
        })) {
        return nullptr;
    }
    out.fill();
    return result.release();
}

// Turns the core's error value into a ValueError. It has to run with the interpreter's lock held,
// which is why the core returns the error and the callers come here after the stepping is over.
// wide tells that the numbers came from a uint64 array and were stored as int64.
void step_error(const char* call, const env::VectorEnv& env, const env::StepError& error,
                bool wide) {
    const auto index = static_cast<Py_ssize_t>(error.env);
    using Kind = env::StepError::Kind;
    // For these kinds error.env is the position in env_ids and error.action the id found there. If
    // env_ids[2] is 9 with 8 environments, the message names env_ids[2], environment 9 and the
    // range 0 to 7.
    if (error.kind == Kind::id_out_of_range || error.kind == Kind::id_repeated ||
        error.kind == Kind::id_in_flight) {
        const char* what = error.kind == Kind::id_repeated ? "is given twice"
                           : error.kind == Kind::id_in_flight
                               ? "is in flight already (sent, not yet received)"
                               : "is out of range";
        // A uint64 past the int64 range is shown whole.
        if (wide && error.action < 0) {
            PyErr_Format(PyExc_ValueError,
                         "%s(): env_ids[%zd]: environment %llu %s (ids are 0 to %zu)", call, index,
                         static_cast<unsigned long long>(error.action), what, env.size() - 1);
        } else {
            PyErr_Format(PyExc_ValueError,
                         "%s(): env_ids[%zd]: environment %lld %s (ids are 0 to %zu)", call, index,
                         static_cast<long long>(error.action), what, env.size() - 1);
        }
        return;
    }
    if (error.kind == env::StepError::Kind::out_of_range) {
        const auto last = static_cast<unsigned>(env.action_count() - 1);
        // The value as given: a uint64 past the int64 range is shown whole.
        static const char* const format =
            "%s(): environment %zd: action %lld is out of range (an action is 0 to %u)";
        static const char* const wide_format =
            "%s(): environment %zd: action %llu is out of range (an action is 0 to %u)";
        if (wide) {
            PyErr_Format(PyExc_ValueError, wide_format, call, index,
                         static_cast<unsigned long long>(error.action), last);
        } else {
            PyErr_Format(PyExc_ValueError, format, call, index,
                         static_cast<long long>(error.action), last);
        }
        return;
    }
    // Building the text can throw, and guarded() turns that into a Python error. The string is
    // then not usable, so the error is looked for directly and left in place instead of being
    // replaced by the ValueError.
    const std::string fen = guarded([&] { return env.game(error.env).fen(); });
    if (PyErr_Occurred()) return;
    PyErr_Format(PyExc_ValueError, "%s(): environment %zd: action %lld names no legal move in %s",
                 call, index, static_cast<long long>(error.action), fen.c_str());
}

// Steps all environments with one action each and returns (observation, mask, reward, terminated,
// truncated). Access is taken before the actions are converted, because they are written to the
// vector that the object's calls share.
PyObject* vector_env_step(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                          PyObject* kwnames) {
    static const char* const call = "VectorEnv.step";
    static const Parameter parameters[] = {{"actions", true}, {"copy", false, false}};
    PyObject* values[2];
    if (!bind(call, parameters, 2, Arguments::fast(args, nargs, kwnames), values)) return nullptr;
    bool copy;
    if (!copy_flag(call, values[1], copy)) return nullptr;
    VectorEnvObject* e = as_env(self);
    ExclusiveAccess access(e->access);
    if (!access || !not_faulted(call, *e->env)) return nullptr;
    // With a smaller batch the object is meant for send() and recv(), and step() is refused
    // whether or not anything is in flight.
    if (e->env->batch_size() < e->env->size()) {
        PyErr_Format(PyExc_ValueError,
                     "%s() steps every environment at once: with batch_size %zu < num_envs %zu, "
                     "use send() and recv()",
                     call, e->env->batch_size(), e->env->size());
        return nullptr;
    }
    if (!none_in_flight(call, e)) return nullptr;
    bool wide;
    if (!actions_argument(call, values[0], *e->actions, wide)) return nullptr;
    Handout out(copy);
    Ref observation = out.observation(e);
    PyObject* mask = out.add(e->mask);
    PyObject* reward = out.add(e->reward);
    PyObject* terminated = out.add(e->terminated);
    PyObject* truncated = out.add(e->truncated);
    // One test covers the observation and the four arrays above it. From here to the step nothing
    // has changed in the environments, so a failed allocation costs the caller no move.
    if (!out) return nullptr;
    Ref result(PyTuple_Pack(5, observation.get(), mask, reward, terminated, truncated));
    if (!result) return nullptr;
    env::StepError error;
    // Two kinds of failure are kept apart: a false return means a Python error is already set,
    // while an action the core refuses comes back in error and becomes a ValueError below.
    if (!stepping_without_lock(call, [&] { error = e->env->step(e->actions->data()); })) {
        return nullptr;
    }
    // Returning here skips fill(), and the result made above is dropped with its unfilled copies.
    if (error) {
        step_error(call, *e->env, error, wide);
        return nullptr;
    }
    out.fill();
    return result.release();
}

// Has the core draw an action for each environment and returns them as an int64 array of num_envs
// entries, the form step() takes for its actions. The environments are not stepped here, but
// exclusive access is needed because the shared sampled buffer is written.
PyObject* vector_env_sample_actions(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                    PyObject* kwnames) {
    static const char* const call = "VectorEnv.sample_actions";
    static const Parameter parameters[] = {{"copy", false, false}};
    PyObject* copy_object;
    if (!bind(call, parameters, 1, Arguments::fast(args, nargs, kwnames), &copy_object)) {
        return nullptr;
    }
    bool copy;
    if (!copy_flag(call, copy_object, copy)) return nullptr;
    VectorEnvObject* e = as_env(self);
    ExclusiveAccess access(e->access);
    if (!access || !not_faulted(call, *e->env)) return nullptr;
    Handout out(copy);
    PyObject* sampled = out.add(e->sampled);
    if (!out) return nullptr;
    if (!stepping_without_lock(call, [&] { e->env->sample_actions(); })) return nullptr;
    out.fill();
    // The handout's reference goes away on return, so the caller is given a new one.
    return Py_NewRef(sampled);
}

// Takes no access here: the counter is passed on, so that the call can parse its arguments before
// it claims the environments.
PyObject* vector_env_rollout(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                             PyObject* kwnames) {
    VectorEnvObject* e = as_env(self);
    return vector_env_rollout_call(*e->env, e->access, args, nargs, kwnames);
}

// Hands actions to the core for the environments named, or for all of them in order when env_ids
// is None, and returns without results; recv() collects those. Access is taken before parsing
// because both scratch vectors are written.
PyObject* vector_env_send(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                          PyObject* kwnames) {
    static const char* const call = "VectorEnv.send";
    static const Parameter parameters[] = {{"actions", true}, {"env_ids"}};
    PyObject* values[2];
    if (!bind(call, parameters, 2, Arguments::fast(args, nargs, kwnames), values)) return nullptr;
    VectorEnvObject* e = as_env(self);
    ExclusiveAccess access(e->access);
    if (!access || !not_faulted(call, *e->env)) return nullptr;
    const bool all = !values[1] || values[1] == Py_None;
    bool wide_ids = false;
    if (!all) {
        if (!env_ids_argument(call, values[1], e->env->size(), *e->ids)) return nullptr;
        // Ids given as uint64 past the int64 range are shown as given.
        Ref array(PyArray_FROM_O(values[1]));
        if (!array) return nullptr;
        auto* a = reinterpret_cast<PyArrayObject*>(array.get());
        // The converted ids are int64 and no longer show where they came from, so the type is read
        // from the argument itself. Only an unsigned type of 8 bytes can hold a number past the
        // int64 range.
        wide_ids = PyTypeNum_ISUNSIGNED(PyArray_TYPE(a)) && PyArray_ITEMSIZE(a) == 8;
    }
    const std::size_t count = all ? e->env->size() : e->ids->size();
    // The actions, one per id: actions_argument() reads as many as its vector holds.
    std::vector<std::int64_t>& actions = *e->actions;
    bool wide;
    // With 8 environments and 3 ids the vector goes down to 3 entries, so that three actions are
    // asked for. If the resize itself fails the vector keeps its old size, and nothing has to be
    // restored.
    const bool read = guarded([&] { actions.resize(count); });
    if (!read) return nullptr;
    const bool ok = actions_argument(call, values[0], actions, wide);
    if (!ok) {
        // Restored on this path as well, or the next step() would ask for the wrong number of
        // actions. Growing back cannot throw: shrinking a vector keeps its capacity, so no memory
        // is needed.
        actions.resize(e->env->size());
        return nullptr;
    }
    env::StepError error;
    // A null id pointer stands for all environments in order. Unlike step(), this runs with the
    // interpreter's lock held.
    const bool sent = guarded(
        [&] { error = e->env->send(actions.data(), all ? nullptr : e->ids->data(), count); });
    // Done before the outcome is looked at, so each way out below leaves the vector at num_envs
    // entries. The same memory is used again by the next call, so the core must have read the
    // actions by the time send() returns.
    actions.resize(e->env->size());
    if (!sent) return nullptr;
    if (error) {
        using Kind = env::StepError::Kind;
        const bool id_error = error.kind == Kind::id_out_of_range ||
                              error.kind == Kind::id_repeated || error.kind == Kind::id_in_flight;
        // Ids and actions can come in different types, for example int32 ids with uint64 actions,
        // so the flag passed is the one for the array the bad value was in.
        step_error(call, *e->env, error, id_error ? wide_ids : wide);
        return nullptr;
    }
    Py_RETURN_NONE;
}

// Sends all environments off to start new games, whose first observations then arrive through
// recv() in batches. It is the counterpart of reset() for objects used with send().
PyObject* vector_env_async_reset(PyObject* self, PyObject*) {
    static const char* const call = "VectorEnv.async_reset";
    VectorEnvObject* e = as_env(self);
    ExclusiveAccess access(e->access);
    if (!access) return nullptr;
    // After a fault it sends every environment back to a start, dropping those in flight.
    if (!e->env->faulted() && !none_in_flight(call, e)) return nullptr;
    if (!without_lock([&] { e->env->send_reset(); })) return nullptr;
    Py_RETURN_NONE;
}

// Waits for a batch of environments to finish and returns (observation, mask, reward, terminated,
// truncated, env_id), each with batch_size rows. env_id tells which environment a row is about,
// and is what the caller passes to the next send() along with the new actions.
PyObject* vector_env_recv(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                          PyObject* kwnames) {
    static const char* const call = "VectorEnv.recv";
    static const Parameter parameters[] = {{"copy", false, false}};
    PyObject* copy_object;
    if (!bind(call, parameters, 1, Arguments::fast(args, nargs, kwnames), &copy_object)) {
        return nullptr;
    }
    bool copy;
    if (!copy_flag(call, copy_object, copy)) return nullptr;
    VectorEnvObject* e = as_env(self);
    ExclusiveAccess access(e->access);
    if (!access || !not_faulted(call, *e->env)) return nullptr;
    const std::size_t in_flight = e->env->in_flight(), batch = e->env->batch_size();
    if (in_flight == 0) {
        PyErr_Format(PyExc_ValueError,
                     "%s(): no environment is in flight: send() or async_reset() first", call);
        return nullptr;
    }
    // With batch_size 4 and 3 in flight the fourth could not arrive, as this call holds exclusive
    // access and keeps any send() out while it waits. The shortfall is therefore refused up front.
    if (in_flight < batch) {
        PyErr_Format(PyExc_ValueError,
                     "%s(): %zu environments are in flight, fewer than batch_size %zu: it would "
                     "wait for ever",
                     call, in_flight, batch);
        return nullptr;
    }
    // Comes before the handout, which reads the batch fields. On failure the environments are
    // still in flight and recv() can be called again.
    if (!make_batch_arrays(e)) return nullptr;
    Handout out(copy);
    Ref observation = out.observation(e, true);
    PyObject* mask = out.add(e->batch_mask);
    PyObject* reward = out.add(e->batch_reward);
    PyObject* terminated = out.add(e->batch_terminated);
    PyObject* truncated = out.add(e->batch_truncated);
    PyObject* env_id = out.add(e->batch_env_id);
    if (!out) return nullptr;
    Ref result(PyTuple_Pack(6, observation.get(), mask, reward, terminated, truncated, env_id));
    if (!result) return nullptr;
    if (!stepping_without_lock(call, [&] { e->env->recv(); })) return nullptr;
    out.fill();
    return result.release();
}

// The highest index is size() - 1, which cannot wrap around because the constructor demands at
// least one environment.
bool index_argument(const char* call, VectorEnvObject* e, PyObject* value, std::size_t& index) {
    unsigned long long i;
    if (!integer_argument(call, "index", value, 0, e->env->size() - 1, i)) return false;
    index = static_cast<std::size_t>(i);
    return true;
}

// False with ValueError set when environment `index` is sent and not received: its game is
// being stepped on another thread. (Asked with the object's access held.)
bool not_in_flight(const char* call, VectorEnvObject* e, std::size_t index) {
    if (!e->env->in_flight(index)) return true;
    PyErr_Format(PyExc_ValueError, "%s(): environment %zu is in flight: recv() it first", call,
                 index);
    return false;
}

// Writes one environment's observation, as seen by player 0 (white) or 1 (black), into new arrays
// without the environment dimension. Being separate from the buffers, they keep their contents
// when the environments step on.
PyObject* vector_env_observation_of(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                    PyObject* kwnames) {
    static const char* const call = "VectorEnv.observation_of";
    static const Parameter parameters[] = {{"index", true}, {"player", true}};
    PyObject* values[2];
    if (!bind(call, parameters, 2, Arguments::fast(args, nargs, kwnames), values)) return nullptr;
    VectorEnvObject* e = as_env(self);
    std::size_t index;
    unsigned long long player;
    if (!index_argument(call, e, values[0], index) ||
        !integer_argument(call, "player", values[1], 0, 1, player)) {
        return nullptr;
    }
    // Shared, so several threads may read at once, while a step or reset is kept out until they
    // are done. The in-flight test has to follow it for its answer to stay true.
    SharedAccess access(e->access);
    if (!access || !not_faulted(call, *e->env) || !not_in_flight(call, e, index)) return nullptr;
    const Colour view = player == 0 ? WHITE : BLACK;
    const env::ObservationKind kind = e->env->options().observation;
    if (kind == env::ObservationKind::bitboards) {
        // The flags are a zero-dimensional array, one uint32 for the one environment, where the
        // batched form has one entry per row.
        Ref words(new_array({8, 12}, NPY_UINT64)), flags(new_array({}, NPY_UINT32));
        if (!words || !flags) return nullptr;
        // The pointers that do not belong to the object's observation kind are passed as null:
        // here the cells, in the other kinds the words and flags.
        e->env->observe(index, view, nullptr,
                        static_cast<std::uint64_t*>(
                            PyArray_DATA(reinterpret_cast<PyArrayObject*>(words.get()))),
                        static_cast<std::uint32_t*>(
                            PyArray_DATA(reinterpret_cast<PyArrayObject*>(flags.get()))));
        return Py_BuildValue("{sOsO}", "bitboards", words.get(), "flags", flags.get());
    }
    Ref array(kind == env::ObservationKind::pettingzoo ? new_array({8, 8, 111}, NPY_BOOL)
                                                       : new_array({12, 8, 8}, NPY_BOOL));
    if (!array) return nullptr;
    auto* cells =
        static_cast<std::uint8_t*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(array.get())));
    e->env->observe(index, view, cells, nullptr, nullptr);
    return array.release();
}

PyObject* vector_env_fen(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                         PyObject* kwnames) {
    static const char* const call = "VectorEnv.fen";
    PyObject* index_object;
    if (!bind_one(call, "index", true, Arguments::fast(args, nargs, kwnames), index_object)) {
        return nullptr;
    }
    VectorEnvObject* e = as_env(self);
    std::size_t index;
    if (!index_argument(call, e, index_object, index)) return nullptr;
    SharedAccess access(e->access);
    if (!access || !not_faulted(call, *e->env) || !not_in_flight(call, e, index)) return nullptr;
    // The whole body is guarded because building the string can throw, and a C++ exception must
    // not pass through the interpreter's C code.
    return guarded([&]() -> PyObject* {
        const std::string fen = e->env->game(index).fen();
        return ascii_string(fen.data(), fen.size());
    });
}

// _fail_next_step(index): environment `index`'s next step throws inside the thread that steps
// it, for tests of how a worker's fault reaches the caller. Private: not in the docs.
PyObject* vector_env_fail_next_step(PyObject* self, PyObject* index_object) {
    static const char* const call = "VectorEnv._fail_next_step";
    VectorEnvObject* e = as_env(self);
    std::size_t index;
    if (!index_argument(call, e, index_object, index)) return nullptr;
    ExclusiveAccess access(e->access);
    if (!access || !not_in_flight(call, e, index)) return nullptr;
    e->env->fail_next_step(index);
    Py_RETURN_NONE;
}

// The getters take no access: the number of environments and the options are settled at
// construction, and no method here changes them. They can therefore be read while another thread
// is stepping.
PyObject* vector_env_num_envs(PyObject* self, void*) {
    return PyLong_FromSize_t(as_env(self)->env->size());
}

PyObject* vector_env_observation_kind(PyObject* self, void*) {
    return PyUnicode_InternFromString(
        KIND_NAMES[static_cast<int>(as_env(self)->env->options().observation)]);
}

// Zero stands for no limit given and reads back as None, the value that the constructor takes for
// the same thing.
PyObject* vector_env_max_plies(PyObject* self, void*) {
    const std::uint32_t plies = as_env(self)->env->options().max_plies;
    if (!plies) Py_RETURN_NONE;
    return PyLong_FromUnsignedLong(plies);
}

PyObject* vector_env_num_threads(PyObject* self, void*) {
    return PyLong_FromSize_t(as_env(self)->env->threads());
}

PyObject* vector_env_batch_size(PyObject* self, void*) {
    return PyLong_FromSize_t(as_env(self)->env->batch_size());
}

PyObject* vector_env_thread_affinity_offset(PyObject* self, void*) {
    return PyLong_FromLong(as_env(self)->env->options().affinity_offset);
}

PyObject* vector_env_illegal(PyObject* self, void*) {
    return PyUnicode_InternFromString(
        ILLEGAL_NAMES[static_cast<int>(as_env(self)->env->options().illegal)]);
}

PyObject* vector_env_chess960(PyObject* self, void*) {
    return PyBool_FromLong(as_env(self)->env->options().chess960);
}

// Shows the count and the observation kind only, for example VectorEnv(16, observation='planes').
PyObject* vector_env_repr(PyObject* self) {
    const env::Options& o = as_env(self)->env->options();
    return PyUnicode_FromFormat("VectorEnv(%zu, observation='%s')", o.count,
                                KIND_NAMES[static_cast<int>(o.observation)]);
}

// The flags must match the C signature: METH_FASTCALL | METH_KEYWORDS for functions taking args,
// nargs and kwnames, METH_NOARGS and METH_O for the two that take a single object. The text up to
// the "--" line is what Python shows as the signature. It is not checked against the Parameter
// tables, so a change to one has to be made in the other.
PyMethodDef vector_env_methods[] = {
    {"reset", fastcall_method(vector_env_reset), METH_FASTCALL | METH_KEYWORDS,
     "reset($self, seed=None, *, fens=None, copy=False, mask=None)\n--\n\n"},
    {"step", fastcall_method(vector_env_step), METH_FASTCALL | METH_KEYWORDS,
     "step($self, actions, *, copy=False)\n--\n\n"},
    {"send", fastcall_method(vector_env_send), METH_FASTCALL | METH_KEYWORDS,
     "send($self, actions, env_ids=None)\n--\n\n"},
    {"recv", fastcall_method(vector_env_recv), METH_FASTCALL | METH_KEYWORDS,
     "recv($self, *, copy=False)\n--\n\n"},
    {"async_reset", vector_env_async_reset, METH_NOARGS, "async_reset($self)\n--\n\n"},
    {"sample_actions", fastcall_method(vector_env_sample_actions), METH_FASTCALL | METH_KEYWORDS,
     "sample_actions($self, *, copy=False)\n--\n\n"},
    {"rollout", fastcall_method(vector_env_rollout), METH_FASTCALL | METH_KEYWORDS,
     "rollout($self, steps, actions=None, *, out=None, masks=\"dense\", "
     "observations=\"dense\")\n--\n\n"},
    {"observation_of", fastcall_method(vector_env_observation_of), METH_FASTCALL | METH_KEYWORDS,
     "observation_of($self, index, player)\n--\n\n"},
    {"fen", fastcall_method(vector_env_fen), METH_FASTCALL | METH_KEYWORDS,
     "fen($self, index)\n--\n\n"},
    {"_fail_next_step", vector_env_fail_next_step, METH_O,
     "_fail_next_step($self, index, /)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

// The null setters make the attributes read-only, so assigning to one raises AttributeError.
PyGetSetDef vector_env_getset[] = {
    {"num_envs", vector_env_num_envs, nullptr, nullptr, nullptr},
    {"observation", vector_env_observation_kind, nullptr, nullptr, nullptr},
    {"max_plies", vector_env_max_plies, nullptr, nullptr, nullptr},
    {"illegal", vector_env_illegal, nullptr, nullptr, nullptr},
    {"chess960", vector_env_chess960, nullptr, nullptr, nullptr},
    {"num_threads", vector_env_num_threads, nullptr, nullptr, nullptr},
    {"batch_size", vector_env_batch_size, nullptr, nullptr, nullptr},
    {"thread_affinity_offset", vector_env_thread_affinity_offset, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// There is no Py_tp_init, as vector_env_new does all the work. The defaults in the doc string are
// for display and must be kept equal to the ones the constructor really uses.
PyType_Slot vector_env_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(vector_env_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(vector_env_dealloc)},
    {Py_tp_repr, reinterpret_cast<void*>(vector_env_repr)},
    {Py_tp_methods, vector_env_methods},
    {Py_tp_getset, vector_env_getset},
    {Py_tp_doc, const_cast<char*>("VectorEnv(num_envs, *, seed=None, observation=\"pettingzoo\", "
                                  "max_plies=None, illegal=\"raise\", num_threads=1, "
                                  "thread_affinity_offset=-1, batch_size=None, "
                                  "start_positions=None, chess960=False)\n--\n\n")},
    {0, nullptr},
};

// Without Py_TPFLAGS_BASETYPE the type cannot be subclassed from Python. Without
// Py_TPFLAGS_HAVE_GC its objects are not tracked by the garbage collector, so vector_env_dealloc
// has nothing to untrack. The part of the name before the last dot becomes __module__.
PyType_Spec vector_env_spec = {
    "zelto_rl.VectorEnv", sizeof(VectorEnvObject), 0, Py_TPFLAGS_DEFAULT, vector_env_slots,
};

}  // namespace

// Returns a new reference, or null with the Python error set.
PyObject* make_vector_env_type() { return PyType_FromSpec(&vector_env_spec); }

}  // namespace zelto::py
