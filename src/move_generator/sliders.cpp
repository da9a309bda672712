// Rook-line and bishop-line moves from the magic attack tables.
#include "move_generator/blocks.hpp"

namespace zelto {

std::size_t MoveGenerator::magic_moves(const Board& board, unsigned own_offset, Bitboard own_pieces,
                                       Bitboard opponent_pieces, unsigned kind,
                                       ChessMove* out) const {
    // A queen slides along both line types, so it joins either kind, and its full moves take one
    // call with kind 3 and one with another kind.
    const Bitboard sliders = board.bitboards[own_offset + (kind == ROOK_KIND ? ROOK : BISHOP)] |
                             board.bitboards[own_offset + QUEEN];
    // The all-ones mask admits every target, so pins and checks rule out nothing here.
    return blocks::slider_block(
        *this, sliders, kind, own_pieces, own_pieces | opponent_pieces,
        [](unsigned) { return ~Bitboard{0}; }, out);
}

}  // namespace zelto
