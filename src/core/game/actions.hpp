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

#include "common/types.hpp"
#include "move/chess_move.hpp"

namespace zelto {

inline constexpr unsigned ACTION_COUNT = 8 * 8 * 73;
inline constexpr unsigned ACTION_PLANES = 73;
// Chess960 mode adds two actions after those: castling with the h-side rook ("O-O") and with
// the a-side rook ("O-O-O"), whichever squares the king and rook stand on.
inline constexpr unsigned CHESS960_ACTION_COUNT = ACTION_COUNT + 2;
inline constexpr unsigned CASTLE_SHORT_ACTION = ACTION_COUNT;
inline constexpr unsigned CASTLE_LONG_ACTION = ACTION_COUNT + 1;

namespace detail {
// The action of every move that is no underpromotion, by its squares field (from | to << 6)
// in the side to move's frame: one load per move for the environments, which encode every
// legal move of every step.
extern const std::array<std::uint16_t, SQUARE_COUNT * SQUARE_COUNT> ACTIONS_BY_SQUARES;
// The action of an underpromotion, by its squares field in the side to move's frame.
unsigned underpromotion_action(unsigned squares, unsigned special);
}  // namespace detail

// Both squares of a squares field mirrored top to bottom: black's moves in black's frame.
inline constexpr unsigned MIRRORED_SQUARES = 56 | 56 << 6;

// The action of a legal move of `side`, the side to move.
inline unsigned action_of(ChessMove move, Colour side) {
    const unsigned squares = move.squares() ^ (side == WHITE ? 0 : MIRRORED_SQUARES);
    const unsigned special = move.special();
    if (special >= SPECIAL_PROMOTE_KNIGHT && special < SPECIAL_PROMOTE_QUEEN) [[unlikely]] {
        return detail::underpromotion_action(squares, special);
    }
    return detail::ACTIONS_BY_SQUARES[squares];
}

// The action of a legal move of `side` in Chess960 mode, where a castling move (the king's
// move onto its rook's square) has an action of its own.
inline unsigned chess960_action_of(ChessMove move, Colour side) {
    if (move.special() == SPECIAL_CASTLE) [[unlikely]] {
        return move.to() < move.from() ? CASTLE_LONG_ACTION : CASTLE_SHORT_ACTION;
    }
    return action_of(move, side);
}

// The move an action names for `side`, with the promotion code it implies: a queen-like move
// of a pawn (one of `own_pawns`, the side to move's) from its seventh rank promotes to a
// queen. False for an action outside 0 to ACTION_COUNT - 1 or one that leaves the board; the
// move still has to be found among the legal ones.
bool move_of_action(unsigned action, Colour side, Bitboard own_pawns, ChessMove& move);

// The actions of `count` legal moves of `side`, the side to move, in the moves' order, into
// `out`.
void actions_of(const ChessMove* moves, std::size_t count, Colour side, std::uint16_t* out);

// actions_of() for the legal moves of a game in Chess960 mode, whose castling moves come last.
inline void chess960_actions_of(const ChessMove* moves, std::size_t count, Colour side,
                                std::uint16_t* out) {
    actions_of(moves, count, side, out);
    for (std::size_t k = count; k > 0 && moves[k - 1].special() == SPECIAL_CASTLE; --k) {
        out[k - 1] = static_cast<std::uint16_t>(chess960_action_of(moves[k - 1], side));
    }
}

// The actions of `count` legal moves, in increasing order, into `out`.
void sorted_actions(const ChessMove* moves, std::size_t count, Colour side, std::uint32_t* out);

}  // namespace zelto
