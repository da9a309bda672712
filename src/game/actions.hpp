// The policy encoding of 8 x 8 x 73 = 4672 actions. The board is seen from the side to move
// (mirrored top to bottom for black); an action is (8 * file + rank) * 73 + plane of the
// from square in that frame, where the plane says how the piece moves:
//
//   planes  0-55  a queen-like move: 8 * (distance - 1) + direction, the directions being
//                 (file, rank) steps (-1,-1) (-1,0) (-1,1) (0,-1) (0,1) (1,-1) (1,0) (1,1);
//                 a pawn's move to the last rank this way promotes to a queen
//   planes 56-63  a knight's jump: (-2,-1) (-2,1) (-1,-2) (-1,2) (1,-2) (1,2) (2,-1) (2,1)
//   planes 64-72  an underpromotion: 64 + 3 * (file step + 1) + piece, the piece 0 knight,
//                 1 bishop, 2 rook
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "chess_move/mod.hpp"
#include "common/types.hpp"

namespace zelto {

inline constexpr unsigned ACTION_COUNT = 8 * 8 * 73;
inline constexpr unsigned ACTION_PLANES = 73;

namespace detail {
// The plane of a move that is no underpromotion, by from and to square in the side to move's
// frame (64 * from + to).
extern const std::array<std::uint8_t, SQUARE_COUNT * SQUARE_COUNT> ACTION_PLANES_BY_SQUARES;
}  // namespace detail

// The action of a legal move of `side`, the side to move: a table lookup, inline for the
// environments that encode every legal move of every step.
inline unsigned action_of(ChessMove move, Colour side) {
    const unsigned flip = side == WHITE ? 0 : 56;
    const unsigned from = move.from() ^ flip, to = move.to() ^ flip;
    const unsigned special = move.special();
    const unsigned base = (8 * file_of(from) + rank_of(from)) * ACTION_PLANES;
    if (special >= SPECIAL_PROMOTE_KNIGHT && special < SPECIAL_PROMOTE_QUEEN) [[unlikely]] {
        // An underpromotion: a step straight on or to either side, never a knight's jump.
        const unsigned file_step = file_of(to) + 1 - file_of(from);
        return base + 64 + 3 * file_step + (special - SPECIAL_PROMOTE_KNIGHT);
    }
    return base + detail::ACTION_PLANES_BY_SQUARES[SQUARE_COUNT * from + to];
}

// The move an action names for `side`, with the promotion code it implies: a queen-like move
// of a pawn (one of `own_pawns`, the side to move's) from its seventh rank promotes to a
// queen. False for an action outside 0 to ACTION_COUNT - 1 or one that leaves the board; the
// move still has to be found among the legal ones.
bool move_of_action(unsigned action, Colour side, Bitboard own_pawns, ChessMove& move);

// The actions of `count` legal moves, in increasing order, into `out`.
void sorted_actions(const ChessMove* moves, std::size_t count, Colour side, std::uint32_t* out);

}  // namespace zelto
