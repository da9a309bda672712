// The attack test on a square, as the legality filter and castling ask it.
#include "common/fault.hpp"
#include "move_generator/mod.hpp"

namespace zelto {

bool MoveGenerator::square_in_check(const Board& board, unsigned square, unsigned side) const {
    const unsigned attackers = side == 1 ? BLACK_OFFSET : WHITE_OFFSET;
    if (square < SQUARE_COUNT) {
        return attacked_by(board, square, board.occupancy(), attackers);
    }
    // Past the board (64 stands for a missing king) only the knight and pawn steps can run;
    // from 64 the knight steps -15 and -6 reach b7 and c8, a white pawn step -7 reaches b8.
    const Bitboard* b = board.bitboards.data() + attackers;
    for (std::int16_t d : KNIGHT_OFFSETS) {
        std::uint16_t t = step(square, d);
        if (step_ok(square, t, 2) && (b[KNIGHT] & square_bit(t))) return true;
    }
    const std::int16_t pawn_steps[2] = {static_cast<std::int16_t>(side == 1 ? 7 : -7),
                                        static_cast<std::int16_t>(side == 1 ? 9 : -9)};
    for (std::int16_t d : pawn_steps) {
        std::uint16_t t = step(square, d);
        if (step_ok(square, t, 1) && (b[PAWN] & square_bit(t))) return true;
    }
    throw ChessError::fault("Index out of range: square " + std::to_string(square));
}

}  // namespace zelto
