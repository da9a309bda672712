// Reading the arguments of VectorEnv's calls.
#include "bindings/zelto_rl/env_arguments.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <string_view>

#include "bindings/common/errors.hpp"
#include "bindings/common/ref.hpp"
#include "bindings/common/text.hpp"
#include "bindings/zelto_rl/module_state.hpp"
#include "bindings/zelto_rl/numpy.hpp"
#include "common/thread_pool.hpp"
#include "env/start_positions.hpp"

namespace zelto::py {

// Turns the Python arguments of the vector environment's calls into C++ values; a converter that
// refuses a value returns false or null with a Python exception set. Scalars go through
// integer_argument or text_argument, while actions and ids become NumPy arrays, have their dtype
// and shape checked, and are then cast to int64 and copied out. Start positions come from a file
// or an iterable, two routes that meet in read_position. A caller must stop at the first failure,
// since outputs may be unset or half filled by then.
bool seed_argument(const char* call, PyObject* value, bool& given, std::uint64_t& seed) {
    given = value && value != Py_None;
    if (!given) return true;
    unsigned long long v;
    if (!integer_argument(call, "seed", value, 0, std::numeric_limits<std::uint64_t>::max(), v)) {
        return false;
    }
    seed = v;
    return true;
}

// Joins two draws into 64 bits, one for the upper half and one for the lower, because a single
// draw of std::random_device is only as wide as an unsigned int.
std::uint64_t entropy_seed() {
    std::random_device device;
    return (std::uint64_t{device()} << 32) ^ device();
}

// Threads past this are a mistake in the argument.
constexpr long long MAX_THREADS = 1024;

// An absent argument leaves its output as the caller set it, and so does an offset of -1, so the
// caller's starting values act as the defaults. The thread count may exceed the number of vCPUs in
// the mask.
bool threads_arguments(const char* call, PyObject* threads_value, PyObject* offset_value,
                       std::size_t& threads, int& offset) {
    const std::vector<int> cpus = ThreadPool::affinity_cpus();
    if (threads_value) {
        unsigned long long count;
        if (!integer_argument(call, "num_threads", threads_value, 0, MAX_THREADS, count)) {
            return false;
        }
        // Zero asks for one thread per vCPU: with 8 in the affinity mask, 0 gives 8 while 3 stays
        // 3.
        threads = count ? static_cast<std::size_t>(count) : cpus.size();
    }
    if (offset_value) {
        // -1 for none, else a position in the process's affinity mask.
        const bool none = PyLong_Check(offset_value) && !PyBool_Check(offset_value) &&
                          PyLong_AsLong(offset_value) == -1 && !PyErr_Occurred();
        // PyLong_AsLong raises OverflowError for a huge integer. That error is dropped so that
        // integer_argument below judges the value with no exception pending.
        PyErr_Clear();
        if (!none) {
            unsigned long long position;
            if (!integer_argument(call, "thread_affinity_offset", offset_value, 0, cpus.size() - 1,
                                  position)) {
                // The converter knows only the range that starts at 0, so its ValueError is
                // replaced by one that also mentions -1. A TypeError passes through unchanged.
                if (PyErr_ExceptionMatches(PyExc_ValueError)) {
                    PyErr_Clear();
                    PyErr_Format(PyExc_ValueError,
                                 "%s() argument 'thread_affinity_offset' must be -1 (no "
                                 "pinning) or from 0 to %zu, not %S",
                                 call, cpus.size() - 1, offset_value);
                }
                return false;
            }
            offset = static_cast<int>(position);
        }
    }
    return true;
}

// The comparison is exact, case included, and `chosen` is not touched on failure.
bool choice_argument(const char* call, const char* name, PyObject* value, const char* const* names,
                     int count, int& chosen) {
    std::string_view text;
    if (!text_argument(call, name, value, text)) return false;
    for (int i = 0; i < count; ++i) {
        if (text == names[i]) {
            chosen = i;
            return true;
        }
    }
    std::string allowed;
    for (int i = 0; i < count; ++i) {
        // Builds the list for the message: names a, b and c come out as 'a', 'b' or 'c', and a
        // single name as just 'a'.
        allowed += i ? (i + 1 == count ? " or '" : ", '") : "'";
        allowed += names[i];
        allowed += "'";
    }
    PyErr_Format(PyExc_ValueError, "%s() argument '%s' must be %s, not %R", call, name,
                 allowed.c_str(), value);
    return false;
}

// Takes whatever NumPy can convert and judges the resulting dtype. Booleans are refused, since
// NumPy does not count them as integers, and so is an empty list, which NumPy turns into a float64
// array.
PyObject* integer_array(const char* call, const char* name, PyObject* value) {
    Ref array(PyArray_FROM_O(value));
    if (!array) return nullptr;
    auto* a = reinterpret_cast<PyArrayObject*>(array.get());
    if (!PyTypeNum_ISINTEGER(PyArray_TYPE(a))) {
        // The dtype's name as NumPy prints it ("float64", not "numpy.float64").
        const char* dtype = PyArray_DESCR(a)->typeobj->tp_name;
        const char* dot = std::strrchr(dtype, '.');
        PyErr_Format(PyExc_TypeError, "%s() argument '%s' must hold integers, not %s", call, name,
                     dot ? dot + 1 : dtype);
        return nullptr;
    }
    return array.release();
}

// `out` comes in already sized to the number of environments, and that size is the length demanded
// of the array. Whether a value is a possible action is not checked here.
bool actions_argument(const char* call, PyObject* value, std::vector<std::int64_t>& out,
                      bool& wide) {
    Ref array(integer_array(call, "actions", value));
    if (!array) return false;
    auto* a = reinterpret_cast<PyArrayObject*>(array.get());
    const int type = PyArray_TYPE(a);
    const auto n = static_cast<npy_intp>(out.size());
    if (PyArray_NDIM(a) != 1 || PyArray_DIM(a, 0) != n) {
        Ref shape(PyObject_GetAttrString(array.get(), "shape"));
        if (!shape) return false;
        PyErr_Format(PyExc_ValueError,
                     "%s() argument 'actions' must have shape (%zd,), one action per "
                     "environment, not %S",
                     call, static_cast<Py_ssize_t>(n), shape.get());
        return false;
    }
    // The cast keeps a uint64's bits: a value past the int64 range comes out negative.
    wide = PyTypeNum_ISUNSIGNED(type) && PyArray_ITEMSIZE(a) == 8;
    // The flags ask for aligned, contiguous elements in native byte order, so a strided or
    // narrower input is copied and the plain pointer below can run over n values. FORCECAST lets
    // uint64 through: 2**64 - 1 becomes -1. The call takes over the reference to the descriptor.
    Ref cast(PyArray_FromAny(array.get(), PyArray_DescrFromType(NPY_INT64), 1, 1,
                             NPY_ARRAY_CARRAY_RO | NPY_ARRAY_FORCECAST, nullptr));
    if (!cast) return false;
    const auto* v = static_cast<const std::int64_t*>(
        PyArray_DATA(reinterpret_cast<PyArrayObject*>(cast.get())));
    // The values must be copied before `cast` goes out of scope, as it may be the sole owner of
    // their memory.
    std::copy(v, v + n, out.begin());
    return true;
}

namespace {

// One start position, or false with the ValueError naming `where` set.
bool read_position(const char* call, const char* name, std::string_view text, const char* where,
                   long long at, bool chess960, std::vector<Game>& out) {
    // Filled only when the text itself is rejected; an accepted position has been appended to
    // `out` by then.
    std::string reason;
    const bool ok = guarded([&] {
        try {
            out.push_back(env::start_position(shared_generator(), text, chess960));
        } catch (const ChessError& e) {
            // An internal fault is not the fault of the text, so it goes on to guarded instead of
            // being reported as a bad position.
            if (e.kind() == ChessError::Kind::internal_fault) throw;
            reason = e.message();
        }
    });
    if (!ok) return false;
    if (reason.empty()) return true;
    // The text as given, cut short when long.
    std::string shown(text.substr(0, 120));
    while (!shown.empty() && (shown.back() == '\n' || shown.back() == '\r')) shown.pop_back();
    PyErr_Format(PyExc_ValueError, "%s() argument '%s': %s %lld: %s: %s", call, name, where, at,
                 reason.c_str(), shown.c_str());
    return false;
}

// Reads the whole file into memory, then parses it line by line. Positions are appended as they
// are read, so a bad line leaves the earlier ones in `out`.
bool read_file(const char* call, const char* name, PyObject* value, bool chess960,
               std::vector<Game>& out) {
    Ref path(PyOS_FSPath(value));
    if (!path) return false;
    Ref bytes;
    if (PyUnicode_Check(path.get())) {
        bytes = Ref(PyUnicode_EncodeFSDefault(path.get()));
        if (!bytes) return false;
    } else {
        // PyOS_FSPath yields str or bytes, so this is bytes. Taking a reference lets `bytes` own
        // its object in both branches.
        bytes = Ref::borrow(path.get());
    }
    std::FILE* file = std::fopen(PyBytes_AS_STRING(bytes.get()), "rb");
    if (!file) {
        PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, path.get());
        return false;
    }
    std::string text;
    char chunk[1 << 16];
    for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;) {
        text.append(chunk, got);
    }
    // fread returns 0 at the end of the file and on an error alike. ferror tells them apart and
    // must be asked while the file is still open.
    const bool failed = std::ferror(file);
    std::fclose(file);
    if (failed) {
        PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, path.get());
        return false;
    }
    long long line = 0;
    // Stepping past the newline means a final one adds no extra row: "ab\n" has size 3, its row
    // ends at 2, and `at` becomes 3, which stops the loop. A last line without a newline ends at
    // the text's size.
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        ++line;
        const std::string_view row(text.data() + at, end - at);
        // A skipped row has already been counted, so the number in an error is the line's true
        // place in the file.
        if (!env::is_blank_line(row) &&
            !read_position(call, name, row, "line", line, chess960, out)) {
            return false;
        }
        at = end + 1;
    }
    if (out.empty()) {
        PyErr_Format(PyExc_ValueError, "%s() argument '%s': the file %R holds no position", call,
                     name, path.get());
        return false;
    }
    return true;
}

}  // namespace

