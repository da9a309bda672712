// The squares and moves of each castling wing.
#pragma once

#include "common/types.hpp"
#include "move/chess_move.hpp"

namespace zelto {

// One castling wing: its right, the two squares that must be empty and not attacked (in the
// order they are tested), the square that need only be empty, and the move.
struct CastlingWing {
    Flags right;
    unsigned checked[2];
    Bitboard empty_only;
    ChessMove move;
};

struct CastlingSide {
    unsigned king_square;
    CastlingWing king_side, queen_side;
};

inline constexpr CastlingSide CASTLING[2] = {
    {
        4,
        {CASTLE_WK, {5, 6}, 0, ChessMove::make(4, 6, SPECIAL_CASTLE)},
        {CASTLE_WQ, {2, 3}, square_bit(1), ChessMove::make(4, 2, SPECIAL_CASTLE)},
    },
    {
        60,
        {CASTLE_BK, {61, 62}, 0, ChessMove::make(60, 62, SPECIAL_CASTLE)},
        {CASTLE_BQ, {58, 59}, square_bit(57), ChessMove::make(60, 58, SPECIAL_CASTLE)},
    },
};

}  // namespace zelto
