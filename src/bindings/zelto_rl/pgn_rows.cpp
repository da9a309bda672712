// The module function pgn_rows(): a chunk of PGN text straight into training-row arrays.
#include "bindings/zelto_rl/pgn_rows.hpp"

#include <climits>
#include <utility>
#include <vector>

#include "bindings/common/arguments.hpp"
#include "bindings/common/gil.hpp"
#include "bindings/common/ref.hpp"
#include "bindings/zelto_rl/arrays.hpp"
#include "bindings/zelto_rl/module_state.hpp"
#include "pgn/rows.hpp"

namespace zelto::py {

namespace {

// Gives every game of the text, in order, its rows. The game indices count on from the
// first game without wrapping; one past INT64_MAX is refused once the text is read.
class RowSink final : public pgn::GameSink {
public:
    RowSink(std::uint64_t first_game, const pgn::RowOptions& options)
        : next_(first_game), options_(options) {}
    void game(const pgn::PgnGame& game) override {
        pgn::append_rows(game, static_cast<std::int64_t>(next_++), options_, scratch_, rows,
                         counts);
    }
    pgn::Rows rows;
    pgn::RowCounts counts;

private:
    std::uint64_t next_;
    pgn::RowOptions options_;
    Board scratch_;
};

// Where an empty column's array points: a valid address that no element is read from.
alignas(std::int64_t) unsigned char empty_column[sizeof(std::int64_t)];

// A new array of `dtype` over the values of `values`, shaped (rows,) or (rows, Width): the
// vector moves into the array's base, so nothing is copied, and the move itself allocates
// nothing. A vector's move leaves its elements where they are.
template <npy_intp Width = 0, typename T>
PyObject* column(std::vector<T>& values, std::size_t rows, int dtype) {
    void* data = values.empty() ? static_cast<void*>(empty_column) : values.data();
    const auto n = static_cast<npy_intp>(rows);
    if constexpr (Width == 0) {
        return array_over(std::move(values), data, {n}, dtype);
    } else {
        return array_over(std::move(values), data, {n, Width}, dtype);
    }
}

bool add(PyObject* dict, const char* key, PyObject* value) {
    Ref owned(value);
    return owned && PyDict_SetItemString(dict, key, owned.get()) == 0;
}

}  // namespace

PyObject* pgn_rows_function(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Parameter parameters[] = {{"data", true},
                                           {"first_game", false, false},
                                           {"first_line", false, false},
                                           {"min_elo", false, false}};
    PyObject* values[4];
    if (!bind("pgn_rows", parameters, 4, Arguments::fast(args, nargs, kwnames), values)) {
        return nullptr;
    }
    BytesArgument data;
    if (!data.take("pgn_rows", "data", values[0])) return nullptr;
    unsigned long long first_game = 0, first_line = 1, min_elo = 0;
    const bool rated = values[3] && values[3] != Py_None;
    if ((values[1] &&
         !integer_argument("pgn_rows", "first_game", values[1], 0, LLONG_MAX, first_game)) ||
        (values[2] &&
         !integer_argument("pgn_rows", "first_line", values[2], 1, LLONG_MAX, first_line)) ||
        (rated && !integer_argument("pgn_rows", "min_elo", values[3], 0, LLONG_MAX, min_elo))) {
        return nullptr;
    }
    pgn::RowOptions options;
    options.min_elo = !rated ? -1 : min_elo > 32767 ? 32768 : static_cast<int>(min_elo);
    RowSink sink(first_game, options);
    // The text is read without the interpreter's lock: the core touches no Python object.
    if (!without_lock([&] {
            pgn::PgnReader reader(shared_generator(), false, first_line);
            reader.feed({data.data(), data.size()}, sink);
            reader.finish(sink);
        })) {
        return nullptr;
    }
    const pgn::RowCounts& c = sink.counts;
    if (c.games > 0 && c.games - 1 > static_cast<std::uint64_t>(LLONG_MAX) - first_game) {
        PyErr_Format(PyExc_ValueError,
                     "pgn_rows(): first_game %llu plus the text's %llu games passes %lld",
                     first_game, static_cast<unsigned long long>(c.games), LLONG_MAX);
        return nullptr;
    }

    pgn::Rows& rows = sink.rows;
    const std::size_t n = rows.size();
    Ref arrays(PyDict_New()), counts(PyDict_New());
    if (!arrays || !counts ||
        !add(arrays.get(), "planes", column<pgn::PACKED_PLANE_BYTES>(rows.planes, n, NPY_UINT8)) ||
        !add(arrays.get(), "action", column(rows.action, n, NPY_INT16)) ||
        !add(arrays.get(), "result", column(rows.result, n, NPY_INT8)) ||
        !add(arrays.get(), "white_elo", column(rows.white_elo, n, NPY_INT16)) ||
        !add(arrays.get(), "black_elo", column(rows.black_elo, n, NPY_INT16)) ||
        !add(arrays.get(), "game", column(rows.game, n, NPY_INT64)) ||
        !add(arrays.get(), "ply", column(rows.ply, n, NPY_INT32))) {
        return nullptr;
    }
    const std::pair<const char*, std::uint64_t> tallies[] = {
        {"games", c.games},   {"used", c.used},     {"unfinished", c.unfinished},
        {"broken", c.broken}, {"rating", c.rating}, {"rows", n},
    };
    for (const auto& [key, value] : tallies) {
        if (!add(counts.get(), key, PyLong_FromUnsignedLongLong(value))) return nullptr;
    }
    return PyTuple_Pack(2, arrays.get(), counts.get());
}

}  // namespace zelto::py