bool start_positions_argument(const char* call, const char* name, PyObject* value,
                              std::vector<Game>& out, bool chess960) {
    out.clear();
    // str and bytes are iterable as well, so this test must come before the iterator: otherwise a
    // path would be walked piece by piece. It also means that a lone FEN given as str is taken for
    // a file name.
    if (PyUnicode_Check(value) || PyBytes_Check(value) ||
        PyObject_HasAttrString(value, "__fspath__")) {
        return read_file(call, name, value, chess960, out);
    }
    Ref iterator(PyObject_GetIter(value));
    if (!iterator) {
        PyErr_Clear();
        PyErr_Format(PyExc_TypeError,
                     "%s() argument '%s' must be a list of FEN or EPD texts or a file's path, "
                     "not '%s'",
                     call, name, short_type_name(value));
        return false;
    }
    long long index = 0;
    for (Ref item(PyIter_Next(iterator.get())); item;
         item = Ref(PyIter_Next(iterator.get())), ++index) {
        if (!PyUnicode_Check(item.get())) {
            PyErr_Format(PyExc_TypeError, "%s() argument '%s': index %lld must be str, not '%s'",
                         call, name, index, short_type_name(item.get()));
            return false;
        }
        std::string_view text;
        if (!text_argument(call, name, item.get(), text)) return false;
        if (!read_position(call, name, text, "index", index, chess960, out)) return false;
    }
    // PyIter_Next returns null both at the end and when the iterator raised; only the pending
    // exception tells the two apart.
    if (PyErr_Occurred()) return false;
    if (out.empty()) {
        PyErr_Format(PyExc_ValueError, "%s() argument '%s' holds no position", call, name);
        return false;
    }
    return true;
}

