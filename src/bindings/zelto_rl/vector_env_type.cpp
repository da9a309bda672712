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
#include "env/vector_env.hpp"

namespace zelto::py {

namespace {

// More environments than this in one object is a mistake in the argument, not a plan: their
// buffers alone would take gigabytes, which the system may promise and then not have.
constexpr long long MAX_ENVS = 1 << 16;

struct VectorEnvObject {
    PyObject_HEAD
    env::VectorEnv* env;
    AccessCounter access;
    std::vector<std::int64_t>* actions;  // step()'s actions, converted
    // The arrays over the buffers, made once and handed out at every call.
    PyObject* observation;  // the stacked observation or the planes; null for bitboards
    PyObject* bitboards;
    PyObject* flags;
    PyObject* mask;
    PyObject* reward;
    PyObject* terminated;
    PyObject* truncated;
    PyObject* sampled;
};

VectorEnvObject* as_env(PyObject* self) { return reinterpret_cast<VectorEnvObject*>(self); }

const char* const KIND_NAMES[] = {"pettingzoo", "planes", "bitboards"};
const char* const ILLEGAL_NAMES[] = {"raise", "lose"};

using BufferShare = std::shared_ptr<env::Buffers>;

// The arrays over the buffers: each keeps them alive through a share of them.
bool make_arrays(VectorEnvObject* self) {
    const BufferShare& b = self->env->buffers();
    const auto n = static_cast<npy_intp>(self->env->size());
    const env::ObservationKind kind = self->env->options().observation;
    if (kind == env::ObservationKind::bitboards) {
        self->bitboards = array_over(b, b->bitboards.data(), {n, 8, 12}, NPY_UINT64);
        self->flags = array_over(b, b->flags.data(), {n}, NPY_UINT32);
        if (!self->bitboards || !self->flags) return false;
    } else {
        self->observation = kind == env::ObservationKind::pettingzoo
                                ? array_over(b, b->observation.data(), {n, 8, 8, 111}, NPY_BOOL)
                                : array_over(b, b->observation.data(), {n, 12, 8, 8}, NPY_BOOL);
        if (!self->observation) return false;
    }
    self->mask = array_over(b, b->mask.data(),
                            {n, static_cast<npy_intp>(self->env->action_count())}, NPY_INT8);
    self->reward = array_over(b, b->reward.data(), {n}, NPY_FLOAT32);
    self->terminated = array_over(b, b->terminated.data(), {n}, NPY_BOOL);
    self->truncated = array_over(b, b->truncated.data(), {n}, NPY_BOOL);
    self->sampled = array_over(b, b->sampled.data(), {n}, NPY_INT64);
    return self->mask && self->reward && self->terminated && self->truncated && self->sampled;
}

bool copy_flag(const char* call, PyObject* value, bool& copy) {
    copy = false;
    return !value || flag_argument(call, "copy", value, copy);
}

PyObject* vector_env_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    static const char* const call = "VectorEnv.__new__";
    static const Parameter parameters[] = {
        {"num_envs", true},          {"seed", false, false},    {"observation", false, false},
        {"max_plies", false, false}, {"illegal", false, false}, {"chess960", false, false}};
    PyObject* values[6];
    if (!bind(call, parameters, 6, Arguments::tuple(args, kwargs), values)) return nullptr;
    unsigned long long count;
    if (!integer_argument(call, "num_envs", values[0], 1, MAX_ENVS, count)) return nullptr;
    env::Options options;
    options.count = static_cast<std::size_t>(count);
    bool seeded;
    std::uint64_t seed = 0;
    if (!seed_argument(call, values[1], seeded, seed)) return nullptr;
    if (!seeded) seed = entropy_seed();
    int kind = 0, illegal = 0;
    if (values[2] && !choice_argument(call, "observation", values[2], KIND_NAMES, 3, kind)) {
        return nullptr;
    }
    options.observation = static_cast<env::ObservationKind>(kind);
    if (values[3] && values[3] != Py_None) {
        unsigned long long plies;
        if (!integer_argument(call, "max_plies", values[3], 1, 1u << 30, plies)) return nullptr;
        options.max_plies = static_cast<std::uint32_t>(plies);
    }
    if (values[4] && !choice_argument(call, "illegal", values[4], ILLEGAL_NAMES, 2, illegal)) {
        return nullptr;
    }
    options.illegal = static_cast<env::IllegalAction>(illegal);
    if (values[5] && !flag_argument(call, "chess960", values[5], options.chess960)) return nullptr;

