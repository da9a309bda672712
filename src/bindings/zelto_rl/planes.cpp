// The module functions planes() and planes_batch(), which read zelto_chess boards.
#include "bindings/zelto_rl/planes.hpp"

#include <vector>

#include "bindings/common/access.hpp"
#include "bindings/common/arguments.hpp"
#include "bindings/common/board_object.hpp"
#include "bindings/common/ref.hpp"
#include "bindings/common/text.hpp"
#include "bindings/zelto_rl/arrays.hpp"
#include "bindings/zelto_rl/module_state.hpp"

namespace zelto::py {

namespace {

// Turns chess boards into 12x8x8 byte planes, either in a new bool array or in an array the caller
// passes as out. Both functions bind their arguments, check the exact board type before any cast,
// and hold shared access to a board while write_board_planes reads it. The single form leaves the
// choice of output to planes_result, while the batch form makes that choice itself and fills one
// row per board.
const Parameter PLANES_PARAMETERS[] = {{"board", true}, {"out"}, {"side_to_move", false, false}};
const Parameter BATCH_PARAMETERS[] = {{"boards", true}, {"out"}, {"side_to_move", false, false}};

// Board cannot be subclassed: the exact type is the only one to accept.
bool is_board(PyObject* object) { return Py_IS_TYPE(object, rl_objects.board_type); }

void not_board_error(const char* call, const char* name, PyObject* object) {
    PyErr_Format(PyExc_TypeError,
                 "%s() argument '%s': '%s' object cannot be converted to 'zelto_chess.Board'", call,
                 name, short_type_name(object));
}

// An omitted argument arrives as null and counts as success with the flag false, so only a value
// that was given can fail.
bool side_to_move_flag(const char* call, PyObject* value, bool& flag) {
    flag = false;
    return !value || flag_argument(call, "side_to_move", value, flag);
}

}  // namespace

// Returns a new reference in both cases: to out itself once it is filled, or to a fresh array. It
// takes no access guard, so the caller must hold one on the board.
PyObject* planes_result(const char* call, const Board& board, PyObject* out, bool side_to_move) {
    if (out && out != Py_None) {
        std::uint8_t* data = checked_out({call, "bool or uint8", PLANE_DTYPES, {12, 8, 8}}, out);
        if (!data) return nullptr;
        write_board_planes(board, side_to_move, data);
        return Py_NewRef(out);
    }
    // NPY_BOOL elements are one byte each, which lets the same uint8 writer fill them.
    PyObject* result = new_array({12, 8, 8}, NPY_BOOL);
    if (!result) return nullptr;
    write_board_planes(
        board, side_to_move,
        static_cast<std::uint8_t*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(result))));
    return result;
}

PyObject* planes_function(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* values[3];
    if (!bind("planes", PLANES_PARAMETERS, 3, Arguments::fast(args, nargs, kwnames), values)) {
        return nullptr;
    }
    if (!is_board(values[0])) {
        not_board_error("planes", "board", values[0]);
        return nullptr;
    }
    bool side_to_move;
    if (!side_to_move_flag("planes", values[2], side_to_move)) return nullptr;
    BoardObject* board = as_board(values[0]);
    SharedAccess access(board->access);
    if (!access) return nullptr;
    return planes_result("planes", board->board, values[1], side_to_move);
}

PyObject* planes_batch_function(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                                PyObject* kwnames) {
    PyObject* values[3];
    if (!bind("planes_batch", BATCH_PARAMETERS, 3, Arguments::fast(args, nargs, kwnames), values)) {
        return nullptr;
    }
    // A list or tuple comes back as itself and other iterables are copied to a list; this
    // reference keeps alive the item array that the loops below read.
    Ref boards(PySequence_Fast(values[0], "planes_batch() argument 'boards' must be a sequence"));
    if (!boards) return nullptr;
    const Py_ssize_t count = PySequence_Fast_GET_SIZE(boards.get());
    PyObject** items = PySequence_Fast_ITEMS(boards.get());
    // The whole batch is checked before the output is touched, so a wrong item at the end leaves
    // out unwritten.
    for (Py_ssize_t i = 0; i < count; ++i) {
        if (!is_board(items[i])) {
            PyErr_Format(PyExc_TypeError,
                         "planes_batch() argument 'boards': item %zd is a '%s', not a "
                         "'zelto_chess.Board'",
                         i, short_type_name(items[i]));
            return nullptr;
        }
    }
    bool side_to_move;
    if (!side_to_move_flag("planes_batch", values[2], side_to_move)) return nullptr;

    Ref result;
    std::uint8_t* data;
    if (values[1] && values[1] != Py_None) {
        npy_intp rows = 0;
        data = checked_out({"planes_batch", "bool or uint8", PLANE_DTYPES, {count, 12, 8, 8}, true},
                           values[1], &rows);
        if (!data) return nullptr;
        // With 3 boards and an out of 8 rows, the result is the slice out[0:3]; with exactly 3
        // rows it is out itself.
        result =
            Ref(rows == count ? Py_NewRef(values[1]) : PySequence_GetSlice(values[1], 0, count));
    } else {
        result = Ref(new_array({count, 12, 8, 8}, NPY_BOOL));
        // PyArray_DATA must not see a null array, so a failed allocation gives null data and the
        // check below returns.
        data = result ? static_cast<std::uint8_t*>(
                            PyArray_DATA(reinterpret_cast<PyArrayObject*>(result.get())))
                      : nullptr;
    }
    if (!result) return nullptr;
    for (Py_ssize_t i = 0; i < count; ++i) {
        BoardObject* board = as_board(items[i]);
        SharedAccess access(board->access);
        if (!access) return nullptr;
        // Rows must lie back to back, PLANE_CELLS bytes apart: at 12 * 8 * 8 = 768, board 2 starts
        // at byte 1536.
        write_board_planes(board->board, side_to_move, data + i * PLANE_CELLS);
    }
    return result.release();
}

}  // namespace zelto::py
