// The attack test on a square, as the legality filter and castling ask it.
#include <string>

#include "common/fault.hpp"
#include "movegen/move_generator.hpp"

namespace zelto {

bool MoveGenerator::square_in_check(const Board& board, unsigned square, unsigned side) const {
    const Colour attackers = side == 1 ? BLACK : WHITE;
    const Bitboard* b = board.bitboards.data() + offset(attackers);
    if (square < SQUARE_COUNT) {
        const Bitboard occupancy = board.occupancy();
        return (KNIGHT_TARGETS[square] & b[KNIGHT]) ||
               (PAWN_ATTACKERS[attackers][square] & b[PAWN]) ||
               (slider_attacks(ROOK_KIND, square, occupancy) & (b[ROOK] | b[QUEEN])) ||
               (slider_attacks(BISHOP_KIND, square, occupancy) & (b[BISHOP] | b[QUEEN])) ||
               (KING_TARGETS[square] & b[KING]);
    }
    // Past the board (64 stands for a missing king) only the knight and pawn steps can run;
    // from 64 the knight steps -15 and -6 reach b7 and c8, a white pawn step -7 reaches b8.
    for (std::int16_t d : KNIGHT_OFFSETS) {
        std::uint16_t t = step(square, d);
        if (step_ok(square, t, 2) && (b[KNIGHT] & square_bit(t))) return true;
    }
    const PawnRules& r = PAWN_RULES[opposite(attackers)];
    for (std::int16_t d : {r.first_capture, r.second_capture}) {
        std::uint16_t t = step(square, d);
        if (step_ok(square, t, 1) && (b[PAWN] & square_bit(t))) return true;
    }
    throw ChessError::fault("Index out of range: square " + std::to_string(square));
}

}  // namespace zelto