    Ref self(type->tp_alloc(type, 0));
    if (!self) return nullptr;
    VectorEnvObject* e = as_env(self.get());
    // tp_alloc zeroed the object: every pointer is null until made.
    new (&e->access) AccessCounter();
    if (!guarded([&] {
            e->actions = new std::vector<std::int64_t>(options.count);
            e->env = new env::VectorEnv(shared_generator(), options, seed);
            e->env->reset();
        })) {
        return nullptr;
    }
    if (!make_arrays(e)) return nullptr;
    return self.release();
}

void vector_env_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    VectorEnvObject* e = as_env(self);
    for (PyObject* array : {e->observation, e->bitboards, e->flags, e->mask, e->reward,
                            e->terminated, e->truncated, e->sampled}) {
        Py_XDECREF(array);
    }
    delete e->env;
    delete e->actions;
    type->tp_free(self);
    Py_DECREF(type);
}

// What a call hands out, made before the call changes anything, so that running out of
// memory fails the call before it steps: the arrays themselves, or new arrays of their shape
// that fill() copies them into once they are written.
class Handout {
public:
    explicit Handout(bool copy) : copy_(copy) {}

    // False once making any of them failed (with the Python error set).
    explicit operator bool() const { return !failed_; }

    // A borrowed reference, which the handout holds; null once anything failed.
    PyObject* add(PyObject* array) {
        if (failed_) return nullptr;
        Ref made(copy_ ? PyArray_NewLikeArray(reinterpret_cast<PyArrayObject*>(array), NPY_CORDER,
                                              nullptr, 0)
                       : Py_NewRef(array));
        failed_ = !made;
        if (failed_) return nullptr;
        sources_[count_] = array;
        arrays_[count_] = std::move(made);
        return arrays_[count_++].get();
    }

    // The observation, a new reference: its array, or the bitboards and flags in a dict.
    Ref observation(VectorEnvObject* e) {
        if (e->observation) return Ref::borrow(add(e->observation));
        PyObject* bitboards = add(e->bitboards);
        PyObject* flags = add(e->flags);
        if (failed_) return Ref();
        Ref made(Py_BuildValue("{sOsO}", "bitboards", bitboards, "flags", flags));
        failed_ = !made;
        return made;
    }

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
    PyObject* sources_[6] = {};
    Ref arrays_[6];
};

PyObject* vector_env_reset(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                           PyObject* kwnames) {
    static const char* const call = "VectorEnv.reset";
    static const Parameter parameters[] = {{"seed"}, {"copy", false, false}};
    PyObject* values[2];
    if (!bind(call, parameters, 2, Arguments::fast(args, nargs, kwnames), values)) return nullptr;
    bool seeded, copy;
    std::uint64_t seed = 0;
    if (!seed_argument(call, values[0], seeded, seed) || !copy_flag(call, values[1], copy)) {
        return nullptr;
    }
    VectorEnvObject* e = as_env(self);
    ExclusiveAccess access(e->access);
    if (!access) return nullptr;
    Handout out(copy);
    Ref observation = out.observation(e);
    PyObject* mask = out.add(e->mask);
    if (!out) return nullptr;
    Ref result(PyTuple_Pack(2, observation.get(), mask));
    if (!result) return nullptr;
    if (!without_lock([&] {
            if (seeded) e->env->seed(seed);
            e->env->reset();
        })) {
        return nullptr;
    }
    out.fill();
    return result.release();
}

void step_error(const char* call, const env::VectorEnv& env, const env::StepError& error,
                bool wide) {
    const auto index = static_cast<Py_ssize_t>(error.env);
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
    const std::string fen = guarded([&] { return env.game(error.env).fen(); });
    if (PyErr_Occurred()) return;
    PyErr_Format(PyExc_ValueError, "%s(): environment %zd: action %lld names no legal move in %s",
                 call, index, static_cast<long long>(error.action), fen.c_str());
}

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
    if (!access) return nullptr;
    bool wide;
    if (!actions_argument(call, values[0], *e->actions, wide)) return nullptr;
    Handout out(copy);
    Ref observation = out.observation(e);
    PyObject* mask = out.add(e->mask);
    PyObject* reward = out.add(e->reward);
    PyObject* terminated = out.add(e->terminated);
    PyObject* truncated = out.add(e->truncated);
    if (!out) return nullptr;
    Ref result(PyTuple_Pack(5, observation.get(), mask, reward, terminated, truncated));
    if (!result) return nullptr;
    env::StepError error;
    if (!without_lock([&] { error = e->env->step(e->actions->data()); })) return nullptr;
    if (error) {
        step_error(call, *e->env, error, wide);
        return nullptr;
    }
    out.fill();
    return result.release();
}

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
    if (!access) return nullptr;
    Handout out(copy);
    PyObject* sampled = out.add(e->sampled);
    if (!out) return nullptr;
    if (!without_lock([&] { e->env->sample_actions(); })) return nullptr;
    out.fill();
    return Py_NewRef(sampled);
}

