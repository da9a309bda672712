// Rook-line and bishop-line moves from the magic attack tables.
#include "move_generator/mod.hpp"

namespace zelto {

std::size_t MoveGenerator::magic_moves(const Board& board, unsigned own_offset,
                                       Bitboard own_pieces, Bitboard opponent_pieces,
                                       unsigned kind, ChessMove* out) const {
    const bool rook = kind == ROOK_KIND;
    Bitboard sliders = board.bitboards[own_offset + (rook ? ROOK : BISHOP)] |
                       board.bitboards[own_offset + QUEEN];
    const Bitboard occupancy = own_pieces | opponent_pieces;
    std::size_t n = 0;
    while (sliders) {
        unsigned s = pop_lsb(sliders);
        Bitboard targets =
            (rook ? rook_attacks(s, occupancy) : bishop_attacks(s, occupancy)) & ~own_pieces;
        while (targets) out[n++] = ChessMove::make(s, pop_lsb(targets), SPECIAL_NONE);
    }
    return n;
}

}  // namespace zelto