// Checks the dtype, the dimensions and the count, with an empty array refused. Neither the range
// of the ids nor repeats among them are looked at here.
bool env_ids_argument(const char* call, PyObject* value, std::size_t most,
                      std::vector<std::int64_t>& out) {
    Ref array(PyArray_FROM_O(value));
    if (!array) return false;
    auto* a = reinterpret_cast<PyArrayObject*>(array.get());
    if (!PyTypeNum_ISINTEGER(PyArray_TYPE(a)) || PyTypeNum_ISBOOL(PyArray_TYPE(a))) {
        const char* type = PyArray_DESCR(a)->typeobj->tp_name;
        const char* dot = std::strrchr(type, '.');
        PyErr_Format(PyExc_TypeError, "%s() argument 'env_ids' must hold integers, not %s", call,
                     dot ? dot + 1 : type);
        return false;
    }
    if (PyArray_NDIM(a) != 1 || PyArray_DIM(a, 0) < 1 ||
        static_cast<std::size_t>(PyArray_DIM(a, 0)) > most) {
        Ref shape(PyObject_GetAttrString(array.get(), "shape"));
        if (!shape) return false;
        PyErr_Format(PyExc_ValueError,
                     "%s() argument 'env_ids' must be one-dimensional with 1 to %zu ids, not of "
                     "shape %S",
                     call, most, shape.get());
        return false;
    }
    // A uint64 past the int64 range comes out negative: out of range all the same.
    Ref cast(PyArray_FromAny(array.get(), PyArray_DescrFromType(NPY_INT64), 1, 1,
                             NPY_ARRAY_CARRAY_RO | NPY_ARRAY_FORCECAST, nullptr));
    if (!cast) return false;
    const auto* v = static_cast<const std::int64_t*>(
        PyArray_DATA(reinterpret_cast<PyArrayObject*>(cast.get())));
    // Unlike the actions of a step, whose number is fixed beforehand, the ids give `out` its size.
    out.assign(v, v + PyArray_DIM(a, 0));
    return true;
}

}  // namespace zelto::py