PyObject* vector_env_rollout(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                             PyObject* kwnames) {
    VectorEnvObject* e = as_env(self);
    return vector_env_rollout_call(*e->env, e->access, args, nargs, kwnames);
}

bool index_argument(const char* call, VectorEnvObject* e, PyObject* value, std::size_t& index) {
    unsigned long long i;
    if (!integer_argument(call, "index", value, 0, e->env->size() - 1, i)) return false;
    index = static_cast<std::size_t>(i);
    return true;
}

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
    SharedAccess access(e->access);
    if (!access) return nullptr;
    const Colour view = player == 0 ? WHITE : BLACK;
    const env::ObservationKind kind = e->env->options().observation;
    if (kind == env::ObservationKind::bitboards) {
        Ref words(new_array({8, 12}, NPY_UINT64)), flags(new_array({}, NPY_UINT32));
        if (!words || !flags) return nullptr;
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
    if (!access) return nullptr;
    return guarded([&]() -> PyObject* {
        const std::string fen = e->env->game(index).fen();
        return ascii_string(fen.data(), fen.size());
    });
}

PyObject* vector_env_num_envs(PyObject* self, void*) {
    return PyLong_FromSize_t(as_env(self)->env->size());
}

PyObject* vector_env_observation_kind(PyObject* self, void*) {
    return PyUnicode_InternFromString(
        KIND_NAMES[static_cast<int>(as_env(self)->env->options().observation)]);
}

PyObject* vector_env_max_plies(PyObject* self, void*) {
    const std::uint32_t plies = as_env(self)->env->options().max_plies;
    if (!plies) Py_RETURN_NONE;
    return PyLong_FromUnsignedLong(plies);
}

PyObject* vector_env_illegal(PyObject* self, void*) {
    return PyUnicode_InternFromString(
        ILLEGAL_NAMES[static_cast<int>(as_env(self)->env->options().illegal)]);
}

PyObject* vector_env_chess960(PyObject* self, void*) {
    return PyBool_FromLong(as_env(self)->env->options().chess960);
}

PyObject* vector_env_repr(PyObject* self) {
    const env::Options& o = as_env(self)->env->options();
    return PyUnicode_FromFormat("VectorEnv(%zu, observation='%s')", o.count,
                                KIND_NAMES[static_cast<int>(o.observation)]);
}

PyMethodDef vector_env_methods[] = {
    {"reset", fastcall_method(vector_env_reset), METH_FASTCALL | METH_KEYWORDS,
     "reset($self, seed=None, *, copy=False)\n--\n\n"},
    {"step", fastcall_method(vector_env_step), METH_FASTCALL | METH_KEYWORDS,
     "step($self, actions, *, copy=False)\n--\n\n"},
    {"sample_actions", fastcall_method(vector_env_sample_actions), METH_FASTCALL | METH_KEYWORDS,
     "sample_actions($self, *, copy=False)\n--\n\n"},
    {"rollout", fastcall_method(vector_env_rollout), METH_FASTCALL | METH_KEYWORDS,
     "rollout($self, steps, actions=None, *, out=None, masks=\"dense\", "
     "observations=\"dense\")\n--\n\n"},
    {"observation_of", fastcall_method(vector_env_observation_of), METH_FASTCALL | METH_KEYWORDS,
     "observation_of($self, index, player)\n--\n\n"},
    {"fen", fastcall_method(vector_env_fen), METH_FASTCALL | METH_KEYWORDS,
     "fen($self, index)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef vector_env_getset[] = {
    {"num_envs", vector_env_num_envs, nullptr, nullptr, nullptr},
    {"observation", vector_env_observation_kind, nullptr, nullptr, nullptr},
    {"max_plies", vector_env_max_plies, nullptr, nullptr, nullptr},
    {"illegal", vector_env_illegal, nullptr, nullptr, nullptr},
    {"chess960", vector_env_chess960, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot vector_env_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(vector_env_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(vector_env_dealloc)},
    {Py_tp_repr, reinterpret_cast<void*>(vector_env_repr)},
    {Py_tp_methods, vector_env_methods},
    {Py_tp_getset, vector_env_getset},
    {Py_tp_doc, const_cast<char*>("VectorEnv(num_envs, *, seed=None, observation=\"pettingzoo\", "
                                  "max_plies=None, illegal=\"raise\", chess960=False)\n--\n\n")},
    {0, nullptr},
};

PyType_Spec vector_env_spec = {
    "zelto_rl.VectorEnv", sizeof(VectorEnvObject), 0, Py_TPFLAGS_DEFAULT, vector_env_slots,
};

}  // namespace

PyObject* make_vector_env_type() { return PyType_FromSpec(&vector_env_spec); }

}  // namespace zelto::py
