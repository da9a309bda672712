// King and knight steps, and castling.
#pragma once

#include "move_generator/mod.hpp"

namespace zelto {

// Step moves of every piece in `pieces`, lowest square first, each piece's in the order of
// its offset table, onto the squares `allowed(from)` admits and never onto an own piece.
// Each move is copied from the table before the test that keeps it: the buffer has room.
template <typename Allowed>
ZELTO_INLINE std::size_t get_k_moves(Bitboard pieces, Bitboard own_pieces, const StepTable& steps,
                                     Allowed allowed, ChessMove* out) {
    std::size_t n = 0;
    while (pieces) {
        const unsigned s = pop_lsb(pieces);
        const Bitboard ok = allowed(s) & ~own_pieces;
        if (!ok) continue;
        const StepMoves& list = steps[s];
        for (unsigned i = 0; i < list.count; ++i) {
            const ChessMove move = list.moves[i];
            out[n] = move;
            n += (ok >> move.to()) & 1;
        }
    }
    return n;
}

template <typename Policy>
std::size_t MoveGenerator::castle_moves(const Board& board, Bitboard king, Bitboard all_pieces,
                                        const Policy& policy, ChessMove* out) const {
    const CastlingSide& c = CASTLING[board.side_to_move()];
    if (!(king & square_bit(c.king_square))) return 0;

    // A wing is open when its right is set and its squares are empty; the attack tests, which
    // change nothing, are made only when some wing is open.
    auto open = [&](const CastlingWing& wing) {
        return (board.flags & wing.right) &&
               !(all_pieces &
                 (square_bit(wing.checked[0]) | square_bit(wing.checked[1]) | wing.empty_only));
    };
    const bool king_side = open(c.king_side), queen_side = open(c.queen_side);
    if (!king_side && !queen_side) return 0;
    if (policy.king_square_attacked(c.king_square)) return 0;
    std::size_t n = 0;
    auto add = [&](const CastlingWing& wing) {
        if (!policy.square_attacked(wing.checked[0]) && !policy.square_attacked(wing.checked[1])) {
            out[n++] = wing.move;
        }
    };
    if (king_side) add(c.king_side);
    if (queen_side) add(c.queen_side);
    return n;
}

}  // namespace zelto
