// The twelve piece planes of a position as 12 x 8 x 8 cells of 0 or 1, straight into NumPy.
#pragma once

#include <cstdint>

#include "bindings/zelto_rl/numpy.hpp"
#include "board/position.hpp"

namespace zelto::py {

inline constexpr npy_intp PLANE_CELLS = PIECE_COUNT * SQUARE_COUNT;

// The cells of `board`'s planes at `out` (PLANE_CELLS bytes): piece, then rank (rank 1 first),
// then file; from the side to move when asked, as reflect() on a copy would show them.
inline void write_board_planes(const Board& board, bool side_to_move, std::uint8_t* out) {
    const PieceBoards pieces = side_to_move ? board.pieces_from_side_to_move() : board.bitboards;
    Board::fill_planes(pieces, *reinterpret_cast<PlaneCells*>(out));
}

// The planes of `board` in `out`, checked as an `out` argument of `call`, or in a new
// (12, 8, 8) bool array when `out` is null or None. A new reference, or null with an error.
PyObject* planes_result(const char* call, const Board& board, PyObject* out, bool side_to_move);

// The module's functions planes() and planes_batch().
PyObject* planes_function(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* planes_batch_function(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                                PyObject* kwnames);

}  // namespace zelto::py
